#include "modules/linkscout/run_control.h"

#include <QEventLoop>
#include <QTimer>

#include "modules/linkscout/run_thread.h"

namespace linkscout {
namespace {

constexpr int kLookMs = 20;

}  // namespace

bool RunControl::Start(RunJob job, std::unique_ptr<RunWindow> window) {
    if (thread_) thread_->wait();  // the last run has closed its form and is returning
    stop_ = false;
    job_ = std::move(job);
    window_ = std::move(window);
    thread_.reset(QThread::create([this] {
        RunLink link(state_, stop_, dictionary_);
        RunThread(link, *window_, job_);
    }));
    if (start_)
        start_(*thread_);
    else
        thread_->start();
    if (thread_->isRunning() || thread_->isFinished()) return true;
    thread_.reset();  // nothing to stop or wait for
    return false;
}

void RunControl::Stop() {
    if (!thread_) return;
    stop_ = true;
    QEventLoop loop;
    QObject::connect(thread_.get(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    // The finished signal may have gone out just before the connection: look again now and then.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [this, &loop] {
        if (thread_->isFinished()) loop.quit();
    });
    look.start(kLookMs);
    if (!thread_->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread_->wait();
}

}  // namespace linkscout
