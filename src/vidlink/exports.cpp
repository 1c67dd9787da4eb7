// The C exports of libVidLink.so: each forwards to the process-wide client. Nothing thrown
// inside crosses this boundary; a failure gives the export's failure value.

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/export.h"
#include "vidlink/client.h"
#include "vidlink/vrx_client.h"

namespace vidlink {
namespace {

// These structs cross the C interface as plain bytes: the exports cast them with Bytes and the
// client works with its own sizes and offsets. A field added or a packing changed on one side
// alone stops the build here instead of shifting data at run time.
static_assert(sizeof(TServerData) == server_data::kSize);
static_assert(sizeof(TCamAlarmData) == alarm_data::kSize);
static_assert(sizeof(TCamStatusData) == kCamStatusDataSize);
static_assert(sizeof(TRealCamReqFromServer) == live_record::kSize);
// The total size alone would not show two fields that had changed places, so the offsets of these
// four are pinned as well.
static_assert(offsetof(TRealCamReqFromServer, Size16) == live_record::kSize16);
static_assert(offsetof(TRealCamReqFromServer, Size20) == live_record::kSize20);
static_assert(offsetof(TRealCamReqFromServer, Size36) == live_record::kSize36);
static_assert(offsetof(TRealCamReqFromServer, Size40) == live_record::kSize40);
// Exports that take a buffer without a capacity pass a public constant on as its size. Callers
// allocate by the public numbers and the client counts by its own, so the two sets must stay
// equal.
static_assert(VRX_BUF_SIZE == picture::kBufSize);
static_assert(VRX_LIVE_BUFFER_SIZE == picture::kReceiveBufferSize);
static_assert(VRX_ARCH_BUFFER_SIZE == picture::kReceiveBufferSize);
static_assert(VRX_CAMERA_COUNT == kCameraCount);
static_assert(VRX_FAR_TIME == kFarTime);
// GetHandleActionEnabled hands over the address of the first record alone, so the array must be
// exactly the client's record size times its record count, without padding.
static_assert(sizeof(TCharArray) == kActionRecordSize * kActionRecordMax);
static_assert(VRX_ACTION_RECORD_SIZE == kActionRecordSize);

// Set up when the library is loaded; slots are closed and connect threads joined when it is
// unloaded.
VrxClient& ProcessClient() {
    static VrxClient client;
    return client;
}

// Its initialiser runs during the load and calls ProcessClient for the side effect; the comma then
// gives true. Without it the client would be built in the first export called.
[[maybe_unused]] const bool kLoaded = (ProcessClient(), true);

// Runs f with the client and returns its number, or failure when something is thrown, the client's
// own construction included. f runs before Guard returns, which is why the exports can capture
// their parameters by reference. failure differs between exports: often -1, but also 0, 1 or the
// slot.
template <typename F>
std::int32_t Guard(std::int32_t failure, F&& f) noexcept {
    try {
        return f(ProcessClient());
    } catch (...) {
        // A C caller has no handler for a C++ exception, and since Guard is noexcept, one that got
        // past here would end the process.
        return failure;
    }
}

// Constness picks the overload, so input arguments stay read-only on their way to the client. A
// null pointer comes out null and is passed on as it is.
const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }
std::uint8_t* Bytes(void* p) { return static_cast<std::uint8_t*>(p); }

// The caller's window: its paint procedure, with a throwing one caught here.
class CallbackWindow final : public PaintTarget {
  public:
    // Keeps a copy of the struct, so later changes to the caller's VrxWindow do not affect this
    // call; what Context points to is still the caller's own and must live until the export
    // returns.
    explicit CallbackWindow(const VrxWindow& w) : window_(w) {}
    // Non-zero from the callback means painted. This method has no handler: an exception unwinds
    // into the client and ends in Guard at the latest. Stride is narrowed to 32 bits for the C
    // signature, so it must not exceed 2147483647.
    bool Paint(const BgrView& picture) override {
        return window_.Paint(window_.Context, picture.Pixels, picture.Width, picture.Height,
                             static_cast<std::int32_t>(picture.Stride)) != 0;
    }

