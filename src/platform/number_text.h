#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// An integer written as text: optional blanks, an optional sign, then decimal digits or
// hexadecimal digits after "$" or "0x".
struct IntegerText {
    bool negative = false;
    bool hex = false;
    std::uint64_t magnitude = 0;
};

// nullopt when the text is no such number (or does not fit in 64 bits).
std::optional<IntegerText> ParseIntegerText(std::string_view s);

}  // namespace platform
