/*
 * Translates controller addresses between dotted text and the fixed-width form that opens an
 * engine message. Neither direction reports a failure: IPToHex falls back to eight zeros and
 * HexToIP reads a bad group as 0, so a caller cannot tell bad input from a real 0.0.0.0.
 */
#include "korvan/engine/engine_address.h"

#include <array>
#include <cstdio>

#include "korvan/engine/engine_wire.h"

namespace korvan {
namespace {

constexpr std::size_t kParts = 4;
constexpr std::size_t kMaxPartDigits = 3;
constexpr int kMaxPart = 255;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string IPToHex(std::string_view ip) {
    static const std::string kNone(engine::header::kIpDigits, '0');
    std::array<int, kParts> parts{};
    std::size_t part = 0;
    std::size_t digits = 0;
    for (char c : ip) {
        if (c == '.') {
            // Refuses an empty part and a fourth dot, which also keeps part a valid index into
            // parts.
            if (digits == 0 || ++part >= kParts) return kNone;
            digits = 0;
            continue;
        }
        if (c < '0' || c > '9' || ++digits > kMaxPartDigits) return kNone;
        parts[part] = parts[part] * 10 + (c - '0');
        if (parts[part] > kMaxPart) return kNone;
    }
    // Catches "1.2.3" by its part count and "1.2.3." by its empty last part.
    if (part != kParts - 1 || digits == 0) return kNone;
    char out[engine::header::kIpDigits + 1];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X", parts[0], parts[1], parts[2], parts[3]);
    return out;
}

std::string HexToIP(std::string_view hex) {
    std::string out;
    for (std::size_t group = 0; group < kParts; ++group) {
        const std::size_t at = group * 2;
        int value = 0;
        if (at + 2 <= hex.size()) {
            const int hi = HexDigit(hex[at]);
            const int lo = HexDigit(hex[at + 1]);
            if (hi >= 0 && lo >= 0) value = hi * 16 + lo;
        }
        if (group > 0) out += '.';
        out += std::to_string(value);
    }
    return out;
}

ByteString AddressHeader(const TNetController& controller) {
    using engine::header::kHighBit;
    ByteString out = IPToHex(controller.IP);
    // Com 1 goes out as byte 0x81.
    out += static_cast<char>(controller.Com | kHighBit);
    out += static_cast<char>(controller.Line | kHighBit);
    out += static_cast<char>(controller.Addr | kHighBit);
    return out;
}

}  // namespace korvan
