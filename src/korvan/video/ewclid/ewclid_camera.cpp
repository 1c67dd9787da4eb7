/*
 * Shows one Ewclid data source in a frame, records it and takes photos of it. OpenDataSource comes
 * first, since the other operations take their interfaces from DataSource. ShowVideo brings up the
 * overlay, which the Ewclid cameras share, and ShowIn then moves the camera into the frame;
 * HideVideo undoes this and hides the overlay when no other Ewclid camera needs it. A record lasts
 * as long as its handles are held, and RecordStateChanged brings Recording, the label and the host
 * in line with a reported state.
 */
#include "korvan/video/ewclid/ewclid_camera.h"

#include <exception>
#include <utility>

#include "korvan/log/package_log.h"
#include "korvan/video/ewclid/ewclid_codes.h"
#include "korvan/video/ewclid/ewclid_notify.h"
#include "korvan/video/ewclid/ewclid_overlay.h"
#include "korvan/video/ewclid/ewclid_subsystem.h"
#include "korvan/video/ewclid/overlay_placement.h"
#include "korvan/video/frame.h"
#include "korvan/video/template.h"
#include "korvan/video/video_system.h"

namespace korvan {

using namespace ewclid;

namespace {

constexpr const char* kOverlayFailedText = "Error show overlay";

void ShowLabel(TkvsLabel* label, const std::string& caption, bool visible) {
    // A frame may lack a label, so callers pass what they get.
    if (!label) return;
    label->SetCaption(caption);
    label->SetVisible(visible);
}

// The host calls a camera from its drop and menu handlers, where an exception would end the
// program: a data source that is not open or an interface the server does not offer is logged
// instead.
template <class Action>
void Guarded(const TkvsEwclidCamera& camera, const char* failure, Action&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        LogError(kLogCameraCallFailed,
                 std::string(failure) + " Camera:" + camera.LogSuffix() + " (" + e.what() + ")");
    }
}

}  // namespace

TkvsEwclidCamera::TkvsEwclidCamera(std::string Name, std::string Path, TkvsEwclidOverlay* Overlay)
    : Path(std::move(Path)), Overlay(Overlay), Notify(std::make_shared<TkvsVideoNotify>(this)) {
    // The parameter hides the inherited member, and a base class's member cannot be set in the
    // initializer list.
    this->Name = std::move(Name);
}

TkvsEwclidCamera::~TkvsEwclidCamera() {
    // HideVideo and EndRecord still use the server's objects, so they run before DataSource is
    // released. Being called from a destructor, HideVideo is this class's version even for a
    // derived object.
    if (Showing) HideVideo(true);
    if (Recording) EndRecord();
    // Notify holds this camera's address and is shared with the server, so it is detached before
    // the subscription is withdrawn.
    Notify->Detach();
    if (NotifySource) NotifySource->Unadvise(NotifyCookie);
    DataSource.reset();
}

TkvsEwclidSubsystem* TkvsEwclidCamera::Subsystem() const {
    // A server of another subsystem gives nullptr, just as a camera without a server does.
    return Server ? dynamic_cast<TkvsEwclidSubsystem*>(Server->Subsystem) : nullptr;
}

std::string TkvsEwclidCamera::LogSuffix() const {
    return " \"" + Path + "\" Name \"" + Name + "\"";
}

void TkvsEwclidCamera::RegisterNotify(const std::shared_ptr<IEwclidUnknown>& SourceItem) {
    try {
        auto source = Query<IEVideoArchiveNotify>(SourceItem);
        // NotifySource is kept only after a successful Advise, so the destructor's Unadvise has a
        // valid cookie.
        if (source && Succeeded(source->Advise(Notify, NotifyCookie)))
            NotifySource = std::move(source);
    } catch (const std::exception&) {
        // The camera works without record-state reports.
    }
}

bool TkvsEwclidCamera::OpenDataSource() {
    auto* subsystem = Subsystem();
    if (!subsystem) return false;
    try {
        if (!Succeeded(subsystem->DataSourceManager().OpenDataSource(Path, DataSource)))
            return false;
    } catch (const std::exception&) {
        return false;  // the server is gone
    }
    // This may stay null and the source still counts as open; BeginRecord then asks again and
    // fails with a logged error.
    ArchiveCtrl = Query<IEVideoArchiveCtrl>(DataSource);
    return true;
}

// --- live video -----------------------------------------------------------------------------

