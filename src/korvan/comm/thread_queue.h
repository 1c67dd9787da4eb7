#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "korvan/log/package_log.h"

namespace korvan {

// Locked first-in-first-out queue. Whoever pops an item owns it; items still queued when the
// queue is destroyed are freed with it. The queue lock is always the innermost lock: nothing
// else is called under it.
template <typename T>
class TThreadQueue {
public:
    // Exclusive access to the items for as long as the view lives.
    class Locked {
    public:
        std::deque<std::unique_ptr<T>>& items() { return items_; }

    private:
        friend class TThreadQueue;
        Locked(std::mutex& m, std::deque<std::unique_ptr<T>>& items) : lock_(m), items_(items) {}
        std::unique_lock<std::mutex> lock_;
        std::deque<std::unique_ptr<T>>& items_;
    };

    TThreadQueue() = default;
    TThreadQueue(const TThreadQueue&) = delete;
    TThreadQueue& operator=(const TThreadQueue&) = delete;
    virtual ~TThreadQueue() = default;

    Locked Lock() { return Locked(mutex_, items_); }

    virtual void Push(std::unique_ptr<T> obj) {
        if (!obj) return;
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(obj));
    }

    // The head, or null when empty.
    virtual std::unique_ptr<T> Pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return nullptr;
        auto head = std::move(items_.front());
        items_.pop_front();
        return head;
    }

    // The head without removing it, or null; only the consumer may use the pointer, since
    // the next Pop frees it from the queue's hands.
    T* Peek() const {
        std::lock_guard lock(mutex_);
        return items_.empty() ? nullptr : items_.front().get();
    }

    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    bool AtLeast(std::size_t n) const { return Count() >= n; }

private:
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<T>> items_;
};

// The queue with an auto-reset event that wakes its one consumer.
template <typename T>
class TWaitableQueue : public TThreadQueue<T> {
public:
    void Push(std::unique_ptr<T> obj) override {
        if (!obj) return;
        TThreadQueue<T>::Push(std::move(obj));
        SetEvent();
    }

    // Re-arms the event while items remain, so a consumer that takes one item per wake-up
    // drains the queue.
    std::unique_ptr<T> Pop() override {
        auto head = TThreadQueue<T>::Pop();
        if (this->Count() > 0) SetEvent();
        return head;
    }

    // Waits until the event is set (and resets it), the timeout passes or stop is requested.
    // True when the event was set.
    bool WaitFor(std::chrono::milliseconds timeout, std::stop_token stop = {}) {
        std::unique_lock lock(eventMutex_);
        const bool woken = event_.wait_for(lock, stop, timeout, [this] { return signalled_; });
        if (woken) signalled_ = false;
        return woken;
    }

private:
    void SetEvent() {
        {
            std::lock_guard lock(eventMutex_);
            signalled_ = true;
        }
        event_.notify_one();
    }

    std::mutex eventMutex_;
    std::condition_variable_any event_;
    bool signalled_ = false;
};

// Empties a waitable queue into a handler on its own thread, one item per wake-up; each item
// is freed after its handler returns. A handler that throws is logged and the reader goes on,
// since a dead reader would silently lose every later event. Terminating wakes the thread at
// once. The queue must outlive the reader.
template <typename T>
class TReaderThread {
public:
    using TMessageProc = std::function<void(T& aMessage)>;
    static constexpr std::chrono::milliseconds kDefaultWait{500};

    TReaderThread(TMessageProc handler, TWaitableQueue<T>* queue, std::chrono::milliseconds wait = kDefaultWait)
        : handler_(std::move(handler)), queue_(queue), wait_(wait) {
        thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
    }
    TReaderThread(const TReaderThread&) = delete;
    TReaderThread& operator=(const TReaderThread&) = delete;
    ~TReaderThread() { WaitFor(); }

    void Terminate() { thread_.request_stop(); }

    // Terminates and waits until the thread has ended.
    void WaitFor() {
        Terminate();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Execute(std::stop_token stop) {
        if (!queue_ || !handler_) return;
        while (!stop.stop_requested()) {
            if (!queue_->WaitFor(wait_, stop)) continue;
            auto message = queue_->Pop();
            if (!message) continue;
            try {
                handler_(*message);
            } catch (const std::exception& e) {
                LogError(0, std::string("TReaderThread: handler raised: ") + e.what());
            } catch (...) {
                LogError(0, "TReaderThread: handler raised an unknown exception");
            }
        }
    }

    TMessageProc handler_;
    TWaitableQueue<T>* queue_;
    std::chrono::milliseconds wait_;
    std::jthread thread_;
};

// A locked object list that owns its items unless told otherwise; exported for host programs.
template <typename T>
class TThreadObjectList {
public:
    class Locked {
    public:
        std::vector<T*>& items() { return items_; }

    private:
        friend class TThreadObjectList;
        Locked(std::mutex& m, std::vector<T*>& items) : lock_(m), items_(items) {}
        std::unique_lock<std::mutex> lock_;
        std::vector<T*>& items_;
    };

    explicit TThreadObjectList(bool ownsObjects = true) : ownsObjects_(ownsObjects) {}
    TThreadObjectList(const TThreadObjectList&) = delete;
    TThreadObjectList& operator=(const TThreadObjectList&) = delete;
    ~TThreadObjectList() { Clear(); }

    void Add(T* obj) {
        std::lock_guard lock(mutex_);
        items_.push_back(obj);
    }

    // Removes the first occurrence; frees it when owning.
    void Remove(T* obj) {
        std::lock_guard lock(mutex_);
        auto it = std::find(items_.begin(), items_.end(), obj);
        if (it == items_.end()) return;
        items_.erase(it);
        if (ownsObjects_) delete obj;
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        if (ownsObjects_)
            for (T* p : items_) delete p;
        items_.clear();
    }

    Locked LockList() { return Locked(mutex_, items_); }

private:
    std::mutex mutex_;
    std::vector<T*> items_;
    bool ownsObjects_;
};

}  // namespace korvan
