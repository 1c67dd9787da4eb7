// Line frame wrap+unwrap beside a memcpy of the same bytes, and queue push -> handler latency
// beside a direct call of an empty handler.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "korvan/comm/frame.h"
#include "korvan/comm/thread_queue.h"

namespace {

korvan::ByteString Payload(std::size_t n) {
    korvan::ByteString s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(0x80 | (i & 0x7F));
    return s;
}

void BM_WrapUnwrap(benchmark::State& state) {
    const auto payload = Payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto frame = korvan::WrapSendString(payload);
        frame.back() = korvan::frame::kAnswerEnd;
        benchmark::DoNotOptimize(korvan::UnWrapTransaction(frame));
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WrapUnwrap)->Arg(2)->Arg(32)->Arg(250);

void BM_Baseline_Memcpy(benchmark::State& state) {
    const auto payload = Payload(static_cast<std::size_t>(state.range(0)));
    korvan::ByteString out(payload.size() + korvan::frame::kOverhead, '\0');
    for (auto _ : state) {
        std::memcpy(out.data() + 1, payload.data(), payload.size());
        benchmark::DoNotOptimize(out);
        std::memcpy(out.data(), payload.data(), payload.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Baseline_Memcpy)->Arg(2)->Arg(32)->Arg(250);

struct Stamp {
    std::chrono::steady_clock::time_point pushed;
};

// One push at a time, waiting until the reader thread's handler has seen it.
void BM_QueuePushToHandler(benchmark::State& state) {
    korvan::TWaitableQueue<Stamp> queue;
    std::atomic<long> handled = 0;
    std::atomic<long long> totalNs = 0;
    korvan::TReaderThread<Stamp> reader(
        [&](Stamp& s) {
            totalNs += std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - s.pushed)
                           .count();
            handled.fetch_add(1, std::memory_order_release);
        },
        &queue);
    long sent = 0;
    for (auto _ : state) {
        queue.Push(std::make_unique<Stamp>(Stamp{std::chrono::steady_clock::now()}));
        ++sent;
        while (handled.load(std::memory_order_acquire) < sent) {
        }
    }
    state.counters["latency_ns"] =
        benchmark::Counter(static_cast<double>(totalNs.load()) / static_cast<double>(sent));
}
BENCHMARK(BM_QueuePushToHandler)->UseRealTime();

void BM_Baseline_EmptyHandlerCall(benchmark::State& state) {
    std::atomic<long> handled = 0;
    korvan::TReaderThread<Stamp>::TMessageProc handler = [&](Stamp&) { handled.fetch_add(1); };
    Stamp s{};
    for (auto _ : state) {
        handler(s);
        benchmark::DoNotOptimize(handled);
    }
}
BENCHMARK(BM_Baseline_EmptyHandlerCall);

}  // namespace

BENCHMARK_MAIN();
