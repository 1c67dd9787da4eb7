#include "korvan/comm/frame.h"

namespace korvan {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::uint8_t Xor(std::string_view s) {
    std::uint8_t x = 0;
    for (char c : s) x ^= static_cast<std::uint8_t>(c);
    return x;
}

}  // namespace

ByteString AddCheckSumm(std::string_view s) {
    const auto x = Xor(s);
    ByteString out(s);
    out += kHexDigits[x >> 4];
    out += kHexDigits[x & 0x0F];
    return out;
}

ByteString WrapSendString(std::string_view s) {
    ByteString out;
    out.reserve(s.size() + frame::kOverhead);
    out += frame::kStart;
    out += s;
    out = AddCheckSumm(out);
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
    s = s.substr(1, payloadLength);
    return ok;
}

}  // namespace korvan
