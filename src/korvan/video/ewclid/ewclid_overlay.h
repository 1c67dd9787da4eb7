#pragma once

#include <memory>

#include "korvan/video/ewclid/server_interfaces.h"
#include "korvan/video/frame_panel.h"

namespace korvan {

// The one hardware overlay of 672 x 576 pixels that every shown Ewclid camera draws its video
// window in. It covers the host control of the template on screen.
class TkvsEwclidOverlay {
  public:
    explicit TkvsEwclidOverlay(ewclid::EwclidRouterFactory RouterFactory);
    ~TkvsEwclidOverlay();
    TkvsEwclidOverlay(const TkvsEwclidOverlay&) = delete;
    TkvsEwclidOverlay& operator=(const TkvsEwclidOverlay&) = delete;

    std::shared_ptr<ewclid::IEwclidVideoOverlay> OverlayCtrl;
    std::shared_ptr<ewclid::IEwclidUnknown> OverlayHandle;
    bool Shown = false;
    TkvsHostControl* HostControl = nullptr;

    // Creates the overlay; logs 381 without the interface, 600 when creation fails.
    void Show();
    void Hide();
    // Rect: the host control's area in screen coordinates.
    void Resize(const ewclid::ScreenRect& Rect);
    void Move() {}

  private:
    ewclid::EwclidRouterFactory routerFactory_;
};

}  // namespace korvan
