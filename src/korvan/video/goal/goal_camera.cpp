/*
 * Drives one live-video control through a camera's life: created on showing or for background
 * recording, moved between a frame's panel and RecordHost, and closed and freed at the end.
 * SetAxVisibleMode is the hub: ShowVideo and HideVideo both go through it, and it decides whether
 * a hidden control lives on. ProcessRecord makes that choice and also gates snapshots and
 * recording, since only a camera whose server is this computer records. LiveControl may be null at
 * nearly any time, so the methods test it first. Exceptions from the control are mostly caught and
 * logged here.
 */
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "korvan/log/package_log.h"
#include "korvan/video/goal/goal_adapter.h"
#include "korvan/video/goal/goal_text.h"
#include "korvan/video/video_system.h"
#include "platform/datetime.h"
#include "platform/paths.h"

namespace korvan {
namespace {

// Margin of the live control inside its frame's panel.
constexpr int kControlMargin = 20;
constexpr auto kSnapshotLength = std::chrono::milliseconds(500);

// The Record_ property as the log shows it: -1 for True, 0 for False.
std::string RecordValue(const TkvsGOALLiveControl& control) {
    return control.Record_() ? "-1" : "0";
}

// The format must hold exactly one %s. A text longer than 1023 characters is cut, not overrun.
std::string Quoted(const char* format, const std::string& message) {
    char text[1024];
    std::snprintf(text, sizeof text, format, message.c_str());
    return text;
}

}  // namespace

TkvsGOALCamera::~TkvsGOALCamera() { FreeAx(); }

// Null without a server or when its subsystem is not the GOAL one. ProcessRecord then says no,
// NewControl throws and UtcNow falls back to the default clock.
const TkvsGOALSubsystem::Environment* TkvsGOALCamera::Env() const {
    const auto* goal = Server ? dynamic_cast<const TkvsGOALSubsystem*>(Server->Subsystem) : nullptr;
    return goal ? &goal->Env() : nullptr;
}

bool TkvsGOALCamera::ProcessRecord() const {
    const auto* env = Env();
    if (!env || !Server) return false;
    return Server->IP == env->LocalHost.Address || Server->IP == env->LocalHost.Name;
}

std::string TkvsGOALCamera::ConfigFile() const {
    return (platform::DataFolder() / MonikerToFileName(Moniker)).string();
}

std::string TkvsGOALCamera::ControlMoniker() const {
    return Server ? FixupMonikerForActiveX(Moniker, Server->IP, Server->Port) : std::string();
}

// Never returns null: a missing environment, an empty factory and a factory that yields nothing
// all throw, and both callers catch that.
std::unique_ptr<TkvsGOALLiveControl> TkvsGOALCamera::NewControl() const {
    const auto* env = Env();
    if (!env || !env->ControlFactory) throw std::runtime_error("no live-video control available");
    auto control = env->ControlFactory();
    if (!control) throw std::runtime_error("no live-video control available");
    control->SetLocalAddress(env->LocalHost.Address);
    return control;
}

// LiveControl must be set. Errors are left to the caller, which decides whether the control is
// kept or discarded.
void TkvsGOALCamera::OpenControl(const std::string& LogPrefix) {
    const auto file = ConfigFile();
    if (std::filesystem::exists(file)) {
        LogError(-1, LogPrefix + "AxLiveVideo.OpenFromConfig(" + file + ");");
        LiveControl->OpenFromConfig(file);
    } else {
        const auto moniker = ControlMoniker();
        LogError(-1, LogPrefix + "AxLiveVideo.Open(" + moniker + ");");
        LiveControl->Open(moniker);
    }
}

TkvsFileTime TkvsGOALCamera::UtcNow() const {
    const auto* env = Env();
    const auto& clock = env && env->Clock ? *env->Clock : platform::DefaultClock();
    return platform::ToFileTime(clock.wallNow());
}

void TkvsGOALCamera::DiscardControl() {
    if (!LiveControl) return;
    try {
        LiveControl->Close();
    } catch (const std::exception&) {
        // the control goes anyway
    }
    LiveControl.reset();
}

void TkvsGOALCamera::SetRecordLabel(bool Visible) {
    if (!Frame || !Frame->RecordLabel()) return;
    if (Visible) Frame->RecordLabel()->SetCaption("R");
    Frame->RecordLabel()->SetVisible(Visible);
}

void TkvsGOALCamera::ShowVideo(TkvsFrame& NewFrame) {
    // Showing is set before the control opens and is not reset here on failure, so HideVideo has
    // to run before another call tries again.
    if (Showing) return;
    Showing = true;
    Frame = &NewFrame;
    if (NewFrame.Camera() && NewFrame.Camera() != this) NewFrame.HideVideo(true);
    NewFrame.TakeCamera(*this);
    // A control that already exists is one kept for recording; it is moved into the frame instead
    // of being created anew.
    if (LiveControl) {
        SetAxVisibleMode(true);
        return;
    }
    try {
        LiveControl = NewControl();
        SetAxVisibleMode(true);
        // SetAxVisibleMode has already tried to open the control but only logs a failure. An error
        // from this call reaches the handler below, which discards the control.
        OpenControl("");
    } catch (const std::exception& e) {
        LogError(errno, Quoted("Error in TkvsGOALCamera.ShowVideo Message: \"%s\"", e.what()));
        DiscardControl();
    }
}

void TkvsGOALCamera::SetAxVisibleMode(bool Visible) {
    if (!LiveControl) return;
    try {
        if (Visible) {
            LiveControl->SetParent(Frame ? Frame->Panel() : nullptr);
            if (Frame) ResizeVideo(*Frame);
        } else {
            // Saved while the control is still open, because OpenControl prefers this file the
            // next time. A failed save must not stop the hiding, hence the inner try.
            try {
                LiveControl->SaveConfig(ConfigFile());
            } catch (const std::exception&) {
                // the control opens by moniker next time
            }
            if (ProcessRecord()) {
                // Keeps running, and recording, while the camera is not shown.
                LiveControl->SetParent(RecordHost);
            } else {
                try {
                    LiveControl->Close();
                } catch (const std::exception& e) {
                    LogError(-1, std::string("SetAxVisibleMode-AxLiveVideo.Close: ") + e.what());
                }
                LiveControl.reset();
                // The control is gone, so the reopening below must be skipped; it would use a null
                // pointer.
                return;
            }
        }
        // Reached after both a move to the panel and a move to RecordHost: the control is reopened
        // under its new parent. A failure is logged and the control stays.
        OpenControl("SetAxVisibleMode: ");
    } catch (const std::exception& e) {
        LogError(-1, std::string("SetAxVisibleMode: ") + e.what());
    }
}

void TkvsGOALCamera::ResizeVideo(TkvsFrame& OnFrame) {
    if (!LiveControl || !OnFrame.Panel()) return;
    const auto panel = OnFrame.Panel()->Bounds();
    // The margin is taken off on both sides: a panel of 320 by 240 gives a control of 280 by 200
    // at (20, 20).
    LiveControl->SetBounds(TkvsRect{kControlMargin, kControlMargin,
                                    panel.Width - 2 * kControlMargin,
                                    panel.Height - 2 * kControlMargin});
}

void TkvsGOALCamera::HideVideo(bool /*HideOverlay*/) {
    LogError(0, "TkvsGOALCamera.HideVideo beg");
    SetAxVisibleMode(false);
    Showing = false;
    if (Frame) {
        // The frame is told before the pointer is cleared. With Frame null, SetRecordLabel does
        // nothing, while a local recording may go on.
        Frame->ReleaseCamera(*this);
        Frame = nullptr;
    }
    PostFrameChanged();
    LogError(0, "TkvsGOALCamera.HideVideo end");
}

void TkvsGOALCamera::TryCreateAx(TkvsHostControl* Control) {
    if (LiveControl || !ProcessRecord()) return;
    // The pointer is not owned and is used again when the camera is hidden, so the host must
    // outlive that use.
    RecordHost = Control && Control->Showing() ? Control : nullptr;
    if (!RecordHost) {
        // Only the log line is written here; no control is created until a call brings a host that
        // is showing.
        LogError(-1, "AxLiveVideo.Open(" + ControlMoniker() + ");");
        return;
    }
    try {
        LiveControl = NewControl();
        LiveControl->SetParent(RecordHost);
        OpenControl("TryCreateAx: ");
    } catch (const std::exception& e) {
        LogError(errno, Quoted("Error in AxLiveVideo.Open Message: \"%s\"", e.what()));
        DiscardControl();
    }
}

void TkvsGOALCamera::FreeAx() {
    LogError(-1, "TkvsGOALCamera.FreeAx; Begin");
    if (LiveControl) {
        // The destructor calls this method, and an exception leaving a destructor would end the
        // program, so a failed Close is only logged.
        try {
            LiveControl->Close();
        } catch (const std::exception& e) {
            LogError(-1, std::string("Error in TkvsGOALCamera.FreeAx: ") + e.what());
        }
        LiveControl.reset();
    }
    LogError(-1, "TkvsGOALCamera.FreeAx; End");
}

void TkvsGOALCamera::MakeSnapshot() {
    if (!LiveControl) {
        LogError(-1, "MakeSnapshot: AxLiveVideo not assigned;");
        return;  // no snapshot: the time of the last one stays
    }
    if (!ProcessRecord()) return;
    // Read before the recording and the wait, so EventTime marks the request and not the end of
    // the clip.
    const auto taken = UtcNow();
    // A running recording already holds the moment; switching Record_ off would end it.
    if (!Recording) {
        LiveControl->SetRecord_(true);
        LogError(-1, "MakeSnapshot Start rec: AxLiveVideo.Record_ = " + RecordValue(*LiveControl));
        if (!LiveControl->Record_()) return;  // nothing holds the moment: the last time stays
        const auto* env = Env();
        if (env && env->Sleep) env->Sleep(kSnapshotLength);
        LiveControl->SetRecord_(false);
        LogError(-1, "MakeSnapshot End rec: AxLiveVideo.Record_ = " + RecordValue(*LiveControl));
    }
    EventTime = taken;
}

void TkvsGOALCamera::StartRecord() {
    // Starts do not add up: two starts followed by one stop take RecordCount through 1, 1 and 0,
    // so that single stop ends the recording. A start without a control, or for a server
    // elsewhere, still counts and blocks further starts until StopRecord.
    if (RecordCount != 0) return;
    ++RecordCount;
    if (!LiveControl) {
        LogError(-1, "StartRecord: AxLiveVideo not assigned;");
        return;
    }
    if (!ProcessRecord()) return;  // only a local control records
    LogError(-1, "StartRecord: before AxAxLiveVideoRec.Record_ := true");
    LiveControl->SetRecord_(true);
    LogError(-1, "StartRecord: AxLiveVideo.Record_ = " + RecordValue(*LiveControl));
    // The property is read back because the control may refuse; the label and the notice must
    // follow what it really does.
    if (!LiveControl->Record_()) {
        // A refused start opens no recording, so a later request may try again.
        --RecordCount;
        LogError(-1, "StartRecord: AxLiveVideo cannot record;");
        return;
    }
    EventTime = UtcNow();
    Recording = true;
    LogError(-1, "StartRecord: Recording = 1");
    SetRecordLabel(true);
    PostRecordState(true);
}

void TkvsGOALCamera::StopRecord() {
    if (RecordCount > 0) --RecordCount;
    if (RecordCount != 0) return;
    if (ProcessRecord() && LiveControl) {
        LogError(-1, "StopRecord: before AxLiveVideo.Record_ := false");
        LiveControl->SetRecord_(false);
        LogError(-1, "StopRecord: AxLiveVideo.Record_ = " + RecordValue(*LiveControl));
    } else if (!LiveControl) {
        LogError(-1, "StopRecord: AxLiveVideo not assigned;");
    }
    // A start that never became a recording posted no state, so its stop posts none either.
    if (!Recording) return;
    Recording = false;
    LogError(-1, "StopRecord: Recording = 0");
    PostRecordState(false);
    SetRecordLabel(false);
}

}  // namespace korvan
