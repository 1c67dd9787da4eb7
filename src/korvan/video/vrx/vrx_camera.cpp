/*
 * Runs one Vrx camera: its live picture in a frame, its no-signal and record label, and its
 * snapshots and records. Showing attaches the camera to a frame and starts a live worker; hiding
 * stops the worker and lets the frame go. While the camera is shown, a timer polls the signal
 * flag. Snapshots and records are external events sent to the server, and a successful one leaves
 * the newest picture's time in EventTime.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "korvan/log/package_log.h"
#include "korvan/video/video_system.h"
#include "korvan/video/vrx/live_view.h"
#include "korvan/video/vrx/vrx_adapter.h"
#include "platform/datetime.h"

namespace korvan {
namespace {

constexpr std::int32_t kEventValue = 25;
constexpr std::int32_t kSnapshotDuration = 1;
// The largest 32-bit value, so that a record runs on until StopRecord sends kStopDuration.
constexpr std::int32_t kRecordDuration = 0x7FFFFFFF;
constexpr std::int32_t kStopDuration = 0;
constexpr const char* kNoSignalCaption = "NO SIGNAL";
constexpr const char* kRecordCaption = "R";

// Days from 1601-01-01 to 1899-12-30, and FILETIME units in a millisecond and a day.
constexpr double kFileTimeEpochDays = 109205.0;
constexpr double kUnitsPerMs = 10000.0;
constexpr double kMsPerDay = 86400000.0;

}  // namespace

TkvsFileTime vrx::DateTimeToFileTime(double Time) {
    // 2^64 is exact as a double; a conversion outside the range would be undefined.
    constexpr double kBeyond = 18446744073709551616.0;
    // Rounding to whole milliseconds before scaling removes the noise of the day fraction. Time 0
    // gives 109205 days, hence 94353120000000000 units; 0.5 adds 432000000000.
    const double units = std::round((Time + kFileTimeEpochDays) * kMsPerDay) * kUnitsPerMs;
    if (!(units > 0)) return 0;  // NaN too
    if (units >= kBeyond) return std::numeric_limits<TkvsFileTime>::max();
    return static_cast<TkvsFileTime>(units);
}

TkvsVRXCamera::TkvsVRXCamera(TkvsVRXSubsystem& Adapter) : adapter_(Adapter) {
    Showing = false;
    Recording = false;
    // Without timers the signal flag is read only when ShowVideo runs.
    if (auto* timers = adapter_.Env().Timers) {
        AlarmTimer = timers->Create([this] { OnCamInfoTimer(); });
        AlarmTimer->SetInterval(adapter_.Env().AlarmInterval);
        AlarmTimer->Start();
    }
}

TkvsVRXCamera::~TkvsVRXCamera() {
    if (Showing) HideVideo(true);
    if (Recording) StopRecord();
    // The timer's callback holds this camera's address, so it must not outlive the camera.
    AlarmTimer.reset();
}

void TkvsVRXCamera::ShowRecordLabel() {
    auto* label = Frame ? Frame->RecordLabel() : nullptr;
    if (!label) return;
    // A lost signal hides the record mark; since Recording is kept, the mark returns with the
    // signal.
    if (NoSignal) {
        label->SetCaption(kNoSignalCaption);
        label->SetVisible(true);
    } else if (Recording) {
        label->SetCaption(kRecordCaption);
        label->SetVisible(true);
    } else {
        label->SetCaption("");
        label->SetVisible(false);
    }
}

void TkvsVRXCamera::ShowVideo(TkvsFrame& NewFrame) {
    if (Showing) return;
    Showing = true;
    Frame = &NewFrame;
    // A frame still holding another camera has to drop it before it takes this one.
    if (NewFrame.Camera() && NewFrame.Camera() != this) NewFrame.HideVideo(true);
    NewFrame.TakeCamera(*this);
    // The signal may have come back (or gone) while the camera was hidden and not polled.
    ReadNoSignal();
    // ReadNoSignal repaints only on a change, but a new frame needs the label in any case.
    ShowRecordLabel();
    if (NoSignal || LiveView || !ValidCameraNumber(Number)) return;
    const auto& env = adapter_.Env();
    auto* panel = NewFrame.Panel();
    LiveView = std::make_shared<TViewVRXVideo>(
        NextThreadNum(), Number, adapter_.PictureSource(), panel ? panel->PictureSink() : nullptr,
        platform::ToTDateTime(env.Clock->wallNow()), env.LivePause);
    LiveView->Start();
}

void TkvsVRXCamera::HideVideo(bool /*HideOverlay*/) {
    if (LiveView) {
        try {
            TkvsVrxWorker::Stop(std::move(LiveView), adapter_.Env().StopWait);
        } catch (const std::exception& e) {
            LogError(15, std::string("In VideoThread terminate: ") + e.what());
        }
        // A pointer left here after a failed stop would keep ShowVideo from starting the next
        // worker.
        LiveView.reset();
    }
    Showing = false;
    if (Frame) {
        Frame->ReleaseCamera(*this);
        Frame = nullptr;
    }
    PostFrameChanged();
}

