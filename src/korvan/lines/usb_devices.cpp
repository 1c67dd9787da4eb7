/*
 * Lists FTDI devices through the driver and converts their serial numbers between raw bytes, hex
 * text and the display form with a model name. The first two bytes select the model through
 * kModels, and the display form adds three more bytes to it. That form leaves bytes out, so the
 * way back is a search through a device list, normally one filled by korGetUSBDevices.
 */
#include "korvan/lines/usb_devices.h"

#include <array>
#include <cstring>

#include "korvan/lines/ftd2xx.h"
#include "korvan/lines/hardware_types.h"
#include "korvan/log/package_log.h"

namespace korvan {
namespace {

struct UsbModel {
    std::uint16_t id;
    std::uint8_t type;
};

constexpr std::array<UsbModel, 9> kModels{{
    {usbid::kMxV21, hw::kMxV21},
    {usbid::kGw01, hw::kGw01},
    {usbid::kMxK21, hw::kMxK21},
    {usbid::kMxR21, hw::kMxR21},
    {usbid::kMxV41, hw::kMxV41},
    {usbid::kGwv01, hw::kGwv01},
    {usbid::kMxW21, hw::kMxW21},
    {usbid::kMxZ21, hw::kMxZ21},
    {usbid::kMxQR21, hw::kMxQR21},
}};

// The serial number in a driver buffer ends at its first zero byte or at the buffer's end.
std::string FromBuffer(const char* buffer, std::size_t size) {
    const void* end = std::memchr(buffer, 0, size);
    return std::string(buffer, end ? static_cast<const char*>(end) - buffer : size);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool korGetUSBDevices(std::vector<std::string>& list) {
    // The driver entry points are function pointers that may be null, so they are tested before
    // the first call.
    if (!FT_CreateDeviceInfoList || !FT_GetDeviceInfoDetail) return false;
    FT_DWORD count = 0;
    if (FT_CreateDeviceInfoList(&count) != ftdi::kOk) return false;
    // Cleared only after the driver has answered, which keeps the caller's list intact on a false
    // return.
    list.clear();
    for (FT_DWORD i = 0; i < count; ++i) {
        FT_DWORD flags = 0, type = 0, id = 0, locId = 0;
        char serial[ftdi::kSerialBuffer] = {};
        char description[ftdi::kDescriptionBuffer] = {};
        FT_HANDLE handle = nullptr;
        const FT_STATUS status =
            FT_GetDeviceInfoDetail(i, &flags, &type, &id, &locId, serial, description, &handle);
        // One unreadable device does not fail the listing: it is logged and skipped, so list may
        // end up shorter than count.
        if (status != ftdi::kOk) {
            LogError(kUsbListLogCode,
                     "Error FT_GetDeviceInfoDetail (" + std::to_string(status) + ")");
            continue;
        }
        // An open device belongs to whoever opened it (a running line, a reader, another
        // program); closing it here would cut them off, so it is only listed.
        list.push_back(FromBuffer(serial, sizeof serial));
    }
    return true;
}

std::uint8_t UsbHardwareTypeOf(std::string_view serial) {
    if (serial.size() < 2) return hw::kNone;
    // The casts to unsigned stop a byte such as 0xE3 from being sign-extended where char is
    // signed. Bytes E3 7C give 0xE37C, the identifier of kMxV21.
    const auto id = static_cast<std::uint16_t>((static_cast<std::uint8_t>(serial[0]) << 8) |
                                               static_cast<std::uint8_t>(serial[1]));
    for (const auto& m : kModels)
        if (m.id == id) return m.type;
    return hw::kNone;
}

std::string GetHardwareSerial(std::string_view serial) {
    if (serial.size() < usbid::kMinSerial) return {};
    const auto type = UsbHardwareTypeOf(serial);
    if (type == hw::kNone) return {};
    std::string out = GetHardwareTypeBy(type, "");
    out += ": ";
    // Nibble 0 shows as "/" and 1 as "0": the devices' labels were printed that way.
    for (std::size_t i = 5; i < 8; ++i) {
        // Byte 0x1A becomes "09": 1 + 0x2F is "0" and 10 + 0x2F is "9". Nibbles above 10 give the
        // characters from ":" to ">", so this is not hex.
        const auto b = static_cast<std::uint8_t>(serial[i]);
        out += static_cast<char>((b >> 4) + 0x2F);
        out += static_cast<char>((b & 0x0F) + 0x2F);
    }
    return out;
}

void GetHardwareOriginalSerial(const std::vector<std::string>& list, std::string_view displaySerial,
                               int& hwType, std::string& serial) {
    const auto colon = displaySerial.find(':');
    hwType =
        colon == std::string_view::npos ? 0 : GetHardwareTypeBy(displaySerial.substr(0, colon));
    serial.clear();
    for (const auto& s : list) {
        // Several raw serials can share one display form, as bytes 3 to 5 are not part of it; the
        // first match wins.
        if (GetHardwareSerial(s) == displaySerial) {
            serial = s;
            return;
        }
    }
}

std::string ConvertSerialToHex(std::string_view s) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        const auto b = static_cast<std::uint8_t>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::string ConvertHexToSerial(std::string_view s) {
    std::string out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        const int hi = HexValue(s[i]);
        const int lo = HexValue(s[i + 1]);
        // A bad pair still produces a byte, so later bytes keep their positions: "E3G17C" gives E3
        // 00 7C.
        out += static_cast<char>(hi < 0 || lo < 0 ? 0 : hi * 16 + lo);
    }
    return out;
}

}  // namespace korvan
