#pragma once

#include <QWidget>

#include "korvan/video/frame_panel.h"
#include "korvan/video/video_system.h"
#include "platform/export.h"

class QMenu;

namespace korvan {

// A host control for templates: frames become panels on it, and a resize lays the shown
// template out again.
class KV_EXPORT TkvsTemplateView : public QWidget, public TkvsHostControl {
    Q_OBJECT
  public:
    // VideoSystem may be nullptr; with one, the view lets go of its templates when it goes
    // (unless the video system went first).
    explicit TkvsTemplateView(TkvsVideoSystem* VideoSystem, QWidget* Parent = nullptr);
    ~TkvsTemplateView() override;

    int ClientWidth() const override { return width(); }
    int ClientHeight() const override { return height(); }
    TkvsRect ScreenRect() const override;
    bool Showing() const override { return isVisible(); }
    std::unique_ptr<TkvsFramePanel> CreatePanel(TkvsFrame& Frame) override;

  protected:
    void resizeEvent(QResizeEvent* Event) override;

  private:
    // The video system while it lives, else nullptr.
    TkvsVideoSystem* Live() const { return life_.expired() ? nullptr : vs_; }

    TkvsVideoSystem* vs_;
    std::weak_ptr<const void> life_;
};

// The host's popup menu for frames, shown without a nested event loop.
class KV_EXPORT TkvsQtPopupMenu : public TkvsPopupMenu {
  public:
    explicit TkvsQtPopupMenu(QMenu* Menu) : menu_(Menu) {}
    void Popup(int ScreenX, int ScreenY) override;

  private:
    QMenu* menu_;
};

}  // namespace korvan
