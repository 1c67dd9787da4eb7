#pragma once

// The video client functions the Vrx adapter calls, behind one interface: libVidLink.so in
// use, a scripted stand-in in tests. Also the records and limits that cross into the client.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"
#include "vidlink/vrx_client.h"

namespace korvan::vrx {

// Connection states as VrxClient_State writes them.
enum class TSocketState : std::int32_t {
    ssDisable = VRX_SS_DISABLE,
    ssConnecting = VRX_SS_CONNECTING,
    ssDisconnect = VRX_SS_DISCONNECT,
    ssActive = VRX_SS_ACTIVE,
    ssNetError = VRX_SS_NET_ERROR,
    ssNoHost = VRX_SS_NO_HOST,
    ssNoVrxCenter = VRX_SS_NO_VRX_CENTER,
};
// The enumerator's name ("ssActive"); a number outside the enumeration as "ss" + the number.
KV_EXPORT std::string StateName(std::int32_t State);

using TServerData = ::TServerData;
using TCamAlarmData = ::TCamAlarmData;
static_assert(sizeof(TServerData) == 152);
static_assert(sizeof(TCamAlarmData) == 40);
// Offset of the no-signal flag in TCamAlarmData.
inline constexpr std::size_t kNoSignalOffset = 32;

inline constexpr double FarTime = VRX_FAR_TIME;
inline constexpr int MaxServers = 31;
inline constexpr int MaxCamsInSystem = VRX_CAMERA_COUNT;
inline constexpr int MaxCamsLocal = 128;
inline constexpr int MaxRealCamsReq = 32;

// Every picture buffer.
using TMyBuff = std::vector<std::uint8_t>;

// The twelve exports of the video client that the package calls. Any thread.
class KV_EXPORT TkvsVrxLibrary {
  public:
    virtual ~TkvsVrxLibrary() = default;
    virtual std::int32_t VrxClient_OpenServer(const char* HostName, const char* Address,
                                              std::int32_t Port, std::int32_t BandwidthLimit,
                                              std::int32_t SerialParam) = 0;
    virtual std::int32_t VrxClient_State(std::int32_t* State, std::int32_t Slot) = 0;
    virtual std::int32_t VrxClient_Data(TServerData* Data, const char* OperatorName,
                                        std::int32_t Slot) = 0;
    virtual std::int32_t VrxClient_CloseAll() = 0;
    virtual std::int32_t VrxClient_WD(std::int32_t* Traffic) = 0;
    virtual std::int32_t VrxClient_GetAlarmInfo(std::int32_t Camera, TCamAlarmData* Alarm) = 0;
    virtual std::int32_t VrxClient_SetExternalEvent(std::int32_t Camera, bool Flag1, bool Flag2,
                                                    std::int32_t Duration, std::int32_t Value) = 0;
    virtual std::int32_t VrxClient_Window_GetRealRGB(std::int32_t Camera, void* Buffer,
                                                     std::int32_t* Width, std::int32_t* Height,
                                                     double* Time) = 0;
    virtual std::int32_t VrxClient_Arch_Open(std::int32_t Session) = 0;
    virtual std::int32_t VrxClient_Arch_Close(std::int32_t Session) = 0;
    virtual std::int32_t VrxClient_Arch_FindData(std::int32_t Session, double Time,
                                                 bool Forward) = 0;
    virtual std::int32_t VrxClient_Window_Arch_ReadNextRGB(std::int32_t Value, std::int32_t* Camera,
                                                           void* Buffer, std::int32_t* Width,
                                                           std::int32_t* Height, double* Time) = 0;
};

// The client library the package is linked with.
KV_EXPORT std::shared_ptr<TkvsVrxLibrary> VidLinkLibrary();

}  // namespace korvan::vrx
