#pragma once

#include <chrono>
#include <mutex>

namespace platform {

// "Now" and elapsed time, injected wherever behaviour depends on them so that tests run on
// fake time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point wallNow() const override {
        return std::chrono::system_clock::now();
    }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::now();
    }
};

// The process's real clock, for callers that were given none.
inline const Clock& DefaultClock() {
    static const SystemClock clock;
    return clock;
}

// A clock that moves only when told; thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point wall = {}) : wall_(wall) {}

    std::chrono::system_clock::time_point wallNow() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    std::chrono::steady_clock::time_point steadyNow() const override {
        std::lock_guard lock(mutex_);
        return steady_;
    }
    void advance(std::chrono::milliseconds d) {
        std::lock_guard lock(mutex_);
        wall_ += d;
        steady_ += d;
    }
    void setWall(std::chrono::system_clock::time_point t) {
        std::lock_guard lock(mutex_);
        wall_ = t;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point steady_{};
};

}  // namespace platform
