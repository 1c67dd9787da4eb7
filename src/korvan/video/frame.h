#pragma once

#include <memory>

#include "korvan/components/object_list.h"
#include "korvan/video/camera.h"
#include "korvan/video/frame_panel.h"
#include "platform/export.h"

namespace korvan {

class TkvsTemplate;
class TkvsVideoSystem;

enum class TkvsMouseButton { Left, Right, Middle };

// One frame of a template: a place for one camera, in percent of the layout area.
class KV_EXPORT TkvsFrame {
  public:
    TkvsFrame(int Left, int Top, int Width, int Height);
    ~TkvsFrame();
    TkvsFrame(const TkvsFrame&) = delete;
    TkvsFrame& operator=(const TkvsFrame&) = delete;

    int Top;
    int Width;
    int Left;
    int Height;

    // nullptr while the template is hidden.
    TkvsFramePanel* Panel() const { return panel_.get(); }
    // "R" while recording, "NO SIGNAL" for a Vrx camera without signal; nullptr while hidden.
    TkvsLabel* RecordLabel() const { return recordLabel_.get(); }
    // The camera's name when the option ShowNames is set; nullptr while hidden.
    TkvsLabel* NameLabel() const { return nameLabel_.get(); }
    bool Active() const { return active_; }
    TkvsPopupMenu* PopupMenu() const { return popupMenu_; }
    // Not owned; set by the camera's ShowVideo, cleared by HideVideo.
    TkvsCamera* Camera() const { return camera_; }
    TkvsTemplate* ParentTemplate() const { return parent_; }
    // Through the template and its list; nullptr when the frame has none.
    TkvsVideoSystem* VideoSystem() const;

    // Creates the panel and its labels (only with a parent template on a host control).
    void Show();
    // HideVideo, deactivation, then the panel and labels are freed.
    void Hide(bool HideOverlay);
    // Hides the shown camera and empties the frame.
    void HideVideo(bool HideOverlay);
    void SetActive(bool Value);
    void SetCamera(TkvsCamera* Camera) { camera_ = Camera; }
    // A camera being shown takes the frame: its record label ("R" while it records) and its
    // name label (when the video system shows names).
    void TakeCamera(TkvsCamera& Camera);
    // The camera being hidden leaves the frame with empty, hidden labels.
    void ReleaseCamera(const TkvsCamera& Camera);
    void SetParentTemplate(TkvsTemplate* Template) { parent_ = Template; }
    void SetPopupMenu(TkvsPopupMenu* Menu) { popupMenu_ = Menu; }
    void Update() {}
    // The camera resizes its video first, then the panel is placed.
    void Resize();

    // Events of the panel.
    void Click();
    void MouseDown(TkvsMouseButton Button, int ScreenX, int ScreenY);
    void DblClick();
    // Whether the dragged camera may be dropped here: it exists and is not shown elsewhere.
    bool DragOver(TkvsCameraHandle Camera);
    void DragDrop(TkvsCameraHandle Camera);

  private:
    void CreateLabels();

    std::unique_ptr<TkvsFramePanel> panel_;
    std::unique_ptr<TkvsLabel> recordLabel_;
    std::unique_ptr<TkvsLabel> nameLabel_;
    bool active_ = false;
    TkvsPopupMenu* popupMenu_ = nullptr;
    TkvsCamera* camera_ = nullptr;
    TkvsTemplate* parent_ = nullptr;
};

class KV_EXPORT TkvsFrameList : public TObjectList<TkvsFrame> {
  public:
    // The last active frame, or nullptr.
    TkvsFrame* GetActiveFrame() const;
};

}  // namespace korvan