void TkvsVRXCamera::AskToStopVideo() {
    // Only asks: the worker stays in LiveView until HideVideo stops it.
    if (LiveView) LiveView->MyTerminate();
}

void TkvsVRXCamera::ResizeVideo(TkvsFrame& /*Frame*/) {}

void TkvsVRXCamera::OnCamInfoTimer() {
    if (Showing) ReadNoSignal();
}

void TkvsVRXCamera::ReadNoSignal() {
    try {
        if (!ValidCameraNumber(Number)) return;
        vrx::TCamAlarmData alarm{};
        // Without an answer the last known flag stands.
        if (adapter_.Library().VrxClient_GetAlarmInfo(Number, &alarm) == 0) return;
        const bool flag = alarm.NoSignal != 0;
        if (flag == NoSignal) return;
        NoSignal = flag;
        ShowRecordLabel();
    } catch (const std::exception& e) {
        LogError(0, std::string("In OnCamInfoTimer: ") + e.what());
    }
}

// Time goes in as the last known picture time and is overwritten only on success. Without a live
// worker it fetches up to TimeLookupFetches times and takes the first picture with a usable size.
bool TkvsVRXCamera::FrameTime(double& Time) {
    if (Showing && LiveView) {
        Time = LiveView->LastTime();
        return true;
    }
    std::vector<std::uint8_t> buffer(BufSize);
    for (int i = 0; i < adapter_.Env().TimeLookupFetches; ++i) {
        int width = 0;
        int height = 0;
        double time = Time;
        if (adapter_.VRX_GetReal(Number, buffer.data(), width, height, time) &&
            PictureBytes(width, height) != 0) {
            Time = time;
            return true;
        }
    }
    return false;
}

std::int32_t TkvsVRXCamera::ExternalEvent(std::int32_t Duration) {
    // Returns 0 like a refusal, so callers need only test for a positive result.
    if (!ValidCameraNumber(Number)) return 0;
    return adapter_.Library().VrxClient_SetExternalEvent(Number, false, true, Duration,
                                                         kEventValue);
}

void TkvsVRXCamera::MakeSnapshot() {
    double time = platform::ToTDateTime(adapter_.Env().Clock->wallNow());
    // A refused or unanswered request stored no picture: no event time may point at one.
    if (ExternalEvent(kSnapshotDuration) <= 0 || !FrameTime(time)) {
        LogError(400, "Can't make snapshot");
        return;
    }
    EventTime = vrx::DateTimeToFileTime(time);
}

void TkvsVRXCamera::StartRecord() {
    if (RecordCount != 0) return;
    // 0 is a refusal and -1 means no server answered: neither started a record.
    if (ExternalEvent(kRecordDuration) <= 0) return;
    double time = platform::ToTDateTime(adapter_.Env().Clock->wallNow());
    if (!FrameTime(time)) {
        LogError(401, "Can't start VRX record");
        ExternalEvent(kStopDuration);  // the server started one: nobody would stop it
        return;
    }
    EventTime = vrx::DateTimeToFileTime(time);
    Recording = true;
    ShowRecordLabel();
    ++RecordCount;
    PostRecordState(true);
}

void TkvsVRXCamera::StopRecord() {
    if (RecordCount <= 0) return;
    // With a count of 3, two calls only lower it to 1 and the third sends the stop.
    if (RecordCount > 1) {
        --RecordCount;
        return;
    }
    // A refused stop leaves the record running, and counted.
    if (ExternalEvent(kStopDuration) <= 0) return;
    RecordCount = 0;
    Recording = false;
    PostRecordState(false);
    ShowRecordLabel();
}

}  // namespace korvan
