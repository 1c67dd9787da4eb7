/*
 * Runs one place of a template on screen: a panel, its record and name labels, and a pointer to
 * the camera shown there. Show builds the panel and labels from the parent's host control, and
 * Hide tears them down. A dropped camera is asked to show itself in the frame; TakeCamera and
 * ReleaseCamera then keep the camera pointer and labels in step. Panel and labels are null while
 * hidden, so the methods that can run then test them first.
 */
#include "korvan/video/frame.h"

#include "korvan/log/package_log.h"
#include "korvan/video/layout.h"
#include "korvan/video/template.h"
#include "korvan/video/video_system.h"
#include "korvan/video/video_wire.h"

namespace korvan {

namespace {
constexpr int kRecordLabelFontSize = 16;
constexpr std::string_view kRecordCaption = "R";
}  // namespace

// The initializers follow the declaration order of the fields, not the parameter order; the four
// values are percentages.
TkvsFrame::TkvsFrame(int Left, int Top, int Width, int Height)
    : Top(Top), Width(Width), Left(Left), Height(Height) {}

TkvsFrame::~TkvsFrame() = default;

TkvsVideoSystem* TkvsFrame::VideoSystem() const {
    return parent_ != nullptr ? parent_->VideoSystem() : nullptr;
}

void TkvsFrame::Show() {
    if (parent_ == nullptr || parent_->HostControl() == nullptr) return;
    panel_ = parent_->HostControl()->CreatePanel(*this);
    if (const auto* vs = VideoSystem()) panel_->SetColor(vs->Options().BackColor);
    // Resize and CreateLabels both work on panel_, so they come after its creation.
    Resize();
    CreateLabels();
}

void TkvsFrame::CreateLabels() {
    TkvsLabelStyle record;
    record.Place = TkvsLabelStyle::Anchor::TopLeft;
    record.FontSize = kRecordLabelFontSize;
    record.Color = kColorRed;
    record.Caption = std::string(kRecordCaption);
    record.Visible = false;
    recordLabel_ = panel_->CreateLabel(record);

    TkvsLabelStyle name;
    name.Place = TkvsLabelStyle::Anchor::BottomLeft;
    if (const auto* vs = VideoSystem()) {
        name.FontSize = vs->Options().FontSize;
        name.FontName = vs->Options().FontName;
        name.Color = vs->Options().FontColor;
    }
    nameLabel_ = panel_->CreateLabel(name);
}

void TkvsFrame::Hide(bool HideOverlay) {
    // The order matters: SetActive does nothing without a panel, so active_ would stay set if the
    // panel went first. The labels were created by the panel and are released before it.
    HideVideo(HideOverlay);
    SetActive(false);
    recordLabel_.reset();
    nameLabel_.reset();
    panel_.reset();
}

void TkvsFrame::HideVideo(bool HideOverlay) {
    if (camera_ == nullptr) return;
    TkvsCamera* camera = camera_;
    camera->HideVideo(HideOverlay);
    // Clearing the pointer here leaves the frame empty whether or not the camera has already
    // called ReleaseCamera.
    camera_ = nullptr;
    if (recordLabel_) recordLabel_->SetVisible(false);
    if (nameLabel_) nameLabel_->SetVisible(false);
    if (panel_) {
        if (const auto* vs = VideoSystem()) panel_->SetColor(vs->Options().BackColor);
        panel_->Repaint();
    }
}

void TkvsFrame::SetActive(bool Value) {
    // Without a panel the call is ignored and active_ keeps its value.
    if (!panel_) return;
    active_ = Value;
    panel_->SetActive(Value);
    panel_->Repaint();
    if (const auto* vs = VideoSystem()) vs->PostMonitorMessage(video_msg::kFrameChanged, 0, 0);
}

void TkvsFrame::Resize() {
    if (camera_ != nullptr) camera_->ResizeVideo(*this);
    if (!panel_ || parent_ == nullptr) return;
    const TkvsRect area{parent_->AreaLeft, parent_->AreaTop, parent_->AreaWidth,
                        parent_->AreaHeight};
    panel_->SetBounds(FramePanelBounds(area, Left, Top, Width, Height));
}

// Deactivates the active frames of the template, this one included, then activates this one, so
// that one frame ends up active. Each SetActive on a frame with a panel posts its own
// kFrameChanged: moving from one frame to another posts two.
void TkvsFrame::Click() {
    if (parent_ != nullptr)
        for (const auto& frame : parent_->Frames)
            if (frame->Active()) frame->SetActive(false);
    SetActive(true);
}

void TkvsFrame::MouseDown(TkvsMouseButton Button, int ScreenX, int ScreenY) {
    if (Button != TkvsMouseButton::Right) return;
    // Selecting first means the frame is already active when the menu opens.
    Click();
    if (popupMenu_ != nullptr) popupMenu_->Popup(ScreenX, ScreenY);
}

void TkvsFrame::DblClick() {
    TkvsVideoSystem* vs = VideoSystem();
    if (vs == nullptr) return;
    // A video system is reached only through the parent, so parent_ is not null here. With
    // MonitorIndex 2, the first double click posts kMonitorCamera with 2 and resets the index to
    // -1; the next one posts the maximize message.
    if (parent_->MonitorIndex == -1) {
        vs->WindowHandle().post({vs->MaximizeMessage(), 0, 1});
        return;
    }
    vs->PostMonitorMessage(video_msg::kMonitorCamera,
                           static_cast<std::uintptr_t>(parent_->MonitorIndex), 0);
    parent_->MonitorIndex = -1;
}

bool TkvsFrame::DragOver(TkvsCameraHandle Camera) {
    TkvsVideoSystem* vs = VideoSystem();
    const TkvsCamera* camera = vs != nullptr ? vs->GetCameras().GetCameraByHandle(Camera) : nullptr;
    if (camera == nullptr) {
        LogError(kLogDragCamera, "Error drag camera to panel");
        return false;
    }
    return !camera->Showing;
}

void TkvsFrame::DragDrop(TkvsCameraHandle Camera) {
    TkvsVideoSystem* vs = VideoSystem();
    // The handle is looked up again at the drop; one that no longer resolves is ignored.
    TkvsCamera* camera = vs != nullptr ? vs->GetCameras().GetCameraByHandle(Camera) : nullptr;
    if (camera != nullptr) camera->ShowVideo(*this);
}

TkvsFrame* TkvsFrameList::GetActiveFrame() const {
    // Searching from the back makes the last active frame win; an empty list gives nullptr.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if ((*it)->Active()) return it->get();
    return nullptr;
}

void TkvsFrame::TakeCamera(TkvsCamera& Camera) {
    SetCamera(&Camera);
    if (recordLabel_) {
        // ReleaseCamera blanks this caption, so it has to be set again for a recording camera.
        if (Camera.Recording) recordLabel_->SetCaption("R");
        recordLabel_->SetVisible(Camera.Recording);
    }
    if (nameLabel_) {
        const auto* vs = Camera.VideoSystem();
        const bool names = vs && vs->Options().ShowNames;
        if (names) nameLabel_->SetCaption(Camera.Name);
        nameLabel_->SetVisible(names);
    }
}

void TkvsFrame::ReleaseCamera(const TkvsCamera& Camera) {
    if (recordLabel_) {
        recordLabel_->SetVisible(false);
        recordLabel_->SetCaption("");
    }
    if (nameLabel_) {
        nameLabel_->SetCaption("");
        nameLabel_->SetVisible(false);
    }
    // The pointer is cleared only if it still names this camera, so a late release does not drop
    // another one that has since taken the frame.
    if (camera_ == &Camera) SetCamera(nullptr);
}

}  // namespace korvan
