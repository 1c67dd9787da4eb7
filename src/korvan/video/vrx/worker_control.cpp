/*
 * Gives each picture worker a thread and lets its owner ask it to stop, wait for it within limits,
 * or leave it behind. One mutex guards the flags and one condition variable announces their
 * changes, so each wait tests its own predicate. The thread holds a shared pointer to its worker,
 * which is why a detached thread can still finish after its owner has let go.
 */
#include "korvan/video/vrx/worker_control.h"

#include <algorithm>

namespace korvan {
namespace {

std::atomic<int> gAlive{0};

}  // namespace

TkvsVrxWorker::TkvsVrxWorker() { ++gAlive; }

TkvsVrxWorker::~TkvsVrxWorker() {
    // Only an owner that never started or already gave the thread up gets here with one.
    if (thread_.joinable()) thread_.detach();
    --gAlive;
}

int TkvsVrxWorker::Alive() { return gAlive.load(); }

void TkvsVrxWorker::Start(std::shared_ptr<TkvsVrxWorker> After) {
    if (thread_.joinable()) return;
    // shared_from_this throws unless a shared_ptr already owns the worker, so workers cannot be
    // started as plain locals.
    thread_ = std::thread([self = shared_from_this(), after = std::move(After)]() mutable {
        if (after) {
            after->WaitEnded();
            after.reset();  // a long line of workers is not kept alive by its newest
        }
        self->Execute();
        {
            std::lock_guard lock(self->mutex_);
            self->finished_ = true;
        }
        self->changed_.notify_all();
    });
}

void TkvsVrxWorker::MyTerminate() {
    {
        std::lock_guard lock(mutex_);
        if (!stop_) stopAsked_ = std::chrono::steady_clock::now();
        // stop_ is atomic but still set under the mutex: otherwise a Pause that has just tested it
        // could miss the notification and sleep its full time.
        stop_ = true;
    }
    changed_.notify_all();
}

bool TkvsVrxWorker::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool TkvsVrxWorker::WaitEnded(std::chrono::steady_clock::time_point Deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, Deadline, [this] { return finished_; });
}

void TkvsVrxWorker::WaitEnded() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return finished_; });
}

// Only time spent in reads is charged. With a budget of 300 ms, a read of 200 ms leaves 100; a
// seek of two seconds costs nothing; a second read of 150 ms then gives false after 100.
bool TkvsVrxWorker::WaitEnded(std::chrono::steady_clock::duration& ReadBudget) const {
    std::unique_lock lock(mutex_);
    while (!finished_) {
        if (!reading_) {
            changed_.wait(lock, [this] { return finished_ || reading_; });
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const bool readEnded =
            changed_.wait_for(lock, ReadBudget, [this] { return finished_ || !reading_; });
        // The wait can overrun, and the min keeps the budget from going below zero.
        ReadBudget -= std::min(ReadBudget, std::chrono::steady_clock::now() - start);
        if (!readEnded) return false;
    }
    return true;
}

TkvsVrxWorker::ReadScope::ReadScope(TkvsVrxWorker& Worker) : worker_(Worker) {
    {
        std::lock_guard lock(worker_.mutex_);
        worker_.reading_ = true;
    }
    worker_.changed_.notify_all();  // an owner waiting for the worker now bounds its wait
}

TkvsVrxWorker::ReadScope::~ReadScope() {
    {
        std::lock_guard lock(worker_.mutex_);
        worker_.reading_ = false;
    }
    worker_.changed_.notify_all();
}

bool TkvsVrxWorker::Pause(std::chrono::milliseconds Time) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, Time, [this] { return stop_.load(); });
}

bool TkvsVrxWorker::Stop(std::shared_ptr<TkvsVrxWorker> Worker, std::chrono::milliseconds Wait) {
    if (!Worker) return true;
    Worker->MyTerminate();
    bool ended = false;
    {
        std::unique_lock lock(Worker->mutex_);
        ended = Worker->changed_.wait_until(lock, Worker->stopAsked_ + Wait,
                                            [&] { return Worker->finished_; });
    }
    // Nothing to join if the thread was never started or an earlier Stop dealt with it; join or
    // detach would throw here.
    if (!Worker->thread_.joinable()) return true;
    if (ended)
        Worker->thread_.join();
    else
        Worker->thread_.detach();  // the thread holds the worker until its fetch returns
    return ended;
}

}  // namespace korvan