void TkvsEwclidCamera::ShowVideo(TkvsFrame& Frame) {
    Guarded(*this, "Error show video.", [&] {
        // The overlay first: without it the frame tells so, whatever the data source.
        if (!Overlay->Shown) {
            Overlay->HostControl =
                Frame.ParentTemplate() ? Frame.ParentTemplate()->HostControl() : nullptr;
            Overlay->Show();
        }
        // Taken before the frame changes, so that a failure leaves the frame as it was.
        std::shared_ptr<IEVideoWindow> windowCtrl;
        // A camera that left its frame through LeaveFrame still has its VideoWindowCtrl and reuses
        // it. Without an overlay the pointer stays null, and ShowIn returns before it would need
        // one.
        if (Overlay->Shown)
            windowCtrl = VideoWindowCtrl ? VideoWindowCtrl
                                         : Take<IEVideoWindow>(DataSource, "IEVideoWindow");
        ShowIn(Frame, std::move(windowCtrl));
    });
}

void TkvsEwclidCamera::ShowIn(TkvsFrame& Frame, std::shared_ptr<IEVideoWindow> WindowCtrl) {
    auto* vs = VideoSystem();
    // One camera is never in two frames: it leaves its old frame first, the overlay stays.
    if (this->Frame && this->Frame != &Frame) HideVideo(false);
    // The camera found here may be this one, when it is shown again in its own frame. LeaveFrame
    // then drops its window and a new one is created below. Another adapter's camera is hidden in
    // full, as its own class requires.
    if (auto* shown = Frame.Camera()) {
        if (vs && vs->IsEwclidCamera(*shown))
            static_cast<TkvsEwclidCamera*>(shown)->LeaveFrame();
        else
            Frame.HideVideo(true);
    }

    // The camera is attached even without an overlay, so that the frame can carry the error text
    // and a later HideVideo clears it.
    if (!Overlay->Shown) {
        this->Frame = &Frame;
        Frame.SetCamera(this);
        Showing = true;
        if (vs && vs->Options().ShowNames && Frame.NameLabel())
            Frame.NameLabel()->SetCaption(Name + " - " + kOverlayFailedText);
        if (Frame.NameLabel()) Frame.NameLabel()->SetVisible(true);
        return;
    }

    // HideVideo above drops VideoWindowCtrl when the camera changes frames; the reference taken by
    // ShowVideo puts it back.
    if (!VideoWindowCtrl) VideoWindowCtrl = std::move(WindowCtrl);
    bool windowReady = VideoWindow != nullptr;
    if (!windowReady) {
        if (Frame.Panel()) Frame.Panel()->SetBusyCursor(true);
        windowReady = Succeeded(VideoWindowCtrl->CreateVideoWindow(VideoWindow));
        if (Frame.Panel()) Frame.Panel()->SetBusyCursor(false);
    }

    this->Frame = &Frame;
    if (Frame.Panel()) Frame.Panel()->SetColor(kColorGreen);
    // A window that could not be created skips just this step; the frame still takes the camera
    // and its labels.
    if (windowReady) ResizeVideo(Frame);
    Frame.SetCamera(this);
    Showing = true;
    ShowLabel(Frame.RecordLabel(), "R", Recording);
    const bool names = vs && vs->Options().ShowNames;
    ShowLabel(Frame.NameLabel(), Name, names);
    PlaceVideoWindow(Frame);
}

void TkvsEwclidCamera::PlaceVideoWindow(const TkvsFrame& Frame) {
    const auto place = OverlayPlaceOf(Frame.Left, Frame.Top, Frame.Width, Frame.Height);
    if (!Succeeded(VideoWindowCtrl->SetPosition(place.Left, place.Top)))
        LogError(kLogSetWindowPosition,
                 "Error set position for video window. Left:" + std::to_string(place.Left) +
                     " Top:" + std::to_string(place.Top));
    // Tried even when the position was refused, so each failure gets its own log entry.
    if (!Succeeded(VideoWindowCtrl->SetSize(place.Width, place.Height)))
        LogError(kLogSetWindowSize,
                 "Error set size for video window. Width:" + std::to_string(place.Width) +
                     " Height:" + std::to_string(place.Height));
}

// The short form of HideVideo for a camera whose frame is being taken over. It keeps
// VideoWindowCtrl and leaves the labels, the frame's camera and the overlay alone, because ShowIn
// sets these for the newcomer.
void TkvsEwclidCamera::LeaveFrame() {
    Showing = false;
    VideoWindow.reset();
    Frame = nullptr;
}

void TkvsEwclidCamera::ResizeVideo(TkvsFrame& /*Frame*/) {
    if (!Overlay->HostControl) return;
    const auto area = Overlay->HostControl->ScreenRect();
    // The overlay covers the whole host control, not one frame, and takes edges instead of a size:
    // Left 100 and Width 640 give a right edge of 740.
    Overlay->Resize(
        ScreenRect{area.Left, area.Top, area.Left + area.Width, area.Top + area.Height});
}

