// The inspector's analysis of a converter with 16 lines of 120 addresses (four present) on a
// pseudo-terminal simulator, beside the 9600-baud line time of the bytes it exchanged and
// beside a plain replay of the same request frames on the same kind of port, interleaved.
// The close of a status view (offscreen) behind a converter that fell silent while busy,
// beside two read time-outs of the same kind of port, in turns.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "lines/converter_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/recording_run.h"
#include "modules/linkscout/run_thread.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/status_view.h"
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

// A converter with one controller on a pty, the port with the default time-outs.
struct SilentRig {
    SilentRig() {
        sim.AddController(2, 7);
        state.ThStComID = state.gPortList.CreatePort(pty.slavePath(), false);
        state.ThLine = 2;
        state.ThStNumCnt = 7;
        state.ThStModel = 2;
    }
    test::PtyPair pty;
    test::ConverterSim sim;
    test::LinePeer peer{pty.master(), [this](const test::Bytes& f) { return sim.Answer(f); }};
    linkscout::TLinkScoutState state;
};

// Shows the view on a converter that stays busy, waits until its worker polls the status
// (each request after a busy wait), lets the converter fall silent, and times the view's
// close: its worker's stop and its close-down.
double CloseStatusViewSeconds() {
    SilentRig rig;
    rig.sim.SetStuck(true);
    linkscout::ViewHub hub;
    rig.state.Views = &hub;
    linkscout::TfrmStatus view(rig.state, hub, nullptr);
    view.ShowStatus();
    view.show();
    const std::size_t pastOpening = 10 + 2 + 64 + 5 + 1 + 30 + 64 + 1;
    while (rig.sim.RequestCount() < pastOpening)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    rig.sim.SetSilent(true);
    const double start = bench::WallSeconds();
    view.accept();
    const double seconds = bench::WallSeconds() - start;
    rig.state.Views = nullptr;
    return seconds;
}

double TwoReadTimeoutsSeconds() {
    SilentRig rig;
    rig.sim.SetSilent(true);
    auto* port = rig.state.gPortList.GetPort(rig.state.ThStComID);
    port->Open();
    std::string answer;
    const double start = bench::WallSeconds();
    for (int i = 0; i < 2; ++i) port->GetFromController(answer);
    return bench::WallSeconds() - start;
}

// Goal: close_ratio near 1 (the worker's exchange in flight and the first unanswered
// close-down command), and the close well under 1 s.
void BM_StatusViewCloseOnSilentBusyConverter(benchmark::State& st) {
    test::QtApp();
    bench::PairedRuns runs;
    for (auto _ : st) runs.Turn(CloseStatusViewSeconds, TwoReadTimeoutsSeconds);
    runs.Report(st, "close");
}
BENCHMARK(BM_StatusViewCloseOnSilentBusyConverter)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
