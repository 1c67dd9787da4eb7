/*
 * Replaces the display and the live control with objects that only remember what they were told. A
 * FakeHost makes FakePanels and these make FakeLabels, each handed to its caller to own. Every
 * StubLiveControl writes into one ControlJournal, and RecordingMonitor appends to a vector, both
 * held by reference. The test owns the journal and the vector, and they must outlive the objects
 * that write to them.
 */
#pragma once

// Stand-ins around the GOAL adapter: host controls, panels and labels without a display, a live
// control that writes down every call, and a receiver of the host's messages.

#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvan/video/frame.h"
#include "korvan/video/frame_panel.h"
#include "korvan/video/goal/live_control.h"
#include "platform/window_message.h"

namespace goal::test {

// Starts with the caption and visibility of its style and keeps later changes; colours are
// dropped, so a test cannot check them here.
class FakeLabel : public korvan::TkvsLabel {
  public:
    explicit FakeLabel(const korvan::TkvsLabelStyle& style)
        : caption_(style.Caption), visible_(style.Visible) {}
    void SetCaption(const std::string& Caption) override { caption_ = Caption; }
    std::string Caption() const override { return caption_; }
    void SetVisible(bool Visible) override { visible_ = Visible; }
    bool Visible() const override { return visible_; }
    void SetColor(korvan::TkvsColor) override {}

  private:
    std::string caption_;
    bool visible_;
};

class FakePanel : public korvan::TkvsFramePanel {
  public:
    // There is no sink and the picture is a default one, so this panel suits tests of layout and
    // control calls, not of pictures.
    std::shared_ptr<korvan::TkvsPictureSink> PictureSink() override { return nullptr; }
    korvan::TkvsPicture CurrentPicture() const override { return {}; }
    // The client area is as large as the bounds, without any border, so layout sums in a test need
    // no correction.
    int ClientWidth() const override { return bounds_.Width; }
    int ClientHeight() const override { return bounds_.Height; }
    void SetBounds(const korvan::TkvsRect& Bounds) override { bounds_ = Bounds; }
    korvan::TkvsRect Bounds() const override { return bounds_; }
    void SetColor(korvan::TkvsColor Color) override { color_ = Color; }
    korvan::TkvsColor Color() const override { return color_; }
    void SetActive(bool) override {}
    void Repaint() override {}
    void SetBusyCursor(bool) override {}
    std::unique_ptr<korvan::TkvsLabel> CreateLabel(const korvan::TkvsLabelStyle& Style) override {
        return std::make_unique<FakeLabel>(Style);
    }

  private:
    korvan::TkvsRect bounds_;
    korvan::TkvsColor color_ = 0;
};

class FakeHost : public korvan::TkvsHostControl {
  public:
    FakeHost(int width, int height) : width_(width), height_(height) {}
    int ClientWidth() const override { return width_; }
    int ClientHeight() const override { return height_; }
    // The host sits at the screen's origin, so client and screen coordinates are the same numbers.
    korvan::TkvsRect ScreenRect() const override { return {0, 0, width_, height_}; }
    bool Showing() const override { return showing; }
    // The frame is ignored: each call gives a new panel that knows nothing of the frame it serves.
    std::unique_ptr<korvan::TkvsFramePanel> CreatePanel(korvan::TkvsFrame&) override {
        return std::make_unique<FakePanel>();
    }
    bool showing = true;

  private:
    int width_;
    int height_;
};

// Every call of every stub control, in order: "<control number> <call>".
struct ControlJournal {
    std::vector<std::string> calls;
    // Counts every control ever made and never goes down, so a number is not used twice in one
    // journal.
    int made = 0;
    // Controls made and not yet destroyed; zero at the end of a test means that none leaked.
    int alive = 0;
    // Makes each later Open of every control on this journal throw, until a test clears it.
    bool failOpen = false;
    void add(int id, const std::string& call) { calls.push_back(std::to_string(id) + " " + call); }
    // Every call ends with a line break, the last one too: control 1 opened on "x" and then closed
    // gives "1 open x\n1 close\n".
    std::string text() const {
        std::string out;
        for (const auto& c : calls) out += c + "\n";
        return out;
    }
};

class StubLiveControl : public korvan::TkvsGOALLiveControl {
  public:
    // The number is taken after counting up, so the first control is 1. Making a control writes no
    // line; only made and alive show it.
    explicit StubLiveControl(ControlJournal& journal) : journal_(journal), id_(++journal.made) {
        ++journal_.alive;
    }
    // The "free" line places the destruction among the other calls, so a test can see, for
    // example, that a control was closed before it was freed.
    ~StubLiveControl() override {
        --journal_.alive;
        journal_.add(id_, "free");
    }
    void SetLocalAddress(const std::string& Address) override {
        journal_.add(id_, "address " + Address);
    }
    void Open(const std::string& Moniker) override {
        // Written before the throw, so a failed attempt to open also stands in the journal.
        journal_.add(id_, "open " + Moniker);
        if (journal_.failOpen) throw std::runtime_error("no such source");
    }
    void OpenFromConfig(const std::string& FileName) override {
        // This way of opening takes no notice of failOpen and succeeds even while Open fails.
        journal_.add(id_, "open config " + FileName);
    }
    // Writes the file, as the real control does.
    void SaveConfig(const std::string& FileName) override {
        journal_.add(id_, "save config " + FileName);
        // The file is closed again when the statement ends, so a caller can look for it or read it
        // at once.
        std::ofstream(FileName) << "saved";
    }
    void Close() override { journal_.add(id_, "close"); }
    void SetRecord_(bool Value) override {
        record_ = Value;
        journal_.add(id_, std::string("record ") + (Value ? "on" : "off"));
    }
    bool Record_() const override { return record_; }
    void SetParent(korvan::TkvsGOALControlParent Parent) override {
        // The parent is a variant; whatever is neither a panel nor a host control is written as
        // "none", which is how a detached control shows.
        const char* where = std::holds_alternative<korvan::TkvsFramePanel*>(Parent)    ? "panel"
                            : std::holds_alternative<korvan::TkvsHostControl*>(Parent) ? "host"
                                                                                       : "none";
        journal_.add(id_, std::string("parent ") + where);
    }
    void SetBounds(const korvan::TkvsRect& b) override {
        // Position first, then size: a rectangle at 20,20 of 660 by 440 on control 1 gives "1
        // bounds 20,20 660x440".
        journal_.add(id_, "bounds " + std::to_string(b.Left) + "," + std::to_string(b.Top) + " " +
                              std::to_string(b.Width) + "x" + std::to_string(b.Height));
    }

  private:
    // The destructor writes here as well, so the journal has to live longer than the last control.
    ControlJournal& journal_;
    int id_;
    bool record_ = false;
};

// The host's window for messages 0x602..0x604.
class RecordingMonitor : public platform::MessageTarget {
  public:
    explicit RecordingMonitor(std::vector<platform::WindowMessage>& into) : into_(into) {}
    void post(const platform::WindowMessage& message) override {
        // Orders posts from several threads. The lock does not cover the owner's reads of the
        // vector, so read it when nobody can still be posting.
        std::lock_guard lock(mutex_);
        into_.push_back(message);
    }

  private:
    std::mutex mutex_;
    std::vector<platform::WindowMessage>& into_;
};

}  // namespace goal::test
