#pragma once

#include <cstdint>
#include <string_view>

#include "korvan/comm/frame.h"
#include "korvan/lines/line_port.h"
#include "platform/export.h"

namespace korvan {

// USB reader types: which exchange the reader's worker runs.
enum class MxType : std::uint8_t { V21, K21, R21, V41, W21, Z21, QR21, MxUnknown };

// The packets of the USB desktop readers (see mxusb in reader_protocol.h).
namespace mxusb {

// Folds one byte into a Dallas/Maxim CRC-8 (x^8 + x^5 + x^4 + 1, least significant bit
// first).
KV_EXPORT void AddCRC8(std::uint8_t& crc, std::uint8_t b);
// The CRC of bytes, starting from 0.
KV_EXPORT std::uint8_t CRC8(std::string_view bytes);

// The request packet; data of at most kMaxData bytes (longer data is cut there).
KV_EXPORT ByteString BuildPacket(std::uint8_t address, std::uint8_t command, std::string_view data);

// Writes one request; true when every byte was written. Data longer than one packet holds is
// refused (false, nothing written).
KV_EXPORT bool Send(LinePort& port, std::uint8_t address, std::uint8_t command,
                    std::string_view data);

// One answer as it came: checked for start and end byte, the declared length and the CRC.
struct Answer {
    std::uint8_t address = 0;
    std::uint8_t result = 0;  // 0: success
    ByteString data;          // the N data bytes
};

// One read of up to kMaxAnswer bytes, bounded by the port's read time-out. The number of
// bytes behind the header (N + 2) for a valid packet, with its data bytes in data; kIoError
// when the device has gone, kInvalidHandle when the port is not open, kNoPacket for anything
// else (nothing, too short, wrong frame bytes, a length that does not match, a wrong CRC).
KV_EXPORT int Receive(LinePort& port, ByteString& data);
// The same read; for a valid packet its result code (0..255), with length := N and the data
// bytes in *data when given (without data: N + 2). kIoError, kInvalidHandle, or kNoAnswer when
// no valid packet came, so that a missing answer is never taken for success.
KV_EXPORT int ReceiveEx(LinePort& port, ByteString* data, std::uint8_t& length);
// The checks of Receive on bytes already read.
KV_EXPORT bool ParseAnswer(std::string_view bytes, Answer& answer);

// The card code in the answer to kCmdCard for K21, W21, R21 and QR21; 0 (no card) for other
// types and for an answer too short to hold the code.
KV_EXPORT std::uint32_t CardCodeOf(MxType type, bool wiegand26, std::string_view data);

}  // namespace mxusb
}  // namespace korvan
