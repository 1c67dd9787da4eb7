#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

// Network settings a host program may keep here; zero or empty at load. Nothing in the package
// reads or writes them.
namespace korvan::NetSetting {

KV_EXPORT extern std::uint8_t Local;
KV_EXPORT extern std::uint8_t Server;
KV_EXPORT extern std::string ServerIP;
KV_EXPORT extern std::int32_t IPSocket;
KV_EXPORT extern std::int32_t NetTimeout;
KV_EXPORT extern std::int32_t NetTryCount;

}  // namespace korvan::NetSetting
