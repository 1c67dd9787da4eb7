#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace korvan::engine {

// Lets handlers into the engine until it is being destroyed, and waits for those inside then.
// Shared with every callback the engine hands out (component events, posted tasks, timers), so
// that a callback that comes late finds the gate closed instead of a freed engine.
class HandlerGate {
  public:
    bool Enter() {
        std::lock_guard lock(m_);
        if (closed_) return false;
        ++active_;
        return true;
    }
    void Leave() {
        std::lock_guard lock(m_);
        if (--active_ == 0) cv_.notify_all();
    }
    // Closes the gate and waits until no handler is inside; idempotent.
    void Close() {
        std::unique_lock lock(m_);
        closed_ = true;
        cv_.wait(lock, [this] { return active_ == 0; });
    }

    // Runs handler unless the gate is closed.
    template <typename Handler>
    void Run(Handler&& handler) {
        if (!Enter()) return;
        struct Exit {
            HandlerGate& g;
            ~Exit() { g.Leave(); }
        } exit{*this};
        handler();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int active_ = 0;
    bool closed_ = false;
};

using SharedGate = std::shared_ptr<HandlerGate>;

}  // namespace korvan::engine
