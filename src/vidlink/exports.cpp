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

static_assert(sizeof(TServerData) == server_data::kSize);
static_assert(sizeof(TCamAlarmData) == alarm_data::kSize);
static_assert(sizeof(TCamStatusData) == kCamStatusDataSize);
static_assert(sizeof(TRealCamReqFromServer) == live_record::kSize);
static_assert(offsetof(TRealCamReqFromServer, Size16) == live_record::kSize16);
static_assert(offsetof(TRealCamReqFromServer, Size20) == live_record::kSize20);
static_assert(offsetof(TRealCamReqFromServer, Size36) == live_record::kSize36);
static_assert(offsetof(TRealCamReqFromServer, Size40) == live_record::kSize40);
static_assert(VRX_BUF_SIZE == picture::kBufSize);
static_assert(VRX_LIVE_BUFFER_SIZE == picture::kReceiveBufferSize);

// Set up when the library is loaded; slots are closed and connect threads joined when it is
// unloaded.
VrxClient& ProcessClient() {
    static VrxClient client;
    return client;
}

[[maybe_unused]] const bool kLoaded = (ProcessClient(), true);

template <typename F>
std::int32_t Guard(std::int32_t failure, F&& f) noexcept {
    try {
        return f(ProcessClient());
    } catch (...) {
        return failure;
    }
}

const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }
std::uint8_t* Bytes(void* p) { return static_cast<std::uint8_t*>(p); }

// The caller's window: its paint procedure, with a throwing one caught here.
class CallbackWindow final : public PaintTarget {
  public:
    explicit CallbackWindow(const VrxWindow& w) : window_(w) {}
    bool Paint(const BgrView& picture) override {
        return window_.Paint(window_.Context, picture.Pixels, picture.Width, picture.Height,
                             static_cast<std::int32_t>(picture.Stride)) != 0;
    }

  private:
    const VrxWindow window_;
};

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

KV_EXPORT int32_t VrxClient_RepairConnection(int32_t slot) {
    return Guard(1, [&](VrxClient& c) { return c.RepairConnection(slot); });
}

KV_EXPORT int32_t VrxClient_State(int32_t* state, int32_t slot) {
    return Guard(slot, [&](VrxClient& c) { return c.State(state, slot); });
}

KV_EXPORT const void* ServerDM(int32_t index) {
    try {
        auto& c = vidlink::ProcessClient();
        std::lock_guard lock(c.RequestLock());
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

KV_EXPORT int32_t VrxClient_GetRealAJPG(int32_t camera, double* time, void* data,
                                        int32_t* deltaLength, int32_t* jpegLength, void* extra,
                                        int32_t extraCapacity, int32_t* info1, int32_t* info2,
                                        int32_t* info3) {
    return Guard(-1, [&](VrxClient& c) {
        return c.GetRealAJPG(camera, time, vidlink::Bytes(data), VRX_LIVE_BUFFER_SIZE, deltaLength,
                             jpegLength, extra, extraCapacity, info1, info2, info3);
    });
}

KV_EXPORT int32_t VrxClient_GetRealSerialAJPG(int32_t slot, int32_t* count,
                                              TRealCamReqFromServer* records, void* data) {
    return Guard(-1, [&](VrxClient& c) {
        return c.GetRealSerialAJPG(slot, count, vidlink::Bytes(records), vidlink::Bytes(data),
                                   VRX_BUF_SIZE);
    });
}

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

KV_EXPORT int32_t VrxBgrSurface_Paint(void* surface, const uint8_t* bgr, int32_t width,
                                      int32_t height, int32_t stride) {
    auto* s = static_cast<VrxBgrSurface*>(surface);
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
