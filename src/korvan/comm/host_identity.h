#pragma once

#include <string>

#include "platform/export.h"

namespace korvan {

// The computer's name (at most 15 characters); empty when it cannot be had.
KV_EXPORT std::string ComputerWinName();

// This workstation's own IPv4 address in dotted form, never a loopback one: the setting
// LocalIP under Software\Korvan\Network (system scope) when set, else the first address of
// the computer's name outside 127/8, else the first non-loopback address of an interface
// that is up, else "127.0.0.1" (logged, since peers cannot reach it).
KV_EXPORT std::string GetLocalIPAddress();

}  // namespace korvan
