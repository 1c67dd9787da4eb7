#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "datagate/data_gate_base.h"
#include "korvan/components/plan_logic.h"
#include "korvan/model/video_system_link.h"
#include "korvan/video/camera.h"
#include "korvan/video/frame_panel.h"
#include "korvan/video/server.h"
#include "korvan/video/subsystem.h"
#include "korvan/video/subsystem_factory.h"
#include "korvan/video/template.h"
#include "platform/export.h"
#include "platform/window_message.h"

namespace korvan {

class TkvsPostedQueue;

// The options the host sets for the frames' look.
struct TkvsVideoOptions {
    bool ShowNames = false;
    TkvsColor FontColor = kColorBlack;
    std::string FontName;
    int FontSize = 8;
    TkvsColor BackColor = kColorBlack;
};

// The hidden window of a video system: a receiver that runs posted messages through the given
// procedure later, on the user-interface thread. The Qt layer registers a factory; without one
// the video system queues the messages until ProcessMessages.
using TkvsWindowProc = std::function<void(const platform::WindowMessage&)>;
using TkvsHiddenWindowFactory =
    std::function<std::unique_ptr<platform::MessageTarget>(TkvsWindowProc WndProc)>;
KV_EXPORT void SetHiddenWindowFactory(TkvsHiddenWindowFactory Factory);

// Timers for the adapters (watchdog and alarm polls) on the user-interface thread: the Qt layer
// makes its event-loop timers the default; none (nullptr) without it.
KV_EXPORT void SetDefaultVideoTimers(plan::PlanTimerFactory* Factory);

// The one object through which the package and the host reach the cameras of the video systems
// in use: adapters, servers, cameras, screen templates, and the full-view toggle.
class KV_EXPORT TkvsVideoSystem : public TkvsVideoSystemIntf {
  public:
    // Creates the adapters that the switches ask for, from Factory, in the order Vrx, Ewclid,
    // GOAL; an Ewclid adapter that did not set Enabled is dropped. A failing adapter constructor
    // fails this one. Provider is not owned and outlives the video system; so does Timers
    // (nullptr: the default of SetDefaultVideoTimers).
    TkvsVideoSystem(const TVideoSwitches& Switches, datagate::TDataGateBase& Provider,
                    const TkvsSubsystemFactory& Factory = TkvsSubsystemFactory::Default(),
                    plan::PlanTimerFactory* Timers = nullptr);
    ~TkvsVideoSystem() override;
    TkvsVideoSystem(const TkvsVideoSystem&) = delete;
    TkvsVideoSystem& operator=(const TkvsVideoSystem&) = delete;

    // Re-entrant, for callers on other threads; the video system's own operations do not take it.
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }

    TkvsCameraList& GetCameras();
    TkvsServerList& GetServers();
    TkvsTemplateList* Templates() const { return templates_.get(); }
    TkvsCustomSubSystem* EwclidSubsystem() const { return ewclid_.get(); }
    TkvsCustomSubSystem* VrxSubsystem() const { return vrx_.get(); }
    TkvsCustomSubSystem* GOALSubsystem() const { return goal_.get(); }
    TkvsTemplate* CurrentTemplate() const { return current_; }
    TkvsTemplate* PreviousTemplate() const { return previous_; }
    // Item 0 of Templates, or nullptr.
    TkvsTemplate* DefaultTemplate() const;
    const TkvsVideoOptions& Options() const { return options_; }
    bool AllowEwclid() const { return allowEwclid_; }
    datagate::TDataGateBase& Provider() const { return provider_; }
    // Where adapters get their timers; nullptr when none are available.
    plan::PlanTimerFactory* Timers() const { return timers_; }

    // The number registered as "MaximazeVideo", and the hidden window it is posted to.
    std::uint32_t MaximizeMessage() const { return maximizeMessage_; }
    platform::MessageTarget& WindowHandle() const { return *window_; }
    // The host's receiver of 0x602..0x604; nothing is posted without one.
    platform::MessageTarget* MonitorHandle() const { return monitor_.get(); }
    void SetMonitorHandle(std::unique_ptr<platform::MessageTarget> Monitor);
    void PostMonitorMessage(std::uint32_t Message, std::uintptr_t WParam,
                            std::intptr_t LParam) const;

