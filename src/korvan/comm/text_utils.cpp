#include "korvan/comm/text_utils.h"

#include <charconv>
#include <limits>

namespace korvan {
namespace {

template <typename T>
T ParseNumber(std::string_view s, T def) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return def;
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return def;
    using U = std::make_unsigned_t<T>;
    if (base == 16 && !negative && magnitude <= std::numeric_limits<U>::max())
        return static_cast<T>(static_cast<U>(magnitude));  // "$FFFFFFFF" is -1, as hex literals are
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return def;
    return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
}

}  // namespace

std::int32_t Str2Int(std::string_view s, std::int32_t def) { return ParseNumber<std::int32_t>(s, def); }

std::int64_t Str2Int64(std::string_view s, std::int64_t def) { return ParseNumber<std::int64_t>(s, def); }

std::string ConvertToHex(std::string_view s) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    for (char c : s) {
        const auto b = static_cast<std::uint8_t>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
        out += ' ';
    }
    return out;
}

}  // namespace korvan
