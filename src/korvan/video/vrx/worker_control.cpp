#include "korvan/video/vrx/worker_control.h"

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

void TkvsVrxWorker::Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([self = shared_from_this()] {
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
        stop_ = true;
    }
    changed_.notify_all();
}

bool TkvsVrxWorker::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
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
    if (!Worker->thread_.joinable()) return true;
    if (ended)
        Worker->thread_.join();
    else
        Worker->thread_.detach();  // the thread holds the worker until its fetch returns
    return ended;
}

void TkvsVrxWorker::Finish(std::shared_ptr<TkvsVrxWorker> Worker, std::chrono::milliseconds Wait) {
    if (!Worker) return;
    {
        std::unique_lock lock(Worker->mutex_);
        Worker->changed_.wait_for(lock, Wait, [&] { return Worker->finished_; });
    }
    Worker->MyTerminate();
    if (Worker->thread_.joinable()) Worker->thread_.join();
}

}  // namespace korvan
