/*
 * A worker thread hands pictures in through PostPicture while the test thread waits or reads; one
 * mutex guards the list, which only grows.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "korvan/video/picture.h"

namespace goal::test {

// Keeps what a worker hands over, and lets a test wait for it.
class CollectingSink : public korvan::TkvsPictureSink {
  public:
    void PostPicture(korvan::TkvsPicture Picture) override {
        {
            std::lock_guard lock(mutex_);
            pictures_.push_back(std::move(Picture));
        }
        changed_.notify_all();
    }
    bool WaitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // The count is checked before sleeping, so pictures that came earlier satisfy the wait;
        // false means fewer than n came in time.
        return changed_.wait_for(lock, timeout, [&] { return pictures_.size() >= n; });
    }
    korvan::TkvsPicture Last() {
        std::lock_guard lock(mutex_);
        // Before the first picture this gives a default one.
        return pictures_.empty() ? korvan::TkvsPicture{} : pictures_.back();
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return pictures_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<korvan::TkvsPicture> pictures_;
};

}  // namespace goal::test
