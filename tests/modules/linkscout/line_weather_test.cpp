// Every action a window waits for on a line, over the line's weather: silent, noise streaming at
// line pace, a noise byte every 90-100 ms, a converter answering late, a damaged reply then a
// lost answer, a converter stuck at busy; at the smallest and the largest usual read time-out. In
// every row the window waits at most 2 s (a Cancel 3 s), a worker's stop ends its wait soon, and a
// converter is left stopped with its stop as the last command. The rows of one action run side by
// side, each on its own pseudo-terminal, so that the table stays quick.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lines/converter_sim.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/converter_config.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/run_link.h"
#include "modules/linkscout/run_thread.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/view_workers.h"
#include "recording_run.h"

namespace linkscout {
namespace {

using test::Bytes;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

const Bytes kStop{"\x80\x80\xF2"};
constexpr std::chrono::microseconds kByteTime(1042);  // 10 bits at 9600 baud

// A converter at line pace answers after the wire time of request and reply and a turnaround.
enum class Sky : std::uint8_t {
    Silent,
    Noise,
    Trickle,
    Late,
    DamagedThenLost,
    AtLinePace,
    StuckBusy
};

struct Weather {
    const char* name;
    Sky sky;
    Ms late{0};
};

const Weather kWeathers[] = {
    {"silent", Sky::Silent},
    {"noise at line pace", Sky::Noise},
    {"a noise byte every 90-100 ms", Sky::Trickle},
    {"answers 150 ms late", Sky::Late, Ms(150)},
    {"answers 250 ms late", Sky::Late, Ms(250)},
    {"answers 350 ms late", Sky::Late, Ms(350)},
    {"a damaged reply, then a lost answer", Sky::DamagedThenLost},
    {"stuck at busy, answering at line pace", Sky::StuckBusy},
};
const std::uint32_t kReadTimeouts[] = {50, 2000};

// A converter (or a controller on a line interface) on a pseudo-terminal, healthy until the
// weather is let loose. A silent converter still hears and carries out what it is sent; only
// its answers are lost (in the noise).
class WeatherLine {
  public:
    WeatherLine(Weather weather, bool converter, std::uint32_t seed)
        : weather_(weather), converter_(converter), seed_(seed) {
        sim.AddController(2, 7);
        plain.AddController(7);
        noise_ = std::thread([this] { Noise(); });
    }
    ~WeatherLine() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        noise_.join();
        peer_.Stop();
    }

