/*
 * Builds and parses two kinds of datagram, frames and confirmations. Both are built with kStart
 * and two sequence digits in front, and two hexadecimal CRC digits and kEnd behind; the CRC covers
 * everything before its own digits. The builders return new strings, while the parsers return
 * views into the caller's bytes and examine the size before using an offset.
 */
#include "korvan/net/udp_frame.h"

#include <array>

namespace korvan::udp {
namespace {

// Entry i is the CRC state left after eight shift steps starting from i, so Crc8 can take a whole
// byte per lookup. For 0x80, seven plain shifts give 1 and the eighth leaves kCrcPolynomial
// itself.
constexpr std::array<std::uint8_t, 256> MakeCrcTable() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        auto crc = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ kCrcPolynomial)
                            : static_cast<std::uint8_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrcTable = MakeCrcTable();
constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void AppendHex(ByteString& out, std::uint32_t value, int digits) {
    // Highest digit first, with leading zeros: 26 in 4 digits becomes 001A.
    for (int i = digits - 1; i >= 0; --i) out.push_back(kHexDigits[(value >> (4 * i)) & 0xF]);
}

}  // namespace

std::uint8_t Crc8(std::string_view data, std::uint8_t init) {
    std::uint8_t crc = init;
    for (const char c : data) crc = kCrcTable[crc ^ static_cast<std::uint8_t>(c)];
    return crc;
}

ByteString Hex2(std::uint8_t value) {
    ByteString out;
    AppendHex(out, value, 2);
    return out;
}

std::optional<std::uint32_t> ParseHex(std::string_view digits) {
    // Eight digits fill the 32 bits; a ninth would push the first one out.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int v = HexValue(c);
        if (v < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return value;
}

// A 3-byte payload gives 14 bytes: start 1, sequence 2, command 1, length 4, payload 3, CRC 2, end
// 1.
std::optional<ByteString> BuildFrame(std::uint8_t seq, std::uint8_t command,
                                     std::string_view payload) {
    if (payload.size() > kMaxPayload) return std::nullopt;
    ByteString frame;
    frame.reserve(kFrameOverhead + payload.size());
    frame.push_back(static_cast<char>(kStart));
    AppendHex(frame, seq, 2);
    frame.push_back(static_cast<char>(command));
    AppendHex(frame, static_cast<std::uint32_t>(payload.size()), 4);
    frame.append(payload);
    AppendHex(frame, Crc8(frame), 2);
    frame.push_back(static_cast<char>(kEnd));
    return frame;
}

ByteString BuildConfirmation(std::string_view seqDigits, std::uint8_t code,
                             std::string_view frameCrcDigits) {
    ByteString out;
    out.reserve(kConfirmationSize);
    out.push_back(static_cast<char>(kStart));
    // Both digit strings need at least two characters; shorter ones would shorten the datagram and
    // ParseConfirmation would refuse it.
    out.append(seqDigits.substr(0, 2));
    out.push_back(static_cast<char>(code));
    out.append(frameCrcDigits.substr(0, 2));
    AppendHex(out, Crc8(out), 2);
    out.push_back(static_cast<char>(kEnd));
    return out;
}

FrameView ParseFrame(std::string_view d) {
    FrameView v;
    const std::size_t n = d.size();
    if (n < kMinDatagram || n > kMaxDatagram) {
        v.check = FrameCheck::WrongSize;
        return v;
    }
    if (platform::ByteAt(d, 0) != kStart || platform::ByteAt(d, n - 1) != kEnd) {
        v.check = FrameCheck::Corrupted;
        return v;
    }
    const auto crcDigits = d.substr(n - kTrailerSize, 2);
    // Compared as text, so lower-case CRC digits are refused even when their value is right.
    if (crcDigits != Hex2(Crc8(d.substr(0, n - kTrailerSize)))) {
        v.check = FrameCheck::BadCrc;
        return v;
    }
    // The length field is not compared: peers correct a clock command in place and leave it
    // stale. The payload runs from its offset to the CRC, empty in a datagram too short for it.
    v.check = FrameCheck::Ok;
    v.seq = d.substr(kSeqOffset, 2);
    v.command = platform::ByteAt(d, kCommandOffset);
    // The comparison also keeps the unsigned subtraction from wrapping when a datagram is shorter
    // than a full frame.
    if (n > kFrameOverhead) v.payload = d.substr(kPayloadOffset, n - kFrameOverhead);
    v.crc = crcDigits;
    return v;
}

ConfirmationView ParseConfirmation(std::string_view d) {
    ConfirmationView v;
    if (d.size() != kConfirmationSize) {
        v.check = ConfirmationCheck::WrongSize;
        return v;
    }
    // Its own CRC, first and last bytes are not examined: what ties it to its frame is the
    // sequence, the frame's CRC and the address it came from.
    v.check = ConfirmationCheck::Ok;
    v.seq = d.substr(kSeqOffset, 2);
    // Passed on unchecked; the caller decides which codes it knows.
    v.code = platform::ByteAt(d, kConfirmationCodeOffset);
    v.frameCrc = d.substr(kConfirmationFrameCrcOffset, 2);
    return v;
}

}  // namespace korvan::udp
