/*
 * Turns an eventfd counter into an auto-reset flag: Set adds one and a read takes the whole count,
 * so three Sets before one Reset make a single wake-up.
 */
#include "korvan/net/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace korvan::udp {

WakeEvent::WakeEvent() {
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Set() noexcept {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is still set, which is all that matters.
    [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
}

bool WakeEvent::Reset() noexcept {
    std::uint64_t value = 0;
    return ::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool WakeEvent::Wait(std::chrono::milliseconds timeout) noexcept {
    pollfd p{fd_, POLLIN, 0};
    const int ms = timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
    // A poll error such as EINTR also gives false, possibly before the time has passed.
    if (::poll(&p, 1, ms) <= 0) return false;
    return Reset();
}

}  // namespace korvan::udp
