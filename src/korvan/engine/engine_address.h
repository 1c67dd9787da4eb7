#pragma once

#include <string>
#include <string_view>

#include "korvan/comm/controller_records.h"
#include "korvan/comm/frame.h"
#include "platform/export.h"

namespace korvan {

// The dotted IPv4 address as eight upper-case hex digits. Anything that is not four decimal
// parts of at most three digits, each up to 255 ("<LocalIP>", a host name, "1.2.3",
// "1.2.3.400"), gives "00000000": the header has room for eight digits, no more.
KV_EXPORT std::string IPToHex(std::string_view ip);

// The four two-digit hex groups of the first eight characters as a dotted address; a group
// that is missing or not hexadecimal counts as 0.
KV_EXPORT std::string HexToIP(std::string_view hex);

// The engine message header of a controller: IPToHex of its IP, then Com, Line and Addr, each
// with bit 7 set.
KV_EXPORT ByteString AddressHeader(const TNetController& controller);

}  // namespace korvan
