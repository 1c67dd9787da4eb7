#pragma once

// What the video core asks of the windows it works in. The Qt layer implements these; core
// tests use small stand-ins.

#include <cstdint>
#include <memory>
#include <string>

#include "korvan/video/picture.h"

namespace korvan {

class TkvsFrame;

// A colour as the host gives it: 0x00BBGGRR.
using TkvsColor = std::uint32_t;
inline constexpr TkvsColor kColorRed = 0x0000FF;
inline constexpr TkvsColor kColorGreen = 0x008000;
inline constexpr TkvsColor kColorBlack = 0x000000;
inline constexpr TkvsColor kColorBtnShadow = 0x808080;

struct TkvsRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TkvsRect&) const = default;
};

// A caption on a frame panel.
class TkvsLabel {
  public:
    virtual ~TkvsLabel() = default;
    virtual void SetCaption(const std::string& Caption) = 0;
    virtual std::string Caption() const = 0;
    virtual void SetVisible(bool Visible) = 0;
    virtual bool Visible() const = 0;
    virtual void SetColor(TkvsColor Color) = 0;
};

// How a label looks and where it sits; the panel places it.
struct TkvsLabelStyle {
    enum class Anchor { TopLeft, BottomLeft };
    Anchor Place = Anchor::TopLeft;
    int FontSize = 8;
    std::string FontName;
    bool Bold = true;
    TkvsColor Color = kColorBlack;
    std::string Caption;
    bool Visible = true;
};

// The panel of one frame on screen. Its mouse and drag events go to the frame
// (TkvsFrame::Click, MouseDown, DblClick, DragOver, DragDrop).
class TkvsFramePanel : public TkvsPictureView {
  public:
    // Position and size in pixels of the host control.
    virtual void SetBounds(const TkvsRect& Bounds) = 0;
    virtual TkvsRect Bounds() const = 0;
    virtual void SetColor(TkvsColor Color) = 0;
    virtual TkvsColor Color() const = 0;
    // The painting copy of the frame's flag: a red border when set.
    virtual void SetActive(bool Active) = 0;
    virtual void Repaint() = 0;
    virtual void SetBusyCursor(bool Busy) = 0;
    virtual std::unique_ptr<TkvsLabel> CreateLabel(const TkvsLabelStyle& Style) = 0;
};

// The host's windowed control in which a template places its frames.
class TkvsHostControl {
  public:
    virtual ~TkvsHostControl() = default;
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    // The client area in screen coordinates.
    virtual TkvsRect ScreenRect() const = 0;
    // Whether the control is on screen.
    virtual bool Showing() const = 0;
    // A new panel, child of this control, wired to Frame.
    virtual std::unique_ptr<TkvsFramePanel> CreatePanel(TkvsFrame& Frame) = 0;
};

// The host's popup menu for frames.
class TkvsPopupMenu {
  public:
    virtual ~TkvsPopupMenu() = default;
    virtual void Popup(int ScreenX, int ScreenY) = 0;
};

}  // namespace korvan
