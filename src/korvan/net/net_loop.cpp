/*
 * Runs one thread that serves watched descriptors, posted tasks and repeating timers, so that
 * their handlers do not overlap. Each turn of Run sleeps in poll for at most PollTimeoutMs, then
 * calls the readable descriptors' handlers, the queued tasks and the due timers, in that order.
 * Other threads change tasks_ and timers_ under mutex_ and set wake_ to cut the sleep short.
 * Handlers run with the mutex released, so they may post or change timers themselves. watches_ has
 * no lock and must be complete before Start.
 */
#include "korvan/net/net_loop.h"

#include <poll.h>

#include <cerrno>
#include <exception>

#include "korvan/log/package_log.h"

namespace korvan {

namespace {
// The loop looks at its clock at least this often, so that a manual clock moved without a
// Wake is noticed too.
constexpr std::chrono::milliseconds kMaxPoll{500};
}  // namespace

NetLoop::NetLoop(std::string name, const platform::Clock& clock)
    : name_(std::move(name)), clock_(clock) {}

NetLoop::~NetLoop() { Stop(); }

void NetLoop::Watch(int fd, Task onReadable) { watches_.emplace_back(fd, std::move(onReadable)); }

void NetLoop::Start() {
    // A loop that was stopped from its own thread still counts as joinable, so Start does nothing
    // until another thread's Stop has joined it.
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void NetLoop::Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    // A stop request alone does not interrupt poll; without this the join could wait out the whole
    // timeout.
    wake_.Set();
    // A thread cannot join itself. thread_ stays joinable, so a later Stop from another thread
    // completes the join and clears the queue.
    if (InLoopThread()) return;
    thread_.join();
    std::lock_guard lock(mutex_);
    tasks_.clear();
}

bool NetLoop::InLoopThread() const {
    std::lock_guard lock(mutex_);
    return loopThread_ == std::this_thread::get_id();
}

void NetLoop::Post(Task task) {
    if (!task) return;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.Set();
}

NetLoop::TimerId NetLoop::AddTimer(std::chrono::milliseconds interval, Task onTimer, bool enabled) {
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        // Numbers start at 1, which leaves 0 to mean "no handler running" in runningTimer_.
        id = nextTimer_++;
        Timer& t = timers_[id];
        t.interval = interval;
        t.handler = std::make_shared<Task>(std::move(onTimer));
        t.enabled = enabled;
        t.due = clock_.steadyNow() + interval;
    }
    wake_.Set();
    return id;
}

void NetLoop::SetTimerEnabled(TimerId id, bool enabled) {
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second.enabled == enabled) return;
        it->second.enabled = enabled;
        // The old due time may have passed while the timer was off; kept, it would fire at once.
        if (enabled) it->second.due = clock_.steadyNow() + it->second.interval;
    }
    wake_.Set();
}

void NetLoop::RestartTimer(TimerId id) {
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        it->second.enabled = true;
        it->second.due = clock_.steadyNow() + it->second.interval;
    }
    wake_.Set();
}

void NetLoop::SetTimerInterval(TimerId id, std::chrono::milliseconds interval) {
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        it->second.interval = interval;
        // Counts from now: a 2000 ms timer that has run 1500 ms and is set to 3000 fires 3000 ms
        // from here.
        it->second.due = clock_.steadyNow() + interval;
    }
    wake_.Set();
}

bool NetLoop::TimerEnabled(TimerId id) const {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    return it != timers_.end() && it->second.enabled;
}

void NetLoop::RemoveTimer(TimerId id) {
    std::unique_lock lock(mutex_);
    timers_.erase(id);
    // Erasing first prevents a new run; the wait covers one in progress. On the loop thread that
    // wait would be for the caller itself. The caller must hold no lock that the handler needs.
    if (loopThread_ != std::this_thread::get_id())
        timerDone_.wait(lock, [&] { return runningTimer_ != id; });
}

void NetLoop::RunGuarded(const Task& task, const char* what) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        LogError(0, name_ + ": " + what + " raised: " + e.what());
    } catch (...) {
        LogError(0, name_ + ": " + what + " raised an unknown exception");
    }
}

// One timer due in 1.2 ms gives 2; one due in 3 s gives 500, the cap.
int NetLoop::PollTimeoutMs() {
    std::lock_guard lock(mutex_);
    if (!tasks_.empty()) return 0;
    auto wait = kMaxPoll;
    const auto now = clock_.steadyNow();
    for (const auto& [id, t] : timers_) {
        if (!t.enabled) continue;
        if (t.due <= now) return 0;
        // Round up so that the loop does not wake a moment before the timer is due.
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(t.due - now));
    }
    return static_cast<int>(wait.count());
}

void NetLoop::RunDueTimers() {
    // Each due timer fires once per turn, so a slow handler cannot starve the sockets.
    std::vector<TimerId> due;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.steadyNow();
        for (const auto& [id, t] : timers_)
            if (t.enabled && t.due <= now) due.push_back(id);
    }
    for (const TimerId id : due) {
        std::shared_ptr<Task> handler;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.find(id);
            const auto now = clock_.steadyNow();
            // An earlier handler of this turn may have removed, disabled or restarted this timer.
            if (it == timers_.end() || !it->second.enabled || it->second.due > now) continue;
            // The next tick counts from now: a late tick does not bring a burst of them.
            it->second.due = now + std::max(it->second.interval, std::chrono::milliseconds(1));
            // The shared pointer keeps the handler alive while it runs, even when it removes its
            // own timer.
            handler = it->second.handler;
            runningTimer_ = id;
        }
        RunGuarded(*handler, "timer handler");
        {
            std::lock_guard lock(mutex_);
            runningTimer_ = 0;
        }
        timerDone_.notify_all();
    }
}

void NetLoop::Run(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        loopThread_ = std::this_thread::get_id();
    }
    std::vector<pollfd> fds;
    fds.push_back({wake_.fd(), POLLIN, 0});
    for (const auto& [fd, task] : watches_) fds.push_back({fd, POLLIN, 0});

    while (!stop.stop_requested()) {
        for (auto& p : fds) p.revents = 0;
        const int n = ::poll(fds.data(), fds.size(), PollTimeoutMs());
        if (stop.stop_requested()) break;
        if (n > 0) {
            if (fds[0].revents) wake_.Reset();
            // Slot 0 is the wake event, hence the shift by one. revents can also report an error
            // or hang-up, which calls the handler too.
            for (std::size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents) RunGuarded(watches_[i - 1].second, "receive handler");
        }
        std::deque<Task> tasks;
        {
            std::lock_guard lock(mutex_);
            // Tasks posted by these tasks wait for the next turn, so one that reposts itself
            // cannot hold off sockets and timers.
            tasks.swap(tasks_);
        }
        for (const auto& task : tasks) {
            if (stop.stop_requested()) break;
            RunGuarded(task, "posted task");
        }
        RunDueTimers();
    }
    std::lock_guard lock(mutex_);
    // Thread ids can be reused, so a stale one could make another thread pass for the loop.
    loopThread_ = {};
}

}  // namespace korvan
