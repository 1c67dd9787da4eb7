#pragma once

// The GOAL adapter of the video system: GOAL servers from the site database, their cameras from
// each server's HTTP enumeration, matched with dbo.Cameras, and shown by live-video controls.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "korvan/video/camera.h"
#include "korvan/video/frame.h"
#include "korvan/video/goal/http_fetch.h"
#include "korvan/video/goal/live_control.h"
#include "korvan/video/server.h"
#include "korvan/video/subsystem.h"
#include "platform/clock.h"
#include "platform/export.h"

namespace korvan {

// This computer as the adapter compares it with a server's IP: a camera of a server with this
// address or name records locally.
struct TkvsGOALLocalHost {
    std::string Address;
    std::string Name;
};

class KV_EXPORT TkvsGOALSubsystem : public TkvsCustomSubSystem {
  public:
    // Enumerates the GOAL servers at once, then reads the archive server's document.
    explicit TkvsGOALSubsystem(TkvsVideoSystem& VideoSystem);
    // For tests: what a camera needs from outside, set before the first enumeration.
    struct Environment {
        TkvsGOALLocalHost LocalHost;
        TkvsGOALLiveControlFactory ControlFactory;
        const platform::Clock* Clock = nullptr;
        std::function<void(std::chrono::milliseconds)> Sleep;
        goal::HttpLimits EnumerationLimits;
        int ArchivePort = 0;
    };
    TkvsGOALSubsystem(TkvsVideoSystem& VideoSystem, Environment Environment);
    ~TkvsGOALSubsystem() override;

    std::unique_ptr<TkvsServer> CreateServer(TkvsVideoSystem& VideoSystem) override;
    std::unique_ptr<TkvsCamera> CreateCamera() override;
    // Servers of SystemType 2 from the database, each opened, its cameras matched with rows.
    void Refresh() override;

    const Environment& Env() const { return env_; }
    Environment& Env() { return env_; }

  private:
    Environment env_;
};

class KV_EXPORT TkvsGOALServer : public TkvsServer {
  public:
    using TkvsServer::TkvsServer;
    ~TkvsGOALServer() override;

    // Reads the server's enumeration and adds a camera for each live source of the camera
    // class. Failures are logged; the server then has no cameras.
    void Open() override;
    // Frees the cameras.
    void Close() override;
};

class KV_EXPORT TkvsGOALCamera : public TkvsCamera {
  public:
    TkvsGOALCamera() = default;
    ~TkvsGOALCamera() override;

    TkvsFrame* Frame = nullptr;
    std::unique_ptr<TkvsGOALLiveControl> LiveControl;
    // Keeps the live control of a local camera while it is not shown.
    TkvsHostControl* RecordHost = nullptr;
    // The source's moniker (the Path of its row).
    std::string Moniker;

    // Whether the camera's server is this computer: only then does the control record.
    bool ProcessRecord() const;

    void ShowVideo(TkvsFrame& Frame) override;
    void HideVideo(bool HideOverlay) override;
    void ResizeVideo(TkvsFrame& Frame) override;
    void MakeSnapshot() override;
    void StartRecord() override;
    void StopRecord() override;

    void SetAxVisibleMode(bool Visible);
    // Called by the host to keep a local camera's control alive for recording.
    void TryCreateAx(TkvsHostControl* Control);
    void FreeAx();

    // The live control's configuration file for this camera.
    std::string ConfigFile() const;
    // The moniker with the server's address, as the live control opens it.
    std::string ControlMoniker() const;

  private:
    const TkvsGOALSubsystem::Environment* Env() const;
    std::unique_ptr<TkvsGOALLiveControl> NewControl() const;
    // Opens the control from the configuration file when there is one, else by moniker;
    // logs which with the prefix.
    void OpenControl(const std::string& LogPrefix);
    // After a failed opening: closed (errors ignored) and freed.
    void DiscardControl();
    TkvsFileTime UtcNow() const;
    void SetRecordLabel(bool Visible);
};

namespace goal {
// The log text of a server or an archive server that could not be read.
std::string ConnectionErrorText(const std::string& Message, const std::string& Url);
}  // namespace goal

}  // namespace korvan
