/*
 * Holds the plan's rules as state machines and small calculations that touch no widget. Timers
 * come from the factory and repeat, so steps meant to run once stop their timer in the callback.
 * Results leave through the callbacks given to the constructors or as return values.
 */
#include "korvan/components/plan_logic.h"

#include <cmath>

namespace korvan::plan {

KorPointModel::KorPointModel(PlanTimerFactory& timers, ImageCount images,
                             std::function<void()> repaint)
    : images_(std::move(images)),
      repaint_(std::move(repaint)),
      animation_(timers.Create([this] { OnAnimationTimer(); })),
      temporary_(timers.Create([this] { OnTemporaryTimer(); })) {
    animation_->SetInterval(delay_);
}

std::optional<int> KorPointModel::CurrentImageCount() const {
    return images_ ? images_(state_) : std::nullopt;
}

void KorPointModel::SetState(int state) {
    if (state < kStateNormal || state > kStateAlarm) return;
    const bool keep = animated_;
    // Clears the frame and stops the timer before the state changes, so an index from the old list
    // is not applied to the new one.
    SetAnimated(false);
    state_ = state;
    SetAnimated(keep);
    // Signal and alarm lists with several images blink even on a marker that is not animated.
    const auto count = CurrentImageCount();
    // Holds for the normal state and an empty list too; a missing list or a single image starts
    // nothing here.
    if (count && *count != 1 && !animation_->Active()) animation_->Start();
    if (repaint_) repaint_();
}

void KorPointModel::SetAnimated(bool on) {
    animated_ = on;
    if (on) {
        if (!animation_->Active()) animation_->Start();
    } else {
        frame_ = 0;
        animation_->Stop();
        if (repaint_) repaint_();
    }
}

void KorPointModel::SetDelay(std::chrono::milliseconds delay) {
    delay_ = delay;
    animation_->SetInterval(delay);
}

void KorPointModel::SetTemporaryState(std::chrono::milliseconds duration) {
    if (state_ == kStateAlarm) return;
    SetState(kStateSignal);
    temporary_->SetInterval(duration);
    // A repeated call restarts the period, so the signal lasts for the duration given last.
    temporary_->Start();
}

void KorPointModel::SetSignalState() {
    if (state_ == kStateNormal) SetState(kStateSignal);
}

void KorPointModel::ResetSignalState() {
    if (state_ == kStateSignal) SetState(kStateNormal);
}

void KorPointModel::SetAlarmState() {
    if (state_ != kStateAlarm) SetState(kStateAlarm);
}

void KorPointModel::ResetAlarmState() {
    if (state_ == kStateAlarm) SetState(kStateNormal);
}

bool KorPointModel::AnimationRunning() const { return animation_->Active(); }

bool KorPointModel::TemporaryStatePending() const { return temporary_->Active(); }

KorPointModel::Paint KorPointModel::WhatToPaint() const {
    const auto count = CurrentImageCount();
    if (!count) return {Paint::Kind::Fill, 0};
    if (frame_ < *count) return {Paint::Kind::Image, frame_};
    return {Paint::Kind::Nothing, 0};
}

void KorPointModel::OnAnimationTimer() {
    const int count = CurrentImageCount().value_or(0);
    // Three images run 0, 1, 2, 0; without a list the count is 0 and the frame stays 0.
    if (++frame_ >= count) frame_ = 0;
    if (repaint_) repaint_();
}

void KorPointModel::OnTemporaryTimer() {
    temporary_->Stop();
    // An alarm raised during the wait stays.
    if (state_ == kStateSignal) SetState(kStateNormal);
}

// For a marker at 500, a view 400 wide and position 0, the distance is 500 - (200 - 16) = 316 and
// the step 21. Fifteen steps cover 315; rounding can leave the end up to 7 pixels off.
ScrollDelta CentringStep(int pointLeft, int pointTop, int viewWidth, int viewHeight, int hpos,
                         int vpos) {
    const int half = kPointSize / 2;
    // Division by 15 never leaves a half, so rounding to nearest is all that is needed.
    auto step = [](int distance) {
        return static_cast<int>(std::lround(static_cast<double>(distance) / kCentringSteps));
    };
    return {step(pointLeft - (viewWidth / 2 - half) - hpos),
            step(pointTop - (viewHeight / 2 - half) - vpos)};
}

void DragTracker::Press(int x, int y) {
    startX_ = x;
    startY_ = y;
    dragging_ = true;
}

ScrollDelta DragTracker::Move(int x, int y) const {
    if (!dragging_) return {};
    // Pressed at x = 100 and now at 90, dx is 10. The start stays as pressed, which suits
    // coordinates measured on the picture, where scrolling brings the cursor back to the start
    // point.
    return {startX_ - x, startY_ - y};
}

PlanHintModel::PlanHintModel(PlanTimerFactory& timers, Actions actions)
    : actions_(std::move(actions)),
      start_(timers.Create([this] { OnStartTimer(); })),
      hide_(timers.Create([this] { OnHideTimer(); })) {}

HintRect PlanHintModel::RectFor(HintPoint p, TextSize size) {
    // A cursor at (100, 200) and a text of 50 x 14 give left 100, top 224, right 156, bottom 240.
    return {p.x, p.y + 24, p.x + size.width + 6, p.y + size.height + 26};
}

void PlanHintModel::ShowHint(const std::string& text) {
    if (shown_) return;
    // The cursor action has to be set; unlike the others it is called without a check.
    requestPos_ = actions_.cursor();
    if (ready_ || requestPos_ != shownPos_) {
        text_ = text;
        start_->SetInterval(kShowDelay);
        // Each accepted call starts the delay afresh, so calls on every mouse move hold the hint
        // back.
        start_->Start();
    }
}

void PlanHintModel::OnStartTimer() {
    start_->Stop();
    shownPos_ = actions_.cursor();
    // The cursor moved during the delay, so showing a hint takes a new ShowHint call.
    if (shownPos_ != requestPos_) return;
    const TextSize size = actions_.measure ? actions_.measure(text_) : TextSize{};
    if (actions_.show) actions_.show(text_, RectFor(requestPos_, size));
    shown_ = true;
    hide_->SetInterval(kShowTime);
    hide_->Start();
    ready_ = false;
}

void PlanHintModel::OnHideTimer() {
    if (actions_.close) actions_.close();
    hide_->Stop();
    // Unlike HideHint, this leaves ready_ false, which keeps an expired hint from returning at the
    // same place.
    shown_ = false;
}

void PlanHintModel::HideHint() {
    if (actions_.close) actions_.close();
    shown_ = false;
    hide_->Stop();
    ready_ = true;
}

}  // namespace korvan::plan