  private:
    const VrxWindow window_;
};

// Shared by the live window exports, which report 1 or 0: a missing window or callback, a false
// result from the client and an exception give the same 0. target lives in this stack frame, so
// the client must be done with its address when f returns.
template <typename F>
std::int32_t WithWindow(const VrxWindow* window, F&& f) {
    if (!window || !window->Paint) return 0;
    CallbackWindow target(*window);
    return Guard(0, [&](VrxClient& c) { return f(c, target) ? 1 : 0; });
}

}  // namespace
}  // namespace vidlink

using vidlink::Guard;
using vidlink::VrxClient;

extern "C" {

KV_EXPORT int32_t VrxClient_OpenServer(const char* hostName, const char* address, int32_t port,
                                       int32_t bandwidthLimit, int32_t serialParam) {
    return Guard(-1, [&](VrxClient& c) {
        return c.OpenServer(hostName, address, port, bandwidthLimit, serialParam);
    });
}

KV_EXPORT int32_t VrxClient_CloseAll(void) {
    return Guard(0, [](VrxClient& c) { return c.CloseAll(); });
}

// A throw gives 1 here, where CloseAll gives 0 and OpenServer -1. Keep the value when changing the
// error handling, since callers can depend on it.
KV_EXPORT int32_t VrxClient_RepairConnection(int32_t slot) {
    return Guard(1, [&](VrxClient& c) { return c.RepairConnection(slot); });
}

// The failure value is the slot that was asked about: a throw with slot 3 returns 3. In that case
// nothing here writes state, so it may still hold what the caller put there.
KV_EXPORT int32_t VrxClient_State(int32_t* state, int32_t slot) {
    return Guard(slot, [&](VrxClient& c) { return c.State(state, slot); });
}

// Guard returns a 32-bit integer, which could not hold a 64-bit pointer, so this export has its
// own handler with null as failure.
KV_EXPORT const void* ServerDM(int32_t index) {
    try {
        auto& c = vidlink::ProcessClient();
        // Index 0 and negative ones give null without a lookup. Otherwise the caller gets the
        // object itself and not a copy, so it may change while being read and must not be freed.
        return index >= 1 ? static_cast<const void*>(c.ServerDM(index)) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

KV_EXPORT int32_t VrxClient_Data(TServerData* data, const char* operatorName, int32_t slot) {
    return Guard(-1, [&](VrxClient& c) {
        return c.Data(vidlink::Bytes(data), vidlink::Bytes(operatorName), slot);
    });
}

KV_EXPORT int32_t VrxClient_WD(int32_t* traffic) {
    return Guard(-1, [&](VrxClient& c) { return c.WD(traffic); });
}

KV_EXPORT int32_t VrxClient_GetAlarmInfo(int32_t camera, TCamAlarmData* alarm) {
    return Guard(-1, [&](VrxClient& c) { return c.GetAlarmInfo(camera, vidlink::Bytes(alarm)); });
}

KV_EXPORT int32_t VrxClient_GetDMCamStatus(int32_t camera) {
    return Guard(-1, [&](VrxClient& c) { return c.GetDMCamStatus(camera); });
}

KV_EXPORT int32_t VrxClient_SetDMCamStatus(int32_t camera, bool status) {
    return Guard(-1, [&](VrxClient& c) { return c.SetDMCamStatus(camera, status); });
}

KV_EXPORT int32_t VrxClient_SetExternalEvent(int32_t camera, bool flag1, bool flag2,
                                             int32_t duration, int32_t value) {
    return Guard(-1, [&](VrxClient& c) {
        return c.SetExternalEvent(camera, flag1, flag2, duration, value);
    });
}

KV_EXPORT int32_t VrxClient_SetExternalEvent_X(int32_t slot, int32_t value) {
    return Guard(-1, [&](VrxClient& c) { return c.SetExternalEvent_X(slot, value); });
}

KV_EXPORT int32_t VrxClient_OperatorAns(const char* operatorName, bool flag, int32_t value) {
    return Guard(
        0, [&](VrxClient& c) { return c.OperatorAns(vidlink::Bytes(operatorName), flag, value); });
}

KV_EXPORT int32_t VrxClient_GetCamsStatus(int32_t slot, TCamStatusData* status) {
    return Guard(-1, [&](VrxClient& c) { return c.GetCamsStatus(slot, vidlink::Bytes(status)); });
}

KV_EXPORT int32_t VrxClient_SetFastDigitCam(int32_t camera) {
    return Guard(-1, [&](VrxClient& c) { return c.SetFastDigitCam(camera); });
}

KV_EXPORT int32_t VrxClient_GetActivePoint(int32_t camera, void* buffer, int32_t capacity) {
    return Guard(-1, [&](VrxClient& c) { return c.GetActivePoint(camera, buffer, capacity); });
}

KV_EXPORT int32_t VrxClient_AvtoDetect(const void* text, int32_t textLength, const int32_t* values,
                                       int32_t valueCount, int32_t camera) {
    return Guard(-1, [&](VrxClient& c) {
        return c.AvtoDetect(text, textLength, values, valueCount, camera);
    });
}

// data comes without a capacity, so it must hold VRX_LIVE_BUFFER_SIZE bytes however small the
// expected picture is; that constant is what the client is told. extra is bounded by the caller's
// own extraCapacity instead.
KV_EXPORT int32_t VrxClient_GetRealAJPG(int32_t camera, double* time, void* data,
                                        int32_t* deltaLength, int32_t* jpegLength, void* extra,
                                        int32_t extraCapacity, int32_t* info1, int32_t* info2,
                                        int32_t* info3) {
    return Guard(-1, [&](VrxClient& c) {
        return c.GetRealAJPG(camera, time, vidlink::Bytes(data), VRX_LIVE_BUFFER_SIZE, deltaLength,
                             jpegLength, extra, extraCapacity, info1, info2, info3);
    });
}

// The two outputs have different bounds: data is announced as VRX_BUF_SIZE bytes, while for
// records the client gets no capacity besides whatever it makes of count. Records are passed as
// bytes, which works because their size and offsets are asserted above.
KV_EXPORT int32_t VrxClient_GetRealSerialAJPG(int32_t slot, int32_t* count,
                                              TRealCamReqFromServer* records, void* data) {
    return Guard(-1, [&](VrxClient& c) {
        return c.GetRealSerialAJPG(slot, count, vidlink::Bytes(records), vidlink::Bytes(data),
                                   VRX_BUF_SIZE);
    });
}

// The client's result is folded to 1 or 0, so a throw and a plain refusal look the same to the
// caller. buffer must hold VRX_BUF_SIZE bytes whatever width and height turn out to be.
KV_EXPORT int32_t VrxClient_Window_GetRealRGB(int32_t camera, void* buffer, int32_t* width,
                                              int32_t* height, double* time) {
    return Guard(0, [&](VrxClient& c) {
        return c.Window_GetRealRGB(camera, vidlink::Bytes(buffer), VRX_BUF_SIZE, width, height,
                                   time)
                   ? 1
                   : 0;
    });
}

KV_EXPORT int32_t VrxClient_Window_PutRealCam(const VrxWindow* window, int32_t camera,
                                              double* time) {
    return vidlink::WithWindow(window, [&](VrxClient& c, vidlink::PaintTarget& target) {
        return c.Window_PutRealCam(&target, camera, time);
    });
}

KV_EXPORT int32_t VrxClient_Window_PutRealStereoCam(const VrxWindow* window, int32_t cameraA,
                                                    int32_t cameraB, double time) {
    return vidlink::WithWindow(window, [&](VrxClient& c, vidlink::PaintTarget& target) {
        return c.Window_PutRealStereoCam(&target, cameraA, cameraB, time);
    });
}

KV_EXPORT int32_t VrxClient_Arch_Open(int32_t session) {
    return Guard(0, [&](VrxClient& c) { return c.Arch_Open(session); });
}

KV_EXPORT int32_t VrxClient_Arch_Close(int32_t session) {
    return Guard(0, [&](VrxClient& c) { return c.Arch_Close(session); });
}

// Has its own handler because Guard returns an integer: a result of 45000.75 would lose its
// fraction and arrive as 45000.
KV_EXPORT double VrxClient_Arch_GetCurrent(int32_t session) {
    try {
        return vidlink::ProcessClient().Arch_GetCurrent(session);
    } catch (...) {
        return 0;
    }
}

KV_EXPORT int32_t VrxClient_Arch_GetInfo(int32_t session, double* first, double* last) {
    return Guard(0, [&](VrxClient& c) { return c.Arch_GetInfo(session, first, last); });
}

KV_EXPORT int32_t VrxClient_Arch_FindData(int32_t session, double time, bool forward) {
    return Guard(-1, [&](VrxClient& c) { return c.Arch_FindData(session, time, forward); });
}

// buffer must hold VRX_ARCH_BUFFER_SIZE bytes: that constant, and not the value behind length, is
// the capacity the client is given. The same contract holds for VrxClient_Arch_ReadPrev.
KV_EXPORT int32_t VrxClient_Arch_ReadNext(int32_t session, int32_t value, int32_t* camera,
                                          const uint8_t* mask, int32_t* extra, double* time,
                                          void* buffer, int32_t* length) {
    return Guard(-1, [&](VrxClient& c) {
        return c.Arch_ReadNext(session, value, camera, mask, extra, time, vidlink::Bytes(buffer),
                               VRX_ARCH_BUFFER_SIZE, length);
    });
}

KV_EXPORT int32_t VrxClient_Arch_ReadPrev(int32_t session, int32_t value, int32_t* camera,
                                          const uint8_t* mask, int32_t* extra, double* time,
                                          void* buffer, int32_t* length) {
    return Guard(-1, [&](VrxClient& c) {
        return c.Arch_ReadPrev(session, value, camera, mask, extra, time, vidlink::Bytes(buffer),
                               VRX_ARCH_BUFFER_SIZE, length);
    });
}

// Both buffers are announced with the full VRX_ARCH_BUFFER_SIZE, each with its own length. One
// allocation split between them must therefore be twice that size; halves of a single one would be
// too small.
KV_EXPORT int32_t VrxClient_Arch_ReadNextAJPG(int32_t session, int32_t value, int32_t* camera,
                                              const uint8_t* mask, int32_t* extra, double* time,
                                              void* deltaBuffer, int32_t* deltaLength,
                                              void* pictureBuffer, int32_t* pictureLength) {
    return Guard(-1, [&](VrxClient& c) {
        return c.Arch_ReadNextAJPG(session, value, camera, mask, extra, time,
                                   vidlink::Bytes(deltaBuffer), VRX_ARCH_BUFFER_SIZE, deltaLength,
                                   vidlink::Bytes(pictureBuffer), VRX_ARCH_BUFFER_SIZE,
                                   pictureLength);
    });
}

KV_EXPORT int32_t VrxClient_Arch_ReadPrevAJPG(int32_t session, int32_t value, int32_t* camera,
                                              const uint8_t* mask, int32_t* extra, double* time,
                                              void* deltaBuffer, int32_t* deltaLength,
                                              void* pictureBuffer, int32_t* pictureLength) {
    return Guard(-1, [&](VrxClient& c) {
        return c.Arch_ReadPrevAJPG(session, value, camera, mask, extra, time,
                                   vidlink::Bytes(deltaBuffer), VRX_ARCH_BUFFER_SIZE, deltaLength,
                                   vidlink::Bytes(pictureBuffer), VRX_ARCH_BUFFER_SIZE,
                                   pictureLength);
    });
}

// Unlike VrxClient_Arch_ReadNext this takes no session, and buffer is sized by VRX_BUF_SIZE, not
// VRX_ARCH_BUFFER_SIZE, so a buffer allocated for one need not fit the other.
KV_EXPORT int32_t VrxClient_Window_Arch_ReadNextRGB(int32_t value, int32_t* camera, void* buffer,
                                                    int32_t* width, int32_t* height, double* time) {
    return Guard(-1, [&](VrxClient& c) {
        return c.Window_Arch_ReadNextRGB(value, camera, vidlink::Bytes(buffer), VRX_BUF_SIZE, width,
                                         height, time);
    });
}

KV_EXPORT int32_t VrxClient_Window_Arch_ReadPrevRGB(int32_t value, int32_t* camera, void* buffer,
                                                    int32_t* width, int32_t* height, double* time) {
    return Guard(-1, [&](VrxClient& c) {
        return c.Window_Arch_ReadPrevRGB(value, camera, vidlink::Bytes(buffer), VRX_BUF_SIZE, width,
                                         height, time);
    });
}

KV_EXPORT int32_t VrxClient_Window_BeginUseArch(void) {
    return Guard(0, [](VrxClient& c) { return c.Window_BeginUseArch() ? 1 : 0; });
}

KV_EXPORT int32_t VrxClient_Window_EndUseArch(void) {
    return Guard(0, [](VrxClient& c) { return c.Window_EndUseArch(); });
}

// WithWindow does not fit here: it turns a non-zero result into 1, so a -1 from the client would
// come back as 1. This export passes the client's number through and uses -1 for a missing window
// or callback.
KV_EXPORT int32_t VrxClient_Window_PutArchCam(const VrxWindow* window, int32_t camera, bool forward,
                                              bool seek, double* time) {
    if (!window || !window->Paint) return -1;
    // Built outside the lambda, so the window outlives the client's call, also while an exception
    // unwinds to Guard.
    vidlink::CallbackWindow target(*window);
    return Guard(-1, [&](VrxClient& c) {
        return c.Window_PutArchCam(&target, camera, forward, seek, time);
    });
}

KV_EXPORT int32_t VrxClient_BeginCamSet(int32_t slot) {
    return Guard(-1, [&](VrxClient& c) { return c.BeginCamSet(slot); });
}

KV_EXPORT int32_t VrxClient_EndCamSet(int32_t slot) {
    return Guard(-1, [&](VrxClient& c) { return c.EndCamSet(slot); });
}

// Blocks and texts differ in how their room is given: capacity1 to capacity3 are pointers, through
// which the client can report a length, while capacity4 to capacity6 are plain values, so no
// length can come back for the texts.
KV_EXPORT int32_t VrxClient_ReadShedule(int32_t slot, void* block1, int32_t* capacity1,
                                        void* block2, int32_t* capacity2, void* block3,
                                        int32_t* capacity3, char* text1, int32_t capacity4,
                                        char* text2, int32_t capacity5, char* text3,
                                        int32_t capacity6) {
    return Guard(-1, [&](VrxClient& c) {
        return c.ReadShedule(slot, block1, capacity1, block2, capacity2, block3, capacity3, text1,
                             capacity4, text2, capacity5, text3, capacity6);
    });
}

// Here the six lengths are plain values. Those of the texts are passed as given and no terminator
// is looked for in this layer, so the caller decides whether one is counted.
KV_EXPORT int32_t VrxClient_WriteShedule(int32_t slot, const void* block1, int32_t length1,
                                         const void* block2, int32_t length2, const void* block3,
                                         int32_t length3, const char* text1, int32_t length4,
                                         const char* text2, int32_t length5, const char* text3,
                                         int32_t length6) {
    return Guard(-1, [&](VrxClient& c) {
        return c.WriteShedule(slot, block1, length1, block2, length2, block3, length3, text1,
                              length4, text2, length5, text3, length6);
    });
}

KV_EXPORT int32_t VrxClient_ReadConfig(int32_t slot, const void* name, int32_t nameLength,
                                       void* buffer, int32_t capacity) {
    return Guard(
        -1, [&](VrxClient& c) { return c.ReadConfig(slot, name, nameLength, buffer, capacity); });
}

KV_EXPORT int32_t VrxClient_WriteConfig(int32_t slot, const void* name, int32_t nameLength,
                                        const void* data, int32_t dataLength) {
    return Guard(
        -1, [&](VrxClient& c) { return c.WriteConfig(slot, name, nameLength, data, dataLength); });
}

KV_EXPORT int32_t VrxClient_GetRunConfig(int32_t slot, char* text, int32_t capacity) {
    return Guard(-1, [&](VrxClient& c) { return c.GetRunConfig(slot, text, capacity); });
}

KV_EXPORT int32_t VrxClient_DeleteConfig(int32_t slot, const void* name, int32_t nameLength) {
    return Guard(-1, [&](VrxClient& c) { return c.DeleteConfig(slot, name, nameLength); });
}

// No capacity is passed beside length, unlike in VrxClient_ReadConfig, so the value behind length
// is the one size the client can get from the caller. It should not be left uninitialised.
KV_EXPORT int32_t VrxClient_ReadCamProgram(int32_t slot, const void* name, int32_t nameLength,
                                           void* buffer, int32_t* length) {
    return Guard(
        -1, [&](VrxClient& c) { return c.ReadCamProgram(slot, name, nameLength, buffer, length); });
}

KV_EXPORT int32_t VrxClient_WriteCamProgram(int32_t slot, const void* name, int32_t nameLength,
                                            const void* data, int32_t dataLength) {
    return Guard(-1, [&](VrxClient& c) {
        return c.WriteCamProgram(slot, name, nameLength, data, dataLength);
    });
}

KV_EXPORT int32_t VrxClient_ReadCamCruise(int32_t camera, void* buffer, int32_t* length) {
    return Guard(-1, [&](VrxClient& c) { return c.ReadCamCruise(camera, buffer, length); });
}

KV_EXPORT int32_t VrxClient_WriteCamCruiseCurrent(int32_t camera, int32_t cruise) {
    return Guard(-1, [&](VrxClient& c) { return c.WriteCamCruiseCurrent(camera, cruise); });
}

// Unlike VrxClient_ReadCamCruise, which has just length to go by, this one tells the client a
// fixed capacity: buffer must hold VRX_CAM_NAME_SIZE bytes even for a short name.
KV_EXPORT int32_t VrxClient_ReadCamName(int32_t slot, int32_t camera, void* buffer,
                                        int32_t* length) {
    return Guard(-1, [&](VrxClient& c) {
        return c.ReadCamName(slot, camera, buffer, VRX_CAM_NAME_SIZE, length);
    });
}

KV_EXPORT int32_t VrxClient_ReadCamCurrentParam(int32_t slot, int32_t camera, void* buffer,
                                                int32_t capacity) {
    return Guard(
        -1, [&](VrxClient& c) { return c.ReadCamCurrentParam(slot, camera, buffer, capacity); });
}

KV_EXPORT int32_t VrxClient_WriteCamParamToCurrentConfig(int32_t slot, int32_t camera,
                                                         const void* data, int32_t length) {
    return Guard(-1, [&](VrxClient& c) {
        return c.WriteCamParamToCurrentConfig(slot, camera, data, length);
    });
}

KV_EXPORT int32_t VrxClient_ProtocolItemCount(int32_t slot) {
    return Guard(-1, [&](VrxClient& c) { return c.ProtocolItemCount(slot); });
}

KV_EXPORT int32_t VrxClient_ProtocolGetStartItem(int32_t slot) {
    return Guard(-1, [&](VrxClient& c) { return c.ProtocolGetStartItem(slot); });
}

KV_EXPORT int32_t VrxClient_ProtocolReadIndex(int32_t slot, const int32_t* index, int32_t* value) {
    return Guard(-1, [&](VrxClient& c) { return c.ProtocolReadIndex(slot, index, value); });
}

KV_EXPORT int32_t VrxClient_ProtocolRead(int32_t slot, const int32_t* index, void* buffer,
                                         int32_t capacity) {
    return Guard(-1, [&](VrxClient& c) { return c.ProtocolRead(slot, index, buffer, capacity); });
}

// params has no length, so the client cannot learn from this call how many bytes are there; the
// caller must supply as many as the chosen function takes.
KV_EXPORT int32_t VrxClient_VrxCamTele(int32_t slot, int32_t camera, TVrxTeleFunction function,
                                       const uint8_t* params) {
    return Guard(-1, [&](VrxClient& c) { return c.VrxCamTele(slot, camera, function, params); });
}

KV_EXPORT int32_t VrxClient_ExtPultSwitchCam(int32_t slot, int32_t camera) {
    return Guard(-1, [&](VrxClient& c) { return c.ExtPultSwitchCam(slot, camera); });
}

KV_EXPORT int32_t VrxClient_SetPointOfInterest(int32_t camera, int32_t value1, int32_t value2) {
    return Guard(-1, [&](VrxClient& c) { return c.SetPointOfInterest(camera, value1, value2); });
}

KV_EXPORT int32_t VrxClient_SetOperator(int32_t camera, int32_t value1, int32_t value2) {
    return Guard(-1, [&](VrxClient& c) { return c.SetOperator(camera, value1, value2); });
}

// Forming the address of a record through a null actions would be undefined, so null is passed on
// explicitly. Otherwise the client gets the start of one flat run of kActionRecordSize times
// kActionRecordMax bytes.
KV_EXPORT int32_t VrxClient_GetHandleActionEnabled(TCharArray* actions) {
    return Guard(0, [&](VrxClient& c) {
        return c.GetHandleActionEnabled(actions ? &actions->Records[0][0] : nullptr);
    });
}

KV_EXPORT int32_t VrxClient_Action(int32_t slot, int32_t value) {
    return Guard(-1, [&](VrxClient& c) { return c.Action(slot, value); });
}

KV_EXPORT int32_t VrxClient_AudioData(int32_t* a, int32_t* b, int32_t slot) {
    return Guard(-1, [&](VrxClient& c) { return c.AudioData(a, b, slot); });
}

// channel comes before slot here, while VrxClient_AudioOpenChanGetData takes slot first. Both are
// int32_t, so the compiler accepts swapped arguments without a word.
KV_EXPORT int32_t VrxClient_AudioOpenChanStart(int32_t channel, int32_t slot) {
    return Guard(-1, [&](VrxClient& c) { return c.AudioOpenChanStart(channel, slot); });
}

KV_EXPORT int32_t VrxClient_AudioOpenChanStop(int32_t channel, int32_t slot) {
    return Guard(-1, [&](VrxClient& c) { return c.AudioOpenChanStop(channel, slot); });
}

KV_EXPORT int32_t VrxClient_AudioOpenChanGetData(int32_t slot, double* time, void* buffer,
                                                 int32_t* length) {
    return Guard(-1, [&](VrxClient& c) {
        return c.AudioOpenChanGetData(slot, time, buffer, VRX_AUDIO_BUFFER_SIZE, length);
    });
}

KV_EXPORT int32_t VrxClient_AudioArchOpen(int32_t slot) {
    return Guard(-1, [&](VrxClient& c) { return c.AudioArchOpen(slot); });
}

KV_EXPORT int32_t VrxClient_AudioArchFindData(int32_t slot, double time, double* found) {
    return Guard(-1, [&](VrxClient& c) { return c.AudioArchFindData(slot, time, found); });
}

KV_EXPORT int32_t VrxClient_AudioArchReadNext(int32_t slot, int32_t value, double* time,
                                              void* buffer, int32_t* length) {
    return Guard(-1, [&](VrxClient& c) {
        return c.AudioArchReadNext(slot, value, time, buffer, VRX_AUDIO_BUFFER_SIZE, length);
    });
}

KV_EXPORT int32_t VrxClient_AudioArchClose(int32_t slot) {
    return Guard(-1, [&](VrxClient& c) { return c.AudioArchClose(slot); });
}

// Needs no client: it scales a picture into memory described by a VrxBgrSurface. Its parameters
// match what CallbackWindow::Paint passes, so a VrxWindow can name this function as Paint with the
// surface as Context, and the 1 or 0 is read there as painted or not.
KV_EXPORT int32_t VrxBgrSurface_Paint(void* surface, const uint8_t* bgr, int32_t width,
                                      int32_t height, int32_t stride) {
    auto* s = static_cast<VrxBgrSurface*>(surface);
    // Row sizes are compared in 64 bits because three bytes per pixel can pass the 32-bit range: a
    // width of 800000000 needs 2400000000. A width of 640 needs a stride of at least 1920, and
    // more is accepted as row padding. A negative stride is refused, since the cast to std::size_t
    // below would turn it into a huge number.
    if (!s || !s->Pixels || !bgr || width <= 0 || height <= 0 ||
        stride < static_cast<int64_t>(width) * 3 || s->Width <= 0 || s->Height <= 0 ||
        s->Stride < static_cast<int64_t>(s->Width) * 3) {
        return 0;
    }
    vidlink::StretchBgr(vidlink::BgrView{bgr, width, height, static_cast<std::size_t>(stride)},
                        s->Pixels, s->Width, s->Height, static_cast<std::size_t>(s->Stride));
    return 1;
}

}  // extern "C"
