// The inspector's analysis of a converter with 16 lines of 120 addresses (four present) on a
// pseudo-terminal simulator, beside the 9600-baud line time of the bytes it exchanged and
// beside a plain replay of the same request frames on the same kind of port, interleaved.
// The close of every view (offscreen) behind a converter that fell silent, on a line that
// streams noise at line pace or trickles a noise byte every 95 ms besides, at the default and at
// the largest read time-out, beside two read time-outs of the same port, in turns.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "lines/converter_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/contr_config_view.h"
#include "modules/linkscout/recording_run.h"
#include "modules/linkscout/run_thread.h"
#include "modules/linkscout/settings.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/status_view.h"
#include "modules/linkscout/vg_config_view.h"
#include "modules/linkscout/vg_status_view.h"
#include "modules/linkscout/view_hub.h"
#include "paired_runs.h"
#include "support/qt/qt_app.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBaud = 9600;
constexpr double kBitsPerByte = 10;  // 8N1

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A converter on a pty; the peer counts the bytes both ways and keeps the request frames.
struct Rig {
    Rig() {
        sim.SetPresencePoll(true);
        for (auto [line, address] : {std::pair{1, 1}, {5, 30}, {9, 64}, {16, 120}})
            sim.AddController(line, address);
        id = state.gPortList.CreatePort(pty.slavePath(), false);
        state.VerKP = 0xCA;
        state.LNKStatus = 2;
        state.NumberCNTonLNK = 120;
    }

    test::PtyPair pty;
    test::ConverterSim sim{16};
    std::mutex mutex;
    std::vector<test::Bytes> frames;
    std::size_t bytes = 0;
    test::LinePeer peer{pty.master(), [this](const test::Bytes& frame) {
                            auto answer = sim.Answer(frame);
                            std::lock_guard lock(mutex);
                            frames.push_back(frame);
                            bytes += frame.size() + answer.size();
                            return answer;
                        }};
    linkscout::TLinkScoutState state;
    std::int32_t id = -1;
};

void BM_ConverterAnalysis(benchmark::State& st) {
    double analysisMs = 0, baselineMs = 0, lineMs = 0;
    for (auto _ : st) {
        std::vector<test::Bytes> frames;
        {
            Rig rig;
            test::RecordingRun window;
            rig.state.Views = &window;
            std::atomic<bool> stop{false};
            linkscout::RunLink link(rig.state, stop, nullptr);
            const auto start = Clock::now();
            linkscout::RunThread(
                link, window,
                {.mode = linkscout::RunJob::Mode::Analysis, .ports = {{rig.id, true}}});
            analysisMs += Ms(Clock::now() - start);
            rig.state.Views = nullptr;
            std::lock_guard lock(rig.mutex);
            lineMs += static_cast<double>(rig.bytes) * kBitsPerByte / kBaud * 1000;
            frames = rig.frames;
        }
        Rig rig;
        auto* port = rig.state.gPortList.GetPort(rig.id);
        std::string answer;
        const auto start = Clock::now();
        for (const auto& frame : frames) {
            port->SendToController(frame);
            port->GetFromController(answer);
        }
        baselineMs += Ms(Clock::now() - start);
    }
    const auto n = static_cast<double>(st.iterations());
    st.counters["analysis_ms"] = analysisMs / n;
    st.counters["replay_ms"] = baselineMs / n;
    st.counters["line_ms_9600"] = lineMs / n;
    st.counters["analysis_over_replay"] = analysisMs / baselineMs;
    // What the analysis adds to the bytes' own time on a 9600-baud line: under 0.05.
    st.counters["added_over_line"] = analysisMs / lineMs;
}
BENCHMARK(BM_ConverterAnalysis)->Iterations(3)->Unit(benchmark::kMillisecond);

// What the line does once the converter fell silent.
enum class Line : std::uint8_t { Silent, Noise, Trickle };

// A converter with one controller on a pty, the port with a read time-out of readMs.
struct SilentRig {
    SilentRig(std::uint32_t readMs, Line line) : line(line) {
        sim.AddController(2, 7);
        linkscout::PortTiming timing;
        timing.serial.readTotalConstant = readMs;
        state.gPortList.setTiming(timing);
        state.ThStComID = state.gPortList.CreatePort(pty.slavePath(), false);
        state.ThLine = 2;
        state.ThStNumCnt = 7;
        state.ThStModel = 2;
        state.Views = &hub;
    }
    ~SilentRig() {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        changed.notify_all();
        if (noise.joinable()) noise.join();
        state.Views = nullptr;
    }