    const std::string& path() const { return pty_.slavePath(); }
    void LetLoose() {
        {
            std::lock_guard lock(mutex_);
            loose_ = true;
            requestsAtLoose_ = requests_;
        }
        if (weather_.sky == Sky::StuckBusy) sim.SetStuck(true);
        changed_.notify_all();
    }
    // Waits until the line has had a request in its weather.
    bool WaitForRequestInWeather() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [this] { return requests_ > requestsAtLoose_; });
    }
    bool WaitFor(const std::function<bool()>& pred) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!pred()) {
            if (Clock::now() > end) return false;
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, Ms(5));
        }
        return true;
    }

    test::ConverterSim sim;
    test::DirectLineSim plain;

  private:
    Bytes Answer(const Bytes& frame) {
        Bytes answer = converter_ ? sim.Answer(frame) : plain.Answer(frame);
        bool loose = false;
        int inWeather = 0;
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            loose = loose_;
            inWeather = requests_ - requestsAtLoose_;
        }
        changed_.notify_all();
        if (!loose || answer.empty()) return answer;
        switch (weather_.sky) {
            case Sky::Silent:
            case Sky::Noise:
            case Sky::Trickle:
                return {};
            case Sky::Late: {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, weather_.late, [this] { return quit_; });
                return answer;
            }
            case Sky::DamagedThenLost:
                if (inWeather == 1)
                    return test::DirectLineSim::Spoilt(test::DirectLineSim::Fault::BadChecksum,
                                                       answer);
                return inWeather == 2 ? Bytes() : answer;
            case Sky::AtLinePace:
            case Sky::StuckBusy: {
                // Only a converter is stuck; a plain line stays as quick as the others here.
                if (!converter_) return answer;
                constexpr Ms kTurnaround(3);
                const auto wire = kByteTime * static_cast<int>(frame.size() + answer.size());
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, wire + kTurnaround, [this] { return quit_; });
                return answer;
            }
        }
        return answer;
    }

    // Noise at 9600-baud pace without a pause, or one byte every 90-100 ms, once let loose.
    void Noise() {
        if (weather_.sky != Sky::Noise && weather_.sky != Sky::Trickle) return;
        std::mt19937 random(seed_);
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_int_distribution<int> trickle(90, 100);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return quit_ || loose_; });
        auto next = Clock::now();
        while (!quit_) {
            lock.unlock();
            peer_.Send(Bytes(1, static_cast<char>(byte(random))));
            lock.lock();
            next += weather_.sky == Sky::Noise
                        ? std::chrono::duration_cast<Clock::duration>(kByteTime)
                        : std::chrono::duration_cast<Clock::duration>(Ms(trickle(random)));
            changed_.wait_until(lock, next, [this] { return quit_; });
        }
    }

    const Weather weather_;
    const bool converter_;
    const std::uint32_t seed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool quit_ = false;
    bool loose_ = false;
    int requests_ = 0;
    int requestsAtLoose_ = 0;
    test::PtyPair pty_;
    test::LinePeer peer_{pty_.master(), [this](const Bytes& f) { return Answer(f); }};
    std::thread noise_;
};

// What one row measured.
struct Row {
    std::string name;
    Ms window{0};               // the window's wait for the action
    std::optional<Ms> stop;     // the worker's stop, where the window waits for one first
    std::optional<Bytes> last;  // the converter's last request
    bool started = false;       // the converter after the action
    bool prepared = true;       // the action was reached on the healthy line
};

Ms Since(Clock::time_point t) { return std::chrono::duration_cast<Ms>(Clock::now() - t); }

// One row's line, state and controller under view.
struct Bench {
    Bench(const Weather& w, std::uint32_t readTimeout, bool converter, std::uint32_t seed)
        : line(w, converter, seed) {
        PortTiming timing;
        timing.serial.readTotalConstant = readTimeout;
        state.gPortList.setTiming(timing);
        state.ThStComID = state.gPortList.CreatePort(line.path(), false);
        state.ThLine = converter ? 2 : -1;
        state.ThStNumCnt = 7;
        state.ThStModel = 2;
        state.Views = &views;
    }
    ~Bench() { state.Views = nullptr; }

    WeatherLine line;
    TLinkScoutState state;
    test::RecordingRun views;
};

// A view's worker on its thread; its stop is the start of the view's close.
class ViewWorkerRun {
  public:
    ViewWorkerRun(TLinkScoutState& s, std::function<void(const ViewWorker&)> body)
        : worker_{s, stop_, [](std::uint32_t, std::uintptr_t, std::intptr_t) {}} {
        stop_.Start();
        thread_ = std::thread([this, body = std::move(body)] { body(worker_); });
    }
    ~ViewWorkerRun() { Stop(); }
    void Stop() {
        stop_.Request();
        if (thread_.joinable()) thread_.join();
    }

  private:
    WorkerStop stop_;
    ViewWorker worker_;
    std::thread thread_;
};

