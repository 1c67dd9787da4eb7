#include "modules/linkscout/run_control.h"

#include "modules/linkscout/run_thread.h"

namespace linkscout {

bool RunControl::Start(RunJob job, std::unique_ptr<RunWindow> window) {
    if (thread_) thread_->wait();  // the last run has closed its form and is returning
    stop_ = false;
    ended_ = false;
    cut_ = false;
    job_ = std::move(job);
    window_ = std::move(window);
    thread_.reset(QThread::create([this] {
        RunLink link(state_, stop_, dictionary_);
        cut_ = !RunThread(link, *window_, job_);
        ended_ = true;
        calls_.Wake();
    }));
    if (start_)
        start_(*thread_);
    else
        thread_->start();
    if (thread_->isRunning() || thread_->isFinished()) return true;
    thread_.reset();  // nothing to stop or wait for
    return false;
}

bool RunControl::Stop() {
    if (!thread_) return false;
    stop_ = true;
    calls_.WaitUntil([this] { return ended_.load(); });
    thread_->wait();
    return cut_;
}

}  // namespace linkscout
