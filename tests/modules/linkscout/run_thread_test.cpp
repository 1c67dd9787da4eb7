// The analysis and the response test on simulators: plain ports with every outcome, converters
// of both mask forms, lost and restored controllers, and stops between two exchanges or in a
// wait for an answer.

#include "modules/linkscout/run_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "converter_line.h"
#include "korvan/comm/frame.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/controller_rows.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/settings.h"
#include "modules/linkscout/shared_state.h"
#include "recording_run.h"

namespace linkscout {
namespace {

using test::Bytes;

const Bytes kPoll{"\x80\x80\xFD"};

Bytes Own(std::uint8_t code) { return Bytes{"\x80\x80"} + static_cast<char>(code); }
Bytes To(int line, int addr, std::uint8_t code) {
    return {static_cast<char>(0x80 | line), static_cast<char>(0x80 | addr),
            static_cast<char>(code)};
}
// A transaction answer naming position 4 (after address, 0xA1 and one byte).
Bytes Answer4(std::uint8_t third, std::uint8_t code, const std::string& tail = "0000") {
    return Bytes{static_cast<char>(third), static_cast<char>(code)} + tail;
}

class Run : public ::testing::Test {
  protected:
    void SetUp() override {
        PortTiming timing;
        timing.serial.readTotalConstant = 300;
        timing.quietMs = 300;  // close-downs wait as long as every other read, on a loaded machine
        timing.exchangeRoomMs = 1000;
        state.gPortList.setTiming(timing);
        state.Views = &window;
    }
    void TearDown() override { state.Views = nullptr; }

    std::int32_t Port(const std::string& path) { return state.gPortList.CreatePort(path, false); }

    // A converter of lines x (120 or 32) addresses, as the port page left it.
    std::int32_t Converter(int lines, int verKP) {
        converter.sim.SetLines(lines);
        converter.sim.SetPresencePoll(true);
        state.VerKP = verKP;
        state.LNKStatus = lines == 16 ? 2 : 0;
        state.NumberCNTonLNK = verKP >= 0xCA ? 120 : 32;
        return Port(converter.path());
    }

    void Start(const RunJob& job) {
        worker = std::thread([this, job] {
            RunLink link(state, stop, nullptr);
            RunThread(link, window, job);
        });
    }
    void Execute(const RunJob& job) {
        Start(job);
        worker.join();
    }

    std::string Name(std::int32_t id) { return state.gPortList.GetPort(id)->getName(); }

