/*
 * Translates between hardware codes and display names by a linear search of one constant table.
 * Code 0 is not in the table, so it doubles as the result for an unknown name, and looking it up
 * gives the caller's default.
 */
#include "korvan/lines/hardware_types.h"

#include <array>

namespace korvan {
namespace {

constexpr std::array<HardwareType, 15> kTypes{{
    {hw::kGwK01, "GW-K01"},
    {hw::kGwK01Dtr, "GW-K01 + DTR"},
    {hw::kLnk, "LNK-08/16"},
    {hw::kLnkDtr, "LNK-08/16 + DTR"},
    {hw::kMxR21Com, "MX-R21(COM)"},
    {hw::kMxK21Com, "MX-K21(COM)"},
    {hw::kMxV21, "MX-V21"},
    {hw::kGw01, "GW-01"},
    {hw::kGwv01, "GWV-01"},
    {hw::kMxK21, "MX-K21"},
    {hw::kMxR21, "MX-R21"},
    {hw::kMxV41, "MX-V41"},
    {hw::kMxW21, "MX-W21"},
    {hw::kMxZ21, "MX-Z21"},
    {hw::kMxQR21, "MX-QR21"},
}};

}  // namespace

std::span<const HardwareType> HardwareTypes() { return kTypes; }

std::uint8_t GetHardwareTypeBy(std::string_view name) {
    for (const auto& t : kTypes)
        if (t.name == name) return t.code;
    return hw::kNone;
}

std::string GetHardwareTypeBy(std::uint8_t code, std::string_view def) {
    for (const auto& t : kTypes)
        if (t.code == code) return std::string(t.name);
    return std::string(def);
}

// Relies on the USB codes being one unbroken range, 10 to 18: code 6 is a COM reader and gives
// false, 10 gives true. A new USB code outside it needs a change here.
bool IsUsbHardwareType(std::uint8_t code) { return code >= hw::kMxV21 && code <= hw::kMxQR21; }

}  // namespace korvan
