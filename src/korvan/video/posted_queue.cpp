/*
 * Queues window messages under a lock and runs them, oldest first, on the thread that calls
 * Dispatch.
 */
#include "korvan/video/posted_queue.h"

namespace korvan {

void TkvsPostedQueue::post(const platform::WindowMessage& Message) {
    std::lock_guard lock(lock_);
    messages_.push_back(Message);
}

void TkvsPostedQueue::Dispatch(const std::function<void(const platform::WindowMessage&)>& WndProc) {
    for (;;) {
        platform::WindowMessage message;
        {
            std::lock_guard lock(lock_);
            if (messages_.empty()) return;
            message = messages_.front();
            messages_.pop_front();
        }
        // The lock is released by now; a WndProc that posts would otherwise deadlock on it.
        WndProc(message);
    }
}

}  // namespace korvan
