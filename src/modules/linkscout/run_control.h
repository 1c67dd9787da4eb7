#pragma once

// The one worker of the analysis and the response test: started on a job with the window it
// writes to, stopped between two exchanges.

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "modules/linkscout/run_window.h"
#include "modules/linkscout/ui_calls.h"
#include "platform/dictionary.h"

namespace linkscout {

struct TLinkScoutState;

// Starts a worker's thread; empty: QThread::start. A thread that could not be created is
// neither running nor finished afterwards.
using ThreadStart = std::function<void(QThread&)>;

class RunControl {
  public:
    // The worker's calls to its window go through calls.
    RunControl(TLinkScoutState& state, const platform::Dictionary* dictionary, UiCalls& calls,
               ThreadStart start = {})
        : state_(state), dictionary_(dictionary), calls_(calls), start_(std::move(start)) {}
    ~RunControl() { Stop(); }
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Runs job on a thread of its own; window's calls come from that thread. False when the
    // thread could not be started.
    bool Start(RunJob job, std::unique_ptr<RunWindow> window);
    // Asks the worker to stop and waits for it on the user-interface thread, running the calls
    // it waits for there meanwhile. True when the run was cut short by a stop; false when it
    // had gone to its end (it took no stop) or none was started.
    bool Stop();
    bool Running() const { return thread_ && !thread_->isFinished(); }

  private:
    TLinkScoutState& state_;
    const platform::Dictionary* dictionary_;
    UiCalls& calls_;
    ThreadStart start_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> cut_{false};
    RunJob job_;
    std::unique_ptr<RunWindow> window_;
    std::unique_ptr<QThread> thread_;
};

}  // namespace linkscout
