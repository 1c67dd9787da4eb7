/*
 * Serves programs without a user interface: messages go to the error log, and waiting means
 * sleeping on a condition variable. terminateApplication raises the flag under the mutex and wakes
 * the sleepers, and waitPumping and applicationRunning read it under the same mutex.
 */
#include "datagate/provider_host.h"

#include <string>

#include "datagate/data_gate_base.h"

namespace datagate {

void HeadlessHost::waitPumping(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    // The predicate makes a wait that begins after termination return at once and ignores spurious
    // wake-ups.
    terminated_cv_.wait_for(lock, pause, [this] { return terminated_; });
}

bool HeadlessHost::applicationRunning() {
    std::lock_guard lock(mutex_);
    return !terminated_;
}

void HeadlessHost::terminateApplication() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    terminated_cv_.notify_all();
}

void HeadlessHost::showError(std::string_view caption, std::string_view text) {
    TDBProviderError::LogError(
        nullptr, "Message box \"" + std::string(caption) + "\": " + std::string(text));
}

bool HeadlessHost::askRetry(std::string_view caption, std::string_view text) {
    // Nobody can answer: keep trying, as a user who never gives up would.
    TDBProviderError::LogError(nullptr, "Message box \"" + std::string(caption) +
                                            "\" (answered Retry): " + std::string(text));
    return true;
}

}  // namespace datagate
