#pragma once

#include <chrono>

#include "platform/export.h"

namespace korvan::udp {

// An auto-reset event that poll() can wait on together with sockets (an eventfd).
class KV_EXPORT WakeEvent {
  public:
    WakeEvent();  // throws std::system_error when no descriptor can be had
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void Set() noexcept;
    // Clears the event; true when it was set.
    bool Reset() noexcept;
    // Waits until set (and clears it) or the time passes; true when it was set.
    bool Wait(std::chrono::milliseconds timeout) noexcept;
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace korvan::udp
