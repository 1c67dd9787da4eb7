#pragma once

#include <cstddef>
#include <string>

#include "platform/export.h"

namespace korvan {

// The longest computer name the system's own buffers hold.
inline constexpr std::size_t kMaxComputerName = 15;

// The computer's name, whole; empty when it cannot be had.
KV_EXPORT std::string ComputerName();
// The computer's name (at most kMaxComputerName characters, cut there); empty when it cannot
// be had.
KV_EXPORT std::string ComputerWinName();

// Where the system settings keep the network's own values (system scope).
inline constexpr const char* kNetworkSettingsKey = "Software\\Korvan\\Network";
inline constexpr const char* kLocalIPValue = "LocalIP";

// This workstation's own IPv4 address in dotted form, never a loopback one: the setting
// LocalIP under kNetworkSettingsKey when it names an address of one of this computer's
// interfaces (anything else is logged and ignored), else the first address of
// the computer's name outside 127/8, else the first non-loopback address of an interface
// that is up, else "127.0.0.1" (logged, since peers cannot reach it).
KV_EXPORT std::string GetLocalIPAddress();

}  // namespace korvan