void TkvsEwclidCamera::HideVideo(bool HideOverlay) {
    VideoWindow.reset();
    VideoWindowCtrl.reset();
    Showing = false;
    if (Frame) {
        ShowLabel(Frame->RecordLabel(), "", false);
        ShowLabel(Frame->NameLabel(), "", false);
    }
    if (HideOverlay) {
        // Showing of this camera is already false, and the loop skips it as well, so only other
        // cameras can keep the overlay up.
        bool otherShown = false;
        if (auto* vs = VideoSystem())
            for (auto* c : vs->GetCameras())
                if (c != this && c->Showing && vs->IsEwclidCamera(*c)) otherShown = true;
        if (!otherShown) Overlay->Hide();
    }
    PostFrameChanged();
    if (Frame) Frame->SetCamera(nullptr);
    Frame = nullptr;
}

// --- records and photos ---------------------------------------------------------------------

void TkvsEwclidCamera::MakeSnapshot() {
    const auto photo = Query<IEPhotoArchiveCtrl2>(DataSource);
    FileTime time = 0;
    // EventTime keeps its former value when the photo fails.
    if (photo && Succeeded(photo->TakePhoto(time)))
        EventTime = time;
    else
        LogError(kLogSnapshotFailed, "Error make snapshot. Camera:" + LogSuffix());
}

void TkvsEwclidCamera::StartRecord() {
    Guarded(*this, "Error start record.", [&] {
        try {
            BeginRecord();
        } catch (...) {
            // A record that nobody counts is not left running.
            if (RecordCount == 0) {
                RecordInfo.reset();
                RecordHandle.reset();
            }
            // Passed on so that Guarded logs it; the cleanup has to happen before that, since
            // Guarded swallows the exception.
            throw;
        }
    });
}

void TkvsEwclidCamera::BeginRecord() {
    // The count moves between 0 and 1 here: two starts in a row leave it at 1, and a single
    // StopRecord then ends the record.
    if (RecordCount != 0) return;
    // EndRecord releases ArchiveCtrl, so a second record takes it anew.
    if (!ArchiveCtrl) ArchiveCtrl = Take<IEVideoArchiveCtrl>(DataSource, "IEVideoArchiveCtrl");
    // Recording may already be true through RecordStateChanged; the request is then just counted
    // and labelled.
    if (!Recording) {
        ArchiveCtrl->StartRecord(RecordHandle);
        // Not counted, so that the next StartRecord tries again.
        if (!RecordHandle) return;
        RecordInfo = Take<IEVideoRecordHandle>(RecordHandle, "IEVideoRecordHandle");
        FileTime start = 0;
        if (Succeeded(RecordInfo->GetStartTime(start))) {
            EventTime = start;
            Recording = true;
        }
    }
    if (Frame) ShowLabel(Frame->RecordLabel(), "R", true);
    ++RecordCount;
}

void TkvsEwclidCamera::StopRecord() {
    // Never below 0: a count below would keep every later StartRecord from recording.
    if (RecordCount > 0) --RecordCount;
    // A stop at count 0 still goes on to EndRecord, which also clears a Recording state that was
    // merely reported.
    if (RecordCount != 0) return;
    EndRecord();
    if (Frame && Frame->RecordLabel()) Frame->RecordLabel()->SetVisible(false);
}

void TkvsEwclidCamera::EndRecord() {
    if (Recording && ArchiveCtrl) {
        // Releasing the handle ends the record.
        RecordInfo.reset();
        // RecordInfo was taken from this handle, so both references have to go.
        RecordHandle.reset();
        ArchiveCtrl.reset();
    }
    Recording = false;
}

// Leaves RecordCount alone, so a report neither opens nor closes a request. The host gets its
// message even when the camera is in no frame.
void TkvsEwclidCamera::RecordStateChanged(bool IsRecording) {
    Recording = IsRecording;
    if (Frame && Frame->RecordLabel()) {
        auto* label = Frame->RecordLabel();
        label->SetColor(kColorRed);
        label->SetCaption(IsRecording ? "R" : "");
        label->SetVisible(IsRecording);
    }
    PostRecordState(IsRecording);
}

bool TkvsEwclidCamera::Rename(const std::string& NewName) {
    auto* subsystem = Subsystem();
    if (!subsystem || !subsystem->Config) return false;
    // The server is changed first, keyed by Path, so a refusal leaves Name as it was.
    if (!Succeeded(subsystem->Config->SetDataSourceName(Path, NewName))) return false;
    Name = NewName;
    return true;
}

}  // namespace korvan