    test::PtyPair directPty;
    test::DirectLineSim direct;
    test::LinePeer directPeer{directPty.master(), direct.Responder()};
    test::ConverterLine converter;
    TLinkScoutState state;
    test::RecordingRun window;
    std::atomic<bool> stop{false};
    std::thread worker;
};

TEST_F(Run, PlainPortOutcomes) {
    for (int a = 1; a <= 64; ++a)
        if (a != 2) direct.AddController(static_cast<std::uint8_t>(a));
    direct.SetFault(3, test::DirectLineSim::Fault::BadChecksum, -1, 0xA0);
    direct.QueueEvent(4, Answer4(0x80, 0x97));
    direct.QueueEvent(4, Answer4(0x81, 0x98));
    direct.QueueEvent(7, Answer4(0x81, 0x97));
    direct.QueueEvent(7, Answer4(0x80, 0x98));
    direct.SetRequestHook([](const test::DirectLineSim::Request& r, auto* c) {
        if (c == nullptr || r.code != 0xCC) return;
        if (r.address == 0x85) c->events.push_back(Answer4(0x80, 0xCC, "00000207"));
        if (r.address == 0x86) c->events.push_back(Answer4(0x80, 0xCC, "00000x07"));
        if (r.address == 0x87) c->events.push_back(Answer4(0x80, 0xCC, "00000103"));
        if (r.address == 0xC0) c->events.push_back(Answer4(0x80, 0xCC, "0000200510"));
    });
    state.Nubmer_of_Cnt = 64;
    const auto id = Port(directPty.slavePath());

    Execute({.mode = RunJob::Mode::Analysis, .ports = {{id, false}}});

    const auto rows = window.rows();
    ASSERT_EQ(rows.size(), 64u);
    struct Expected {
        int address;
        const char* value;
        int image;
        bool checked;
        int type;
    };
    for (const auto& e : std::vector<Expected>{{1, "KT 120/480", 1, true, 0x40},
                                               {2, "No response", 2, false, 0xFF},
                                               {3, "response error", 1, true, 0xFF},
                                               {4, "KT 650 rev.2", 1, true, 0x42},
                                               {5, "KT 650 ver.7", 1, true, 2},
                                               {6, "Unknown", 1, true, 0},
                                               // the version answer's model after rev.2
                                               {7, "KT 120 ver.3", 1, true, 1},
                                               {64, "VG 0412 ver.5", 1, true, 32}}) {
        const auto& row = rows[static_cast<std::size_t>(e.address - 1)];
        SCOPED_TRACE(row.caption);
        EXPECT_EQ(row.value, e.value);
        EXPECT_EQ(row.image, e.image);
        EXPECT_EQ(row.checked, e.checked);
        EXPECT_EQ(row.record.ContrType, e.type);
        EXPECT_EQ(row.record.Line, -1);
        EXPECT_EQ(row.record.Address, e.address);
    }
    EXPECT_EQ(rows[4].caption, Name(id) + ":Address 5 (05h)");
    EXPECT_EQ(rows[4].record.ContrVer, 7);
    EXPECT_EQ(rows[63].record.ContrVer, 5);
    EXPECT_EQ(rows[63].record.VGExtend, 16);
    EXPECT_EQ(window.maximum(RunBar::Stages), 64);
    EXPECT_EQ(window.steps(RunBar::Exchanges), 64);
    EXPECT_EQ(window.closed(), 1);
    EXPECT_EQ(direct.Count(0, 0xA0), 0u) << "address 0 is never asked";

    // Silent addresses leave no row when they are not to be shown; no port: nothing at all.
    test::RecordingRun second;
    state.Views = &second;
    state.Cnt_Fails_Screen = false;
    state.Nubmer_of_Cnt = 3;
    RunLink link(state, stop, nullptr);
    RunThread(link, second, {.mode = RunJob::Mode::Analysis, .ports = {{id, false}}});
    RunThread(link, second, {.mode = RunJob::Mode::Analysis});
    ASSERT_EQ(second.rows().size(), 2u);
    EXPECT_EQ(second.rows()[1].record.Address, 3);
    EXPECT_EQ(second.closed(), 2);
}

struct ConverterCase {
    int lines;
    int verKP;
    std::uint8_t maskCode;
    int addresses;
};

class ConverterRun : public Run, public ::testing::WithParamInterface<ConverterCase> {};

TEST_P(ConverterRun, PresentAndAbsentAddresses) {
    const auto c = GetParam();
    const int last = c.addresses;
    converter.sim.AddController(1, 1);
    converter.sim.AddController(
        2, 5, {.model = 1, .replies = {{0xCC, Bytes{"\x80\x80\xCC"} + "0000" + "010300"}}});
    // Above address 63 only the version request is relayed.
    converter.sim.AddController(
        c.lines, last,
        {.model = 1, .replies = {{0xCC, Bytes{"\x80\x80\xCC"} + "0000" + "010400"}}});
    if (last >= 64)
        converter.sim.AddController(
            1, 64, {.model = 32, .replies = {{0xCC, Bytes{"\x80\x80\xCC"} + "0000" + "200510"}}});
    // A plain port before the converter: the converter's rows follow its rows.
    direct.AddController(1);
    state.Nubmer_of_Cnt = 1;
    const auto plain = Port(directPty.slavePath());
    const auto id = Converter(c.lines, c.verKP);

    Execute({.mode = RunJob::Mode::Analysis, .ports = {{plain, false}, {id, true}}});

    const auto rows = window.rows();
    ASSERT_EQ(rows.size(), 1u + static_cast<std::size_t>(c.lines * c.addresses));
    const auto row = [&](int l, int a) {
        return rows[1 + static_cast<std::size_t>((l - 1) * c.addresses + (a - 1))];
    };
    EXPECT_EQ(row(3, 17).caption, Name(id) + ":Line 3 (03h) Address 17 (11h)");
    EXPECT_EQ(row(3, 17).record.Line, 3);
    EXPECT_EQ(row(3, 17).record.Address, 17);
    EXPECT_EQ(rows[0].value, "KT 120/480");
    EXPECT_EQ(row(1, 1).value, "KT 120/480");
    EXPECT_EQ(row(2, 5).value, "KT 120 ver.3");
    EXPECT_EQ(row(c.lines, last).value, "KT 120 ver.4");
    if (last >= 64) {
        EXPECT_EQ(row(1, 64).value, "VG 0412 ver.5");
        EXPECT_EQ(row(1, 64).record.VGExtend, 16);
    }
    int identified = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].image == kImageIdentified) {
            ++identified;
            EXPECT_TRUE(rows[i].checked);
        } else {
            EXPECT_EQ(rows[i].image, kImageNoResponse) << rows[i].caption;
            EXPECT_EQ(rows[i].value, "No response");
            EXPECT_FALSE(rows[i].checked);
        }
    }
    EXPECT_EQ(identified, last >= 64 ? 4 : 3);

    // Only the masks of the firmware's form; at the end stopped, no line, every mask clear.
    std::size_t single = 0, banked = 0;
    for (const auto& r : converter.sim.Requests()) {
        if (r.size() > 3 && r[2] == '\xFB') ++single;
        if (r.size() > 3 && r[2] == '\xFE') ++banked;
    }
    EXPECT_EQ(c.maskCode == 0xFB ? banked : single, 0u);
    EXPECT_GT(c.maskCode == 0xFB ? single : banked, 0u);
    EXPECT_FALSE(converter.sim.Started());
    EXPECT_EQ(converter.sim.ActiveLines(), 0);
    for (int l = 1; l <= 16; ++l)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(converter.sim.Bank(l, b), 0u);
    EXPECT_FALSE(state.CheckLNKFlag);
    EXPECT_FALSE(state.CheckAnswer);
    EXPECT_EQ(window.maximum(RunBar::Exchanges), c.lines * c.addresses + 25);
    EXPECT_EQ(window.closed(), 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, ConverterRun,
                         ::testing::Values(ConverterCase{8, 0xC8, 0xFB, 32},
                                           ConverterCase{16, 0xCA, 0xFE, 120}));

