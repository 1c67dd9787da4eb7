/*
 * Collects an engine's callbacks into one list per kind of event, so that a test can wait for them
 * and then compare them. The constructor hooks the engine's handlers; each handler appends through
 * Add, which takes the mutex and then wakes the waiters. Arrival order is kept within a list, but
 * nothing records the order between two lists.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "korvan/engine/engine.h"

namespace test {

// Every event an engine raises, in order of arrival; tests wait on them.
class EngineEvents {
  public:
    struct Transaction {
        korvan::TNetController controller;
        korvan::ByteString text;
    };
    struct Card {
        std::string code;
    };
    struct Status {
        korvan::TNetController controller;
        int status = 0;
    };
    struct Error {
        korvan::TNetController controller;
        korvan::TCtrlErrorEx error;
    };
    struct Unsent {
        korvan::TNetController controller;
        korvan::ByteString command;
    };
    struct Peer {
        std::string ip;
        int reason = 0;  // OnDisconnect only
        // Compares the reason too; connects are stored with reason 0, so a Peer given only an ip
        // matches them.
        bool operator==(const Peer&) const = default;
    };

    // The handlers hold a bare pointer to this object, so it must outlive the last event the
    // engine raises.
    explicit EngineEvents(korvan::TEngine& engine) {
        engine.OnTransaction = [this](const korvan::TNetController& c,
                                      const korvan::ByteString& t) {
            Add([&] { transactions.push_back({c, t}); });
        };
        engine.OnCardPresent = [this](korvan::TEngine*, const std::string& code) {
            Add([&] { cards.push_back({code}); });
        };
        engine.OnStatusChanged = [this](korvan::TEngine*, const korvan::TNetController& c, int s) {
            Add([&] { statuses.push_back({c, s}); });
        };
        engine.OnError = [this](korvan::TEngine*, const korvan::TNetController& c,
                                const korvan::TCtrlErrorEx& e) {
            Add([&] { errors.push_back({c, e}); });
        };
        engine.OnUnsendCommand = [this](korvan::TEngine*, const korvan::TNetController& c,
                                        const korvan::ByteString& cmd) {
            Add([&] { unsent.push_back({c, cmd}); });
        };
        engine.OnConnect = [this](korvan::TEngine*, const std::string& ip) {
            Add([&] { connects.push_back({ip, 0}); });
        };
        engine.OnDisconnect = [this](korvan::TEngine*, const std::string& ip, int reason) {
            Add([&] { disconnects.push_back({ip, reason}); });
        };
    }

    // Waits until pred holds (it runs under the events' lock).
    bool WaitUntil(const std::function<bool(EngineEvents&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first wait, so events that came earlier count. It
        // must not call Copy or WaitUntil, which would lock the same non-recursive mutex again.
        return changed_.wait_for(lock, timeout, [&] { return pred(*this); });
    }
    bool WaitForTransactions(std::size_t n) {
        // Counts from construction: after one earlier transaction, waiting for one more means n =
        // 2.
        return WaitUntil([n](EngineEvents& e) { return e.transactions.size() >= n; });
    }
    // A copy taken under the lock.
    template <typename T>
    std::vector<T> Copy(std::vector<T> EngineEvents::*list) {
        std::lock_guard lock(mutex_);
        return this->*list;
    }

    // While the engine may still raise events, read these lists inside a WaitUntil predicate or
    // through Copy.
    std::vector<Transaction> transactions;
    std::vector<Card> cards;
    std::vector<Status> statuses;
    std::vector<Error> errors;
    std::vector<Unsent> unsent;
    std::vector<Peer> connects;
    std::vector<Peer> disconnects;

  private:
    template <typename F>
    void Add(F f) {
        {
            std::lock_guard lock(mutex_);
            f();
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace test
