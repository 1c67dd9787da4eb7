// Line frame wrap+unwrap in turns with a plain implementation of the same frame (start byte,
// payload, two hex digits of the XOR, end byte; checked and cut out again), and the queue's
// push -> reader-thread handler hand-off in turns with a mutex + condition-variable hand-off of
// the same messages. Medians per call and ratios (subject over baseline).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "korvan/comm/frame.h"
#include "korvan/comm/thread_queue.h"
#include "paired_runs.h"

namespace {

korvan::ByteString Payload(std::size_t n) {
    korvan::ByteString s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(0x80 | (i & 0x7F));
    return s;
}

// Wall seconds per call over n calls.
template <typename F>
double PerCall(int n, F&& f) {
    const double start = bench::WallSeconds();
    for (int i = 0; i < n; ++i) f();
    return (bench::WallSeconds() - start) / n;
}

// The frame written out by hand.
std::string PlainWrap(const std::string& payload, char end) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string f;
    f.reserve(payload.size() + 4);
    f += '*';
    f += payload;
    unsigned char x = 0;
    for (char c : f) x ^= static_cast<unsigned char>(c);
    f += kHex[x >> 4];
    f += kHex[x & 0x0F];
    f += end;
    return f;
}

bool PlainUnwrap(std::string& f) {
    if (f.size() < 4) return false;
    unsigned char x = 0;
    for (std::size_t i = 0; i + 3 < f.size(); ++i) x ^= static_cast<unsigned char>(f[i]);
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::size_t n = f.size();
    const bool ok =
        f[0] == '*' && f[n - 3] == kHex[x >> 4] && f[n - 2] == kHex[x & 0x0F] && f[n - 1] == '#';
    f = f.substr(1, n - 4);
    return ok;
}

void BM_WrapUnwrapBesidePlain(benchmark::State& state) {
    constexpr int kCalls = 20000;
    const auto payload = Payload(static_cast<std::size_t>(state.range(0)));
    bool failed = false;
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                return PerCall(kCalls, [&] {
                    auto frame = korvan::WrapSendString(payload);
                    frame.back() = korvan::frame::kAnswerEnd;
                    failed |= !korvan::UnWrapTransaction(frame);
                    benchmark::DoNotOptimize(frame);
                });
            },
            [&] {
                return PerCall(kCalls, [&] {
                    auto frame = PlainWrap(payload, korvan::frame::kSendEnd);
                    frame.back() = '#';
                    failed |= !PlainUnwrap(frame);
                    benchmark::DoNotOptimize(frame);
                });
            });
    }
    if (failed) state.SkipWithError("frame did not check");
    runs.Report(state, "frame");
}
BENCHMARK(BM_WrapUnwrapBesidePlain)->Arg(2)->Arg(32)->Arg(250)->Iterations(21);

struct Stamp {
    std::chrono::steady_clock::time_point pushed;
};

// Mean seconds from push to handler over n messages, one in flight at a time.
double QueueHandOff(int n) {
    korvan::TWaitableQueue<Stamp> queue;
    std::atomic<long> handled = 0;
    korvan::TReaderThread<Stamp> reader(
        [&](Stamp&) { handled.fetch_add(1, std::memory_order_release); }, &queue);
    return PerCall(n, [&, sent = 0L]() mutable {
        queue.Push(std::make_unique<Stamp>(Stamp{std::chrono::steady_clock::now()}));
        ++sent;
        while (handled.load(std::memory_order_acquire) < sent) {
        }
    });
}

// The same hand-off by the plainest means: a deque under a mutex and a condition variable.
double MutexHandOff(int n) {
    std::mutex m;
    std::condition_variable ready;
    std::deque<std::unique_ptr<Stamp>> items;
    bool stop = false;
    std::atomic<long> handled = 0;
    std::thread reader([&] {
        std::unique_lock lock(m);
        for (;;) {
            ready.wait(lock, [&] { return stop || !items.empty(); });
            if (items.empty()) return;
            auto item = std::move(items.front());
            items.pop_front();
            lock.unlock();
            handled.fetch_add(1, std::memory_order_release);
            lock.lock();
        }
    });
    const double took = PerCall(n, [&, sent = 0L]() mutable {
        {
            std::lock_guard lock(m);
            items.push_back(std::make_unique<Stamp>(Stamp{std::chrono::steady_clock::now()}));
        }
        ready.notify_one();
        ++sent;
        while (handled.load(std::memory_order_acquire) < sent) {
        }
    });
    {
        std::lock_guard lock(m);
        stop = true;
    }
    ready.notify_one();
    reader.join();
    return took;
}

void BM_QueueHandOffBesideMutexHandOff(benchmark::State& state) {
    constexpr int kMessages = 2000;
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn([] { return QueueHandOff(kMessages); }, [] { return MutexHandOff(kMessages); });
    }
    runs.Report(state, "handoff");
}
BENCHMARK(BM_QueueHandOffBesideMutexHandOff)->UseRealTime()->Iterations(21);

}  // namespace

BENCHMARK_MAIN();
