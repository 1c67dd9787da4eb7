#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "korvan/comm/frame.h"

namespace korvan {

// The line converter (8 or 16 RS-485 lines behind one COM port): what the workstation sends
// it and what it answers, as far as the line's converter worker uses them. Payloads travel in
// the controller frame; numbers in masks are ASCII hex digits, upper-case, most significant
// first.
namespace lnk {

// ---- Requests. A request to the converter itself starts with kSelf kSelf; one for a
// controller with its line byte (0x80 | 1..16) and address byte.
inline constexpr std::uint8_t kSelf = 0x80;
inline constexpr std::uint8_t kStart = 0xF1;              // ends the mask sequence
inline constexpr std::uint8_t kStop = 0xF2;               // begins it; also sent on the way out
inline constexpr std::uint8_t kReadDesktopReader = 0xF3;  // answer 0xD7 with the card
inline constexpr std::uint8_t kActiveLines = 0xFA;        // + 4 hex digits, bit L-1: line L
inline constexpr std::uint8_t kAddressMask = 0xFB;  // line, timeouts, + 8 hex: addresses 1..32
inline constexpr std::uint8_t kPoll = 0xFD;         // asks for the next report
inline constexpr std::uint8_t kBankMask = 0xFE;     // line, timeouts, bank, + 8 hex digits
// Banks of 32 addresses: 1..32, 33..64, 65..96, 97..128.
inline constexpr std::array<std::uint8_t, 4> kBanks = {0x81, 0x82, 0x84, 0x88};
inline constexpr int kAddressesPerBank = 32;
inline constexpr std::uint8_t kStatusRequest = 0xA0;  // line, address, 0xA0

inline constexpr std::uint8_t kAllLines = 0xFF;  // line byte: the request goes to every line
inline constexpr int kMaxLines = 16;
inline constexpr int kSmallConverterLines = 8;
inline constexpr std::uint8_t kBroadcastAddress = 0x7F;  // address byte 0xFF without bit 7

// The converter's own codes, sent without draining it first.
constexpr bool IsOwnRequest(std::uint8_t code) {
    return (code >= kStart && code <= 0xF5) || code == 0xF8 || code == kActiveLines ||
           code == kPoll;
}

// ---- Answers: line byte, address byte, two data bytes, the answer code, data, and last the
// converter's status byte. Fewer than kMinAnswer bytes: corrupted.
inline constexpr std::size_t kMinAnswer = 5;
inline constexpr std::size_t kLineIndex = 0;  // 0-based positions
inline constexpr std::size_t kAddressIndex = 1;
inline constexpr std::size_t kRequestIndex = 2;  // 0xA1 in a relayed transaction, 0xF3 ...
inline constexpr std::size_t kDataBytes = 2;     // bytes 3 and 4, dropped from some answers
inline constexpr std::size_t kCodeIndex = 4;
inline constexpr std::size_t kStatusBytesIndex = 5;  // S1, S2, S3 of a status answer
inline constexpr std::uint8_t kRelayedTransaction = 0xA1;

// Status byte bits.
inline constexpr std::uint8_t kMoreReports = 0x01;  // poll again
inline constexpr std::uint8_t kSixteenLines = 0x02;

// Answer codes.
inline constexpr std::uint8_t kRefusesCommands = 0x86;
inline constexpr std::uint8_t kAcceptsCommands = 0x87;
inline constexpr std::uint8_t kStatusAnswer = 0xA0;
inline constexpr std::uint8_t kLineLost = 0xD0;
inline constexpr std::uint8_t kLineBack = 0xD1;
inline constexpr std::uint8_t kControllerLost = 0xD2;
inline constexpr std::uint8_t kControllerBack = 0xD3;
inline constexpr std::uint8_t kReaderCard = 0xD7;
inline constexpr std::uint8_t kReaderLost = 0xD9;
inline constexpr std::uint8_t kReaderBack = 0xDA;
inline constexpr std::uint8_t kAlarmAnswered = 0xF3;
// Configuration and acknowledgement answers that mean nothing to the worker.
constexpr bool IsIgnoredAnswer(std::uint8_t code) {
    return code == 0xD4 || code == 0xD5 || code == 0xD6 || code == 0xD8 || code == 0xDB ||
           code == 0xDC;
}

// A status answer handed on for a one-shot request ends in this byte.
inline constexpr std::uint8_t kOneShotStatusMark = 0xFF;

// ---- Controllers behind the converter.
// Models 1, 2 and 4 refuse commands while bit 5 of S1 is set, all others while bit 3 is.
constexpr bool RefusesCommands(std::int32_t model, std::uint8_t s1) {
    const bool seven = model == 1 || model == 2 || model == 4;
    return (s1 & (seven ? 0x20 : 0x08)) != 0;
}
// Models 1, 2 and 4 give seven bits of S1 and S2; the others add bit 0 of S3 as bit 7 of the
// high byte and bit 1 of S3 as bit 7 of the low byte.
constexpr std::uint16_t StatusWord(std::int32_t model, std::uint8_t s1, std::uint8_t s2,
                                   std::uint8_t s3) {
    unsigned high = s1 & 0x7Fu;
    unsigned low = s2 & 0x7Fu;
    if (model != 1 && model != 2 && model != 4) {
        high |= (s3 & 0x01u) << 7;
        low |= (s3 & 0x02u) << 6;
    }
    return static_cast<std::uint16_t>(high << 8 | low);
}
// Models that take the clock with seconds (0xC2) behind a converter.
constexpr bool TakesClockWithSeconds(std::int32_t model) { return model == 2 || model == 4; }

// ---- Limits.
// Bytes read while waiting for "*" (the "*" included).
inline constexpr std::size_t kMaxBytesBeforeStart = 31;
// Polls of one drain: a converter that keeps bit 0 set is taken as stuck for the cycle.
inline constexpr int kMaxDrainPolls = 64;
inline constexpr int kResyncPolls = 40;
inline constexpr int kExitPolls = 40;

// value as `digits` upper-case hex digits.
inline std::string HexDigits(std::uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[static_cast<std::size_t>(i)] = kHex[value & 0x0F];
    return out;
}

}  // namespace lnk
}  // namespace korvan
