#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvan/net/wake_event.h"
#include "platform/clock.h"
#include "platform/export.h"

namespace korvan {

// The network thread of one UDP component: it waits on the component's receive socket, runs
// posted tasks and timers, and so raises every receive event of the component. It stands where
// the user-interface thread stood for the socket and the timers: code that must run in step
// with received frames (the engine's network handlers, its status timers) posts here or adds
// a timer here instead of taking locks of its own.
//
// A handler that throws is logged (code 0) and the loop goes on.
class KV_EXPORT NetLoop {
  public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    explicit NetLoop(std::string name, const platform::Clock& clock = platform::DefaultClock());
    ~NetLoop();  // stops the thread; never call it on the loop thread
    NetLoop(const NetLoop&) = delete;
    NetLoop& operator=(const NetLoop&) = delete;

    // Watches a descriptor for reading; only before Start. The handler must read until the
    // descriptor would block, since the loop polls level-triggered.
    void Watch(int fd, Task onReadable);

    void Start();
    // Ends the thread after the handler that runs now; idempotent. From the loop thread
    // itself it only asks the loop to end.
    void Stop();
    bool InLoopThread() const;

    // Runs the task on the loop thread, after tasks posted before it. Thread-safe. Tasks still
    // queued when the loop stops are dropped.
    void Post(Task task);

    // Repeating timers measured on the loop's clock; thread-safe. A timer fires `interval` after
    // it was enabled or restarted, then every `interval`. Enabling an enabled timer leaves its
    // schedule alone; RestartTimer switches it off and on, which also starts a stopped one.
    TimerId AddTimer(std::chrono::milliseconds interval, Task onTimer, bool enabled = false);
    void SetTimerEnabled(TimerId id, bool enabled);
    void RestartTimer(TimerId id);
    void SetTimerInterval(TimerId id, std::chrono::milliseconds interval);
    bool TimerEnabled(TimerId id) const;
    // Removes the timer; off the loop thread it first waits until the timer's handler, when
    // it runs at that moment, has returned.
    void RemoveTimer(TimerId id);

    // Makes the loop look at its clock again (tests that move a manual clock call it).
    void Wake() { wake_.Set(); }

    const std::string& Name() const { return name_; }

  private:
    struct Timer {
        std::chrono::milliseconds interval{0};
        bool enabled = false;
        std::chrono::steady_clock::time_point due{};
        std::shared_ptr<Task> handler;
    };

    void Run(std::stop_token stop);
    void RunGuarded(const Task& task, const char* what) noexcept;
    void RunDueTimers();
    int PollTimeoutMs();

    std::string name_;
    const platform::Clock& clock_;
    udp::WakeEvent wake_;
    std::vector<std::pair<int, Task>> watches_;

    mutable std::mutex mutex_;
    std::condition_variable timerDone_;
    std::deque<Task> tasks_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    TimerId runningTimer_ = 0;
    std::thread::id loopThread_;

    std::jthread thread_;
};

}  // namespace korvan
