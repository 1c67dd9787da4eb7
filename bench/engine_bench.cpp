// A controller transaction from a line's reader to the engine's OnTransaction (the line's
// queue and reader, the engine's handler with its mapping, the engine's queue and reader), as
// p50/p99 latency beside the same two queue hops with empty handlers; and the engine's
// Shutdown with both lines running on pseudo-terminals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "korvan/comm/thread_queue.h"
#include "korvan/engine/engine.h"
#include "korvan/lines/hardware_types.h"
#include "korvan/lines/serial_port.h"
#include "latency_counters.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// One arrival at a time: the handler stamps it, the benchmark waits for it.
class Arrival {
  public:
    void Arrived() {
        {
            std::lock_guard lock(m_);
            at_ = Clock::now();
            arrived_ = true;
        }
        cv_.notify_one();
    }
    Clock::time_point Wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return arrived_; });
        arrived_ = false;
        return at_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool arrived_ = false;
    Clock::time_point at_;
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class IdleWorker final : public korvan::TLineWorker {
  public:
    using TLineWorker::TLineWorker;
    std::string_view Name() const override { return "IdleWorker"; }
    void Cycle() override {}
};

void BM_LineReaderToOnTransaction(benchmark::State& state) {
    korvan::TEngineParts parts;
    parts.LineWorkers = [](korvan::TKorvanCOM& l, bool) { return std::make_unique<IdleWorker>(l); };
    parts.LocalAddress = [] { return std::string("10.0.0.7"); };
    korvan::TEngine engine(parts);
    korvan::TNetController c;
    c.Com = 1;
    c.Addr = 5;
    c.Model = 1;
    c.Enabled = true;
    engine.AddController(c);
    Arrival arrival;
    engine.OnTransaction = [&](const korvan::TNetController&, const korvan::ByteString&) {
        arrival.Arrived();
    };
    // A mapped event: address 5, 0xA1, data byte, event 8, five data bytes.
    const korvan::ByteString report("\x80\x85\xA1\x80\x08\x80\x80\x80\x80\x80", 10);
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        engine.Line(1).PostCommMessage(report);
        us.push_back(Micros(arrival.Wait() - start));
    }
    ReportLatency(state, us);
    engine.Shutdown();
}
BENCHMARK(BM_LineReaderToOnTransaction)->Iterations(5000)->UseRealTime();

// The baseline: the same two queue hops with handlers that only pass the item on.
void BM_Baseline_TwoQueueHops(benchmark::State& state) {
    struct Item {};
    korvan::TWaitableQueue<Item> first;
    korvan::TWaitableQueue<Item> second;
    Arrival arrival;
    korvan::TReaderThread<Item> secondReader([&](Item&) { arrival.Arrived(); }, &second);
    korvan::TReaderThread<Item> firstReader([&](Item&) { second.Push(std::make_unique<Item>()); },
                                            &first);
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        first.Push(std::make_unique<Item>());
        us.push_back(Micros(arrival.Wait() - start));
    }
    ReportLatency(state, us);
}
BENCHMARK(BM_Baseline_TwoQueueHops)->Iterations(5000)->UseRealTime();

// Shutdown of an engine whose two direct lines poll a controller each on pseudo-terminals.
void BM_EngineShutdown(benchmark::State& state) {
    test::TempFolder folder;
    auto settings =
        std::make_shared<platform::SettingsStore>(platform::SettingsScope::System, folder.path());
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        test::PtyPair pty1, pty2;
        settings->writeString(korvan::kSerialPortsKey, "COM1", pty1.slavePath());
        settings->writeString(korvan::kSerialPortsKey, "COM2", pty2.slavePath());
        test::DirectLineSim sim1, sim2;
        sim1.AddController(0x81);
        sim2.AddController(0x81);
        test::LinePeer peer1(pty1.master(), sim1.Responder());
        test::LinePeer peer2(pty2.master(), sim2.Responder());
        korvan::TEngineParts parts;
        parts.PortSettings = settings;
        parts.LocalAddress = [] { return std::string("10.0.0.7"); };
        auto engine = std::make_unique<korvan::TEngine>(parts);
        for (int ch : {1, 2}) {
            engine->Fiber(ch).SetConfig(static_cast<std::uint16_t>(ch), korvan::hw::kGwK01);
            engine->Fiber(ch).SetPortEnabled(true, korvan::hw::kGwK01);
            korvan::TNetController c;
            c.Com = static_cast<std::uint8_t>(ch);
            c.Addr = 1;
            c.Model = 1;
            c.Enabled = true;
            engine->AddController(c);
        }
        engine->SetEnabled(true);
        sim1.WaitForCount(0x81, 0xA1, 3);
        sim2.WaitForCount(0x81, 0xA1, 3);
        state.ResumeTiming();
        const auto start = Clock::now();
        engine->Shutdown();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        engine.reset();
        peer1.Stop();
        peer2.Stop();
        state.ResumeTiming();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_EngineShutdown)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