    // Handles the window thread's events until the converter has seen n requests.
    void AwaitRequests(std::size_t n) {
        while (sim.RequestCount() < n) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // The converter falls silent; noise, at 9600-baud pace or a byte every 95 ms, starts.
    void FallSilent() {
        sim.SetSilent(true);
        if (line == Line::Silent) return;
        noise = std::thread([this] {
            const auto pause =
                line == Line::Noise
                    ? std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(1042))
                    : std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(95));
            std::mt19937 random(7);
            std::uniform_int_distribution<int> byte(0, 255);
            auto next = Clock::now();
            std::unique_lock lock(mutex);
            while (!quit) {
                lock.unlock();
                peer.Send(test::Bytes(1, static_cast<char>(byte(random))));
                lock.lock();
                next += pause;
                changed.wait_until(lock, next, [this] { return quit; });
            }
        });
    }

    Line line;
    test::PtyPair pty;
    test::ConverterSim sim;
    test::LinePeer peer{pty.master(), [this](const test::Bytes& f) { return sim.Answer(f); }};
    linkscout::TLinkScoutState state;
    linkscout::ViewHub hub;
    std::mutex mutex;
    std::condition_variable changed;
    bool quit = false;
    std::thread noise;
};

// The close of a shown view after the converter fell silent: its worker's stop and the
// close-down, on the window thread.
template <typename View>
double CloseSeconds(SilentRig& rig, View& view) {
    rig.FallSilent();
    const double start = bench::WallSeconds();
    view.accept();
    return bench::WallSeconds() - start;
}

// The status view on a converter that stays busy, closed once its worker polls the status
// (each request after a busy wait).
double StatusViewClose(std::uint32_t readMs, Line line) {
    SilentRig rig(readMs, line);
    rig.sim.SetStuck(true);
    linkscout::TfrmStatus view(rig.state, rig.hub, nullptr);
    view.ShowStatus();
    view.show();
    rig.AwaitRequests(10 + 2 + 64 + 5 + 1 + 30 + 64 + 1);
    return CloseSeconds(rig, view);
}

// The controller configuration view, closed during the polls in which the parts come.
double ConfigViewClose(std::uint32_t readMs, Line line) {
    SilentRig rig(readMs, line);
    linkscout::TfrmContrConfig view(rig.state, rig.hub, nullptr);
    view.ShowConfig(2);
    view.show();
    rig.AwaitRequests(3 + 20 + 1 + 10);
    return CloseSeconds(rig, view);
}

// The alarm-controller status view, closed while its worker fetches the controller's status.
double VGStatusViewClose(std::uint32_t readMs, Line line) {
    SilentRig rig(readMs, line);
    linkscout::TfrmVGStatus view(rig.state, rig.hub, nullptr);
    view.ShowVGStatus();
    view.show();
    rig.AwaitRequests(3 + 30 + 10);
    return CloseSeconds(rig, view);
}

// The alarm-controller configuration view behind a converter silent from the start: its read
// inside the show, and the close.
double VGConfigViewShowAndClose(std::uint32_t readMs, Line line) {
    SilentRig rig(readMs, line);
    rig.FallSilent();
    linkscout::TfrmVGConfig view(rig.state, rig.hub, nullptr);
    view.ShowVGConfig();
    const double start = bench::WallSeconds();
    view.show();
    view.accept();
    return bench::WallSeconds() - start;
}

double TwoReadTimeoutsSeconds(std::uint32_t readMs) {
    SilentRig rig(readMs, Line::Silent);
    rig.sim.SetSilent(true);
    auto* port = rig.state.gPortList.GetPort(rig.state.ThStComID);
    port->Open();
    std::string answer;
    const double start = bench::WallSeconds();
    for (int i = 0; i < 2; ++i) port->GetFromController(answer);
    return bench::WallSeconds() - start;
}

// Every view behind a converter that fell silent (range 1: on a silent line, with noise at line
// pace, with a noise byte every 95 ms), at the default read time-out (50 ms) and at the largest
// the settings allow (2000 ms), each in turns with two read time-outs of the same silent port.
// Goal: every close well under 2 s on every line; at 2000 ms the ratios are below 1.
void BM_ViewClosesOnABadLine(benchmark::State& st) {
    test::QtApp();
    const auto readMs = static_cast<std::uint32_t>(st.range(0));
    const auto line = static_cast<Line>(st.range(1));
    const auto baseline = [readMs] { return TwoReadTimeoutsSeconds(readMs); };
    const std::pair<const char*, double (*)(std::uint32_t, Line)> views[] = {
        {"status_close", StatusViewClose},
        {"config_close", ConfigViewClose},
        {"vg_status_close", VGStatusViewClose},
        {"vg_config_show_close", VGConfigViewShowAndClose},
    };
    std::vector<bench::PairedRuns> runs(std::size(views));
    for (auto _ : st)
        for (std::size_t v = 0; v < std::size(views); ++v)
            runs[v].Turn([&] { return views[v].second(readMs, line); }, baseline);
    for (std::size_t v = 0; v < std::size(views); ++v) runs[v].Report(st, views[v].first);
}
BENCHMARK(BM_ViewClosesOnABadLine)
    ->ArgNames({"read_ms", "line"})
    ->ArgsProduct({{linkscout::kDefaultReadTimeoutMs, linkscout::kMaxReadTimeoutMs},
                   {static_cast<int>(Line::Silent), static_cast<int>(Line::Noise),
                    static_cast<int>(Line::Trickle)}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
