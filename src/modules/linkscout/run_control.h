#pragma once

// The one worker of the analysis and the response test: started on a job with the window it
// writes to, stopped between two exchanges.

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "modules/linkscout/run_window.h"
#include "platform/dictionary.h"

namespace linkscout {

struct TLinkScoutState;

// Starts a worker's thread; empty: QThread::start. A thread that could not be created is
// neither running nor finished afterwards.
using ThreadStart = std::function<void(QThread&)>;

class RunControl {
  public:
    RunControl(TLinkScoutState& state, const platform::Dictionary* dictionary,
               ThreadStart start = {})
        : state_(state), dictionary_(dictionary), start_(std::move(start)) {}
    ~RunControl() { Stop(); }
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Runs job on a thread of its own; window's calls come from that thread. False when the
    // thread could not be started.
    bool Start(RunJob job, std::unique_ptr<RunWindow> window);
    // Asks the worker to stop and waits for it on the user-interface thread, whose events keep
    // flowing meanwhile (the worker may be waiting for one of its calls there).
    void Stop();
    bool Running() const { return thread_ && !thread_->isFinished(); }

  private:
    TLinkScoutState& state_;
    const platform::Dictionary* dictionary_;
    ThreadStart start_;
    std::atomic<bool> stop_{false};
    RunJob job_;
    std::unique_ptr<RunWindow> window_;
    std::unique_ptr<QThread> thread_;
};

// Runs call on the thread of context and returns when it is done.
template <typename Call>
void RunOnThreadOf(QObject* context, Call call) {
    if (QThread::currentThread() == context->thread())
        call();
    else
        QMetaObject::invokeMethod(context, call, Qt::BlockingQueuedConnection);
}

}  // namespace linkscout
