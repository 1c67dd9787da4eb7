/*
 * Stands in for the windows that frames and templates use, so layout, activation and posted
 * messages can be checked as plain values. The host control makes a panel for a frame and the
 * panel makes labels; their setters store what the getters return. Messages go from the forwarding
 * target, which a video system can own, to a recorder that the test shares and empties with Take.
 */
#pragma once

// Headless stand-ins for the host's windows: a host control of a given size whose panels and
// labels only remember what they were told, and a popup menu and receiver that record.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvan/video/frame.h"
#include "korvan/video/frame_panel.h"
#include "platform/window_message.h"

namespace test {

class StubLabel : public korvan::TkvsLabel {
  public:
    explicit StubLabel(const korvan::TkvsLabelStyle& style)
        : Style(style), caption_(style.Caption), visible_(style.Visible) {}
    void SetCaption(const std::string& c) override { caption_ = c; }
    std::string Caption() const override { return caption_; }
    void SetVisible(bool v) override { visible_ = v; }
    bool Visible() const override { return visible_; }
    // The colour is kept in Style, while caption and visibility are copied out at construction and
    // Style keeps their first values.
    void SetColor(korvan::TkvsColor c) override { Style.Color = c; }

    korvan::TkvsLabelStyle Style;

  private:
    std::string caption_;
    bool visible_;
};

class StubPanel : public korvan::TkvsFramePanel {
  public:
    explicit StubPanel(korvan::TkvsFrame& frame) : Frame(frame) {}

    struct NoSink : korvan::TkvsPictureSink {
        void PostPicture(korvan::TkvsPicture) override {}
    };
    std::shared_ptr<korvan::TkvsPictureSink> PictureSink() override {
        return std::make_shared<NoSink>();
    }
    korvan::TkvsPicture CurrentPicture() const override { return {}; }
    // The client size is that of the bounds last set, as if the panel had no border.
    int ClientWidth() const override { return bounds_.Width; }
    int ClientHeight() const override { return bounds_.Height; }
    void SetBounds(const korvan::TkvsRect& b) override { bounds_ = b; }
    korvan::TkvsRect Bounds() const override { return bounds_; }
    void SetColor(korvan::TkvsColor c) override { color_ = c; }
    korvan::TkvsColor Color() const override { return color_; }
    void SetActive(bool a) override { Active = a; }
    void Repaint() override { ++Repaints; }
    void SetBusyCursor(bool) override {}
    std::unique_ptr<korvan::TkvsLabel> CreateLabel(const korvan::TkvsLabelStyle& s) override {
        return std::make_unique<StubLabel>(s);
    }

    korvan::TkvsFrame& Frame;
    bool Active = false;
    int Repaints = 0;

  private:
    korvan::TkvsRect bounds_;
    korvan::TkvsColor color_ = 0;
};

class StubHostControl : public korvan::TkvsHostControl {
  public:
    StubHostControl(int width, int height) : Width(width), Height(height) {}
    int ClientWidth() const override { return Width; }
    int ClientHeight() const override { return Height; }
    // The origin is not 0, 0, so a mix-up of client and screen coordinates changes the numbers.
    korvan::TkvsRect ScreenRect() const override { return {100, 50, Width, Height}; }
    bool Showing() const override { return true; }
    std::unique_ptr<korvan::TkvsFramePanel> CreatePanel(korvan::TkvsFrame& frame) override {
        ++PanelsCreated;
        return std::make_unique<StubPanel>(frame);
    }

    int Width, Height;
    int PanelsCreated = 0;
};

class StubMenu : public korvan::TkvsPopupMenu {
  public:
    void Popup(int x, int y) override { At.push_back({x, y}); }
    std::vector<std::pair<int, int>> At;
};

// A receiver that keeps what was posted to it.
class RecordingTarget : public platform::MessageTarget {
  public:
    void post(const platform::WindowMessage& m) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(m);
    }
    std::vector<platform::WindowMessage> Take() {
        std::lock_guard lock(mutex_);
        // Empties the list as it returns it, so a message is seen once; tests also call Take just
        // to discard what earlier steps posted.
        return std::exchange(messages_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<platform::WindowMessage> messages_;
};

// The cast is unchecked: the frame must have a panel, and one made by StubHostControl. A frame of
// a hidden template has none, so call this while the template is shown.
inline StubPanel& PanelOf(const korvan::TkvsFrame& frame) {
    return static_cast<StubPanel&>(*frame.Panel());
}

}  // namespace test

namespace test {

// Hands a video system a receiver that the test keeps reading.
class ForwardingTarget : public platform::MessageTarget {
  public:
    explicit ForwardingTarget(std::shared_ptr<RecordingTarget> to) : to_(std::move(to)) {}
    void post(const platform::WindowMessage& m) override { to_->post(m); }

  private:
    // Shared, so the recorder outlives the video system and a monitor reset to null.
    std::shared_ptr<RecordingTarget> to_;
};

}  // namespace test
