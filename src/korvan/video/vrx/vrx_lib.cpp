/*
 * Passes each virtual call of the client interface on to the global C function of the same name,
 * and turns connection state numbers into readable names. Callers get the forwarding object from
 * VidLinkLibrary, which hands out one shared instance. That object has no fields, so whatever the
 * calls build up, such as open connections, lives behind the C functions.
 */
#include "korvan/video/vrx/vrx_lib.h"

#include <array>

namespace korvan::vrx {
namespace {

class LinkedVidLink final : public TkvsVrxLibrary {
  public:
    std::int32_t VrxClient_OpenServer(const char* HostName, const char* Address, std::int32_t Port,
                                      std::int32_t BandwidthLimit,
                                      std::int32_t SerialParam) override {
        // The leading :: selects the global function. Without it the name would resolve to this
        // member and the call would recurse; the same holds for the overrides below.
        return ::VrxClient_OpenServer(HostName, Address, Port, BandwidthLimit, SerialParam);
    }
    std::int32_t VrxClient_State(std::int32_t* State, std::int32_t Slot) override {
        return ::VrxClient_State(State, Slot);
    }
    std::int32_t VrxClient_Data(TServerData* Data, const char* OperatorName,
                                std::int32_t Slot) override {
        return ::VrxClient_Data(Data, OperatorName, Slot);
    }
    std::int32_t VrxClient_CloseAll() override { return ::VrxClient_CloseAll(); }
    std::int32_t VrxClient_WD(std::int32_t* Traffic) override { return ::VrxClient_WD(Traffic); }
    std::int32_t VrxClient_GetAlarmInfo(std::int32_t Camera, TCamAlarmData* Alarm) override {
        return ::VrxClient_GetAlarmInfo(Camera, Alarm);
    }
    std::int32_t VrxClient_SetExternalEvent(std::int32_t Camera, bool Flag1, bool Flag2,
                                            std::int32_t Duration, std::int32_t Value) override {
        return ::VrxClient_SetExternalEvent(Camera, Flag1, Flag2, Duration, Value);
    }
    std::int32_t VrxClient_Window_GetRealRGB(std::int32_t Camera, void* Buffer, std::int32_t* Width,
                                             std::int32_t* Height, double* Time) override {
        return ::VrxClient_Window_GetRealRGB(Camera, Buffer, Width, Height, Time);
    }
    std::int32_t VrxClient_Arch_Open(std::int32_t Session) override {
        return ::VrxClient_Arch_Open(Session);
    }
    std::int32_t VrxClient_Arch_Close(std::int32_t Session) override {
        return ::VrxClient_Arch_Close(Session);
    }
    std::int32_t VrxClient_Arch_FindData(std::int32_t Session, double Time, bool Forward) override {
        return ::VrxClient_Arch_FindData(Session, Time, Forward);
    }
    std::int32_t VrxClient_Window_Arch_ReadNextRGB(std::int32_t Value, std::int32_t* Camera,
                                                   void* Buffer, std::int32_t* Width,
                                                   std::int32_t* Height, double* Time) override {
        return ::VrxClient_Window_Arch_ReadNextRGB(Value, Camera, Buffer, Width, Height, Time);
    }
};

}  // namespace

std::string StateName(std::int32_t State) {
    // A name's position is its state number, so this table has to stay in step with the VRX_SS_
    // values behind TSocketState.
    static constexpr std::array<const char*, 7> kNames = {
        "ssDisable",  "ssConnecting", "ssDisconnect", "ssActive",
        "ssNetError", "ssNoHost",     "ssNoVrxCenter"};
    // The range is tested before the cast, because a negative number would become a huge index.
    // With seven names, 3 gives "ssActive", 7 gives "ss7" and -1 gives "ss-1".
    if (State < 0 || State >= static_cast<std::int32_t>(kNames.size()))
        return "ss" + std::to_string(State);
    return kNames[static_cast<std::size_t>(State)];
}

std::shared_ptr<TkvsVrxLibrary> VidLinkLibrary() {
    // Built on the first call, once even if several threads arrive together; later calls return
    // another reference to the same object.
    static const auto library = std::make_shared<LinkedVidLink>();
    return library;
}

}  // namespace korvan::vrx
