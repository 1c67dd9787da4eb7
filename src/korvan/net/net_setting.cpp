/*
 * Defines global network settings without a lock; they start zero or empty.
 */
#include "korvan/net/net_setting.h"

namespace korvan::NetSetting {

std::uint8_t Local = 0;
std::uint8_t Server = 0;
std::string ServerIP;
std::int32_t IPSocket = 0;
std::int32_t NetTimeout = 0;
std::int32_t NetTryCount = 0;

}  // namespace korvan::NetSetting