TEST_F(Run, ResponseTestCountsLostAndRestoredControllers) {
    direct.AddController(7);
    direct.SetFault(7, test::DirectLineSim::Fault::BadChecksum, 5, 0xA0);
    const auto plain = Port(directPty.slavePath());
    const auto id = Converter(8, 0xC8);
    state.CPNum = 8;
    state.Count_of_Test = 8;
    // Row 2: 8 masks, 0xFA, open line and address, 20 polls, start: its polls begin with the
    // 33rd request. Lost at once, restored at the fifth poll.
    converter.sim.ScheduleReport(33, test::ConverterSim::Code(2, 5, 0xD2));
    converter.sim.ScheduleReport(37, test::ConverterSim::Code(2, 5, 0xD3));
    RunJob job{.mode = RunJob::Mode::ResponseTest, .tickedRows = 2};
    job.rows.push_back({0, "plain", {.ComPort = plain, .Address = 7, .Line = -1}});
    job.rows.push_back({1, "line", {.ComPort = id, .Address = 5, .Line = 2}});

    Execute(job);

    const auto tests = window.tests();
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[0].caption, "plain");
    EXPECT_EQ(tests[0].value, "3 (38%) correct responses");
    // Counted: the loss and three answers while lost, then four after the restoration
    // (which itself is not counted).
    EXPECT_EQ(tests[1].value, "4 (50%) correct responses");
    const auto requests = converter.sim.Requests();
    ASSERT_GE(requests.size(), 22u);
    EXPECT_EQ(requests[requests.size() - 23], To(2, 0, 0xF5));
    EXPECT_EQ(requests[requests.size() - 22], To(2, 5, 0xF7));
    EXPECT_EQ(requests.back(), Own(0xF2));
    EXPECT_EQ(window.maximum(RunBar::Stages), 2);
    EXPECT_EQ(window.maximum(RunBar::Exchanges), 8);
    EXPECT_EQ(window.closed(), 1);
}

