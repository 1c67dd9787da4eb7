#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "modules/datacheck/analysis.h"

namespace test::datacheck {

// Answers the wizard's questions from a script; a check can be held until released or
// cancelled, to see the wizard while a check runs.
class ScriptedChecker : public ::datacheck::DatabaseChecker {
  public:
    ::datacheck::TDataCheckList systems;
    bool nativeClient = true;
    std::string version = "1.3";
    bool connects = true;
    std::string reason = "Login failed for user 'site'.";  // of a connection that fails
    std::string unwritableLog;                             // the log file that cannot be written
    std::uint8_t flags = 0;
    ::datacheck::CheckStop stop;  // why a run with flags stopped
    ::datacheck::TResults results;
    std::string throwText;  // a check that throws this
    bool hold = false;      // checks wait for Release() or Cancel()

    std::atomic<int> checks{0};
    std::string lastInstance;

    ::datacheck::TDataCheckList FindDatabases() override { return systems; }
    bool NativeClient(std::string& v) override {
        v = version;
        return nativeClient;
    }
    std::optional<std::uint8_t> Check(const std::string& instance, ::datacheck::TResults& out,
                                      ::datacheck::CheckStop& why) override {
        lastInstance = instance;
        ++checks;
        {
            std::unique_lock lock(mutex_);
            running_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !hold || released_ || cancelled_; });
            running_ = false;
            if (cancelled_) throw std::runtime_error("The check was cancelled");
        }
        if (!throwText.empty()) throw std::runtime_error(throwText);
        if (!connects) {
            why.reason = reason;
            return std::nullopt;
        }
        out = results;
        why = stop;
        return flags;
    }
    void Cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    std::string UnwritableLog() override { return unwritableLog; }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool WaitRunning() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return running_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool released_ = false;
    bool cancelled_ = false;
};

}  // namespace test::datacheck
