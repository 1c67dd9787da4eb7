/*
 * Takes a number's text apart from the front, sign first and base mark next, so that from_chars
 * meets digits alone: " -$1F " gives negative, hex and magnitude 31.
 */
#include "platform/number_text.h"

#include <charconv>

namespace platform {

std::optional<IntegerText> ParseIntegerText(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    IntegerText out;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        out.negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!s.empty() && s.front() == '$') {
        out.hex = true;
        s.remove_prefix(1);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        out.hex = true;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out.magnitude, out.hex ? 16 : 10);
    // Digits must reach the end: "12x" stops at the x, and so does a bare "0x", too short for the
    // hex branch.
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return out;
}

}  // namespace platform
