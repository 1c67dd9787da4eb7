#pragma once

#include <cstdint>

#include "korvan/comm/frame.h"
#include "platform/export.h"

namespace korvan {

// Turns the answer to a transaction request (address, 0xA1, data byte, event code, event
// data) into an extended event code that needs no detail bits. Only byte 4 (the event code)
// is ever rewritten; the result is the kind byte: 0x80 not mapped (text unchanged), 0x81 a
// code of the first extended table (0xDE..0xFF), 0x82 one of the second (0x09..0x16). Detail
// bytes beyond the end count as 0; a text without an event code is not mapped.
KV_EXPORT std::uint8_t TransactionMapping(ByteString& T);

}  // namespace korvan
