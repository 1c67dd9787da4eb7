#pragma once

#include <cstdint>
#include <string_view>

#include "korvan/comm/frame.h"
#include "platform/clock.h"
#include "platform/export.h"

namespace korvan {

namespace clockcmd {
inline constexpr std::uint8_t kSetClock = 0x87;             // seven BCD time bytes follow
inline constexpr std::uint8_t kSetClockWithSeconds = 0xC2;  // and a BCD seconds byte
inline constexpr std::size_t kTimeBytes = 7;
}  // namespace clockcmd

// (N mod 10) + 16 * (N div 10), cut to 8 bits: the BCD code for 0..99.
KV_EXPORT std::uint8_t IntToByteBCD(int n);
inline std::uint8_t IntToByteBDC(int n) { return IntToByteBCD(n); }

// Seven bytes, each BCD with bit 7 set: minute, hour, day of week (1 = Sunday), day, month,
// year units, year tens (2026 gives 0x86, 0x82).
KV_EXPORT ByteString CreateDateTimeCorrectionTransaction(const platform::Clock& clock = platform::DefaultClock());

// For a command whose third byte is 0x87: its first two bytes, 0x87 and the seven time bytes;
// for 0xC2 the same and a BCD seconds byte; any other command (or one shorter than three
// bytes) gives an empty text.
KV_EXPORT ByteString GetStringWithCurrentTime(std::string_view cmd,
                                              const platform::Clock& clock = platform::DefaultClock());

// Low byte BCD month | 0x80, high byte BCD day | 0x80 (today).
KV_EXPORT std::uint16_t CodeCurrentDate(const platform::Clock& clock = platform::DefaultClock());
// Low byte BCD hour | 0x80, high byte BCD minute | 0x80.
KV_EXPORT std::uint16_t CodeCurrentTime(const platform::Clock& clock = platform::DefaultClock());
// The current second 0..59.
KV_EXPORT std::uint16_t GetCurrentSec(const platform::Clock& clock = platform::DefaultClock());

}  // namespace korvan
