/*
 * Collects what a component raises on its reader thread, so that a test thread can wait for it and
 * then inspect it. Attach installs callbacks that append under one mutex and signal one condition
 * variable; the waits and the copying getters take the same mutex. The free functions poll a
 * condition and build expected byte strings.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "korvan/comm/controller_records.h"
#include "korvan/lines/line_component.h"

namespace test {

using namespace std::chrono_literals;

// A component's events as its reader thread raises them; tests wait on them.
class ReaderEvents {
  public:
    struct Error {
        korvan::TCtrlError kind;
        korvan::TController ctrl;
    };

    // Both callbacks capture this, so the object has to outlive the component's last event.
    void Attach(korvan::TCustomKorvanCom& component) {
        component.SetOnTransaction([this](korvan::TCustomKorvanCom&, const korvan::ByteString& s) {
            {
                std::lock_guard lock(m_);
                transactions_.push_back(s);
            }
            // Signalled after the inner scope has released m_, so a woken waiter does not run
            // straight into a held lock.
            cv_.notify_all();
        });
        component.SetOnError([this](korvan::TCustomKorvanCom&, const korvan::TController& c,
                                    const korvan::TCtrlErrorEx& e) {
            {
                std::lock_guard lock(m_);
                errors_.push_back({e.Kind, c});
            }
            cv_.notify_all();
        });
    }

    std::vector<korvan::ByteString> Transactions() {
        std::lock_guard lock(m_);
        return transactions_;
    }
    std::vector<Error> Errors() {
        std::lock_guard lock(m_);
        return errors_;
    }
    // Counts everything since construction, as nothing clears the list: after two transactions, a
    // test waits for 3 to see the next one. Returns at once if n are already there, false on
    // timeout.
    bool WaitForTransactions(std::size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return transactions_.size() >= n; });
    }
    bool WaitForErrors(std::size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return errors_.size() >= n; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<korvan::ByteString> transactions_;
    std::vector<Error> errors_;
};

// Polls pred until it holds or the generous deadline passes.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // Tested after pred, so pred runs at least once even with a zero timeout.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Bytes written as a list of numbers.
inline korvan::ByteString ByteList(std::initializer_list<int> values) {
    korvan::ByteString s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// The card text every desktop reader hands on.
inline korvan::ByteString Card(const char* code) {
    return korvan::ByteString("\x80\x80\x95") + code;
}

}  // namespace test
