/*
 * Builds and takes apart the text frames exchanged on the controller line. Wrapping and unwrapping
 * share one XOR over the start byte and payload, written as two upper-case hex digits.
 */
#include "korvan/comm/frame.h"

namespace korvan {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::uint8_t Xor(std::string_view s) {
    std::uint8_t x = 0;
    for (char c : s) x ^= static_cast<std::uint8_t>(c);
    return x;
}

void AppendChecksum(ByteString& out, std::uint8_t x) {
    out += kHexDigits[x >> 4];
    out += kHexDigits[x & 0x0F];
}

}  // namespace

ByteString AddCheckSumm(std::string_view s) {
    ByteString out;
    out.reserve(s.size() + 2);
    out = s;
    AppendChecksum(out, Xor(s));
    return out;
}

ByteString WrapSendString(std::string_view s) {
    ByteString out;
    out.reserve(s.size() + frame::kOverhead);
    out += frame::kStart;
    out += s;
    // The start byte counts too: payload "A" gives 0x2A ^ 0x41 = 0x6B, so the frame is "*A6B@".
    AppendChecksum(out, Xor(out));
    out += frame::kSendEnd;
    return out;
}

bool UnWrapTransaction(ByteString& s) {
    if (s.size() < frame::kOverhead) {
        s.clear();
        return false;
    }
    const std::size_t payloadLength = s.size() - frame::kOverhead;
    const auto x = Xor(std::string_view(s).substr(0, payloadLength + 1));
    const bool ok = s[0] == frame::kStart && s[payloadLength + 1] == kHexDigits[x >> 4] &&
                    s[payloadLength + 2] == kHexDigits[x & 0x0F] && s.back() == frame::kAnswerEnd;
    // The payload replaces s even when a check failed, so only the result tells whether it is
    // valid.
    s.resize(payloadLength + 1);
    s.erase(0, 1);
    return ok;
}

}  // namespace korvan
