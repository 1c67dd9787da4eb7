#pragma once

#include <cstddef>
#include <cstdint>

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
