#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Wire constants of the workstation network: frames, confirmations, ports and the default
// timing of the components. Every other file takes its numbers from here.
namespace korvan::udp {

// Frame: 0x11, two sequence digits, command, four length digits, payload, two CRC digits, 0x12.
inline constexpr std::uint8_t kStart = 0x11;
inline constexpr std::uint8_t kEnd = 0x12;
inline constexpr std::size_t kSeqOffset = 1;      // two hex digits
inline constexpr std::size_t kCommandOffset = 3;  // one byte
inline constexpr std::size_t kLengthOffset = 4;   // four hex digits
inline constexpr std::size_t kPayloadOffset = 8;
inline constexpr std::size_t kHeaderSize = 8;      // start, sequence, command, length
inline constexpr std::size_t kTrailerSize = 3;     // two CRC digits, end
inline constexpr std::size_t kFrameOverhead = 11;  // header and trailer
inline constexpr std::size_t kMaxPayload = 243;    // keeps a frame within 254 bytes
inline constexpr std::size_t kMaxFrame = kFrameOverhead + kMaxPayload;
inline constexpr std::size_t kMinDatagram = 9;    // shorter ones are refused unread
inline constexpr std::size_t kMaxDatagram = 255;  // longer ones are refused unread

// Confirmation: 0x11, the frame's two sequence digits, code, the frame's two CRC digits, two CRC
// digits of its own first six bytes, 0x12.
inline constexpr std::size_t kConfirmationSize = 9;
inline constexpr std::size_t kConfirmationCodeOffset = 3;
inline constexpr std::size_t kConfirmationFrameCrcOffset = 4;
inline constexpr std::size_t kConfirmationCrcOffset = 6;
inline constexpr std::uint8_t kConfirmAccepted = 0x87;
inline constexpr std::uint8_t kConfirmBusy = 0x8B;

// CRC-8 Dallas/Maxim (reflected polynomial 0x8C), this network's initial value, no final xor.
inline constexpr std::uint8_t kCrcPolynomial = 0x8C;
inline constexpr std::uint8_t kCrcInit = 0x5A;

// Command bytes; they double as the engine's message kinds 129..138.
namespace cmd {
inline constexpr std::uint8_t kConnect = 0x81;  // connection request
inline constexpr std::uint8_t kDisconnect = 0x82;
inline constexpr std::uint8_t kCtrlCommand = 0x83;
inline constexpr std::uint8_t kTransaction = 0x84;
inline constexpr std::uint8_t kStatus = 0x85;
inline constexpr std::uint8_t kConnectReply = 0x86;  // connection reply and keep-alive
inline constexpr std::uint8_t kCommunicate = 0x88;
inline constexpr std::uint8_t kNeedBroadcast = 0x89;  // broadcast request of a workstation
inline constexpr std::uint8_t kCheckStatus = 0x8A;
}  // namespace cmd

// First payload byte of a connection reply (0x86), and the fixed payloads of 0x81 and 0x82.
namespace reply {
inline constexpr std::uint8_t kKeepAlive = 0x81;
inline constexpr std::uint8_t kAccepted = 0x84;
inline constexpr std::uint8_t kRejected = 0x85;
}  // namespace reply
inline constexpr std::uint8_t kClientWorkstationType = 0x81;    // payload of a client's 0x81/0x82
inline constexpr std::uint8_t kServerDisconnectPayload = 0x84;  // payload of the server's 0x82

// Payload of a transaction broadcast request (0x89): the inner kind comes first.
inline constexpr std::uint8_t kBroadcastTransaction = cmd::kTransaction;

// Controller command (0x83): the engine's address header (eight hex digits of the IP, channel,
// line, address) precedes the controller's command code, whose clock commands get the time of
// their actual sending.
inline constexpr std::size_t kAddressHeaderSize = 11;
inline constexpr std::uint8_t kClockCommand = 0x07;              // code & 0x7F
inline constexpr std::uint8_t kClockWithSecondsCommand = 0x42;   // code & 0x7F
inline constexpr std::chrono::microseconds kClockLead{1000512};  // 1.158e-5 of a day

// Ports: components receive on 1125; each send thread sends from 1124 to the peers' 1125, so
// confirmations come back to 1124.
inline constexpr std::uint16_t kReceivePort = 1125;
inline constexpr std::uint16_t kSendPort = 1124;

// Default timing; all of them are published properties of the components.
inline constexpr int kDefaultTimeoutMs = 3000;
inline constexpr int kDefaultTryCount = 3;
inline constexpr std::chrono::milliseconds kSendWaitInterval{50};
inline constexpr std::chrono::milliseconds kBusyDelay{100};
inline constexpr int kDefaultClientKeepAliveMs = 7000;
inline constexpr int kDefaultServerPingIntervalMs = 2000;
inline constexpr int kDefaultServerPingCount = 3;

// Frames one destination's queue may hold before Send refuses more (memory bound while a peer
// is silent).
inline constexpr std::size_t kDefaultMaxQueueLength = 4096;

// Send results and the components' result codes.
namespace result {
inline constexpr int kOk = 0;
inline constexpr int kRefused = -1;  // busy, unmatched or unknown confirmation
inline constexpr int kNotEnabled = -2;
inline constexpr int kOverflow = -3;  // payload too long, or queue full
inline constexpr int kTimeout = -4;
inline constexpr int kNotConnected = -5;
inline constexpr int kWrongCommand = -6;
inline constexpr int kWrongConfirmationSize = -7;
inline constexpr int kCorruptedFrame = -8;
inline constexpr int kCrcError = -9;
inline constexpr int kWrongSize = -10;
inline constexpr int kUnknownReply = -11;
inline constexpr int kEmptyReply = -12;
inline constexpr int kUnknownWorkstation = -13;
inline constexpr int kBufferInvalid = -14;
inline constexpr int kInvalidHost = -15;
}  // namespace result

// Status of a queued frame.
namespace status {
inline constexpr int kToSend = 0;
inline constexpr int kSent = -1;  // waiting for its confirmation
inline constexpr int kConfirmed = -16;
inline constexpr int kBusy = -17;  // wait kBusyDelay, then send again
}  // namespace status

}  // namespace korvan::udp
