#pragma once

// Wire format of the video server protocol: the 80-byte header that starts every request and
// every reply, the records the server sends, and every command code. All fields little-endian.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/bytes.h"
#include "platform/datetime.h"

namespace vidlink {

using platform::TDateTime;

inline constexpr std::int32_t kMagic = 0x171196;

// Slots 1..31; entry 0 of the slot table is never used.
inline constexpr int kMaxSlots = 31;
// Camera numbers 0..1023: the alarm table and the archive camera masks have one entry each.
inline constexpr int kCameraCount = 1024;
// Three independent archive sessions.
inline constexpr int kArchiveSessions = 3;
// A time later than any archive time.
inline constexpr TDateTime kFarTime = 99999.0;
// A time a server may give for a picture: no NaN or infinity, nothing before the epoch or
// beyond the farthest time. Callers format, compare and convert what we hand them.
inline bool ValidPictureTime(TDateTime t) { return std::isfinite(t) && t >= 0 && t <= kFarTime; }

// No reply block comes near this: the largest pictures are 256000 bytes, the largest tables a
// few hundred kilobytes. A longer length means the stream is out of step.
inline constexpr std::int64_t kMaxBlockLength = 16 * 1024 * 1024;

// Header fields: offset and size.
namespace hdr {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kTotalSize = 4;
inline constexpr std::size_t kCommand = 8;
inline constexpr std::size_t kCameraNumber = 12;
inline constexpr std::size_t kTime = 16;    // float64 TDateTime
inline constexpr std::size_t kParam1 = 24;  // Param1..Param7 follow, 4 bytes each
inline constexpr std::size_t kParamCount = 7;
inline constexpr std::size_t kRecordCount = 52;
inline constexpr std::size_t kFirstTime = 56;  // float64
inline constexpr std::size_t kLastTime = 64;   // float64
inline constexpr std::size_t kOperator = 72;
inline constexpr std::size_t kOperatorSize = 8;
inline constexpr std::size_t kSize = 80;
static_assert(kParam1 + 4 * kParamCount == kRecordCount);
static_assert(kOperator + kOperatorSize == kSize);
}  // namespace hdr

inline constexpr std::size_t kHeaderSize = hdr::kSize;
static_assert(kHeaderSize == 80);

// TServerData: what a server tells about itself.
namespace server_data {
inline constexpr std::size_t kFirstCamera = 0;
inline constexpr std::size_t kLastCamera = 4;
inline constexpr std::size_t kCameraCount = 8;
inline constexpr std::size_t kServerDefined = 12;
inline constexpr std::size_t kServerDefinedSize = 140;
inline constexpr std::size_t kSize = kServerDefined + kServerDefinedSize;
static_assert(kSize == 152);
}  // namespace server_data

// TCamAlarmData: one camera's alarm state, as the server sends it.
namespace alarm_data {
inline constexpr std::size_t kDMStatus = 0;
inline constexpr std::size_t kClearedA = 4;   // int32 cleared when the table is set up
inline constexpr std::size_t kClearedB = 16;  // int32 cleared when the table is set up
inline constexpr std::size_t kNoSignal = 32;  // nonzero while the camera has no video signal
inline constexpr std::size_t kSize = kNoSignal + 1 + 7;
static_assert(kSize == 40);
}  // namespace alarm_data

// TRealCamReqFromServer: one camera of a multi-camera live request; four block sizes.
namespace live_record {
inline constexpr std::size_t kSize16 = 16;
inline constexpr std::size_t kSize20 = 20;
inline constexpr std::size_t kSize36 = 36;
inline constexpr std::size_t kSize40 = 40;
inline constexpr std::size_t kSize = kSize40 + 4 + 4;
static_assert(kSize == 48);
}  // namespace live_record

// The caller's camera status record of command 5: one status byte per camera number.
inline constexpr std::size_t kCamStatusDataSize = kCameraCount;

// Records of the handle-action list (command 0x433).
inline constexpr std::size_t kActionRecordSize = 264;
inline constexpr std::size_t kActionRecordMax = 1024;

// Command codes. Archive commands carry the session: ((session + 1) * 256) + low byte.
namespace cmd {
inline constexpr std::int32_t kData = 0x001;
inline constexpr std::int32_t kWatchdog = 0x002;
inline constexpr std::int32_t kSetExternalEvent = 0x004;
inline constexpr std::int32_t kGetCamsStatus = 0x005;
inline constexpr std::int32_t kOperatorAns = 0x006;
inline constexpr std::int32_t kSetExternalEventX = 0x007;
inline constexpr std::int32_t kBeginCamSet = 0x010;
inline constexpr std::int32_t kReadShedule = 0x011;
inline constexpr std::int32_t kWriteShedule = 0x012;
inline constexpr std::int32_t kEndCamSet = 0x01F;
inline constexpr std::int32_t kReadConfig = 0x020;
inline constexpr std::int32_t kWriteConfig = 0x021;
inline constexpr std::int32_t kGetRunConfig = 0x022;
inline constexpr std::int32_t kDeleteConfig = 0x023;
inline constexpr std::int32_t kReadCamProgram = 0x026;
inline constexpr std::int32_t kWriteCamProgram = 0x027;
inline constexpr std::int32_t kReadCamCruise = 0x028;
inline constexpr std::int32_t kWriteCamCruiseCurrent = 0x029;
inline constexpr std::int32_t kReadCamName = 0x02D;
inline constexpr std::int32_t kReadCamCurrentParam = 0x02E;
inline constexpr std::int32_t kWriteCamParamToCurrentConfig = 0x02F;
inline constexpr std::int32_t kProtocolItemCount = 0x030;
inline constexpr std::int32_t kProtocolGetStartItem = 0x031;
inline constexpr std::int32_t kProtocolReadIndex = 0x033;
inline constexpr std::int32_t kProtocolRead = 0x034;
inline constexpr std::int32_t kSetDMCamStatus = 0x040;
inline constexpr std::int32_t kGetActivePoint = 0x0E0;
inline constexpr std::int32_t kGetRealAJPG = 0x0F2;
inline constexpr std::int32_t kGetRealSerialAJPG = 0x0F3;
inline constexpr std::int32_t kSetFastDigitCam = 0x0F8;
inline constexpr std::int32_t kVrxCamTele = 0x411;
inline constexpr std::int32_t kExtPultSwitchCam = 0x421;
inline constexpr std::int32_t kSetPointOfInterest = 0x431;
inline constexpr std::int32_t kSetOperator = 0x432;
inline constexpr std::int32_t kGetHandleActionEnabled = 0x433;
inline constexpr std::int32_t kAction = 0x434;
inline constexpr std::int32_t kAudioData = 0x501;
inline constexpr std::int32_t kAudioOpenChanStart = 0x510;
inline constexpr std::int32_t kAudioOpenChanStop = 0x511;
inline constexpr std::int32_t kAudioOpenChanGetData = 0x512;
inline constexpr std::int32_t kAudioArchOpen = 0x520;
inline constexpr std::int32_t kAudioArchFindData = 0x521;
inline constexpr std::int32_t kAudioArchReadNext = 0x522;
inline constexpr std::int32_t kAudioArchClose = 0x52F;
inline constexpr std::int32_t kAvtoDetect = 0x710;

// Low bytes of the archive commands.
inline constexpr std::int32_t kArchOpen = 0x10;
inline constexpr std::int32_t kArchGetInfo = 0x11;
inline constexpr std::int32_t kArchFindData = 0x12;
inline constexpr std::int32_t kArchReadNext = 0x13;
inline constexpr std::int32_t kArchReadPrev = 0x14;
inline constexpr std::int32_t kArchClose = 0x1F;
inline constexpr std::int32_t kArchReadNextAJPG = 0x23;
inline constexpr std::int32_t kArchReadPrevAJPG = 0x24;

constexpr std::int32_t Archive(int session, std::int32_t low) { return (session + 1) * 256 + low; }
static_assert(Archive(0, kArchOpen) == 0x110 && Archive(2, kArchClose) == 0x31F);
}  // namespace cmd

// The header as fields; a request sets what its command names and leaves the rest 0.
struct VrxHeader {
    std::int32_t Magic = kMagic;
    std::int32_t TotalSize = static_cast<std::int32_t>(kHeaderSize);
    std::int32_t Command = 0;
    std::int32_t CameraNumber = 0;
    TDateTime Time = 0;
    std::array<std::int32_t, hdr::kParamCount> Param{};  // Param[0] is Param1
    std::int32_t RecordCount = 0;
    TDateTime FirstTime = 0;
    TDateTime LastTime = 0;
    std::array<std::uint8_t, hdr::kOperatorSize> Operator{};

    bool operator==(const VrxHeader&) const = default;
};

// Appends the 80 header bytes to out.
void EncodeHeader(const VrxHeader& h, platform::ByteWriter& out);
platform::ByteString EncodeHeader(const VrxHeader& h);

// Exactly 80 bytes in; nullopt otherwise. Does not judge the contents.
std::optional<VrxHeader> DecodeHeader(std::string_view bytes);

}  // namespace vidlink
