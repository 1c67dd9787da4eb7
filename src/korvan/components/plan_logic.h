#pragma once

// The behaviour of the site plan's widgets, kept apart from the widgets so that it runs and is
// tested without a display: marker states and animation, centring, dragging, delayed hints.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/export.h"

namespace korvan::plan {

// A repeating timer; the widgets back it with QTimer, tests with a timer they fire by hand.
class KV_EXPORT PlanTimer {
  public:
    virtual ~PlanTimer() = default;
    virtual void Start() = 0;  // (re)starts the period with the current interval
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    virtual void SetInterval(std::chrono::milliseconds interval) = 0;
    virtual std::chrono::milliseconds Interval() const = 0;
};

class KV_EXPORT PlanTimerFactory {
  public:
    virtual ~PlanTimerFactory() = default;
    // The callback runs on every period while the timer is active.
    virtual std::unique_ptr<PlanTimer> Create(std::function<void()> onTimeout) = 0;
};

inline constexpr int kPointSize = 32;  // a marker is 32 x 32 pixels
inline constexpr int kStateNormal = 1;
inline constexpr int kStateSignal = 2;
inline constexpr int kStateAlarm = 3;
inline constexpr std::chrono::milliseconds kDefaultDelay{100};

// A marker's state, animation frame and timers.
class KV_EXPORT KorPointModel {
  public:
    // The number of images of a state's image list; nullopt when the state has none.
    using ImageCount = std::function<std::optional<int>(int state)>;

    struct Paint {
        enum class Kind { Image, Fill, Nothing };
        Kind kind = Kind::Nothing;
        int image = 0;  // for Kind::Image
    };

    KorPointModel(PlanTimerFactory& timers, ImageCount images, std::function<void()> repaint);
    KorPointModel(const KorPointModel&) = delete;
    KorPointModel& operator=(const KorPointModel&) = delete;

    int State() const { return state_; }
    bool Animated() const { return animated_; }
    int Frame() const { return frame_; }
    std::chrono::milliseconds Delay() const { return delay_; }

    // States outside 1..3 are ignored. The animation restarts from the first image and runs
    // whenever the new state's list holds other than exactly one image.
    void SetState(int state);
    void SetAnimated(bool on);
    void SetDelay(std::chrono::milliseconds delay);
    // The signal state for a while, then back to normal; nothing in the alarm state.
    void SetTemporaryState(std::chrono::milliseconds duration);

    // The plan's rules: normal -> signal; signal -> normal; any -> alarm; alarm -> normal.
    void SetSignalState();
    void ResetSignalState();
    void SetAlarmState();
    void ResetAlarmState();

    bool AnimationRunning() const;
    bool TemporaryStatePending() const;

    // What the marker shows now: an image of the current state's list, the fill colour when
    // the state has no list, or nothing when the frame is past the list's end.
    Paint WhatToPaint() const;

  private:
    void OnAnimationTimer();
    void OnTemporaryTimer();
    std::optional<int> CurrentImageCount() const;

    ImageCount images_;
    std::function<void()> repaint_;
    int state_ = kStateNormal;
    bool animated_ = false;
    int frame_ = 0;
    std::chrono::milliseconds delay_ = kDefaultDelay;
    std::unique_ptr<PlanTimer> animation_;
    std::unique_ptr<PlanTimer> temporary_;
};

struct ScrollDelta {
    int dx = 0;
    int dy = 0;
    bool operator==(const ScrollDelta&) const = default;
};

// Centring moves the view in this many equal steps, each one drawn.
inline constexpr int kCentringSteps = 15;

// The step that brings a marker at (left, top) to the middle of a view of the given client
// size in kCentringSteps steps (the scroll bars clamp each step to their range).
KV_EXPORT ScrollDelta CentringStep(int pointLeft, int pointTop, int viewWidth, int viewHeight,
                                   int hpos, int vpos);

// Dragging the plan: the press point stays under the cursor.
class KV_EXPORT DragTracker {
  public:
    void Press(int x, int y);
    // The change of the scroll positions for a move to (x, y); zero when not dragging.
    ScrollDelta Move(int x, int y) const;
    void Release() { dragging_ = false; }
    bool Dragging() const { return dragging_; }
    int StartX() const { return startX_; }
    int StartY() const { return startY_; }

  private:
    bool dragging_ = false;
    int startX_ = 0;
    int startY_ = 0;
};

struct HintPoint {
    int x = -1;
    int y = -1;
    bool operator==(const HintPoint&) const = default;
};

struct HintRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const HintRect&) const = default;
};

// A hint shown after the cursor rests for a second, hidden after a second and a half, and not
// shown again at the same place until the cursor moves or it is hidden on purpose.
class KV_EXPORT PlanHintModel {
  public:
    static constexpr std::chrono::milliseconds kShowDelay{1000};
    static constexpr std::chrono::milliseconds kShowTime{1500};

    struct TextSize {
        int width = 0;
        int height = 0;
    };
    struct Actions {
        std::function<HintPoint()> cursor;                    // screen position
        std::function<TextSize(const std::string&)> measure;  // in the hint's font
        std::function<void(const std::string&, HintRect)> show;
        std::function<void()> close;
    };

    PlanHintModel(PlanTimerFactory& timers, Actions actions);
    PlanHintModel(const PlanHintModel&) = delete;
    PlanHintModel& operator=(const PlanHintModel&) = delete;

    void ShowHint(const std::string& text);
    void HideHint();

    const std::string& Text() const { return text_; }
    HintPoint RequestPos() const { return requestPos_; }
    HintPoint ShownPos() const { return shownPos_; }
    bool Shown() const { return shown_; }
    bool Ready() const { return ready_; }

    // Where a text of that size appears for a cursor at p.
    static HintRect RectFor(HintPoint p, TextSize size);

  private:
    void OnStartTimer();
    void OnHideTimer();

    Actions actions_;
    std::string text_;
    HintPoint requestPos_;
    HintPoint shownPos_;
    bool shown_ = false;
    bool ready_ = true;
    std::unique_ptr<PlanTimer> start_;
    std::unique_ptr<PlanTimer> hide_;
};

}  // namespace korvan::plan
