#pragma once

#include <cstddef>
#include <cstdint>

#include "korvan/net/udp_wire.h"

// Engine messages between workstations and the texts the engine's lines and readers report:
// every byte the engine looks at has its name here.
namespace korvan::engine {

// Kinds of engine messages: the UDP command bytes that carry them.
namespace kind {
inline constexpr std::uint8_t kConnect = udp::cmd::kConnect;            // 129
inline constexpr std::uint8_t kDisconnect = udp::cmd::kDisconnect;      // 130
inline constexpr std::uint8_t kCommand = udp::cmd::kCtrlCommand;        // 131
inline constexpr std::uint8_t kTransaction = udp::cmd::kTransaction;    // 132
inline constexpr std::uint8_t kStatus = udp::cmd::kStatus;              // 133
inline constexpr std::uint8_t kConnectReply = udp::cmd::kConnectReply;  // 134
inline constexpr std::uint8_t kCommunicate = udp::cmd::kCommunicate;    // 136
inline constexpr std::uint8_t kBroadcast = udp::cmd::kNeedBroadcast;    // 137
inline constexpr std::uint8_t kCheckStatus = udp::cmd::kCheckStatus;    // 138
}  // namespace kind

// Payloads of the disconnect announcement.
inline constexpr std::uint8_t kClientDisconnect = udp::kClientWorkstationType;
inline constexpr std::uint8_t kServerDisconnect = udp::kServerDisconnectPayload;

// Workstation types of connection requests: ordinary workstations get every broadcast; other
// types only kinds 130, 131 and 138. Transactions of type-0x82 stations arrive unmapped.
inline constexpr std::uint8_t kWorkstationType = udp::kClientWorkstationType;  // 0x81
inline constexpr std::uint8_t kUnmappedStationType = 0x82;

// Sub-commands of kind 136 (communicate).
namespace communicate {
inline constexpr std::uint8_t kAddController = 0x81;  // header, then 0x81 enabled / 0x80 not
inline constexpr std::uint8_t kRemoveController = 0x82;
inline constexpr std::uint8_t kServerRequest = 0x83;
inline constexpr std::uint8_t kServerAnswer = 0x84;
inline constexpr std::uint8_t kSynchronizeDB = 0x85;
inline constexpr std::uint8_t kSynchronizeSystemTree = 0x86;
inline constexpr std::uint8_t kEnabled = 0x81;
inline constexpr std::uint8_t kDisabled = 0x80;
// The add message carries the line in the low four bits and the model in bits 4 to 6 of one
// byte: larger values cannot be announced.
inline constexpr int kMaxAnnouncedLine = 15;
inline constexpr int kMaxAnnouncedModel = 7;
inline constexpr int kModelShift = 4;
}  // namespace communicate

// Sub-commands of kind 138 (status check).
namespace checkstatus {
inline constexpr std::uint8_t kCheck = 0x80;      // no effect
inline constexpr std::uint8_t kSubscribe = 0x81;  // the sender gets every status change
inline constexpr std::uint8_t kReport = 0x82;     // header follows: report that status once
}  // namespace checkstatus

// Payloads of kind 134 (connection reply) that the server's engine sends.
namespace reply {
inline constexpr std::uint8_t kAccepted = udp::reply::kAccepted;
inline constexpr std::uint8_t kRejected = udp::reply::kRejected;
}  // namespace reply

// The four alarm-controller requests a remote status report of an alarm controller adds.
inline constexpr std::uint8_t kAlarmRequests[] = {0xB0, 0xB1, 0xB2, 0xB3};

// Shortest remote messages that carry what their handlers read: a command has a code after the
// header; a transaction at least seven bytes of text; a status two status bytes and the model
// digit.
namespace remote {
inline constexpr std::size_t kMinCommand = 12;
inline constexpr std::size_t kMinTransaction = 18;
inline constexpr std::size_t kMinStatus = 14;
inline constexpr std::size_t kWordStatusBytes = 2;
inline constexpr std::size_t kExtendedStatusBytes = 4;
// A remote controller at this address or above is an alarm controller.
inline constexpr std::uint8_t kFirstAlarmAddress = 64;
inline constexpr std::int32_t kAlarmModel = 3;
}  // namespace remote

// Address header: eight upper-case hex digits of the IP, then channel, line and address, each
// with bit 7 set; receivers take each of the three and 0x7F.
namespace header {
inline constexpr std::size_t kIpDigits = 8;
inline constexpr std::size_t kComOffset = 8;  // 0-based
inline constexpr std::size_t kLineOffset = 9;
inline constexpr std::size_t kAddrOffset = 10;
inline constexpr std::size_t kSize = udp::kAddressHeaderSize;  // 11
inline constexpr std::uint8_t kHighBit = 0x80;
inline constexpr std::uint8_t kValueMask = 0x7F;
}  // namespace header

// What lines and readers report (after the line byte), and the transactions built from it.
namespace report {
inline constexpr std::uint8_t kNoAddress = 0x80;  // byte 1 of a desktop-reader card
inline constexpr std::uint8_t kCardCode = 0x95;
inline constexpr std::uint8_t kTransactionAnswer = 0xA1;
inline constexpr std::uint8_t kStatusAnswer = 0xA0;
inline constexpr std::uint8_t kRequestedStatus = 0xFF;  // last byte of a requested status
inline constexpr std::size_t kMinReport = 3;            // line byte and two more
inline constexpr std::size_t kCardCodeLength = 8;
}  // namespace report

// Kind bytes of transactions as the host receives them.
namespace transaction {
inline constexpr std::uint8_t kUnmapped = 0x80;
inline constexpr std::uint8_t kMapped = 0x81;      // first extended table, and reader cards
inline constexpr std::uint8_t kAlarmClass = 0x82;  // second extended table
inline constexpr std::uint8_t kCardEvent = 0xA4;   // event code of a desktop-reader card
}  // namespace transaction

// Models the engine treats apart: model 5 reports a 24-bit status and is never mapped; models
// 1 to 4 report a 14-bit status; model 3 is the alarm controller.
inline constexpr std::int32_t kExtendedStatusModel = 5;
inline constexpr std::int32_t kFirstWordStatusModel = 1;
inline constexpr std::int32_t kLastWordStatusModel = 4;

// The 24-bit status of a model-5 controller: three status bytes, each taken and 0x7F, whose bit 7
// comes from bit 0, 1 and 2 of the fourth byte.
inline int ExtendedStatusValue(std::uint8_t s1, std::uint8_t s2, std::uint8_t s3,
                               std::uint8_t highBits) {
    const int high = (s1 & 0x7F) | ((highBits & 0x01) << 7);
    const int middle = (s2 & 0x7F) | ((highBits & 0x02) << 6);
    const int low = (s3 & 0x7F) | ((highBits & 0x04) << 5);
    return (high << 16) | (middle << 8) | low;
}

// Code of failures that carry none of their own (E_FAIL).
inline constexpr int kEFail = static_cast<int>(0x80004005u);

}  // namespace korvan::engine
