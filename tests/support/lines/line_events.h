/*
 * Collects what a line's callbacks report, so that a test on another thread can count it or wait
 * for it. Transaction and Fail append a copy under m and then signal cv; the waits sleep on cv and
 * check the lists again after each signal. Nothing here removes entries, so counts run from
 * construction, and a wait for something that has already come returns at once.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "korvan/comm/controller_records.h"
#include "korvan/comm/frame.h"

namespace test {

// A line's events as its reader thread raises them (hook Transaction and Fail into OnTransaction
// and OnError); tests wait on them.
struct LineEvents {
    // Holds copies, because the references passed to Fail need not outlive the callback.
    struct Error {
        korvan::TCtrlError kind;
        std::int32_t detail;
        korvan::TController ctrl;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<korvan::ByteString> transactions;
    std::vector<Error> errors;

    void Transaction(const korvan::ByteString& s) {
        {
            std::lock_guard lock(m);
            transactions.push_back(s);
        }
        cv.notify_all();
    }
    void Fail(const korvan::TController& c, const korvan::TCtrlErrorEx& e) {
        {
            std::lock_guard lock(m);
            errors.push_back({e.Kind, e.Detail, c});
        }
        cv.notify_all();
    }

    // Under m. addr -1: the desktop reader's record (address 0).
    std::size_t ErrorsLocked(korvan::TCtrlError kind, int addr) const {
        return static_cast<std::size_t>(std::count_if(errors.begin(), errors.end(), [&](auto& e) {
            return e.kind == kind && e.ctrl.Addr == std::max(addr, 0);
        }));
    }
    std::size_t Errors(korvan::TCtrlError kind, int addr) {
        std::lock_guard lock(m);
        return ErrorsLocked(kind, addr);
    }
    // Returns a copy, which the caller can examine without m while the reader thread goes on
    // appending.
    std::vector<korvan::ByteString> Transactions() {
        std::lock_guard lock(m);
        return transactions;
    }
    bool WaitForError(korvan::TCtrlError kind, int addr, std::size_t n = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m);
        // The predicate runs with m held, hence ErrorsLocked; Errors would lock m again and
        // deadlock. The result is false if the count is still short at the timeout.
        return cv.wait_for(lock, timeout, [&] { return ErrorsLocked(kind, addr) >= n; });
    }
    bool WaitForTransaction(const korvan::ByteString& text,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m);
        // Looks for the whole text, at any position. An earlier identical transaction satisfies it
        // too, so a repeat has to be awaited by count.
        return cv.wait_for(lock, timeout, [&] {
            return std::find(transactions.begin(), transactions.end(), text) != transactions.end();
        });
    }
    bool WaitForTransactions(std::size_t n,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m);
        // n is the total so far, not the number of new ones: with 2 already recorded, waiting for
        // one more takes n = 3.
        return cv.wait_for(lock, timeout, [&] { return transactions.size() >= n; });
    }
};

}  // namespace test
