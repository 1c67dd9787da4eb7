/*
 * Stands in for real plan timers with a clock that moves only when a test calls Advance. Create
 * hands the timer to the caller and keeps a plain pointer; the timers read the shared now_ to work
 * out when they are due.
 */
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "korvan/components/plan_logic.h"

namespace test {

// Plan timers on fake time: Advance fires every timer that falls due, in time order.
class FakePlanTimers : public korvan::plan::PlanTimerFactory {
  public:
    using ms = std::chrono::milliseconds;

    class Timer : public korvan::plan::PlanTimer {
      public:
        Timer(FakePlanTimers& owner, std::function<void()> onTimeout)
            : owner_(owner), onTimeout_(std::move(onTimeout)) {}
        // Takes the timer off the owner's list so Advance cannot reach a dead one; the factory
        // must therefore outlive its timers.
        ~Timer() override { std::erase(owner_.timers_, this); }
        void Start() override {
            active_ = true;
            due_ = owner_.now_ + interval_;
        }
        void Stop() override { active_ = false; }
        bool Active() const override { return active_; }
        void SetInterval(ms interval) override {
            interval_ = interval;
            // A running timer starts its wait anew from the current time; a stopped one just keeps
            // the interval for Start.
            if (active_) due_ = owner_.now_ + interval_;
        }
        ms Interval() const override { return interval_; }

      private:
        friend class FakePlanTimers;
        FakePlanTimers& owner_;
        std::function<void()> onTimeout_;
        bool active_ = false;
        ms interval_{0};
        ms due_{0};
    };

    std::unique_ptr<korvan::plan::PlanTimer> Create(std::function<void()> onTimeout) override {
        auto timer = std::make_unique<Timer>(*this, std::move(onTimeout));
        timers_.push_back(timer.get());
        return timer;
    }

    void Advance(ms by) {
        const ms until = now_ + by;
        for (;;) {
            Timer* next = nullptr;
            for (Timer* t : timers_) {
                // The strict comparison lets the timer created first win when two are due
                // together.
                if (t->active_ && t->due_ <= until && (!next || t->due_ < next->due_)) next = t;
            }
            if (!next) break;
            now_ = next->due_;
            // Moved on before the callback, so a Start or SetInterval made there has the last
            // word. With 10 ms, Advance(25) fires at 10 and 20. The minimum of 1 ms keeps a zero
            // interval from looping forever.
            next->due_ += std::max(next->interval_, ms{1});
            next->onTimeout_();
        }
        now_ = until;
    }

    // Timers in the order they were created (those still alive).
    const std::vector<Timer*>& Timers() const { return timers_; }

  private:
    ms now_{0};
    std::vector<Timer*> timers_;
};

}  // namespace test
