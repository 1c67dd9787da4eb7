#pragma once

// How the Vrx picture workers run and stop: each runs its own thread, is asked to stop by a flag
// that stays set, and ends between two fetches, never inside one. An owner that cannot wait for
// a fetch to return leaves the worker behind; it frees itself when its thread ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/export.h"

namespace korvan {

class KV_EXPORT TkvsVrxWorker : public std::enable_shared_from_this<TkvsVrxWorker> {
  public:
    TkvsVrxWorker();
    virtual ~TkvsVrxWorker();
    TkvsVrxWorker(const TkvsVrxWorker&) = delete;
    TkvsVrxWorker& operator=(const TkvsVrxWorker&) = delete;

    // Runs Execute on a thread of its own; the thread keeps the worker alive. With After, the
    // thread first waits until that worker has ended, so that two workers reading one archive
    // session never overlap: a worker has ended only once every worker it waited for has.
    void Start(std::shared_ptr<TkvsVrxWorker> After = nullptr);
    void MyTerminate();
    bool MyTerminated() const { return stop_.load(); }
    bool Finished() const;
    // Waits until the thread has left Execute, at most until Deadline; true when it has.
    bool WaitEnded(std::chrono::steady_clock::time_point Deadline) const;
    // Waits until the thread has left Execute, however long that takes.
    void WaitEnded() const;
    // Waits until the thread has left Execute: while it is in a read, at most ReadBudget in all
    // (the time spent is taken off ReadBudget); otherwise (a seek, a close, its turn) as long as
    // the server takes. False when a read outlasted the budget.
    bool WaitEnded(std::chrono::steady_clock::duration& ReadBudget) const;

    // MyTerminate, then up to Wait from the first stop request for the thread to end, so that
    // an owner that asks many workers first and then stops each waits once for all. A worker
    // still inside a fetch is left to end by itself. True when it had ended.
    static bool Stop(std::shared_ptr<TkvsVrxWorker> Worker, std::chrono::milliseconds Wait);

    // Workers whose objects still exist, in the whole process.
    static int Alive();

  protected:
    virtual void Execute() = 0;
    // Waits the time or until MyTerminate; true when asked to stop.
    bool Pause(std::chrono::milliseconds Time);

    // Marks a read of pictures while it lives. An owner gives a read left running a bound
    // (nobody waits for its picture any more) but waits out a seek or a close, work asked for
    // before its own.
    class ReadScope {
      public:
        explicit ReadScope(TkvsVrxWorker& Worker);
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

      private:
        TkvsVrxWorker& worker_;
    };

  private:
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool finished_ = false;
    bool reading_ = false;
    std::chrono::steady_clock::time_point stopAsked_{};
    std::thread thread_;
};

}  // namespace korvan
