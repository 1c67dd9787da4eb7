// The direct-line worker against an instant controller simulator on a pseudo-terminal, each
// figure beside the 9600-baud line time of a transaction request (6 bytes out, 6 back):
// - time per exchange through the real worker (four controllers), beside a raw framed exchange
//   on the same pty;
// - CPU of an enabled line without controllers and with silent ones (the line's own threads),
//   beside the same window with no line at all;
// - how close an unanswered exchange comes to TimeOut, beside a raw poll() of the same length.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "korvan/lines/direct_line_worker.h"
#include "korvan/lines/serial_port.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/port_exchange.h"
#include "lines/pty_pair.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"
#include "thread_cpu.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kBaud = 9600;
constexpr double kBitsPerByte = 10;  // 8N1
constexpr double kPollBytes = 12;    // "*" address 0xA1 checksum "@", and the answer
constexpr double kLineTimeUs = kPollBytes * kBitsPerByte / kBaud * 1e6;
constexpr unsigned kCom = 1;

double ProcessCpuUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A line on a pty with the simulator behind it; the peer stamps every frame it receives.
struct Rig {
    explicit Rig(std::uint32_t timeOut = 50) {
        platform::SetDataFolder(folder.path());
        settings = std::make_shared<platform::SettingsStore>(platform::SettingsScope::System,
                                                             folder.path());
        settings->writeString(korvan::kSerialPortsKey, "COM1", pty.slavePath());
        peer = std::make_unique<test::LinePeer>(pty.master(), [this](const test::Bytes& f) {
            {
                std::lock_guard lock(m);
                stamps.push_back(Clock::now());
            }
            return sim.Answer(f);
        });
        line = std::make_unique<korvan::TKorvanCOM>();
        line->SetSettings(settings);
        line->SetFiberPort(kCom);
        line->SetTimeOut(timeOut);
    }
    ~Rig() {
        line.reset();
        peer.reset();
        platform::SetDataFolder({});
    }
    std::vector<Clock::time_point> Stamps() {
        std::lock_guard lock(m);
        return stamps;
    }

    test::TempFolder folder;
    std::shared_ptr<platform::SettingsStore> settings;
    test::PtyPair pty;
    test::DirectLineSim sim;
    std::mutex m;
    std::vector<Clock::time_point> stamps;
    std::unique_ptr<test::LinePeer> peer;
    std::unique_ptr<korvan::TKorvanCOM> line;
};

void LineTimeCounters(benchmark::State& state, double usPerExchange, double cpuUsPerExchange) {
    state.counters["us_per_exchange"] = usPerExchange;
    state.counters["cpu_us_per_exchange"] = cpuUsPerExchange;
    state.counters["line_time_us"] = kLineTimeUs;
    state.counters["pct_of_line_time"] = usPerExchange / kLineTimeUs * 100;
}