TEST_F(Run, CancelDuringPresencePollLeavesConverterClear) {
    converter.sim.AddController(1, 1);
    const auto id = Converter(16, 0xCA);
    std::promise<void> reached, release;
    auto released = release.get_future().share();
    std::atomic<int> polls{0};
    converter.sim.SetSilentFor([&](const Bytes& p) {
        if (p == kPoll && window.maximum(RunBar::Exchanges) > 0 && ++polls == 40) {
            reached.set_value();
            released.wait();
        }
        return false;
    });
    const std::vector<RunPort> ports{{id, true}};
    Start({.mode = RunJob::Mode::Analysis, .ports = ports});
    reached.get_future().wait();
    stop = true;
    release.set_value();
    worker.join();
    converter.sim.SetSilentFor({});
    EXPECT_FALSE(state.CheckLNKFlag);
    EXPECT_TRUE(converter.sim.Started());

    CancelAnalysisCleanup(state, ports);

    EXPECT_FALSE(converter.sim.Started());
    EXPECT_EQ(converter.sim.ActiveLines(), 0);
    for (int l = 1; l <= 16; ++l)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(converter.sim.Bank(l, b), 0u);
    EXPECT_EQ(window.rows().size(), 16u * 120u) << "the rows made so far stay";
    EXPECT_EQ(window.closed(), 0);
}

// A converter that keeps answering "more reports" holds a command in its busy wait; a stop
// asked there ends the run before the next poll.
TEST_F(Run, AStopEndsTheBusyWaitOfACommand) {
    const auto id = Converter(8, 0xCA);
    state.BusyPollLimit = 400;
    converter.sim.SetStuck(true);
    Start({.mode = RunJob::Mode::Analysis, .ports = {{id, true}}});
    ASSERT_TRUE(converter.sim.WaitForRequests(30));
    stop = true;
    const auto asked = converter.sim.RequestCount();
    worker.join();
    EXPECT_LE(converter.sim.RequestCount(), asked + 1) << "polls went on after the stop";
}

struct StopCase {
    int countOfTest;
    bool atClose;    // the stop comes with the row's close, else on the fifth poll of its count
    int testedRows;  // rows whose result was written
};

class StopInConverterRow : public Run, public ::testing::WithParamInterface<StopCase> {};

// A stop asked while the worker waits for an answer: in the middle of a row's count, or when
// the count is over and the row is being closed.
TEST_P(StopInConverterRow, ClosesItsAddressAndStopsTheConverter) {
    converter.sim.AddController(2, 5);
    const auto id = Converter(8, 0xC8);
    state.CPNum = 8;
    state.Count_of_Test = GetParam().countOfTest;
    std::atomic<bool> started{false};
    std::atomic<int> polls{0};
    converter.sim.SetSilentFor([&](const Bytes& p) {
        if (p == Own(0xF1)) started = true;
        const bool stopHere =
            GetParam().atClose ? p == To(2, 0, 0xF5) : p == kPoll && started && ++polls == 5;
        if (stopHere) stop = true;
        return false;
    });
    RunJob job{.mode = RunJob::Mode::ResponseTest, .tickedRows = 2};
    job.rows.push_back({0, "line", {.ComPort = id, .Address = 5, .Line = 2}});
    job.rows.push_back({1, "next", {.ComPort = id, .Address = 7, .Line = 3}});
    Execute(job);
    converter.sim.SetSilentFor({});

    // The next row sends nothing.
    const auto requests = converter.sim.Requests();
    ASSERT_GE(requests.size(), 23u);
    EXPECT_EQ(requests[requests.size() - 23], To(2, 0, 0xF5));
    EXPECT_EQ(requests[requests.size() - 22], To(2, 5, 0xF7));
    EXPECT_EQ(requests.back(), Own(0xF2));
    EXPECT_FALSE(converter.sim.Started());
    EXPECT_EQ(window.tests().size(), static_cast<std::size_t>(GetParam().testedRows));
    EXPECT_EQ(window.closed(), 0);
}

INSTANTIATE_TEST_SUITE_P(Polls, StopInConverterRow,
                         ::testing::Values(StopCase{100, false, 0}, StopCase{5, true, 1}));

