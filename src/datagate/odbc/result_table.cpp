/*
 * Converts single database values to the type a caller asks for and stores the rows of a result.
 * The conversions of Value look at the alternative it holds and partly build on one another; a
 * null converts without error, and a value that does not fit raises EConvertError. ResultTable
 * keeps its cells in one flat sequence, row after row, and finds a row at its index times the
 * column count. Every change must therefore keep the cell count equal to rowCount_ times the
 * number of columns.
 */
#include "datagate/odbc/result_table.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "datagate/exception.h"

namespace datagate::odbc {
namespace {

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// through, so field names match without regard to case only in their ASCII letters.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

[[noreturn]] void CannotConvert(std::string_view what, std::string_view to) {
    throw EConvertError("'" + std::string(what) + "' is not a valid " + std::string(to));
}

}  // namespace

bool Value::asBool() const {
    if (isNull()) return false;
    if (const auto* b = std::get_if<bool>(&v_)) return *b;
    if (const auto* s = std::get_if<std::string>(&v_)) {
        const auto t = Lower(Trim(*s));
        if (t == "true" || t == "1") return true;
        if (t == "false" || t == "0") return false;
        CannotConvert(*s, "Boolean");
    }
    // Doubles are rounded on this path, so 0.4 is false and 0.5 is true.
    return asInt64() != 0;
}

std::int64_t Value::asInt64() const {
    if (isNull()) return 0;
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    if (const auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&v_)) {
        const double r = std::round(*d);
        // The bounds are -2^63, which fits, and 2^63, which does not, hence >= and <. The negated
        // test also catches NaN, which fails both comparisons; casting any of these would be
        // undefined.
        if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
            CannotConvert(asText(), "integer");
        return static_cast<std::int64_t>(r);
    }
    if (const auto* s = std::get_if<std::string>(&v_)) {
        const auto t = Trim(*s);
        std::int64_t out = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        // from_chars stops at the first character it cannot use, so the end check is what refuses
        // "12abc" and "1.5". A number beyond 64 bits is refused through ec.
        if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) return out;
        CannotConvert(*s, "integer");
    }
    CannotConvert(asText(), "integer");
}

std::int32_t Value::asInt() const {
    const auto v = asInt64();
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        CannotConvert(std::to_string(v), "32-bit integer");
    return static_cast<std::int32_t>(v);
}

double Value::asDouble() const {
    if (isNull()) return 0;
    if (const auto* d = std::get_if<double>(&v_)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    if (const auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (const auto* t = std::get_if<platform::LocalDateTime>(&v_))
        return platform::EncodeDateTime(*t);
    if (const auto* s = std::get_if<std::string>(&v_)) {
        const std::string t(Trim(*s));
        char* end = nullptr;
        // strtod reports a range error through errno but never clears it, so an older error would
        // otherwise refuse a good number. "1e999" is refused this way.
        errno = 0;
        const double v = std::strtod(t.c_str(), &end);
        if (!t.empty() && end == t.c_str() + t.size() && errno == 0) return v;
        CannotConvert(*s, "floating-point value");
    }
    CannotConvert(asText(), "floating-point value");
}

std::string Value::asText() const {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            char buf[32];
            // Fifteen significant digits hide binary noise, so 0.1 + 0.2 reads "0.3"; in return,
            // not every double survives the trip through text.
            std::snprintf(buf, sizeof buf, "%.15g", d);
            return buf;
        }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const Bytes& b) const { return b.data; }
        std::string operator()(const platform::LocalDateTime& t) const {
            return platform::FormatDateTime(
                t.millisecond ? "yyyy-mm-dd hh:nn:ss.zzz" : "yyyy-mm-dd hh:nn:ss", t);
        }
    };
    return std::visit(Visitor{}, v_);
}

platform::LocalDateTime Value::asDateTime() const {
    if (isNull()) return platform::DecodeDateTime(0);
    if (const auto* t = std::get_if<platform::LocalDateTime>(&v_)) return *t;
    if (std::holds_alternative<double>(v_) || std::holds_alternative<std::int64_t>(v_))
        return platform::DecodeDateTime(asDouble());
    // Text is not parsed as a date: even "2024-01-31" ends here, as do booleans and bytes.
    CannotConvert(asText(), "date-time");
}

// Overwrites text and bytes before letting them go, and leaves the value null. explicit_bzero is
// used because a plain memset on memory about to be released may be optimised away.
void Value::wipe() noexcept {
    if (auto* s = std::get_if<std::string>(&v_); s && !s->empty())
        ::explicit_bzero(s->data(), s->size());
    if (auto* b = std::get_if<Bytes>(&v_); b && !b->data.empty())
        ::explicit_bzero(b->data.data(), b->data.size());
    v_ = std::monostate{};
}

ResultTable::ResultTable(std::vector<Column> columns) : columns_(std::move(columns)) {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        index_.try_emplace(Lower(columns_[i].name), i);
}

std::optional<std::size_t> ResultTable::fieldIndex(std::string_view name) const {
    const auto it = index_.find(Lower(name));
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

std::span<const Value> ResultTable::row(std::size_t index) const {
    if (index >= rowCount_) throw std::out_of_range("ResultTable::row");
    const std::size_t n = columns_.size();
    return std::span<const Value>(cells_).subspan(index * n, n);
}

std::span<Value> ResultTable::mutableRow(std::size_t index) {
    if (index >= rowCount_) throw std::out_of_range("ResultTable::mutableRow");
    const std::size_t n = columns_.size();
    return std::span<Value>(cells_).subspan(index * n, n);
}

const Value& ResultTable::at(std::size_t row, std::size_t column) const {
    // The column needs its own check: with three columns, at(0, 3) would otherwise read the first
    // cell of row 1.
    if (row >= rowCount_ || column >= columns_.size()) throw std::out_of_range("ResultTable::at");
    return cells_[row * columns_.size() + column];
}

const Value& ResultTable::at(std::size_t row, std::string_view field) const {
    const auto index = fieldIndex(field);
    if (!index) throw Exception("Field '" + std::string(field) + "' not found");
    return at(row, *index);
}

// Surplus values are dropped, and cells without a value stay as appendRow made them.
void ResultTable::addRow(std::vector<Value> values) {
    auto cells = appendRow();
    const std::size_t n = std::min(values.size(), cells.size());
    std::move(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n), cells.begin());
}

// The returned span points into the shared cells, so fill it before the next append, which may
// move the storage.
std::span<Value> ResultTable::appendRow() {
    const std::size_t n = columns_.size();
    cells_.resize(cells_.size() + n);
    ++rowCount_;
    return std::span<Value>(cells_).subspan((rowCount_ - 1) * n, n);
}

void ResultTable::setRow(std::size_t index, std::vector<Value> values) {
    if (index >= rowCount_) throw std::out_of_range("ResultTable::setRow");
    // Makes the row exactly as wide as the table, so the move below cannot run into the next row.
    values.resize(columns_.size());
    std::move(values.begin(), values.end(),
              cells_.begin() + static_cast<std::ptrdiff_t>(index * columns_.size()));
}

// Later rows move down by one: with three columns, erasing row 1 removes cells 3 to 5 and the old
// row 2 becomes row 1. Indexes and spans taken earlier no longer fit.
void ResultTable::eraseRow(std::size_t index) {
    if (index >= rowCount_) throw std::out_of_range("ResultTable::eraseRow");
    const auto n = static_cast<std::ptrdiff_t>(columns_.size());
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(index) * n;
    cells_.erase(first, first + n);
    --rowCount_;
}

}  // namespace datagate::odbc
