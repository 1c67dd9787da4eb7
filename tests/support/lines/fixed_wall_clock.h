#pragma once

#include <chrono>

#include "platform/clock.h"

namespace test {

// The wall clock stands still at a chosen moment; elapsed time runs as usual, so that waits
// and paced retries behave as in production.
class FixedWallClock final : public platform::Clock {
  public:
    explicit FixedWallClock(std::chrono::system_clock::time_point wall) : wall_(wall) {}
    std::chrono::system_clock::time_point wallNow() const override { return wall_; }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::now();
    }

  private:
    std::chrono::system_clock::time_point wall_;
};

}  // namespace test