// The analysis' Cancel clean-up runs on the window thread, at the largest read time-out too: a
// converter silent twice in a row gets no more of the masks, but no line is left active and it
// is stopped.
TEST_F(Run, CancelCleanupGivesUpTheMasksOfASilentConverterButStillLeavesNoLineActive) {
    PortTiming longest;
    longest.serial.readTotalConstant = kMaxReadTimeoutMs;
    longest.quietMs = 300;
    longest.exchangeRoomMs = 1000;
    state.gPortList.setTiming(longest);
    const auto id = Converter(8, 0xC8);
    state.CPNum = 8;
    constexpr std::size_t kWholeCleanup = 8 * 5 + 1 + 21 + 1;
    // A command without an answer is sent again: a step once (not after a miss), "no line
    // active" and the stop up to three times in all while the Cancel's bound allows.
    const struct {
        const char* name;
        std::function<bool(const Bytes&)> silentFor;
        std::size_t least, most;
    } cases[] = {
        {"answers every command", {}, kWholeCleanup, kWholeCleanup},
        {"misses one answer",
         [seen = std::make_shared<bool>(false)](const Bytes& p) {
             return p == SingleMaskCommand(3, 0) && !std::exchange(*seen, true);
         },
         kWholeCleanup + 1, kWholeCleanup + 1},
        {"silent", [](const Bytes&) { return true; }, 3 + 2, 3 + 2 * 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        converter.sim.SetSilentFor(c.silentFor);
        const auto before = converter.sim.RequestCount();
        CancelAnalysisCleanup(state, {{id, true}});
        EXPECT_GE(converter.sim.RequestCount() - before, c.least);
        EXPECT_LE(converter.sim.RequestCount() - before, c.most);
        const auto requests = converter.sim.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_NE(std::find(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                            Own(0xFA) + "0000"),
                  requests.end());
        EXPECT_EQ(requests.back(), Own(0xF2));
    }
    converter.sim.SetSilentFor({});
}

// Two converter ports, each started with lines active: the Cancel cleans both up at once, each
// whole, its stop last (also under ThreadSanitizer, which reruns this label).
TEST_F(Run, CancelCleansEveryConverterPortUpAtOnce) {
    test::ConverterLine second;
    const std::int32_t ids[] = {Converter(8, 0xC8), Port(second.path())};
    state.CPNum = 8;
    for (auto* sim : {&converter.sim, &second.sim}) {
        sim->Answer(korvan::WrapSendString(Own(0xFA) + "00FF"));
        sim->Answer(korvan::WrapSendString(Own(0xF1)));
    }
    CancelAnalysisCleanup(state, {{ids[0], true}, {ids[1], true}});
    constexpr std::size_t kWholeCleanup = 8 * 5 + 1 + 21 + 1;
    for (auto* sim : {&converter.sim, &second.sim}) {
        const auto requests = sim->Requests();
        EXPECT_GE(requests.size(), 2 + kWholeCleanup);
        EXPECT_EQ(requests.back(), Own(0xF2));
        EXPECT_FALSE(sim->Started());
        EXPECT_EQ(sim->ActiveLines(), 0);
    }
}

// Where the worker waits for an answer that does not come when it is stopped.
enum class Waiting : std::uint8_t { PlainAnalysis, PresencePoll, PlainRowTest, ConverterRowTest };

// At the largest read time-out the settings allow.
class StopInALongWait : public Run, public ::testing::WithParamInterface<Waiting> {
  protected:
    void SetUp() override {
        Run::SetUp();
        PortTiming longest;
        longest.serial.readTotalConstant = kMaxReadTimeoutMs;
        state.gPortList.setTiming(longest);
    }
    void TearDown() override {
        stop = true;
        if (worker.joinable()) worker.join();
        Run::TearDown();
    }
    // Well before a read time-out would have ended the wait: its slice after the stop and a
    // close-down of answered commands fit many times.
    bool EndsSoon() {
        auto joined = std::async(std::launch::async, [this] { worker.join(); });
        return joined.wait_for(std::chrono::milliseconds(kMaxReadTimeoutMs / 2)) ==
               std::future_status::ready;
    }
};

TEST_P(StopInALongWait, EndsTheWaitAndStillLeavesTheConverterStopped) {
    const auto where = GetParam();
    const bool behindConverter =
        where == Waiting::PresencePoll || where == Waiting::ConverterRowTest;
    const bool analysis = where == Waiting::PlainAnalysis || where == Waiting::PresencePoll;
    std::int32_t id = -1;
    std::atomic<bool> started{false}, silent{false};
    if (behindConverter) {
        id = Converter(8, 0xC8);
        state.CPNum = 8;
        // Silent to every poll once started: the presence poll, or a row's count.
        converter.sim.SetSilentFor([&](const Bytes& p) {
            if (p == Own(0xF1)) started = true;
            if (p != kPoll || !started) return false;
            silent = true;
            return true;
        });
    } else {
        direct.AddController(1);
        state.Nubmer_of_Cnt = 2;  // address 2 does not answer
        id = Port(directPty.slavePath());
    }
    RunJob job{.mode = analysis ? RunJob::Mode::Analysis : RunJob::Mode::ResponseTest};
    if (analysis) {
        job.ports = {{id, behindConverter}};
    } else {
        job.tickedRows = 1;
        job.rows.push_back({0,
                            "row",
                            {.ComPort = id,
                             .Address = static_cast<std::uint16_t>(behindConverter ? 5 : 2),
                             .Line = behindConverter ? 2 : -1}});
    }
    Start(job);
    if (behindConverter) {
        ASSERT_TRUE(converter.sim.WaitFor([&] { return silent.load(); }));
    } else {
        ASSERT_TRUE(direct.WaitForCount(2, 0xA0, 1));
    }

    stop = true;

    EXPECT_TRUE(EndsSoon()) << "the stop waited out the read time-out";
    EXPECT_EQ(window.closed(), 0);
    EXPECT_TRUE(window.tests().empty());
    switch (where) {
        case Waiting::PlainAnalysis:
            ASSERT_EQ(window.rows().size(), 1u) << "the cut wait is no \"No response\"";
            EXPECT_EQ(window.rows()[0].record.Address, 1);
            break;
        case Waiting::PresencePoll:
            EXPECT_FALSE(state.CheckLNKFlag);
            converter.sim.SetSilentFor({});
            CancelAnalysisCleanup(state, job.ports);
            EXPECT_EQ(converter.sim.ActiveLines(), 0);
            for (int l = 1; l <= 8; ++l)
                for (int b = 0; b < 4; ++b) EXPECT_EQ(converter.sim.Bank(l, b), 0u);
            break;
        case Waiting::ConverterRowTest: {
            // The row's close-down goes on past the silent polls to the converter's stop.
            const auto requests = converter.sim.Requests();
            const auto close = std::find(requests.begin(), requests.end(), To(2, 0, 0xF5));
            ASSERT_NE(close, requests.end());
            ASSERT_NE(close + 1, requests.end());
            EXPECT_EQ(close[1], To(2, 5, 0xF7));
            EXPECT_EQ(requests.back(), Own(0xF2));
            break;
        }
        case Waiting::PlainRowTest:
            break;
    }
    if (behindConverter) {
        EXPECT_FALSE(converter.sim.Started());
    }
}

std::string WaitingName(const ::testing::TestParamInfo<Waiting>& info) {
    static const char* const kNames[] = {"PlainAnalysis", "PresencePoll", "PlainRowTest",
                                         "ConverterRowTest"};
    return kNames[static_cast<std::size_t>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Runs, StopInALongWait,
                         ::testing::Values(Waiting::PlainAnalysis, Waiting::PresencePoll,
                                           Waiting::PlainRowTest, Waiting::ConverterRowTest),
                         WaitingName);

TEST(RunFigures, PercentAndProgress) {
    for (const auto& [ok, count, percent] : std::vector<std::array<int, 3>>{
             {97, 100, 97}, {1, 8, 12}, {3, 8, 38}, {1, 200, 0}, {3, 200, 2}, {0, 0, 0}})
        EXPECT_EQ(TestPercent(ok, count), percent) << ok << " of " << count;
    EXPECT_EQ(AnalysisExchanges(64, 120, {{0, false}, {1, true}, {2, false}}), 2048);
    // The address setting takes up to 2^31 - 1: the bar's maximum stays the largest it takes.
    EXPECT_EQ(AnalysisExchanges(std::numeric_limits<std::int32_t>::max(), 120,
                                {{0, false}, {1, true}, {2, false}}),
              std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace linkscout
