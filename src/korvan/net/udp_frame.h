#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "korvan/net/udp_wire.h"
#include "platform/bytes.h"

namespace korvan::udp {

using platform::ByteString;

// CRC-8 Dallas/Maxim, least significant bit first.
std::uint8_t Crc8(std::string_view data, std::uint8_t init = kCrcInit);

// Two upper-case hexadecimal digits.
ByteString Hex2(std::uint8_t value);
// The value of hexadecimal digits (either case); nullopt when one is not a digit.
std::optional<std::uint32_t> ParseHex(std::string_view digits);

// The frame for one payload; nullopt when the payload is longer than kMaxPayload.
std::optional<ByteString> BuildFrame(std::uint8_t seq, std::uint8_t command,
                                     std::string_view payload);

// The confirmation of a frame from its sequence digits and CRC digits.
ByteString BuildConfirmation(std::string_view seqDigits, std::uint8_t code,
                             std::string_view frameCrcDigits);

// What a received datagram is, in the order the checks run.
enum class FrameCheck : std::uint8_t {
    Ok,
    WrongSize,  // outside kMinDatagram..kMaxDatagram
    Corrupted,  // does not start with kStart and end with kEnd
    BadCrc,
};

// Views into the datagram that was parsed; valid while it lives.
struct FrameView {
    FrameCheck check = FrameCheck::WrongSize;
    std::string_view seq;  // two sequence digits
    std::uint8_t command = 0;
    std::string_view payload;
    std::string_view crc;  // two CRC digits
};

// Checks size, start and end and CRC; fields are set only when Ok. The length field is not
// read: the payload is what lies between the header and the CRC.
FrameView ParseFrame(std::string_view datagram);

enum class ConfirmationCheck : std::uint8_t {
    Ok,
    WrongSize,  // not kConfirmationSize bytes
};

struct ConfirmationView {
    ConfirmationCheck check = ConfirmationCheck::WrongSize;
    std::string_view seq;       // sequence digits of the confirmed frame
    std::uint8_t code = 0;      // kConfirmAccepted, kConfirmBusy or anything a peer sent
    std::string_view frameCrc;  // CRC digits of the confirmed frame
};

ConfirmationView ParseConfirmation(std::string_view datagram);

}  // namespace korvan::udp