// The analysis or the response test on its thread, as the main window runs it.
class RunWorker {
  public:
    RunWorker(Bench& b, RunJob job) {
        thread_ = std::thread([this, &b, job = std::move(job)] {
            RunLink link(b.state, stop_, nullptr);
            RunThread(link, b.views, job);
        });
    }
    ~RunWorker() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Action {
    const char* name;
    bool converter;       // a converter on the line, which must be left stopped
    bool cancel = false;  // a Cancel: 3 s
    std::function<void(Bench&, Row&)> run;
};

// A worker reaches its point on the healthy line, the weather is let loose, and the worker waits
// in it; then the window's action starts.
Clock::time_point IntoTheWeather(Bench& b, Row& row, const std::function<bool()>& reached) {
    row.prepared = b.line.WaitFor(reached);
    b.line.LetLoose();
    row.prepared = b.line.WaitForRequestInWeather() && row.prepared;
    return Clock::now();
}

// The close of a status view: its worker runs into the weather, then is stopped and the view's
// close-down follows.
Action StatusViewClose(const char* name, bool converter,
                       std::function<void(const ViewWorker&)> worker,
                       void (*closeDown)(TLinkScoutState&)) {
    return {name, converter, false, [converter, worker, closeDown](Bench& b, Row& row) {
                ViewWorkerRun run(b.state, worker);
                const auto start = IntoTheWeather(b, row, [&] {
                    return converter ? b.line.sim.Started() : b.line.plain.Count(7) > 0;
                });
                run.Stop();
                row.stop = Since(start);
                closeDown(b.state);
                row.window = Since(start);
            }};
}

// The reads and clean-ups the window runs itself, in the weather from their start.
Action OnWindow(const char* name, bool converter, std::function<void(Bench&)> action) {
    return {name, converter, false, [action](Bench& b, Row& row) {
                b.line.LetLoose();
                const auto start = Clock::now();
                action(b);
                row.window = Since(start);
            }};
}

std::vector<Action> Actions() {
    return {
        StatusViewClose("status view close, converter", true, RunThreadStatus, CloseStatusExchange),
        StatusViewClose("status view close, plain port", false, RunThreadStatus,
                        CloseStatusExchange),
        StatusViewClose(
            "alarm status view close, converter", true,
            [](const ViewWorker& w) {
                const std::atomic<int> page{0};
                ThreadVGStatus(w, page, 0);
            },
            CloseVGStatusExchange),
        // Its worker sends the close-down itself after the stop; the view waits for it.
        {"controller configuration view close, converter", true, false,
         [](Bench& b, Row& row) {
             ViewWorkerRun run(b.state,
                               [](const ViewWorker& w) { RunThreadContrConfig(w, [](bool) {}); });
             const auto start = IntoTheWeather(b, row, [&] { return b.line.sim.Started(); });
             run.Stop();
             row.window = Since(start);
         }},
        OnWindow("alarm configuration view show, converter", true,
                 [](Bench& b) { ReadVGConfig(b.state, 16, [](std::uint8_t, std::uint32_t) {}); }),
        OnWindow("alarm configuration view show, plain port", false,
                 [](Bench& b) { ReadVGConfig(b.state, 16, [](std::uint8_t, std::uint32_t) {}); }),
        OnWindow("converter configuration read", true,
                 [](Bench& b) { ReadLNKLines(b.state, b.state.ThStComID); }),
        OnWindow("converter version read (CheckLNKVersion)", true,
                 [](Bench& b) { CheckLNKVersion(b.state, b.state.ThStComID); }),
        OnWindow("port page probe", false, [](Bench& b) { ProbePort(b.state, b.state.ThStComID); }),
        {"Cancel during the analysis", true, true,
         [](Bench& b, Row& row) {
             b.state.NumberCNTonLNK = 32;
             const std::vector<RunPort> ports{{b.state.ThStComID, true}};
             RunWorker run(b, {.mode = RunJob::Mode::Analysis, .ports = ports});
             const auto start = IntoTheWeather(b, row, [&] { return b.line.sim.Started(); });
             run.Stop();
             row.stop = Since(start);
             b.state.CheckLNKFlag = false;
             b.state.CheckAnswer = false;
             CancelAnalysisCleanup(b.state, ports);
             row.window = Since(start);
         }},
        // The row's close-down runs on the worker after its stop; Cancel waits for it.
        {"Cancel during a response-test converter row", true, true,
         [](Bench& b, Row& row) {
             RunJob job{.mode = RunJob::Mode::ResponseTest};
             TCntAddress r;
             r.ComPort = b.state.ThStComID;
             r.Line = 2;
             r.Address = 7;
             r.ContrType = 2;
             job.rows.push_back({0, "Address 7", r});
             job.tickedRows = 1;
             b.state.Count_of_Test = 1000;
             RunWorker run(b, job);
             const auto start = IntoTheWeather(b, row, [&] { return b.line.sim.Started(); });
             run.Stop();
             row.window = Since(start);
         }},
    };
}

// As each row ends: a row that waits for minutes shows the others first.
void Print(const Action& action, const Row& row) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::printf("%-50s %-56s window %5lld ms", action.name, row.name.c_str(),
                static_cast<long long>(row.window.count()));
    if (row.stop) std::printf(", stop %lld ms", static_cast<long long>(row.stop->count()));
    std::printf("\n");
    std::fflush(stdout);
}

