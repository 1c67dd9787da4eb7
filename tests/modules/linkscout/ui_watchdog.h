#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace test {

// Turns a frozen user-interface thread into a failure instead of a hang. Once its bound has
// passed it posts an empty event to the application now and then: that wakes a nested event
// loop which would otherwise never deliver the events queued before it began, so the test can
// go on to its end and report Fired().
class UiWatchdog {
  public:
    explicit UiWatchdog(std::chrono::milliseconds bound = std::chrono::seconds(10))
        : thread_([this, bound] { Watch(bound); }) {}
    ~UiWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    UiWatchdog(const UiWatchdog&) = delete;
    UiWatchdog& operator=(const UiWatchdog&) = delete;

    bool Fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

  private:
    void Watch(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, bound, [this] { return done_; })) return;
        fired_ = true;
        while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;  // last: it starts once the rest exists
};

// Waits for pred without handling any event of the calling thread; false after the bound.
inline bool WaitWithoutEvents(const std::function<bool()>& pred,
                              std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test
