/*
 * Turns text into integers of a chosen width and bytes into readable hex. Both number functions go
 * through one template, which returns the caller's default for text that is no number or does not
 * fit.
 */
#include "korvan/comm/text_utils.h"

#include <limits>
#include <type_traits>

#include "platform/number_text.h"

namespace korvan {
namespace {

template <typename T>
T ParseNumber(std::string_view s, T def) {
    const auto number = platform::ParseIntegerText(s);
    if (!number) return def;
    using U = std::make_unsigned_t<T>;
    // Non-negative hex may fill all bits: for 32 bits "$80000000" gives -2147483648, while decimal
    // 2147483648 fails the limit below and gives def.
    if (number->hex && !number->negative && number->magnitude <= std::numeric_limits<U>::max())
        return static_cast<T>(static_cast<U>(number->magnitude));  // "$FFFFFFFF" is -1, as hex literals are
    // The negative range reaches one further: -2147483648 has magnitude 2147483647 + 1.
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (number->negative ? 1 : 0);
    if (number->magnitude > limit) return def;
    return number->negative ? static_cast<T>(0 - number->magnitude) : static_cast<T>(number->magnitude);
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
