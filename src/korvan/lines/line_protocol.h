#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvan/comm/controller_records.h"
#include "korvan/comm/frame.h"
#include "korvan/lines/line_port.h"

namespace korvan {

// Commands as the engine hands them to a line: line byte (or 0x80), address byte (or 0x80),
// command code, arguments; all with bit 7 set. The codes the line component itself looks at.
namespace line {
inline constexpr std::uint8_t kLocal = 0x80;         // 0x80 0x80 ...: switch of the line itself
inline constexpr std::uint8_t kIncludeDtrOn = 0xDE;  // local: poll the desktop reader too
inline constexpr std::uint8_t kIncludeDtrOff = 0xDF;
inline constexpr std::uint8_t kDeleteUser = 0x82;  // card code: 8 hex digits from byte 4
inline constexpr std::uint8_t kAddUser = 0x83;
inline constexpr std::uint8_t kSetClock = 0x87;  // queued with a kSetClockWithSeconds twin
inline constexpr std::uint8_t kSetClockWithSeconds = 0xC2;
// Status-type requests, never queued twice (the argument ones: not with the same argument).
inline constexpr std::uint8_t kAlarmRequestFirst = 0x30;  // 0xB0..0xB3 without bit 7
inline constexpr std::uint8_t kAlarmRequestLast = 0x33;
inline constexpr std::uint8_t kArgRequestFirst = 0x52;  // 0xD2..0xD4 without bit 7
inline constexpr std::uint8_t kArgRequestLast = 0x54;

inline constexpr std::size_t kCodeIndex = 2;  // 0-based positions in a command
inline constexpr std::size_t kArgumentIndex = 3;
inline constexpr std::size_t kCardCodeIndex = 3;
inline constexpr std::size_t kCardCodeLength = 8;

// A command travels as the payload of one frame of at most kMaxLineFrame bytes; on a
// converter line the whole command is the payload.
inline constexpr std::size_t kMaxCommand = kMaxLineFrame - frame::kOverhead;
// Each pending entry ends in a try counter, 0 at first.
inline constexpr char kFirstTry = 0;

// ---- Direct line: requests and answers carry no line byte (address, code, arguments).
inline constexpr std::uint8_t kStatusRequest = 0xA0;      // answer: address, 0xA0, S1, S2, S3
inline constexpr std::uint8_t kPollTransaction = 0xA1;    // answer: echo, or echo + event
inline constexpr std::uint8_t kSendLater = 0xA2;          // answer code: not now, send again
inline constexpr std::uint8_t kReaderRequest = 0x95;      // to kLocal: the desktop reader on DTR
inline constexpr std::uint8_t kBroadcastAddress = 0x7F;   // every controller; no answer awaited
inline constexpr std::uint8_t kOneShotStatusMark = 0xFF;  // ends a status asked for once

// Positions in an unwrapped answer (0-based).
inline constexpr std::size_t kAnswerAddressIndex = 0;
inline constexpr std::size_t kAnswerCodeIndex = 1;
inline constexpr std::size_t kEventCodeIndex = 3;    // of a transaction
inline constexpr std::size_t kStatusBytesIndex = 2;  // S1, S2, S3 of a status answer
inline constexpr std::size_t kStatusBytes = 3;
inline constexpr std::size_t kEmptyPollAnswer = 2;  // address and 0xA1: no event waiting
// The desktop reader's answer: 0x80, 0x95, eight hex digits of the card ("00000000": none).
inline constexpr std::size_t kReaderCardIndex = 2;
inline constexpr std::string_view kNoCard = "00000000";
// The code byte of a frame "*", address, code, ...
inline constexpr std::size_t kFrameCodeIndex = 2;

// Event codes of a transaction that the worker acts on.
inline constexpr std::uint8_t kEventRefusesCommands = 0x86;
inline constexpr std::uint8_t kEventAcceptsCommands = 0x87;
inline constexpr std::uint8_t kEventAlarmAnswer = 0xF3;  // an alarm controller's group answer

// Commands whose code (without bit 7) is 1..6 name themselves in an unanswered-command report.
inline constexpr std::uint8_t kNamedCommandFirst = 0x01;
inline constexpr std::uint8_t kNamedCommandLast = 0x06;

// S1 bits that say a controller refuses commands, by model; other models always accept.
inline constexpr std::uint8_t kRefusesBitModels124 = 0x20;
inline constexpr std::uint8_t kRefusesBitModel5 = 0x08;
// Models that take the clock with seconds (0xC2).
constexpr bool TakesClockWithSeconds(std::int32_t model) {
    return model == 2 || model == 4 || model == 5;
}
// The S1 bit that tells refusal for a model, 0 when the model always accepts.
constexpr std::uint8_t RefusesBit(std::int32_t model) {
    if (model == 1 || model == 2 || model == 4) return kRefusesBitModels124;
    if (model == 5) return kRefusesBitModel5;
    return 0;
}
// The status word of S1, S2, S3: models 1..4 take seven bits of S1 and S2; the others add
// bit 0 of S3 as bit 7 of the high byte and bit 1 of S3 as bit 7 of the low byte.
constexpr std::uint16_t StatusWord(std::int32_t model, std::uint8_t s1, std::uint8_t s2,
                                   std::uint8_t s3) {
    unsigned high = s1 & 0x7Fu;
    unsigned low = s2 & 0x7Fu;
    if (model < 1 || model > 4) {
        high |= (s3 & 0x01u) << 7;
        low |= (s3 & 0x02u) << 6;
    }
    return static_cast<std::uint16_t>(high << 8 | low);
}
// Commands that carry a card code, hidden in logs.
constexpr bool IsUserCommand(std::uint8_t code) { return code == kAddUser || code == kDeleteUser; }
constexpr bool IsAlarmRequest(std::uint8_t code) {
    const auto c = static_cast<std::uint8_t>(code & 0x7F);
    return c >= kAlarmRequestFirst && c <= kAlarmRequestLast;
}
}  // namespace line

// What the workers report through PostErrorMessage: WParam codes (low nibble) and LParam.
namespace linereport {
inline constexpr std::int32_t kSendError = 0;
inline constexpr std::int32_t kMaxTimeouts = 1;
inline constexpr std::int32_t kMaxErrors = 2;
inline constexpr std::int32_t kConnectRegenerated = 4;
inline constexpr std::int32_t kLnkMaxTimeouts = 5;
inline constexpr std::int32_t kLnkConnectRegenerated = 6;
inline constexpr std::int32_t kLnkLineMaxTimeouts = 7;  // LParam: converter line
inline constexpr std::int32_t kLnkLineConnectRegenerated = 8;
inline constexpr std::int32_t kDesktopReader = -1;  // LParam of the desktop reader

// Detail of a failed exchange of line error kind k: bits 4..7 hold k + 1, bits 8.. the
// command code without bit 7 when a command stayed unanswered.
constexpr std::int32_t Detail(TKorvanErrorType kind, std::uint8_t command = 0) {
    return ((static_cast<std::int32_t>(kind) + 1) << 4) | ((command & 0x7F) << 8);
}
}  // namespace linereport

}  // namespace korvan
