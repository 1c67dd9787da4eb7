#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvan/comm/frame.h"
#include "platform/export.h"

namespace korvan {

// What every desktop reader hands to OnTransaction, whether it hangs on a controller line's
// DTR, a COM port or USB: 0x80 0x80 0x95 and the card code as eight hex digits.
namespace deskreader {
inline constexpr std::uint8_t kLocal = 0x80;
inline constexpr std::uint8_t kCard = 0x95;
inline constexpr std::size_t kCodeLength = 8;
inline constexpr std::string_view kNoCard = "00000000";

// 0x80 0x80 0x95 followed by code (eight characters).
KV_EXPORT ByteString CardTransaction(std::string_view code);
// The eight upper-case hex digits of a numeric card code.
KV_EXPORT std::string CardCodeText(std::uint32_t code);
}  // namespace deskreader

// Serial readers MX-K21 and MX-R21: one ASCII hex frame per card, unasked, 9600 8N1.
namespace mx21 {
inline constexpr std::size_t kK21FrameLength = 12;
inline constexpr std::size_t kR21FrameLength = 14;
// Positions counted from 0.
inline constexpr std::size_t kK21CodeIndex = 2;     // eight digits, read as a number
inline constexpr std::size_t kR21CodeIndex = 4;     // eight digits, as received
inline constexpr std::size_t kR21WiegandIndex = 5;  // six digits behind "00"
inline constexpr std::size_t kWiegandDigits = 6;
inline constexpr std::string_view kWiegandPrefix = "00";
inline constexpr std::size_t kCheckDigits = 2;  // the last two characters

inline constexpr std::uint32_t kBaudRate = 9600;
// Port time-outs: a read of n bytes ends after kReadTotalConstant + n x kReadTotalMultiplier.
inline constexpr std::uint32_t kReadTotalMultiplier = 2;
inline constexpr std::uint32_t kReadTotalConstant = 100;
inline constexpr std::uint32_t kWriteTotalMultiplier = 1;
inline constexpr std::uint32_t kWriteTotalConstant = 100;
inline constexpr std::uint32_t kDriverQueue = 1024;
// A burst longer than this is noise, not a frame: it is dropped without being kept whole.
inline constexpr std::size_t kMaxBurst = 64;
}  // namespace mx21

// USB readers: request and answer packets over the FTDI chip.
//   0x02, address, 0x00, 0x00, command (answer: result code), N, N data bytes, CRC-8, 0x03
namespace mxusb {
inline constexpr std::uint8_t kStart = 0x02;
inline constexpr std::uint8_t kEnd = 0x03;
inline constexpr std::uint8_t kAddress = 0x00;  // every request goes to address 0
inline constexpr std::size_t kAddressIndex = 1;
inline constexpr std::size_t kCommandIndex = 4;  // the result code in an answer
inline constexpr std::size_t kLengthIndex = 5;
inline constexpr std::size_t kDataIndex = 6;
inline constexpr std::size_t kOverhead = 8;     // everything but the data
inline constexpr std::size_t kMaxData = 255;    // N is one byte
inline constexpr std::size_t kMaxAnswer = 256;  // one read takes at most this much
inline constexpr std::uint8_t kResultOk = 0;

// Commands and their data.
inline constexpr std::uint8_t kCmdMode = 0x3B;
inline constexpr std::string_view kModeV21Read{"\x05\x03", 2};     // V21: before a read
inline constexpr std::string_view kModeV21Idle{"\x05\x01", 2};     // V21: after it, and at open
inline constexpr std::string_view kModeCardReader{"\x00\x03", 2};  // K21, R21, QR21 at open
inline constexpr std::uint8_t kCmdSerial = 0x49;                   // V21: the card's serial number
inline constexpr std::uint8_t kSerialRequest = 0x52;
inline constexpr std::uint8_t kCmdAuthenticate = 0x69;  // V21: open the protected sector
inline constexpr std::uint8_t kAuthenticatePrefix = 0x00;
inline constexpr std::uint8_t kKeyType = 0x04;
inline constexpr std::uint8_t kCmdReadBlock = 0x52;  // V21: read a block
inline constexpr std::uint8_t kProtectedBlock = 0x04;
inline constexpr std::uint8_t kCmdCard = 0x32;  // K21, R21, W21, QR21: the card code

// Answer to the V21 serial request: data byte 3 is the serial's length, bytes 4.. the serial.
inline constexpr std::size_t kSerialLengthIndex = 3;
inline constexpr std::size_t kSerialIndex = 4;
inline constexpr std::size_t kSerialBytes = 4;       // what the code is made of
inline constexpr std::uint8_t kMinSerialLength = 4;  // shorter: no card
inline constexpr std::uint8_t kMaxProtectedSerialLength = 4;
// Answer to the block read: four code bytes and their XOR.
inline constexpr std::size_t kBlockCodeBytes = 4;

// Results of a receive besides a packet: the device has gone (driver status 4), the handle is
// not open (status 1), or no valid packet came.
inline constexpr int kIoError = -4;
inline constexpr int kInvalidHandle = -1;
inline constexpr int kNoPacket = 0;
// ReceiveEx: no valid packet (0 is a result code there).
inline constexpr int kNoAnswer = -2;

// Timing with the readers' own values; the components publish them.
inline constexpr std::uint32_t kReadTimeoutMs = 60;
inline constexpr std::uint32_t kWriteTimeoutMs = 60;
inline constexpr std::uint32_t kCardRequestDelayMs = 65;    // before asking K21 .. QR21
inline constexpr std::uint32_t kSerialRequestDelayMs = 20;  // V21, between mode and request
}  // namespace mxusb

// Exported for host programs; nothing in the package reads it.
inline constexpr int READER_MODE = 1;

}  // namespace korvan
