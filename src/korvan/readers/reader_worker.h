#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "korvan/lines/line_component.h"
#include "platform/export.h"

namespace korvan {

// What a reader's worker has done, for diagnostics and for tests that wait on it.
struct KV_EXPORT TReaderCounters {
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> bytes{0};         // serial reader: characters received
    std::atomic<std::uint64_t> frames{0};        // serial reader: bursts checked as frames
    std::atomic<std::uint64_t> cards{0};         // card codes handed on
    std::atomic<std::uint64_t> dropped{0};       // frames or bursts dropped as invalid
    std::atomic<std::uint64_t> readFailures{0};  // reads that failed at once
    std::atomic<std::uint64_t> reopens{0};       // USB reader: attempts to open it again
    std::atomic<std::uint64_t> backoffs{0};      // cycles followed by the retry back-off
};

// How a reader's worker paces itself. Desktop-reader workers give up their time slice between
// cycles; a cycle that ends sooner than MinCyclePeriod (a reader type that reads nothing, a
// read that fails at once) is followed by the rest of that period, and a failed read or reopen
// by RetryBackoff, so that no reader spins a core.
struct KV_EXPORT TReaderPacing {
    static constexpr std::chrono::milliseconds kDefaultMinCyclePeriod{20};
    static constexpr std::chrono::milliseconds kDefaultRetryBackoff{250};

    std::atomic<std::int64_t> minCyclePeriodMs{kDefaultMinCyclePeriod.count()};
    std::atomic<std::int64_t> retryBackoffMs{kDefaultRetryBackoff.count()};
};

// A desktop reader's worker. Each cycle is one read of the reader under the line's cycle lock.
// The pause that pacing asks for is taken between cycles through the line's CyclePause, where
// disabling, Terminate and the end of the worker cut it short.
class KV_EXPORT TReaderWorker : public TLineWorker {
  public:
    TReaderWorker(TCustomKorvanCom& line, TReaderPacing& pacing, TReaderCounters& counters)
        : TLineWorker(line), pacing_(pacing), counters_(counters) {}

    void Cycle() final;
    bool YieldsBetweenCycles() const final { return pause_.count() == 0; }

  protected:
    // One read of the reader; true when it failed at once and the next should wait.
    virtual bool ReadOnce() = 0;
    TReaderCounters& Counters() { return counters_; }

  private:
    TReaderPacing& pacing_;
    TReaderCounters& counters_;
    std::chrono::milliseconds pause_{0};
};

}  // namespace korvan