    // A new server of the adapter's class, appended to Servers.
    TkvsServer& AddServer(TkvsCustomSubSystem& Subsystem);
    // Hides the current template and shows Template (nullptr: none).
    void SetCurrentTemplate(TkvsTemplate* Template);
    // The options take effect when a template is shown next.
    void SetOptions(const TkvsVideoOptions& Options);
    // The hidden window's procedure: the full-view toggle.
    void WndProc(const platform::WindowMessage& Message);
    // Runs what was posted to the hidden window when no window factory is set (headless use).
    void ProcessMessages();

    // Whether the camera belongs to a server of the Ewclid adapter.
    bool IsEwclidCamera(const TkvsCamera& Camera) const;
    // Expires when the video system starts to go: host controls that outlive it check it
    // before they touch its templates.
    std::weak_ptr<const void> LifeToken() const { return life_; }

    // A camera being freed leaves the camera list and every frame that shows it.
    void ForgetCamera(TkvsCamera& Camera);
    // The templates of List are about to be freed: they are no longer current or previous.
    void ForgetTemplates(const TkvsTemplateList& List);
    // An adapter whose server could not be enumerated says so: the camera list then does not
    // prove that a missing camera is gone. Cleared by each Refresh.
    void MarkCamerasIncomplete() { camerasComplete_ = false; }

    // TkvsVideoSystemIntf
    int GetCameraCount() const override;
    TkvsCameraInfo GetCamera(int Index) const override;
    void SetCameraID(int Index, int ID) override;
    bool CamerasComplete() const override { return camerasComplete_; }

  protected:
    // Hides every shown template, frees servers, cameras and templates.
    void ClearContents();
    void LoadTemplates();
    void ResetCamerasComplete() { camerasComplete_ = true; }

  private:
    std::recursive_mutex lock_;
    std::shared_ptr<const void> life_ = std::make_shared<bool>(true);
    datagate::TDataGateBase& provider_;
    plan::PlanTimerFactory* timers_;
    std::unique_ptr<TkvsCameraList> cameras_;
    std::unique_ptr<TkvsTemplateList> templates_;
    std::unique_ptr<TkvsServerList> servers_;
    std::unique_ptr<TkvsCustomSubSystem> ewclid_;
    std::unique_ptr<TkvsCustomSubSystem> vrx_;
    std::unique_ptr<TkvsCustomSubSystem> goal_;
    TkvsTemplate* current_ = nullptr;
    TkvsTemplate* previous_ = nullptr;
    TkvsVideoOptions options_;
    std::uint32_t maximizeMessage_ = 0;
    TkvsPostedQueue* queue_ = nullptr;  // the hidden window when no factory made one
    std::unique_ptr<platform::MessageTarget> window_;
    std::unique_ptr<platform::MessageTarget> monitor_;
    bool allowEwclid_;
    bool camerasComplete_ = true;
};

// The class the object model creates: construction ends with a Refresh.
class KV_EXPORT TkvsVideoSystemW : public TkvsVideoSystem {
  public:
    TkvsVideoSystemW(const TVideoSwitches& Switches, datagate::TDataGateBase& Provider,
                     const TkvsSubsystemFactory& Factory = TkvsSubsystemFactory::Default(),
                     plan::PlanTimerFactory* Timers = nullptr);

    // Hides the current template, frees servers, cameras and templates, reloads templates.xml,
    // and lets the adapters enumerate again. An error no adapter catches ends it and is raised.
    void Refresh() override;
};

// The object model's factory for the real video system (adapters from the default factory).
KV_EXPORT std::unique_ptr<TkvsVideoSystemIntf> CreateVideoSystem(const TVideoSwitches& Switches,
                                                                 datagate::TDataGateBase& Provider);

}  // namespace korvan
