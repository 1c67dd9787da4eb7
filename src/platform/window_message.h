#pragma once

#include <cstdint>

namespace platform {

// In place of PostMessage to a window: a message number with its two parameters, posted to
// whatever receiver the host set (a Qt object in the programs, a recorder in tests).
struct WindowMessage {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

inline constexpr std::uint32_t kWmUser = 0x0400;

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    // Posts without waiting; may be called from any thread.
    virtual void post(const WindowMessage& message) = 0;
};

}  // namespace platform
