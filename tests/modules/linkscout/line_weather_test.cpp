// Every action a window waits for on a line, over the line's weather: healthy converters answering
// at once, in 30, 60 and 100 ms; silent; noise streaming at line pace; a noise byte every 90-100
// ms; answers 150, 185 and 195 ms late; a damaged reply then a lost answer; a converter stuck at
// busy; every other answer lost; a line falling silent once masks were cleared or a line opened;
// a loopback line; a healthy converter that loses one undo once; at the smallest and the largest
// usual read time-out. In every row the converter ends as the action found it (a Cancel: no line
// active, stopped) with its stop as the last command, or the window named what may be left
// changed; a read says it is a part exactly when a part of it is missing; on a healthy converter
// every command of the answering-at-once row is sent; on a failing line the window waits at most
// 2 s (CheckLNKVersion and a Cancel 3 s) from the weather's start and a worker's stop ends its
// wait soon. Beside it, random weather: lines that lose or damage frames at random, and lines
// that fail in the middle of an action. Rows run side by side (32 at a time), each on its own
// pseudo-terminal and with its own watchdog, so that the table stays quick.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "korvan/comm/frame.h"
#include "korvan/lines/converter_protocol.h"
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
// The masks of lines 1 and 2 (CheckLNKVersion writes line 1's back through the line byte $82,
// which this converter takes as line 2).
constexpr std::array<std::uint32_t, 4> kMasks = {0x00FF00FF, 0x01FE01FE, 0x03FC03FC, 0x07F807F8};

enum class Sky : std::uint8_t {
    Healthy,
    Silent,
    Noise,
    Trickle,
    Late,
    DamagedThenLost,
    StuckBusy,
    AtLinePace,  // healthy, answering after the wire time of request and reply
    EveryOtherLost,
    SilentOnce,
    // The line adapter echoes what it sends and no converter hears it.
    Loopback,
    // Healthy, but the first request for which once holds is lost on the way: an undo that
    // must be sent again.
    LostOnce,
};

bool MaskCleared(const Bytes& p) {
    const auto code = p.size() >= 3 ? static_cast<std::uint8_t>(p[2]) : 0;
    return (code == korvan::lnk::kAddressMask && p.substr(3) == "00000000") ||
           (code == korvan::lnk::kBankMask && p.size() > 4 && p.substr(4) == "00000000");
}

bool LineOpened(const Bytes& p) { return p.size() == 3 && p[1] == '\x80' && p[2] == '\xF4'; }

std::uint8_t CodeOf(const Bytes& p) { return p.size() >= 3 ? static_cast<std::uint8_t>(p[2]) : 0; }
bool LineClose(const Bytes& p) { return p.size() == 3 && p[1] == '\x80' && CodeOf(p) == 0xF5; }
bool AddressClose(const Bytes& p) { return CodeOf(p) == 0xF7; }
bool RestoreEnd(const Bytes& p) { return CodeOf(p) == 0xFC; }
bool MaskWriteBack(const Bytes& p) {
    const auto code = CodeOf(p);
    return (code == korvan::lnk::kAddressMask || code == korvan::lnk::kBankMask) && !MaskCleared(p);
}
bool NoLineActive(const Bytes& p) {
    return p == Bytes{
                    "\x80\x80\xFA"
                    "0000"};
}
bool ConverterStop(const Bytes& p) { return p == Bytes{"\x80\x80\xF2"}; }

struct Weather {
    const char* name;
    Sky sky;
    Ms delay{0};                           // every answer, or every answer that comes
    bool (*once)(const Bytes&) = nullptr;  // SilentOnce: silent from the first such request on
    bool smallTimeout = true;              // also at the smallest read time-out
    double faults = 0;  // requests lost and answers damaged at random, from the seed
};

const Weather kReference{"healthy, answering at once", Sky::Healthy};
const Weather kWeathers[] = {
    kReference,
    {"healthy, answering in 30 ms", Sky::Healthy, Ms(30)},
    // At a read time-out of 50 ms a later converter is silent: the user's setting.
    {"healthy, answering in 60 ms", Sky::Healthy, Ms(60), nullptr, false},
    {"healthy, answering in 100 ms", Sky::Healthy, Ms(100), nullptr, false},
    {"silent", Sky::Silent},
    {"noise at line pace", Sky::Noise},
    {"a noise byte every 90-100 ms", Sky::Trickle},
    {"answers 150 ms late", Sky::Late, Ms(150)},
    {"answers 185 ms late", Sky::Late, Ms(185)},
    {"answers 195 ms late", Sky::Late, Ms(195)},
    {"a damaged reply, then a lost answer", Sky::DamagedThenLost},
    {"stuck at busy, answering at line pace", Sky::StuckBusy},
    {"every other answer lost, the others in 20 ms", Sky::EveryOtherLost, Ms(20)},
    {"silent once masks were cleared", Sky::SilentOnce, Ms(0), MaskCleared},
    {"silent once a line was opened", Sky::SilentOnce, Ms(0), LineOpened},
    {"a loopback line (echo, no converter)", Sky::Loopback},
    {"healthy, a line close lost once", Sky::LostOnce, Ms(0), LineClose},
    {"healthy, an address close lost once", Sky::LostOnce, Ms(0), AddressClose},
    {"healthy, the restore's end lost once", Sky::LostOnce, Ms(0), RestoreEnd},
    {"healthy, a mask write-back lost once", Sky::LostOnce, Ms(0), MaskWriteBack},
    {"healthy, \"no line active\" lost once", Sky::LostOnce, Ms(0), NoLineActive},
    {"healthy, the stop lost once", Sky::LostOnce, Ms(0), ConverterStop},
};

