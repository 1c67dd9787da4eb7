#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "datagate/provider_host.h"

namespace test::db {

// A provider host that records what the provider asked of it and never waits: the pauses of
// the connection loop are noted, not slept.
class RecordingHost : public datagate::ProviderHost, public platform::MessageTarget {
  public:
    struct Box {
        std::string caption;
        std::string text;
    };

    // Settings of the fake application.
    bool hasMainForm = true;
    bool retryAnswer = true;
    // The application terminates during the n-th pause of the connection loop (0: never).
    int terminateAtWait = 0;
    // Runs inside processMessages, as user-interface code would during pumping.
    std::function<void()> onProcessMessages;

    // What happened.
    std::vector<platform::WindowMessage> posted;
    std::vector<Box> errors;
    std::vector<Box> retryQuestions;
    std::vector<std::chrono::milliseconds> waits;
    int processCalls = 0;
    bool terminated = false;

    std::vector<std::intptr_t> reconnectParams() const;  // lParam of each WM_DBRECONNECT

    platform::MessageTarget* mainForm() override { return hasMainForm ? this : nullptr; }
    void post(const platform::WindowMessage& message) override { posted.push_back(message); }
    void processMessages() override;
    void waitPumping(std::chrono::milliseconds pause) override;
    bool applicationRunning() override { return !terminated; }
    void terminateApplication() override { terminated = true; }
    void showError(std::string_view caption, std::string_view text) override {
        errors.push_back({std::string(caption), std::string(text)});
    }
    bool askRetry(std::string_view caption, std::string_view text) override {
        retryQuestions.push_back({std::string(caption), std::string(text)});
        return retryAnswer;
    }

  private:
    bool inHook_ = false;
};

}  // namespace test::db