// Every row of the action at once; the checks run here afterwards.
void RunTable(const Action& action) {
    std::vector<Row> rows;
    for (const auto& w : kWeathers)
        for (const auto timeout : kReadTimeouts)
            rows.push_back({std::string(w.name) + ", read time-out " + std::to_string(timeout)});
    std::vector<std::thread> threads;
    std::size_t i = 0;
    for (const auto& w : kWeathers) {
        for (const auto timeout : kReadTimeouts) {
            Row& row = rows[i];
            const auto seed = static_cast<std::uint32_t>(1000 + i++);
            threads.emplace_back([&action, &row, w, timeout, seed] {
                Bench b(w, timeout, action.converter, seed);
                action.run(b, row);
                // A late converter takes the requests sent into its backlog one by one.
                if (action.converter)
                    b.line.WaitFor([&] {
                        const auto r = b.line.sim.Requests();
                        return !r.empty() && r.back() == kStop;
                    });
                const auto requests = b.line.sim.Requests();
                if (!requests.empty()) row.last = requests.back();
                row.started = b.line.sim.Started();
                Print(action, row);
            });
        }
    }
    for (auto& t : threads) t.join();

    const Ms bound(action.cancel ? 3000 : 2000);
    const Ms stopBound(400);  // about a slice (100 ms), with room for a loaded machine
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(action.name) + ", " + row.name);
        EXPECT_TRUE(row.prepared) << "the action was not reached on the healthy line";
        EXPECT_LE(row.window, bound);
        if (row.stop) {
            EXPECT_LE(*row.stop, stopBound);
        }
        if (!action.converter) continue;
        EXPECT_EQ(row.last, kStop) << "the converter's stop is not the last command";
        EXPECT_FALSE(row.started);
    }
}

class LineWeather : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LineWeather, TheWindowWaitsOneBoundAndTheConverterIsLeftStopped) {
    RunTable(Actions()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Actions, LineWeather, ::testing::Range<std::size_t>(0, 11));

// The line's pace as shipped against a healthy converter at 9600 baud: a Cancel's clean-up of
// all sixteen lines is sent whole, the stop last.
TEST(LinePace, AHealthyConverterAtNineThousandSixHundredBaudGetsTheWholeCleanUp) {
    Bench b({"healthy, answering at line pace", Sky::AtLinePace}, 2000, true, 1);
    b.line.sim.SetLines(16);
    b.state.CPNum = 16;
    b.line.LetLoose();
    const auto start = Clock::now();
    CancelAnalysisCleanup(b.state, {{b.state.ThStComID, true}});
    std::printf("16-line clean-up at line pace: %lld ms\n",
                static_cast<long long>(Since(start).count()));
    const auto requests = b.line.sim.Requests();
    constexpr std::size_t kMasks = 16 * 5, kActiveLines = 1, kPolls = 21, kStopCommand = 1;
    EXPECT_EQ(requests.size(), kMasks + kActiveLines + kPolls + kStopCommand);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), kStop);
    EXPECT_EQ(b.line.sim.SentWhileBusy(), 0u);
}

}  // namespace
}  // namespace linkscout
