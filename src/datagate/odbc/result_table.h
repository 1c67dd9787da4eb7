#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/datetime.h"
#include "platform/export.h"

namespace datagate::odbc {

// What a column holds or a parameter carries. Decimal values keep their exact text.
enum class DataType : std::uint8_t {
    Unknown,
    Bool,
    Int32,
    Int64,
    Double,
    Decimal,
    Text,
    Binary,
    DateTime
};

struct Bytes {
    std::string data;  // raw bytes
    bool operator==(const Bytes&) const = default;
};

// One field value. Null reads as 0, "" or false, as a dataset field does; isNull() tells.
class KV_EXPORT Value {
  public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes,
                                 platform::LocalDateTime>;

    Value() = default;
    Value(bool v) : v_(v) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(std::int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(Bytes v) : v_(std::move(v)) {}
    Value(platform::LocalDateTime v) : v_(v) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    const Storage& storage() const { return v_; }

    // Conversions throw EConvertError when the value has no such reading ("abc" as a number,
    // a number out of range).
    bool asBool() const;
    std::int64_t asInt64() const;
    std::int32_t asInt() const;
    double asDouble() const;
    std::string asText() const;
    platform::LocalDateTime asDateTime() const;

    // Clears the value, overwriting text and bytes first (used for passwords).
    void wipe() noexcept;

    bool operator==(const Value&) const = default;

  private:
    Storage v_;
};

struct Column {
    std::string name;
    DataType type = DataType::Unknown;
    short sqlType = 0;       // the driver's SQL type code
    std::uint64_t size = 0;  // column size (characters, digits or bytes)
    short decimalDigits = 0;
    bool nullable = true;
};

// A result set read completely into memory, its rows one after the other in one store. Field
// names match without regard to case.
class KV_EXPORT ResultTable {
  public:
    ResultTable() = default;
    explicit ResultTable(std::vector<Column> columns);

    const std::vector<Column>& columns() const { return columns_; }
    std::size_t columnCount() const { return columns_.size(); }
    std::size_t rowCount() const { return rowCount_; }
    bool empty() const { return rowCount_ == 0; }

    std::optional<std::size_t> fieldIndex(std::string_view name) const;
    std::span<const Value> row(std::size_t index) const;
    const Value& at(std::size_t row, std::size_t column) const;
    // Throws datagate::Exception naming the field when there is no such column.
    const Value& at(std::size_t row, std::string_view field) const;

    void addRow(std::vector<Value> values);
    // A new row of nulls, whose values the caller fills in place.
    std::span<Value> appendRow();
    // A row to overwrite in place (a forward reader's one row).
    std::span<Value> mutableRow(std::size_t index);
    // Editing in memory (datasets and memory tables); indexes are checked, values are padded or
    // cut to the number of columns.
    void setRow(std::size_t index, std::vector<Value> values);
    void eraseRow(std::size_t index);
    void clearRows() {
        cells_.clear();
        rowCount_ = 0;
    }
    void reserveRows(std::size_t count) { cells_.reserve(count * columns_.size()); }

  private:
    std::vector<Column> columns_;
    std::unordered_map<std::string, std::size_t> index_;  // lower-case name -> first column
    std::vector<Value> cells_;  // row r holds cells [r * columnCount, (r + 1) * columnCount)
    std::size_t rowCount_ = 0;
};

}  // namespace datagate::odbc
