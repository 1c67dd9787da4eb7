#pragma once

// The Vrx adapter of the video system: Vrx servers from the site database opened through the
// video client, their cameras' alarm state polled, live pictures fetched by one worker per shown
// camera, snapshots and records asked of the server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "korvan/components/plan_logic.h"
#include "korvan/video/camera.h"
#include "korvan/video/frame.h"
#include "korvan/video/server.h"
#include "korvan/video/subsystem.h"
#include "korvan/video/vrx/vrx_lib.h"
#include "platform/clock.h"
#include "platform/export.h"

namespace korvan {

class TViewVRXVideo;

// Live workers started so far; each new one takes the incremented value as its index.
KV_EXPORT int NextThreadNum();

// Live fetches through the client library. Shared with the live workers, which may outlive the
// adapter by the fetch they are in. No lock: the client decodes in buffers of the calling
// thread and serialises each server's requests itself, so a server that does not answer holds
// up only the fetches of its own cameras.
class KV_EXPORT TkvsVrxPictureSource {
  public:
    explicit TkvsVrxPictureSource(std::shared_ptr<vrx::TkvsVrxLibrary> Library)
        : library_(std::move(Library)) {}

    vrx::TkvsVrxLibrary& Library() const { return *library_; }
    // The camera's newest picture into Buffer (BufSize bytes); Time goes in as the last known
    // picture time and comes back as this one's. False for a camera number the client does not
    // serve, or when no picture came.
    bool GetReal(int Camera, std::uint8_t* Buffer, int& Width, int& Height, double& Time);

  private:
    std::shared_ptr<vrx::TkvsVrxLibrary> library_;
};

// Camera numbers the client serves.
KV_EXPORT bool ValidCameraNumber(int Number);

// The timers the adapter makes when given none: set by the user-interface layer; without it the
// adapter runs no timers.
KV_EXPORT void SetDefaultVrxTimers(plan::PlanTimerFactory* Timers);

class KV_EXPORT TkvsVRXSubsystem : public TkvsCustomSubSystem {
  public:
    struct Environment {
        std::shared_ptr<vrx::TkvsVrxLibrary> Library;
        plan::PlanTimerFactory* Timers = nullptr;
        std::function<void(std::chrono::milliseconds)> Sleep;
        const platform::Clock* Clock = nullptr;
        std::chrono::milliseconds WatchdogInterval{3000};
        std::chrono::milliseconds AlarmInterval{1000};
        std::chrono::milliseconds ConnectPause{2000};
        int ConnectPolls = 11;
        std::chrono::milliseconds LivePause{40};
        // How long an owner waits for a live worker to end before it leaves it behind.
        std::chrono::milliseconds StopWait{500};
        int TimeLookupFetches = 200;
    };
    explicit TkvsVRXSubsystem(TkvsVideoSystem& VideoSystem);
    TkvsVRXSubsystem(TkvsVideoSystem& VideoSystem, Environment Environment);
    // Stops the watchdog and closes every Vrx connection.
    ~TkvsVRXSubsystem() override;

    std::unique_ptr<TkvsServer> CreateServer(TkvsVideoSystem& VideoSystem) override;
    std::unique_ptr<TkvsCamera> CreateCamera() override;
    // Servers of SystemType 1, each opened, then its cameras from the database.
    void Refresh() override;
    // One watchdog poll; true when a server failed to answer.
    bool WD();
    bool VRX_GetReal(int Camera, std::uint8_t* Buffer, int& Width, int& Height, double& Time);

    const Environment& Env() const { return env_; }
    vrx::TkvsVrxLibrary& Library() const { return source_->Library(); }
    const std::shared_ptr<TkvsVrxPictureSource>& PictureSource() const { return source_; }

  private:
    Environment env_;
    std::shared_ptr<TkvsVrxPictureSource> source_;
    std::mutex lock_;
    std::unique_ptr<plan::PlanTimer> WatchdogTimer;
};

class KV_EXPORT TkvsVRXServer : public TkvsServer {
  public:
    using TkvsServer::TkvsServer;
    ~TkvsVRXServer() override;

    vrx::TSocketState State = vrx::TSocketState::ssDisable;
    std::int32_t Slot = -1;

    // Connects and waits up to the configured polls for the connection.
    void Open() override;
    // Closes every Vrx connection of the process.
    void Close() override;

  private:
    TkvsVRXSubsystem* Adapter() const;
    void ReadState(vrx::TkvsVrxLibrary& Library);
};

class KV_EXPORT TkvsVRXCamera : public TkvsCamera {
  public:
    explicit TkvsVRXCamera(TkvsVRXSubsystem& Adapter);
    ~TkvsVRXCamera() override;

    TkvsFrame* Frame = nullptr;
    std::shared_ptr<TViewVRXVideo> LiveView;
    bool NoSignal = false;

    void ShowVideo(TkvsFrame& Frame) override;
    void HideVideo(bool HideOverlay) override;
    void AskToStopVideo() override;
    void ResizeVideo(TkvsFrame& Frame) override;
    void MakeSnapshot() override;
    void StartRecord() override;
    void StopRecord() override;
    // The no-signal poll (every second).
    void OnCamInfoTimer();

  private:
    // The time of the newest picture, from the live worker or fetched; false when none came.
    bool FrameTime(double& Time);
    // Asks for the no-signal flag and shows a change on the label.
    void ReadNoSignal();
    void ShowRecordLabel();
    std::int32_t ExternalEvent(std::int32_t Duration);

    TkvsVRXSubsystem& adapter_;
    std::unique_ptr<plan::PlanTimer> AlarmTimer;
};

namespace vrx {
// A TDateTime as a FILETIME of the same calendar time (no time-zone conversion).
KV_EXPORT TkvsFileTime DateTimeToFileTime(double Time);
}  // namespace vrx

}  // namespace korvan
