#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "platform/export.h"
#include "platform/window_message.h"

namespace datagate {

// What the provider needs from the application around it: its main form, its message loop,
// message boxes and termination. Library code never opens a window itself; a Qt program
// passes QtProviderHost, everything else gets HeadlessHost.
class KV_EXPORT ProviderHost {
  public:
    virtual ~ProviderHost() = default;

    // Where WM_DBRECONNECT goes; null when the application has no main form.
    virtual platform::MessageTarget* mainForm() = 0;
    // Handles the messages that are waiting, then returns.
    virtual void processMessages() = 0;
    // Keeps handling messages for up to pause; returns early once the application terminates.
    virtual void waitPumping(std::chrono::milliseconds pause) = 0;
    // The application object exists and has not been told to terminate.
    virtual bool applicationRunning() = 0;
    virtual void terminateApplication() = 0;

    // A message box with the error icon and an OK button.
    virtual void showError(std::string_view caption, std::string_view text) = 0;
    // A message box with the error icon and Retry and Cancel buttons; true for Retry.
    virtual bool askRetry(std::string_view caption, std::string_view text) = 0;
};

// For programs and tests without a user interface: message boxes become lines of
// ADOError.log, a retry question is answered Retry, and terminating raises a flag that every
// wait sees at once (terminateApplication may be called from any thread).
class KV_EXPORT HeadlessHost : public ProviderHost {
  public:
    explicit HeadlessHost(platform::MessageTarget* mainForm = nullptr) : mainForm_(mainForm) {}

    void setMainForm(platform::MessageTarget* target) { mainForm_ = target; }

    platform::MessageTarget* mainForm() override { return mainForm_; }
    void processMessages() override {}
    void waitPumping(std::chrono::milliseconds pause) override;
    bool applicationRunning() override;
    void terminateApplication() override;
    void showError(std::string_view caption, std::string_view text) override;
    bool askRetry(std::string_view caption, std::string_view text) override;

  private:
    std::atomic<platform::MessageTarget*> mainForm_;
    std::mutex mutex_;
    std::condition_variable terminated_cv_;
    bool terminated_ = false;
};

}  // namespace datagate