// One iteration: the worker's next request reaches the simulator (its previous one answered).
// Argument: the pause between cycles in ms (1 as the line runs; 0 leaves only software time).
void BM_DirectLineExchange(benchmark::State& state) {
    Rig rig;
    rig.line->SetCyclePause(std::chrono::milliseconds(state.range(0)));
    for (std::uint8_t a = 1; a <= 4; ++a) {
        rig.sim.AddController(a);
        rig.line->CtrlAdd(kCom, 0, a, 1, true, "door");
    }
    rig.line->SetEnabled(true);
    std::size_t frames = rig.peer->FrameCount();
    rig.peer->WaitForFrames(frames + 10);
    frames = rig.peer->FrameCount();
    const auto t0 = Clock::now();
    const double cpu0 = ProcessCpuUs();
    for (auto _ : state) rig.peer->WaitForFrames(++frames);
    const double cpu = ProcessCpuUs() - cpu0;
    const auto n = static_cast<double>(state.iterations());
    LineTimeCounters(state, Us(Clock::now() - t0) / n, cpu / n);
}
BENCHMARK(BM_DirectLineExchange)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same request and answer, framed and read by hand on the same kind of port.
void BM_Baseline_RawExchange(benchmark::State& state) {
    Rig rig;
    rig.sim.AddController(1);
    korvan::SerialPort port(rig.pty.slavePath());
    korvan::PortSettings settings;
    settings.timeouts = korvan::PortTimeouts{2, 0, 50, 1, 50};
    port.Open(settings);
    const auto t0 = Clock::now();
    const double cpu0 = ProcessCpuUs();
    for (auto _ : state) benchmark::DoNotOptimize(test::Exchange(port, "\x81\xA1"));
    const double cpu = ProcessCpuUs() - cpu0;
    const auto n = static_cast<double>(state.iterations());
    LineTimeCounters(state, Us(Clock::now() - t0) / n, cpu / n);
}
BENCHMARK(BM_Baseline_RawExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr auto kCpuWindow = 2s;

void CpuCounters(benchmark::State& state, double cpuUs, Clock::duration wall) {
    state.counters["cpu_pct_of_core"] = cpuUs / Us(wall) * 100;
    state.counters["line_time_us"] = kLineTimeUs;
}

// An enabled line over a window: with no controllers it only cycles; with silent controllers
// (configured, never answering) every poll runs into its time-out. The line's own threads are
// counted, not the peer standing in for the controllers.
void BM_IdleLineCpu(benchmark::State& state) {
    Rig rig;
    const auto others = bench::Threads();
    for (std::uint8_t a = 1; a <= state.range(0); ++a)
        rig.line->CtrlAdd(kCom, 0, a, 1, true, "door");
    rig.line->SetEnabled(true);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double cpu0 = bench::CpuOfThreadsBesides(others);
        std::this_thread::sleep_for(kCpuWindow);
        CpuCounters(state, (bench::CpuOfThreadsBesides(others) - cpu0) * 1e6, Clock::now() - t0);
    }
    state.SetLabel(state.range(0) ? "silent controllers" : "no controllers");
}
BENCHMARK(BM_IdleLineCpu)
    ->Arg(0)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Baseline_NoLineCpu(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double cpu0 = ProcessCpuUs();
        std::this_thread::sleep_for(kCpuWindow);
        CpuCounters(state, ProcessCpuUs() - cpu0, Clock::now() - t0);
    }
}
BENCHMARK(BM_Baseline_NoLineCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr std::uint32_t kTimeOutMs = 50;
constexpr int kSilentExchanges = 20;

void ErrorCounters(benchmark::State& state, const std::vector<double>& errorsMs) {
    double sum = 0, worst = 0;
    for (double e : errorsMs) {
        sum += e;
        worst = std::max(worst, std::abs(e));
    }
    state.counters["timeout_ms"] = kTimeOutMs;
    state.counters["mean_error_ms"] =
        errorsMs.empty() ? 0 : sum / static_cast<double>(errorsMs.size());
    state.counters["max_abs_error_ms"] = worst;
    state.counters["line_time_us"] = kLineTimeUs;
}

// One silent controller: its polls follow each other by TimeOut plus the 1 ms pause.
void BM_TimeoutAccuracy(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig(kTimeOutMs);
        rig.line->CtrlAdd(kCom, 0, 1, 3, true, "silent");  // an alarm controller: polls only
        rig.line->SetEnabled(true);
        rig.peer->WaitForFrames(kSilentExchanges + 2, 30s);
        rig.line->SetEnabled(false);
        const auto stamps = rig.Stamps();
        std::vector<double> errors;
        const double pause =
            std::chrono::duration<double, std::milli>(korvan::TCustomKorvanCom::kDefaultCyclePause)
                .count();
        for (std::size_t i = 2; i < stamps.size(); ++i)
            errors.push_back(
                std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count() -
                kTimeOutMs - pause);
        ErrorCounters(state, errors);
    }
}
BENCHMARK(BM_TimeoutAccuracy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Baseline_PollTimeout(benchmark::State& state) {
    for (auto _ : state) {
        test::PtyPair pty;
        std::vector<double> errors;
        for (int i = 0; i < kSilentExchanges; ++i) {
            pollfd p{pty.master(), POLLIN, 0};
            const auto t0 = Clock::now();
            ::poll(&p, 1, static_cast<int>(kTimeOutMs));
            errors.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() -
                             kTimeOutMs);
        }
        ErrorCounters(state, errors);
    }
}
BENCHMARK(BM_Baseline_PollTimeout)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
