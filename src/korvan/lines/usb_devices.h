#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace korvan {

// The first two bytes of a device's FTDI serial number (first byte high) name its model.
namespace usbid {
inline constexpr std::uint16_t kMxV21 = 0xE37C;
inline constexpr std::uint16_t kGw01 = 0xE37D;
inline constexpr std::uint16_t kMxK21 = 0xE37E;
inline constexpr std::uint16_t kMxR21 = 0xE37F;
inline constexpr std::uint16_t kMxV41 = 0xE3B0;
inline constexpr std::uint16_t kGwv01 = 0xE3B1;
inline constexpr std::uint16_t kMxW21 = 0xE3B2;
inline constexpr std::uint16_t kMxZ21 = 0xE3B3;
inline constexpr std::uint16_t kMxQR21 = 0xE3B4;
// Display serials need bytes 6..8 of the serial number.
inline constexpr std::size_t kMinSerial = 8;
}  // namespace usbid

// Log code of the device listing.
inline constexpr int kUsbListLogCode = 823;

// Fills list with the serial numbers of every FTDI device the driver reports, also of devices
// that are open (by a line of this process or by another program): those are listed and left
// alone. False, with list untouched, when the driver is missing or cannot build its list.
KV_EXPORT bool korGetUSBDevices(std::vector<std::string>& list);

// The hardware type code of a device serial number (0 when the identifier is unknown or the
// serial is shorter than two bytes).
KV_EXPORT std::uint8_t UsbHardwareTypeOf(std::string_view serial);

// "<model>: " and six characters from bytes 6..8 of the serial number (each nibble + 0x2F);
// empty for an empty or short serial or an unknown identifier.
KV_EXPORT std::string GetHardwareSerial(std::string_view serial);

// hwType := the code named before the first ":" of displaySerial (0 without one);
// serial := the first entry of list whose display serial is displaySerial, or empty.
KV_EXPORT void GetHardwareOriginalSerial(const std::vector<std::string>& list,
                                         std::string_view displaySerial, int& hwType,
                                         std::string& serial);

// Two upper-case hex digits per byte, nothing between them.
KV_EXPORT std::string ConvertSerialToHex(std::string_view s);
// Each pair of characters read as a hex byte (0 when the pair is not one); an odd last
// character is ignored.
KV_EXPORT std::string ConvertHexToSerial(std::string_view s);

}  // namespace korvan
