#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "platform/window_message.h"

namespace korvan {

// A hidden window without an event loop: posts wait here until Dispatch runs them.
class TkvsPostedQueue : public platform::MessageTarget {
  public:
    void post(const platform::WindowMessage& Message) override;
    // Runs the messages posted so far, and those they post, in order.
    void Dispatch(const std::function<void(const platform::WindowMessage&)>& WndProc);

  private:
    std::mutex lock_;
    std::deque<platform::WindowMessage> messages_;
};

}  // namespace korvan
