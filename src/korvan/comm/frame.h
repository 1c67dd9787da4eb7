#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/export.h"

namespace korvan {

using platform::ByteString;

// The controller line frame: "*" payload checksum end.
namespace frame {
inline constexpr char kStart = '*';
inline constexpr char kSendEnd = '@';    // sent by the workstation
inline constexpr char kAnswerEnd = '#';  // ends a controller's answer
inline constexpr std::size_t kOverhead = 4;  // start, two checksum digits, end
inline constexpr std::uint8_t kHighBit = 0x80;  // line, address and command bytes carry it
}  // namespace frame

// S followed by the two upper-case hex digits of the XOR of all bytes of S.
KV_EXPORT ByteString AddCheckSumm(std::string_view s);

// "*" + S + checksum of ("*" + S) + "@".
KV_EXPORT ByteString WrapSendString(std::string_view s);

// Replaces S by the bytes between the first byte and the checksum (empty when S is shorter
// than a frame); true exactly when S was "*" + payload + upper-case checksum + "#".
KV_EXPORT bool UnWrapTransaction(ByteString& s);

}  // namespace korvan
