#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace korvan {

// Line interfaces, converters and desktop readers by the one-byte code that the engine's port
// channels and the port inspector share. 0 is "nothing connected".
namespace hw {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kGwK01 = 1;     // line interface on a COM port
inline constexpr std::uint8_t kGwK01Dtr = 2;  // the same with a desktop reader on DTR
inline constexpr std::uint8_t kLnk = 3;       // line converter on a COM port
inline constexpr std::uint8_t kLnkDtr = 4;    // the same with a desktop reader on DTR
inline constexpr std::uint8_t kMxR21Com = 5;  // desktop reader on a COM port
inline constexpr std::uint8_t kMxK21Com = 6;  // desktop reader on a COM port
inline constexpr std::uint8_t kMxV21 = 10;    // USB desktop reader
inline constexpr std::uint8_t kGw01 = 11;     // USB line interface
inline constexpr std::uint8_t kGwv01 = 12;    // USB line interface, only address 1 is polled
inline constexpr std::uint8_t kMxK21 = 13;    // USB desktop readers from here on
inline constexpr std::uint8_t kMxR21 = 14;
inline constexpr std::uint8_t kMxV41 = 15;
inline constexpr std::uint8_t kMxW21 = 16;
inline constexpr std::uint8_t kMxZ21 = 17;
inline constexpr std::uint8_t kMxQR21 = 18;
}  // namespace hw

struct HardwareType {
    std::uint8_t code;
    std::string_view name;  // shown to the user and stored by the host; compared exactly
};

// Every code that has a display name, in code order.
KV_EXPORT std::span<const HardwareType> HardwareTypes();

// The code whose display name equals name exactly (case matters); 0 for any other text.
KV_EXPORT std::uint8_t GetHardwareTypeBy(std::string_view name);

// The display name of code; def for a code without one (0 included).
KV_EXPORT std::string GetHardwareTypeBy(std::uint8_t code, std::string_view def);

// USB kinds are told apart by the first two bytes of the FTDI serial number.
KV_EXPORT bool IsUsbHardwareType(std::uint8_t code);

}  // namespace korvan
