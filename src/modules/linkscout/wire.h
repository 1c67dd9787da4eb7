#pragma once

// What the inspector sends and reads beyond the line and converter codes the package already
// names (korvan/lines/line_protocol.h, korvan/lines/converter_protocol.h). Payloads are
// unframed; every byte that names a line, an address or a command carries bit 7.

#include <array>
#include <cstddef>
#include <cstdint>

namespace linkscout::wire {

inline constexpr std::uint8_t kHigh = 0x80;  // line 0, address 0, or the flag of a number
inline constexpr std::uint8_t kLow7 = 0x7F;

// ---- Plain port (a line interface; the payload starts with the address byte).
inline constexpr std::uint8_t kProbe = 0x95;             // [$80][$95]: any frame shows an interface
inline constexpr std::uint8_t kStatusRequest = 0xA0;     // [$80 or a][$A0]
inline constexpr std::size_t kDirectStatusPosition = 3;  // 1-based, after address and echo

// ---- Converter commands only the inspector sends, [$80 or l][$80 or a][code].
inline constexpr std::uint8_t kLineOpen = 0xF4;
inline constexpr std::uint8_t kLineClose = 0xF5;
inline constexpr std::uint8_t kAddressOpen = 0xF6;
inline constexpr std::uint8_t kAddressClose = 0xF7;
inline constexpr std::uint8_t kAskConfiguration = 0xF8;  // answers $D6 and $D4
inline constexpr std::uint8_t kAskLineMask = 0xF9;       // answers $D5 or $DE
inline constexpr std::uint8_t kRestoreEnd = 0xFC;
inline constexpr std::uint8_t kRestoreLine = 0x82;    // line byte of the restore sequence
inline constexpr std::uint8_t kMaskTimeouts = 0x81;   // second byte of the mask commands
inline constexpr std::uint8_t kBroadcastLine = 0xFF;  // first byte: every line 1..16

// ---- Controller requests relayed by the converter (and asked on plain ports).
inline constexpr std::uint8_t kIdentifyFirst = 0xC0;
inline constexpr std::uint8_t kIdentifySecond = 0xC1;
inline constexpr std::uint8_t kVersion = 0xCC;
inline constexpr std::uint8_t kConfiguration = 0xEF;

// ---- Converter replies: [$80 or l][$80 or a] b3 b4 code data... status.
inline constexpr std::size_t kLinePosition = 1;  // 1-based positions of the payload
inline constexpr std::size_t kAddressPosition = 2;
inline constexpr std::size_t kIdentityPosition = 4;  // byte 4 of $97 / $98
inline constexpr std::size_t kCodePosition = 5;
inline constexpr std::size_t kMinReply = kCodePosition;  // after the status byte is removed

inline constexpr std::uint8_t kAnsIdentFirst = 0x97;
inline constexpr std::uint8_t kAnsIdentSecond = 0x98;
inline constexpr std::uint8_t kAnsStatus = 0xA0;
inline constexpr std::uint8_t kAnsVersion = 0xCC;
inline constexpr std::uint8_t kAnsControllerLost = 0xD2;
inline constexpr std::uint8_t kAnsConfigWord = 0xD4;
inline constexpr std::uint8_t kAnsSingleMask = 0xD5;
inline constexpr std::uint8_t kAnsVersions = 0xD6;
inline constexpr std::uint8_t kAnsContrConfig1 = 0xDA;
inline constexpr std::uint8_t kAnsContrConfig2 = 0xDB;
inline constexpr std::uint8_t kAnsContrConfig3 = 0xDC;
inline constexpr std::uint8_t kAnsGroupMask = 0xDE;
inline constexpr std::uint8_t kAnsVGAreas = 0xF0;
inline constexpr std::uint8_t kAnsVGZones = 0xF1;
inline constexpr std::uint8_t kAnsVGRelays = 0xF2;
// Group selectors of $DE, in the order of the masks KPConfig1..4.
inline constexpr std::array<std::uint8_t, 4> kGroupSelectors = {0x81, 0x82, 0x84, 0x88};

// Converter status byte (the last byte of every reply).
inline constexpr std::uint8_t kBusy = 0x01;
inline constexpr std::uint8_t kSixteenLines = 0x02;

inline constexpr int kMaxLines = 16;
inline constexpr int kSmallLines = 8;
inline constexpr int kAddressesOldConverter = 32;
inline constexpr int kAddressesNewConverter = 120;
inline constexpr int kNewConverterVersion = 0xCA;  // VerKP from here on: 120-address lines

// ---- Model codes (TCntAddress.ContrType).
inline constexpr std::uint8_t kModelKT120 = 1;
inline constexpr std::uint8_t kModelKT650 = 2;
inline constexpr std::uint8_t kModelKT870 = 3;
inline constexpr std::uint8_t kModelVG0412 = 32;
inline constexpr std::uint8_t kModelKT120_480 = 0x40;
inline constexpr std::uint8_t kModelKT650Rev1 = 0x41;
inline constexpr std::uint8_t kModelKT650Rev2 = 0x42;
inline constexpr std::uint8_t kModelNone = 0xFF;
inline constexpr std::uint8_t kRev1Identity = 0x80;  // byte 4 of $97/$98 from a rev. 1

// ---- Private window messages of the inspector's views.
inline constexpr std::uint32_t WM_STATUS = 0x5CED;
inline constexpr std::uint32_t WM_VGSTATUS = 0x5CEF;
inline constexpr std::uint32_t WM_CONTRCONFIG = 0x5DAF;
// Or-ed into a message's kind (wParam of WM_STATUS and WM_VGSTATUS, lParam of WM_CONTRCONFIG):
// the value was read, so a 0 is a real 0. Without it the value is unknown (controller lost).
inline constexpr std::uint32_t kValidValue = 0x100;
inline constexpr std::uint32_t kKindMask = 0xFF;

// ---- Requests and answers of the status and configuration views.
inline constexpr std::uint8_t kTransactionRequest = 0xA1;
inline constexpr std::uint8_t kAreaStatusRequest = 0xB0;
inline constexpr std::uint8_t kZoneStatusRequest = 0xB1;
inline constexpr std::uint8_t kZoneStatusRequest2 = 0xB2;
inline constexpr std::uint8_t kRelayStatusRequest = 0xB3;
inline constexpr std::uint8_t kAnsGroup = 0xF3;
inline constexpr std::uint8_t kGroupAreas = 0x81;
inline constexpr std::uint8_t kGroupZones = 0x82;
inline constexpr std::uint8_t kGroupZones2 = 0x83;
inline constexpr std::uint8_t kGroupRelays = 0x84;
inline constexpr std::uint8_t kAskAreaConfig = 0xD2;
inline constexpr std::uint8_t kAskZoneConfig = 0xD3;
inline constexpr std::uint8_t kAskRelayConfig = 0xD4;
inline constexpr std::uint8_t kAnsContrConfig1Alt = 0x9A;  // the same parts, older firmware
inline constexpr std::uint8_t kAnsContrConfig2Alt = 0x9B;
inline constexpr std::uint8_t kAnsContrConfig3Alt = 0x9C;
inline constexpr std::uint32_t kVGSixteenZones = 0x10;  // VGExtend bit 4

// ---- Port limits.
inline constexpr std::size_t kMaxRequest = 255;  // the port's send buffer holds 255 bytes
// A line that sends this many bytes without "*", or a frame this long without "#", is taken
// as noise: the read ends as failed.
inline constexpr std::size_t kMaxBytesBeforeStart = 255;
inline constexpr std::size_t kMaxFrame = 255;
inline constexpr int kSerialMaxAddresses = 124;
inline constexpr std::array<std::uint8_t, 2> kSingleAddressUsb = {0xE3, 0xB1};

}  // namespace linkscout::wire
