#pragma once

// Calls that workers make on the user-interface thread and wait for. A call is carried by a
// posted event in the normal course; a wait for a worker on the user-interface thread runs the
// waiting calls itself, so that it never depends on the order of the events queued before it
// (a call queued behind the event that started the wait would otherwise never be delivered).
// Each worker has at most one call waiting, so the queue holds no more calls than workers.

#include <QObject>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

class QThread;

namespace linkscout {

class UiCalls {
  public:
    // Created on the user-interface thread, destroyed there after every worker has ended.
    UiCalls();
    UiCalls(const UiCalls&) = delete;
    UiCalls& operator=(const UiCalls&) = delete;

    // From a worker: runs call on the user-interface thread and returns when it is done. On
    // the user-interface thread: runs it at once.
    void Run(const std::function<void()>& call);

    // On the user-interface thread: until ended() holds, runs the calls that workers wait for
    // and handles the thread's other events, but not user input. Whoever makes ended() true
    // calls Wake afterwards.
    void WaitUntil(const std::function<bool()>& ended);
    // From any thread: a WaitUntil looks at its condition again.
    void Wake();

    // Calls waiting to be run.
    std::size_t Waiting();

  private:
    struct Pending {
        const std::function<void()>* call;
        bool done = false;
    };
    // Lives on the user-interface thread: each event posted to it runs the waiting calls. It
    // does not look into the events, which carry nothing (a worker's memory handed over by
    // Qt's event queue alone is not seen as handed over by ThreadSanitizer).
    class Waker : public QObject {
      public:
        explicit Waker(UiCalls& calls) : calls_(calls) {}
        void Post();

      protected:
        void customEvent(QEvent*) override { calls_.RunWaiting(); }

      private:
        UiCalls& calls_;
    };
    void RunWaiting();

    QThread* uiThread_;
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    std::deque<Pending*> waiting_;
    Waker waker_{*this};
};

}  // namespace linkscout
