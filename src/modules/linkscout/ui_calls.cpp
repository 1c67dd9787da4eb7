#include "modules/linkscout/ui_calls.h"

#include <QCoreApplication>
#include <QThread>

namespace linkscout {

UiCalls::UiCalls() : uiThread_(QThread::currentThread()) {}

void UiCalls::Run(const std::function<void()>& call) {
    if (QThread::currentThread() == uiThread_) {
        call();
        return;
    }
    Pending pending{&call};
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(&pending);
    }
    waker_.Post();
    std::unique_lock lock(mutex_);
    doneChanged_.wait(lock, [&pending] { return pending.done; });
}

void UiCalls::RunWaiting() {
    std::unique_lock lock(mutex_);
    while (!waiting_.empty()) {
        Pending* next = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        (*next->call)();
        lock.lock();
        next->done = true;  // the worker may go on, and its Pending go, from here
        doneChanged_.notify_all();
    }
}

void UiCalls::WaitUntil(const std::function<bool()>& ended) {
    for (;;) {
        RunWaiting();
        if (ended()) return;
        // A worker's next call, and its end (Wake), post an event: that ends this wait.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    }
}

void UiCalls::Wake() { waker_.Post(); }

void UiCalls::Waker::Post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }

std::size_t UiCalls::Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace linkscout