// The weather of a healthy converter: every command must reach it.
bool Healthy(const Weather& w) { return w.sky == Sky::Healthy || w.sky == Sky::LostOnce; }
const std::uint32_t kReadTimeouts[] = {50, 2000};

// A converter (or a controller on a line interface) on a pseudo-terminal, healthy and answering
// at once until the weather is let loose. A silent converter still hears and carries out what it
// is sent; only its answers are lost (in the noise). Calm ends the weather for good.
class WeatherLine {
  public:
    WeatherLine(Weather weather, bool converter, std::uint32_t seed)
        : weather_(weather), converter_(converter), seed_(seed) {
        sim.AddController(2, 7);
        plain.AddController(7);
        sim.SetFirmware({.kp = 202, .cp = 1});
        for (const int line : {1, 2})
            for (std::size_t g = 0; g < kMasks.size(); ++g)
                sim.Answer(korvan::WrapSendString(
                    BankMaskCommand(line, korvan::lnk::kBanks[g], kMasks[g])));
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
            Loosen();
        }
        changed_.notify_all();
    }
    // The weather comes loose with the request after the next count.
    void LetLooseAfterRequests(int count) {
        LetLooseAfter([count, seen = 0](const Bytes&) mutable { return ++seen >= count; });
    }
    // When the weather came loose.
    std::optional<Clock::time_point> LooseAt() {
        std::lock_guard lock(mutex_);
        return looseAt_;
    }
    // The weather comes loose with the request after the first one for which at holds: for a
    // worker whose requests may all be over before LetLoose from another thread.
    void LetLooseAfter(std::function<bool(const Bytes&)> at) {
        std::lock_guard lock(mutex_);
        looseAfter_ = std::move(at);
    }
    void Calm() {
        {
            std::lock_guard lock(mutex_);
            calm_ = true;
        }
        sim.SetStuck(false);
        changed_.notify_all();
    }
    // The weather met the action: false for a line silent once something that never came.
    bool Met() {
        std::lock_guard lock(mutex_);
        return (weather_.sky != Sky::SilentOnce || silentNow_) &&
               (weather_.sky != Sky::Loopback || loose_);
    }
    // Waits until the line has had a request in its weather.
    bool WaitForRequestInWeather() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [this] { return loose_ && requests_ > requestsAtLoose_; });
    }
    // Waits until the far end took every request written so far.
    bool WaitHeard() { return peer_.WaitHeard(std::chrono::seconds(10)); }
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
    // Waits d unless the line is calmed or ends first.
    void Wait(std::unique_lock<std::mutex>& lock, Clock::duration d) {
        changed_.wait_for(lock, d, [this] { return quit_ || calm_; });
    }
    // The converter's answer time d on its own clock: a converter has a processor of its own, so
    // the time this thread waited for one since the line's last answer is not the converter's.
    void AnswerIn(std::unique_lock<std::mutex>& lock, Clock::duration d) {
        Wait(lock,
             d - (waitedAtAnswer_ ? WaitedForProcessor() - *waitedAtAnswer_ : Clock::duration{}));
    }

    // Under mutex_.
    void Loosen() {
        loose_ = true;
        looseAt_ = Clock::now();
        requestsAtLoose_ = requests_;
        if (weather_.sky == Sky::StuckBusy) sim.SetStuck(true);
        if (weather_.faults > 0) sim.SetRandomFaults(seed_, weather_.faults);
    }

    // The converter hears nothing of frame: on a loopback line, and once for a request lost once.
    bool Unheard(const Bytes& frame) {
        std::lock_guard lock(mutex_);
        if (!loose_ || calm_) return false;
        if (weather_.sky == Sky::LostOnce && !lostOnce_) {
            const auto payload = test::LinePeer::PayloadOf(frame);
            lostOnce_ = payload && weather_.once(*payload);
            return lostOnce_;
        }
        if (weather_.sky != Sky::Loopback) return false;
        ++requests_;
        changed_.notify_all();
        return true;
    }

    Bytes Answer(const Bytes& frame) {
        const Bytes answer = Answered(frame);
        waitedAtAnswer_ = WaitedForProcessor();
        return answer;
    }

    Bytes Answered(const Bytes& frame) {
        if (Unheard(frame)) return weather_.sky == Sky::Loopback ? frame : Bytes();
        Bytes answer = converter_ ? sim.Answer(frame) : plain.Answer(frame);
        std::unique_lock lock(mutex_);
        ++requests_;
        const int inWeather = requests_ - requestsAtLoose_;
        changed_.notify_all();
        if (!loose_ && looseAfter_) {
            if (const auto payload = test::LinePeer::PayloadOf(frame);
                payload && looseAfter_(*payload)) {
                Loosen();
                return answer;
            }
        }
        if (!loose_ || calm_ || answer.empty()) return answer;
        switch (weather_.sky) {
            case Sky::Silent:
            case Sky::Noise:
            case Sky::Trickle:
                return {};
            case Sky::Healthy:
            case Sky::Late:
            case Sky::LostOnce:
            case Sky::Loopback:
                AnswerIn(lock, weather_.delay);
                return answer;
            case Sky::DamagedThenLost:
                if (inWeather == 1)
                    return test::DirectLineSim::Spoilt(test::DirectLineSim::Fault::BadChecksum,
                                                       answer);
                return inWeather == 2 ? Bytes() : answer;
            case Sky::EveryOtherLost:
                if (inWeather % 2 == 1) return {};
                AnswerIn(lock, weather_.delay);
                return answer;
            case Sky::SilentOnce: {
                const auto payload = test::LinePeer::PayloadOf(frame);
                // The weather starts where the line falls silent.
                if (!silentNow_ && payload && weather_.once(*payload)) {
                    silentNow_ = true;
                    looseAt_ = Clock::now();
                }
                return silentNow_ ? Bytes() : answer;
            }
            case Sky::StuckBusy:
            case Sky::AtLinePace: {
                // Only a converter is stuck; a plain line stays as quick as the others here.
                if (!converter_) return answer;
                constexpr Ms kTurnaround(3);
                Wait(lock,
                     kByteTime * static_cast<int>(frame.size() + answer.size()) + kTurnaround);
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
        while (!quit_ && !calm_) {
            lock.unlock();
            peer_.Send(Bytes(1, static_cast<char>(byte(random))));
            lock.lock();
            next += weather_.sky == Sky::Noise
                        ? std::chrono::duration_cast<Clock::duration>(kByteTime)
                        : std::chrono::duration_cast<Clock::duration>(Ms(trickle(random)));
            changed_.wait_until(lock, next, [this] { return quit_ || calm_; });
        }
    }

    const Weather weather_;
    const bool converter_;
    const std::uint32_t seed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool quit_ = false;
    bool loose_ = false;
    bool calm_ = false;
    bool silentNow_ = false;
    bool lostOnce_ = false;
    std::optional<Clock::time_point> looseAt_;
    std::function<bool(const Bytes&)> looseAfter_;
    int requests_ = 0;
    int requestsAtLoose_ = 0;
    std::optional<Clock::duration> waitedAtAnswer_;  // by the answering thread
    test::PtyPair pty_;
    test::LinePeer peer_{pty_.master(), [this](const Bytes& f) { return Answer(f); }};
    std::thread noise_;
};

// One row's line, state and controller under view.
struct Bench {
    Bench(const Weather& w, std::uint32_t readTimeout, bool converter, std::uint32_t seed)
        : line(w, converter, seed), converter(converter) {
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

    // Every request the converter or the controller saw.
    std::vector<Bytes> Requests() {
        if (converter) return line.sim.Requests();
        std::vector<Bytes> out;
        for (const auto& r : line.plain.Requests()) out.push_back(r.payload);
        return out;
    }

    WeatherLine line;
    const bool converter;
    TLinkScoutState state;
    test::RecordingRun views;
};

// What one row measured.
struct Row {
    std::string name;
    const Weather* weather = nullptr;
    std::uint32_t readTimeout = 0;
    Ms window{0};               // the window's wait for the action
    std::optional<Ms> stop;     // the worker's stop, where the window waits for one first
    std::optional<bool> whole;  // a read: it came whole
    bool complete = false;      // a read: every part it was to bring reached the views
    std::size_t from = 0;       // the action's own requests start here
    std::vector<Bytes> requests;
    test::ConverterSim::Kept found, left;
    bool failing = false;    // the weather met the action
    bool prepared = true;    // the action was reached on the healthy line
    bool overdue = false;    // the watchdog calmed the line
    int looseAfter = 0;      // a window action: the weather comes loose after its nth request
    std::uint32_t seed = 0;  // of the line's randomness; 0: the next of the table's
    Ms inWeather{0};         // the window's wait since the weather came loose
    std::vector<std::string> leftChanged;  // what the window said may be left changed
    std::atomic<bool> done{false};
    Clock::time_point began{};
};

Ms Since(Clock::time_point t) { return std::chrono::duration_cast<Ms>(Clock::now() - t); }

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

// What the converter must be left with.
enum class Leaves : std::uint8_t { AsFound, NoLineActiveAndStopped };

struct Action {
    const char* name;
    bool converter;  // a converter on the line, which must be left stopped
    bool longBound;  // CheckLNKVersion and the Cancels: 3 s
    Leaves leaves;
    // The converter's reports left from the worker make the polls of busy waits vary: only the
    // other commands are compared.
    bool pollsVary = false;
    // Where a worker sends the close-down itself: the action's own requests start at the last
    // of these.
    std::optional<Bytes> closeStart;
    std::function<void(Bench&, Row&)> run;
    // The action stops a worker first: the worker's last request may be heard only after the
    // action's own requests were counted from.
    bool stopsWorker = false;
    // The window runs the action itself: the weather can come loose in its middle.
    bool onWindow = false;
};

// A worker reaches its point on the healthy line, the weather is let loose, and the worker waits
// in it; then the window's action starts.
Clock::time_point IntoTheWeather(Bench& b, Row& row, const std::function<bool()>& reached) {
    row.prepared = b.line.WaitFor(reached);
    b.line.LetLoose();
    row.prepared = b.line.WaitForRequestInWeather() && row.prepared;
    return Clock::now();
}

std::size_t RequestCount(Bench& b) { return b.Requests().size(); }

// The close of a status view: its worker runs into the weather, then is stopped and the view's
// close-down follows.
Action StatusViewClose(const char* name, bool converter,
                       std::function<void(const ViewWorker&)> worker,
                       void (*closeDown)(TLinkScoutState&)) {
    return {name,
            converter,
            false,
            Leaves::AsFound,
            false,
            std::nullopt,
            [converter, worker, closeDown](Bench& b, Row& row) {
                ViewWorkerRun run(b.state, worker);
                const auto start = IntoTheWeather(b, row, [&] {
                    return converter ? b.line.sim.Started() : b.line.plain.Count(7) > 0;
                });
                run.Stop();
                row.stop = Since(start);
                row.from = RequestCount(b);
                closeDown(b.state);
                row.window = Since(start);
            },
            true};
}

// The reads and clean-ups the window runs itself, in the weather from their start; a read is to
// bring parts parts to the views.
Action OnWindow(const char* name, bool converter, bool longBound,
                std::function<std::optional<bool>(Bench&)> action, int parts = 0) {
    return {name,
            converter,
            longBound,
            Leaves::AsFound,
            false,
            std::nullopt,
            [action, parts](Bench& b, Row& row) {
                if (row.looseAfter > 0)
                    b.line.LetLooseAfterRequests(row.looseAfter);
                else
                    b.line.LetLoose();
                row.from = RequestCount(b);
                const auto start = Clock::now();
                row.whole = action(b);
                row.window = Since(start);
                row.complete = b.views.configurationParts() >= parts;
            },
            false,
            true};
}

constexpr int kAlarmObjects = 8 + 16 + 8;  // areas, zones, relays
std::optional<bool> ReadAlarmConfiguration(Bench& b) {
    return ReadVGConfig(b.state, 16, [](std::uint8_t, std::uint32_t) {});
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
        {"controller configuration view close, converter", true, false, Leaves::AsFound, false,
         Bytes{"\x82\x87\xF7"},
         [](Bench& b, Row& row) {
             // Its requests are over in a few milliseconds: the line lets the weather loose
             // itself, once the converter was started.
             b.line.LetLooseAfter([](const Bytes& p) { return p == Bytes{"\x80\x80\xF1"}; });
             ViewWorkerRun run(b.state,
                               [](const ViewWorker& w) { RunThreadContrConfig(w, [](bool) {}); });
             row.prepared = b.line.WaitForRequestInWeather();
             const auto start = Clock::now();
             run.Stop();
             row.window = Since(start);
         }},
        // This controller keeps no configuration: its reading is never whole.
        OnWindow("alarm configuration view show, converter", true, false, ReadAlarmConfiguration,
                 kAlarmObjects),
        OnWindow("alarm configuration view show, plain port", false, false, ReadAlarmConfiguration,
                 kAlarmObjects),
        OnWindow(
            "converter configuration read", true, false,
            [](Bench& b) -> std::optional<bool> {
                return ReadLNKLines(b.state, b.state.ThStComID);
            },
            1),
        OnWindow("converter version read (CheckLNKVersion)", true, true,
                 [](Bench& b) -> std::optional<bool> {
                     CheckLNKVersion(b.state, b.state.ThStComID);
                     return std::nullopt;
                 }),
        OnWindow("port page probe", false, false,
                 [](Bench& b) -> std::optional<bool> {
                     ProbePort(b.state, b.state.ThStComID);
                     return std::nullopt;
                 }),
        {"Cancel during the analysis", true, true, Leaves::NoLineActiveAndStopped, true,
         std::nullopt,
         [](Bench& b, Row& row) {
             b.state.NumberCNTonLNK = 32;
             const std::vector<RunPort> ports{{b.state.ThStComID, true}};
             RunWorker run(b, {.mode = RunJob::Mode::Analysis, .ports = ports});
             const auto start = IntoTheWeather(b, row, [&] { return b.line.sim.Started(); });
             run.Stop();
             row.stop = Since(start);
             b.state.CheckLNKFlag = false;
             b.state.CheckAnswer = false;
             row.from = RequestCount(b);
             CancelAnalysisCleanup(b.state, ports);
             row.window = Since(start);
         }},
        // The row's close-down runs on the worker after its stop; Cancel waits for it.
        {"Cancel during a response-test converter row", true, true, Leaves::AsFound, false,
         Bytes{"\x82\x80\xF5"},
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

// What the window named as may be left changed, item by item.
std::vector<std::string> Named(const Row& row) {
    std::vector<std::string> out;
    for (const auto& text : row.leftChanged)
        for (std::size_t at = 0; at <= text.size();) {
            const auto end = std::min(text.find(", ", at), text.size());
            out.push_back(text.substr(at, end - at));
            at = end + 2;
        }
    return out;
}

bool Said(const Row& row, const std::string& what) {
    const auto named = Named(row);
    return std::find(named.begin(), named.end(), what) != named.end();
}

// As each row ends: a row that waits long shows the others first.
void Print(const Action& action, const Row& row) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::printf("%-48s %-58s window %5lld ms", action.name, row.name.c_str(),
                static_cast<long long>(row.window.count()));
    if (row.stop) std::printf(", stop %lld ms", static_cast<long long>(row.stop->count()));
    if (row.overdue) std::printf(", OVERDUE");
    for (const auto& what : row.leftChanged) std::printf(", may be left changed: %s", what.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

// A row on a thread of its own; its watchdog calms the line once the row is overdue, so that
// the row ends soon and fails, and ends the whole test when even that does not help.
class RowRun {
  public:
    RowRun(const Action& action, Row& row, std::uint32_t seed) : action_(action), row_(row) {
        row.began = Clock::now();
        thread_ = std::thread([this, &action, &row, seed] {
            Bench b(*row.weather, row.readTimeout, action.converter, seed);
            {
                std::lock_guard lock(mutex_);
                line_ = &b.line;
            }
            row.found = b.line.sim.State();
            action.run(b, row);
            const auto windowEnd = Clock::now();
            row.leftChanged = b.views.leftChanged();
            // A late converter takes the requests sent into its backlog one by one.
            b.line.WaitHeard();
            row.failing = !Healthy(*row.weather) && b.line.Met() &&
                          (action.converter || row.weather->sky != Sky::StuckBusy);
            const auto looseAt = b.line.LooseAt();
            row.inWeather =
                looseAt ? std::min(row.window, std::chrono::duration_cast<Ms>(windowEnd - *looseAt))
                        : row.window;
            row.requests = b.Requests();
            if (action.closeStart)
                for (std::size_t i = 0; i < row.requests.size(); ++i)
                    if (row.requests[i] == *action.closeStart) row.from = i;
            row.left = b.line.sim.State();
            Print(action, row);
            {
                std::lock_guard lock(mutex_);
                line_ = nullptr;
            }
            row.done = true;
        });
    }
    ~RowRun() { thread_.join(); }

    // Called every watchdog tick.
    void Watch(Clock::duration allowed) {
        if (row_.done) return;
        const auto late = Clock::now() - row_.began - allowed;
        if (late < Clock::duration::zero()) return;
        std::lock_guard lock(mutex_);
        if (!row_.overdue && line_ != nullptr) {
            row_.overdue = true;
            std::printf("OVERDUE: %s, %s: the line is calmed\n", action_.name, row_.name.c_str());
            std::fflush(stdout);
            line_->Calm();
        }
        if (late > std::chrono::seconds(30)) {
            std::printf("HUNG: %s, %s did not end on a calm line\n", action_.name,
                        row_.name.c_str());
            std::fflush(stdout);
            std::_Exit(1);
        }
    }

  private:
    const Action& action_;
    Row& row_;
    std::mutex mutex_;
    WeatherLine* line_ = nullptr;
    std::thread thread_;
};

// A failing row over 10 s fails at once; a healthy one has 10 s beyond its converter's own time
// for the commands of the answering-at-once row.
Clock::duration Allowed(const Row& row, std::size_t referenceRequests) {
    const auto room = row.weather->delay + Ms(30);
    return std::chrono::seconds(10) + (row.weather->sky == Sky::Healthy
                                           ? room * static_cast<int>(referenceRequests)
                                           : Clock::duration::zero());
}

struct Table {
    const Action* action;
    std::vector<std::unique_ptr<Row>> rows;
    const Row* Reference(std::uint32_t readTimeout) const {
        for (const auto& r : rows)
            if (r->weather == &kWeathers[0] && r->readTimeout == readTimeout) return r.get();
        return nullptr;
    }
};

// Rows running at once. A row's line is a pseudo-terminal, whose bytes the kernel hands over to
// the reader in work items of its own: with all the rows' lines busy at once that hand-over alone
// took up to 1.4 s under AddressSanitizer (neither end waiting for a processor), a delay of the
// test's line that LinkScout would rightly blame on the converter.
constexpr std::size_t kRowsAtOnce = 32;

// Runs the rows for which pick holds, atOnce at a time at most (the next starting as one ends),
// each watched.
void RunRows(std::vector<Table>& tables, const std::function<bool(const Row&)>& pick,
             std::size_t atOnce = kRowsAtOnce) {
    std::vector<std::pair<Table*, Row*>> picked;
    for (auto& t : tables)
        for (auto& row : t.rows)
            if (pick(*row)) picked.emplace_back(&t, row.get());
    std::uint32_t seed = 1000;
    struct Running {
        std::unique_ptr<RowRun> run;
        const Row* row;
        Clock::duration allowed;
    };
    std::vector<Running> running;
    for (std::size_t next = 0; next < picked.size() || !running.empty();) {
        for (; next < picked.size() && running.size() < atOnce; ++next) {
            auto& [t, row] = picked[next];
            const auto* reference = t->Reference(row->readTimeout);
            const auto referenceRequests = reference != nullptr && reference->done
                                               ? reference->requests.size() - reference->from
                                               : 0;
            running.push_back(
                {std::make_unique<RowRun>(*t->action, *row, row->seed != 0 ? row->seed : seed++),
                 row, Allowed(*row, referenceRequests)});
        }
        std::this_thread::sleep_for(Ms(10));
        for (auto& r : running) r.run->Watch(r.allowed);
        std::erase_if(running, [](const Running& r) { return r.row->done.load(); });
    }
}

const Bytes kPoll{"\x80\x80\xFD"};

// The requests of the action itself, without polls where they vary, each command once where
// it was sent again (an exchange without an answer is tried again).
std::vector<Bytes> Own(const Action& action, const Row& row) {
    std::vector<Bytes> own;
    for (auto i = std::min(row.from, row.requests.size()); i < row.requests.size(); ++i)
        if ((!action.pollsVary || row.requests[i] != kPoll) &&
            (own.empty() || own.back() != row.requests[i]))
            own.push_back(row.requests[i]);
    return own;
}

// Drops a stopped worker's last request, heard after the count was taken, from the front of
// longer when the rest is shorter.
void DropLateWorkerRequest(std::vector<Bytes>& longer, const std::vector<Bytes>& shorter) {
    if (longer.size() == shorter.size() + 1 &&
        std::equal(shorter.begin(), shorter.end(), longer.begin() + 1))
        longer.erase(longer.begin());
}

// What differs between the converter as the action found it and as it left it, named as the
// window names it.
std::vector<std::string> Changes(const Action& action, const Row& row) {
    const auto& f = row.found;
    const auto& l = row.left;
    const bool asFound = action.leaves == Leaves::AsFound;
    std::vector<std::string> out;
    if (l.started && (!asFound || !f.started)) out.push_back("converter started");
    if (l.activeLines != (asFound ? f.activeLines : 0)) out.push_back("active lines");
    for (int line = 1; line <= 16; ++line)
        if ((l.openLines >> line & 1) && (!asFound || !(f.openLines >> line & 1)))
            out.push_back("line " + std::to_string(line) + " open");
    for (const auto& [line, addr] : l.openAddresses)
        if (!asFound || !f.openAddresses.contains({line, addr}))
            out.push_back("address " + std::to_string(addr) + " of line " + std::to_string(line) +
                          " open");
    if (asFound)
        for (std::size_t line = 1; line < l.banks.size(); ++line)
            if (l.banks[line] != f.banks[line])
                out.push_back("masks of line " + std::to_string(line));
    return out;
}

// The converter ends as the action must leave it, or the window named each thing that is not.
bool LeftAsFoundOrNamed(const Action& action, const Row& row) {
    for (const auto& change : Changes(action, row)) {
        if (Said(row, change)) continue;
        ADD_FAILURE() << "left changed and not named: " << change << " (found "
                      << row.found.ToString() << "; left " << row.left.ToString() << ")";
        return false;
    }
    return true;
}

void Check(const Table& t) {
    const Action& action = *t.action;
    for (const auto& row : t.rows) {
        SCOPED_TRACE(std::string(action.name) + ", " + row->name);
        EXPECT_FALSE(row->overdue) << "over its watchdog's time";
        EXPECT_TRUE(row->prepared) << "the action was not reached on the healthy line";
        if (row->whole) {
            EXPECT_EQ(*row->whole, row->complete)
                << "a read is said cut exactly when a part of it is missing";
        }
        if (row->failing) {
            // A line that answers again after one bad step goes on with the action.
            const Row* reference = t.Reference(row->readTimeout);
            const bool recovers = row->weather->sky == Sky::DamagedThenLost && reference != nullptr;
            EXPECT_LE(row->inWeather,
                      Ms(action.longBound ? 3000 : 2000) + (recovers ? reference->window : Ms(0)));
            if (row->stop) {
                EXPECT_LE(*row->stop,
                          Ms(400));  // about a slice (100 ms), room for a loaded machine
            }
        } else {
            const Row* reference = t.Reference(row->readTimeout);
            ASSERT_NE(reference, nullptr);
            auto own = Own(action, *row);
            auto referenceOwn = Own(action, *reference);
            if (action.stopsWorker) {
                DropLateWorkerRequest(own, referenceOwn);
                DropLateWorkerRequest(referenceOwn, own);
            }
            EXPECT_EQ(own, referenceOwn) << "not every command was sent";
            EXPECT_TRUE(row->leftChanged.empty()) << "a healthy converter said left changed";
        }
        if (!action.converter) continue;
        // A stop never answered may not have been heard.
        if (row->weather->sky != Sky::Loopback && !Said(*row, "converter started")) {
            ASSERT_FALSE(row->requests.empty());
            EXPECT_EQ(row->requests.back(), kStop)
                << "the converter's stop is not the last command";
        }
        if (row->failing) {
            LeftAsFoundOrNamed(action, *row);
        } else {
            EXPECT_TRUE(Changes(action, *row).empty())
                << "found " << row->found.ToString() << "; left " << row->left.ToString();
        }
    }
}

// The reference rows first (their requests are what a healthy converter must get), then every
// other row of every action at once.
TEST(LineWeather, EveryWindowActionInEveryWeather) {
    const auto actions = Actions();
    std::vector<Table> tables;
    for (const auto& action : actions) {
        Table t{&action, {}};
        for (const auto& w : kWeathers)
            for (const auto timeout : kReadTimeouts) {
                if (timeout == kReadTimeouts[0] && !w.smallTimeout) continue;
                // The room of a slow but working line is a converter's (a controller without
                // data costs the plain alarm configuration 672 exchanges).
                if (!action.converter && w.sky == Sky::Healthy && w.delay > Ms(0)) continue;
                // Only a converter is owed an undo.
                if (!action.converter && w.sky == Sky::LostOnce) continue;
                auto row = std::make_unique<Row>();
                row->name = std::string(w.name) + ", read time-out " + std::to_string(timeout);
                row->weather = &w;
                row->readTimeout = timeout;
                t.rows.push_back(std::move(row));
            }
        tables.push_back(std::move(t));
    }
    const auto isReference = [](const Row& r) { return r.weather == &kWeathers[0]; };
    RunRows(tables, isReference);
    RunRows(tables, [&](const Row& r) { return !isReference(r); });
    for (const auto& t : tables) Check(t);
}

// Runs of each random cell: KORVAN_RANDOM_RUNS, a few by default.
int RandomRuns() {
    const char* runs = std::getenv("KORVAN_RANDOM_RUNS");
    return runs != nullptr ? std::max(1, std::atoi(runs)) : 2;
}

std::string Hex(const Bytes& b) {
    std::string out;
    for (const unsigned char c : b)
        out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
    return out;
}

// A run of a healthy converter whose line loses or damages frames at random went as on a
// clean line: every command sent in order (a read may ask again for what it lost), a read
// whole, the converter left as found, nothing said. Prints how one did not.
bool WentAsOnACleanLine(const Action& action, const Row& row, const Row& reference) {
    const auto own = Own(action, row);
    const auto referenceOwn = Own(action, reference);
    std::string how;
    // The reference's commands one after the other among the run's (the first left out where
    // it may be a stopped worker's last request); the first not sent.
    const auto unsent = [&](std::size_t skip) {
        auto next =
            referenceOwn.begin() + static_cast<std::ptrdiff_t>(std::min(skip, referenceOwn.size()));
        for (const auto& r : own)
            if (next != referenceOwn.end() && r == *next) ++next;
        return next;
    };
    auto next = unsent(0);
    if (next != referenceOwn.end() && action.stopsWorker) next = unsent(1);
    if (next != referenceOwn.end())
        how += " command " + std::to_string(next - referenceOwn.begin()) + " of " +
               std::to_string(referenceOwn.size()) + " (" + Hex(*next) + ") not sent;";
    if (row.whole != reference.whole) how += " the read is not whole as on the clean line;";
    for (const auto& change : Changes(action, row)) how += " " + change + ";";
    for (const auto& what : row.leftChanged) how += " said: " + what + ";";
    if (how.empty()) return true;
    std::printf("%s, %s: not as on a clean line:%s\n", action.name, row.name.c_str(), how.c_str());
    return false;
}

// Random weather beside the hand-picked: for every converter action and both read time-outs,
// seeded runs whose requests are lost and answers damaged at random (0.5, 1 and 2 % of the
// exchanges), and, for the actions the window runs itself, runs whose line falls silent or
// streams noise from a random exchange in the middle of the action. In every run the converter
// ends as the action must leave it, or the window named each thing that is not; the window's
// bound holds (from the weather's start; a lossy line may add it to the clean line's time). At
// 0.5 % at least 99 runs in 100 and at 1 % at least 98 go as on a clean line.
TEST(LineWeather, EveryConverterActionInRandomWeather) {
    const auto actions = Actions();
    const int runs = RandomRuns();
    const double rates[] = {0.005, 0.01, 0.02};
    const Weather midWeathers[] = {{"silent", Sky::Silent}, {"noise at line pace", Sky::Noise}};
    std::deque<Weather> weathers;  // the rows point at them
    std::deque<std::string> names;
    std::vector<Table> tables;
    std::uint32_t seed = 58000;
    for (const auto& action : actions) {
        if (!action.converter) continue;
        Table t{&action, {}};
        const auto add = [&](const Weather& w, std::uint32_t timeout, const std::string& name) {
            auto row = std::make_unique<Row>();
            row->name = name + ", read time-out " + std::to_string(timeout);
            row->weather = &w;
            row->readTimeout = timeout;
            row->seed = seed++;
            t.rows.push_back(std::move(row));
        };
        for (const auto timeout : kReadTimeouts) {
            add(kWeathers[0], timeout, kWeathers[0].name);
            for (const auto rate : rates)
                for (int run = 0; run < runs; ++run) {
                    names.push_back("lost or damaged at " +
                                    std::to_string(rate * 100).substr(0, 3) + " %, run " +
                                    std::to_string(run));
                    weathers.push_back(
                        {names.back().c_str(), Sky::Healthy, Ms(0), nullptr, true, rate});
                    add(weathers.back(), timeout, names.back());
                }
            if (action.onWindow)
                for (const auto& w : midWeathers)
                    for (int run = 0; run < runs; ++run)
                        add(w, timeout,
                            std::string(w.name) + " in the middle, run " + std::to_string(run));
        }
        tables.push_back(std::move(t));
    }
    const auto isReference = [](const Row& r) { return r.weather == &kWeathers[0]; };
    RunRows(tables, isReference);
    // The weather of a middle run comes loose after a random one of the clean line's requests.
    std::mt19937 random(58);
    for (auto& t : tables)
        for (auto& row : t.rows) {
            const Row* reference = t.Reference(row->readTimeout);
            const auto own = reference->requests.size() - reference->from;
            if (row->weather->sky != Sky::Healthy && own > 1)
                row->looseAfter =
                    std::uniform_int_distribution<int>(1, static_cast<int>(own) - 1)(random);
        }
    // The lossy lines apart from the noisy ones, whose reading keeps the processors busy.
    RunRows(tables, [](const Row& r) { return r.weather->faults > 0; });
    RunRows(tables, [](const Row& r) { return r.looseAfter > 0; });

    for (const auto& t : tables) {
        const Action& action = *t.action;
        const Ms bound(action.longBound ? 3000 : 2000);
        for (const auto timeout : kReadTimeouts)
            for (const auto rate : rates) {
                int clean = 0, all = 0;
                const Row* reference = t.Reference(timeout);
                for (const auto& row : t.rows) {
                    if (row->readTimeout != timeout || row->weather->faults != rate) continue;
                    SCOPED_TRACE(std::string(action.name) + ", " + row->name);
                    EXPECT_FALSE(row->overdue);
                    EXPECT_TRUE(row->prepared);
                    EXPECT_LE(row->window, reference->window + bound);
                    LeftAsFoundOrNamed(action, *row);
                    ++all;
                    clean += WentAsOnACleanLine(action, *row, *reference) ? 1 : 0;
                }
                std::printf(
                    "%-48s lost or damaged at %.1f %%, read time-out %u: %d of %d runs "
                    "as on a clean line\n",
                    action.name, rate * 100, timeout, clean, all);
                // At most 1 run in 100 (0.5 %) or 2 (1 %) may differ; one in a short sample.
                const int allowed = std::max(1, static_cast<int>(all * rate * 2));
                if (rate <= 0.01) {
                    EXPECT_GE(clean, all - allowed)
                        << action.name << ", " << rate * 100 << " %, read time-out " << timeout;
                }
            }
        for (const auto& row : t.rows) {
            if (row->looseAfter == 0) continue;
            SCOPED_TRACE(std::string(action.name) + ", " + row->name + " after request " +
                         std::to_string(row->looseAfter));
            EXPECT_FALSE(row->overdue);
            EXPECT_LE(row->inWeather, bound);
            LeftAsFoundOrNamed(action, *row);
        }
    }
}

// Noise is no checked reply: with the pace and the exchange room out of the way, the failures
// counted alone end the asking on a line streaming noise (the first step is sent twice).
TEST(LineWeather, NoiseIsNoCheckedReply) {
    Bench b({"noise at line pace", Sky::Noise}, 50, true, 7);
    PortTiming patient;
    patient.serial.readTotalConstant = 50;
    patient.exchangeRoomMs = 60000;
    patient.paceSlackMs = 60000;
    b.state.gPortList.Clear();
    b.state.gPortList.setTiming(patient);
    b.state.ThStComID = b.state.gPortList.CreatePort(b.line.path(), false);
    b.line.LetLoose();
    const auto from = b.line.sim.RequestCount();
    const auto start = Clock::now();
    EXPECT_FALSE(ReadLNKLines(b.state, b.state.ThStComID));
    EXPECT_LE(Since(start), Ms(3000));  // three reads of noise, each bounded
    ASSERT_TRUE(b.line.WaitFor([&] { return b.line.sim.Requests().back() == kStop; }));
    const auto requests = b.line.sim.Requests();
    EXPECT_EQ(
        std::vector<Bytes>(requests.begin() + static_cast<std::ptrdiff_t>(from), requests.end()),
        (std::vector<Bytes>{Bytes{"\x80\x80\xF1"}, Bytes{"\x80\x80\xF1"}, Bytes{"\x80\x80\xF8"},
                            kStop}));
}

// A Cancel over eight converter ports, all failing alike, waits about as long as over one: each
// port's clean-up runs at once. Each converter is left with no line active, stopped.
TEST(LineWeather, ACancelOverEightBadConverterPortsIsBoundedAsAWhole) {
    const Weather weathers[] = {{"silent", Sky::Silent},
                                {"noise at line pace", Sky::Noise},
                                {"answers 195 ms late", Sky::Late, Ms(195)}};
    for (const auto& w : weathers) {
        SCOPED_TRACE(w.name);
        TLinkScoutState state;
        PortTiming timing;
        timing.serial.readTotalConstant = 2000;
        state.gPortList.setTiming(timing);
        std::vector<std::unique_ptr<WeatherLine>> lines;
        std::vector<RunPort> ports;
        for (std::uint32_t i = 0; i < 8; ++i) {
            lines.push_back(std::make_unique<WeatherLine>(w, true, 2000 + i));
            auto& sim = lines.back()->sim;
            sim.Answer(korvan::WrapSendString(LNKOwnCommand(korvan::lnk::kActiveLines) + "00FF"));
            sim.Answer(korvan::WrapSendString(LNKOwnCommand(korvan::lnk::kStart)));
            ports.push_back({state.gPortList.CreatePort(lines.back()->path(), false), true});
        }
        state.CPNum = 8;
        for (auto& line : lines) line->LetLoose();
        const auto start = Clock::now();
        auto cancel = std::async(std::launch::async, [&] { CancelAnalysisCleanup(state, ports); });
        if (cancel.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "over 10 s: the lines are calmed";
            for (auto& line : lines) line->Calm();
        }
        cancel.get();
        const auto window = Since(start);
        std::printf("Cancel over 8 converter ports, %s: %lld ms\n", w.name,
                    static_cast<long long>(window.count()));
        EXPECT_LE(window, Ms(3000));
        for (auto& line : lines) {
            ASSERT_TRUE(line->WaitFor([&] { return line->sim.Requests().back() == kStop; }));
            EXPECT_FALSE(line->sim.Started());
            EXPECT_EQ(line->sim.ActiveLines(), 0);
        }
    }
}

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
    constexpr std::size_t kConfiguration = 8, kMasks = 16 * 5, kActiveLines = 1, kPolls = 21,
                          kStopCommand = 1;
    EXPECT_EQ(requests.size(), kConfiguration + kMasks + kActiveLines + kPolls + kStopCommand);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), kStop);
    EXPECT_EQ(b.line.sim.SentWhileBusy(), 0u);
}

}  // namespace
}  // namespace linkscout
