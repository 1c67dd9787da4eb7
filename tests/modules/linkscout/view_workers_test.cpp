// The workers of the status and configuration views against controllers on a pseudo-terminal
// line interface and behind a converter simulator: what they send, what they post, that they
// post only changes (a 0 included), stop between exchanges and wait on a port that is gone.

#include "modules/linkscout/view_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/converter_config.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/wire.h"
#include "recording_views.h"
#include "view_lines.h"

namespace linkscout {
namespace {

using test::Bytes;
using test::Raw;
using Message = test::PostedMessages::Message;

constexpr std::uintptr_t kValid = wire::kValidValue;
const Bytes kPoll = Raw({0x80, 0x80, 0xFD});

// The state with one port and the controller under view, and a worker posting to messages.
class WorkerFixture : public ::testing::Test {
  protected:
    void Open(const std::string& path, std::int32_t line, std::int32_t address,
              std::int32_t model) {
        test::OpenController(state, path, line, address, model);
        state.Views = &views;
    }
    template <typename Body>
    void Run(Body body) {
        stop.Start();
        thread = std::thread([this, body] { body(worker); });
    }
    void Stop() {
        stop.Request();
        if (thread.joinable()) thread.join();
    }
    void TearDown() override { Stop(); }
    // Reads that would each wait 20 s on a silent line, and a quiet time that an answer on its
    // way does not reach on a loaded machine.
    void OpenWithLongReads(const std::string& path, std::int32_t line, std::int32_t address,
                           std::int32_t model) {
        Open(path, line, address, model);
        PortTiming slow;
        slow.serial.readTotalConstant = 20000;
        slow.quietMs = 1000;
        slow.exchangeRoomMs = 1000;
        slow.paceSlackMs = 4000;
        state.gPortList.Clear();
        state.gPortList.setTiming(slow);
        state.ThStComID = state.gPortList.CreatePort(path, false);
    }
    // body ends well before a single read time-out of OpenWithLongReads.
    template <typename Body>
    static bool EndsSoon(Body body) {
        auto ended = std::async(std::launch::async, body);
        return ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    TLinkScoutState state;
    test::RecordingViews views;
    test::PostedMessages messages;
    WorkerStop stop;
    ViewWorker worker{state, stop, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
                          messages.Post(m, w, l);
                      }};
    std::thread thread;
};

// Requests as the converter saw them, polls written as "P".
std::vector<Bytes> Compact(const std::vector<Bytes>& requests) {
    std::vector<Bytes> out;
    for (const auto& r : requests) out.push_back(r == kPoll ? Bytes("P") : r);
    return out;
}
std::vector<Bytes> Polls(int n) { return std::vector<Bytes>(static_cast<std::size_t>(n), "P"); }
std::vector<Bytes> operator+(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(WorkerFixture, PlainStatusPostsZeroChangesAndALostController) {
    test::PlainViewLine line;
    line.sim.AddController(5);  // status bytes $80 $80 $80: the word 0
    Open(line.path(), -1, 5, 1);
    Run(RunThreadStatus);

    ASSERT_TRUE(messages.WaitFor(1));
    EXPECT_EQ(messages.All()[0], (Message{wire::WM_STATUS, kValid, 0})) << "0 is a reading";
    line.sim.SetStatus(5, {0x80, 0xA0, 0x80});
    ASSERT_TRUE(messages.WaitFor(2));
    EXPECT_EQ(messages.All()[1], (Message{wire::WM_STATUS, kValid, 0x20}));
    // The same word again and again posts nothing; a silent controller is lost after three.
    const auto before = line.sim.Count(5, wire::kStatusRequest);
    ASSERT_TRUE(line.sim.WaitForCount(5, wire::kStatusRequest, before + 5));
    line.sim.SetSilent(5, true);
    ASSERT_TRUE(messages.WaitFor(3));
    EXPECT_EQ(messages.All()[2], (Message{wire::WM_STATUS, 0, 0}));
    line.sim.SetSilent(5, false);
    ASSERT_TRUE(messages.WaitFor(4));
    EXPECT_EQ(messages.All()[3], (Message{wire::WM_STATUS, kValid, 0x20}));

    Stop();
    // The stopped worker's last request may still be on its way to the controller.
    ASSERT_TRUE(line.WaitHeard());
    const auto sent = line.sim.Count(5);
    const auto posted = messages.All().size();
    CloseStatusExchange(state);
    // Nothing but the close-down after the stop: two transaction requests.
    const auto requests = line.sim.Requests();
    ASSERT_EQ(requests.size(), sent + 2);
    EXPECT_EQ(requests[sent].code, wire::kTransactionRequest);
    EXPECT_EQ(requests[sent + 1].code, wire::kTransactionRequest);
    EXPECT_EQ(messages.All().size(), posted);
}

TEST_F(WorkerFixture, ConverterStatusOpensTheAddressAndClosesItAgain) {
    test::ConverterViewLine line;
    test::ConverterSim::Controller kt;
    kt.status = {0x80, 0x80, 0x80};
    line.sim.AddController(2, 7, kt);
    Open(line.path(), 2, 7, 2);
    Run(RunThreadStatus);

    ASSERT_TRUE(messages.WaitFor(1));
    EXPECT_EQ(messages.All()[0], (Message{wire::WM_STATUS, kValid, 0}));
    const auto opening = Compact(line.sim.Requests());
    ASSERT_GE(opening.size(), 48u);
    const auto expectedOpening =
        Polls(10) + std::vector<Bytes>{Raw({0x82, 0x80, 0xF4}), Raw({0x82, 0x87, 0xF6})} +
        Polls(5) + std::vector<Bytes>{Raw({0x80, 0x80, 0xF1})} + Polls(30);
    EXPECT_EQ(std::vector<Bytes>(opening.begin(), opening.begin() + 48), expectedOpening);
    EXPECT_EQ(opening[48], Raw({0x82, 0x87, 0xA0}));

    line.sim.SetPresent(2, 7, false);  // the converter reports it lost
    ASSERT_TRUE(messages.WaitFor(2));
    EXPECT_EQ(messages.All()[1], (Message{wire::WM_STATUS, 0, 0}));
    line.sim.SetPresent(2, 7, true);
    line.sim.SetStatus(2, 7, {0xC0, 0x81, 0x80});
    ASSERT_TRUE(messages.WaitFor(3));
    EXPECT_EQ(messages.All()[2], (Message{wire::WM_STATUS, kValid, 0x4001}));

    Stop();
    // The stopped worker's last request may still be on its way to the converter.
    ASSERT_TRUE(line.WaitHeard());
    const auto sent = line.sim.RequestCount();
    CloseStatusExchange(state);
    const auto all = Compact(line.sim.Requests());
    const auto expectedClose =
        Polls(30) + std::vector<Bytes>{Raw({0x82, 0x87, 0xF7}), Raw({0x82, 0x80, 0xF5})} +
        Polls(10) + std::vector<Bytes>{Raw({0x80, 0x80, 0xF2})};
    EXPECT_EQ(std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(sent), all.end()),
              expectedClose);
}

TEST_F(WorkerFixture, PlainConfigurationPostsAllThreePartsZeroIncluded) {
    test::PlainViewLine line;
    line.sim.AddController(4);
    test::ControllerData data;
    data.config = std::array<std::uint32_t, 3>{0, 0x0102037F, 0x41030000};
    data.configDigitsBroken = true;  // part 1 first comes unreadable and is fetched again
    line.SetData(4, data);
    Open(line.path(), -1, 4, 2);
    std::vector<bool> ok;
    stop.Start();
    RunThreadContrConfig(worker, [&](bool on) { ok.push_back(on); });

    EXPECT_EQ(messages.All(),
              (std::vector<Message>{{wire::WM_CONTRCONFIG, 0, 1 | kValid},
                                    {wire::WM_CONTRCONFIG, 0x0102037F, 2 | kValid},
                                    {wire::WM_CONTRCONFIG, 0x41030000, 3 | kValid}}));
    EXPECT_EQ(ok, std::vector<bool>{true});
    EXPECT_EQ(line.sim.Count(4, wire::kConfiguration), 1u);
}

TEST_F(WorkerFixture, PlainConfigurationWithoutAnswerEndsAfterThreeAttempts) {
    test::PlainViewLine line;
    line.sim.AddController(4);  // answers $A1 with empty echoes only
    Open(line.path(), -1, 4, 2);
    std::vector<bool> ok;
    stop.Start();
    RunThreadContrConfig(worker, [&](bool on) { ok.push_back(on); });
    EXPECT_TRUE(messages.All().empty());
    EXPECT_EQ(line.sim.Count(4, wire::kConfiguration), 3u);
    EXPECT_EQ(line.sim.Count(4, wire::kTransactionRequest), 90u);
    EXPECT_EQ(ok, std::vector<bool>{true});
}

TEST_F(WorkerFixture, ConverterConfigurationGoesThroughTheDispatcher) {
    test::ConverterViewLine line;
    line.sim.AddController(1, 3);
    test::ControllerData data;
    data.config = std::array<std::uint32_t, 3>{0x0A050003, 0, 0x41030000};
    line.SetData(1, 3, data);
    Open(line.path(), 1, 3, 2);
    state.ViewContrConf = true;
    std::vector<bool> ok;
    stop.Start();
    RunThreadContrConfig(worker, [&](bool on) { ok.push_back(on); });

    EXPECT_EQ(views.calls, (std::vector<std::string>{"ContrConfig 0A050003 part 1",
                                                     "ContrConfig 00000000 part 2",
                                                     "ContrConfig 41030000 part 3"}));
    EXPECT_EQ(ok, (std::vector<bool>{false, true}));
    EXPECT_EQ(Compact(line.sim.Requests()),
              (std::vector<Bytes>{Raw({0x81, 0x80, 0xF4}), Raw({0x81, 0x83, 0xF6}),
                                  Raw({0x80, 0x80, 0xF1})} +
               Polls(20) + std::vector<Bytes>{Raw({0x81, 0x83, 0xEF})} + Polls(50) +
               std::vector<Bytes>{Raw({0x81, 0x83, 0xF7}), Raw({0x81, 0x80, 0xF5})} + Polls(10) +
               std::vector<Bytes>{Raw({0x80, 0x80, 0xF2})}));
}

TEST(WorkerStop, EachWorkerHasItsOwn) {
    // A view still stopping its worker while the next view starts its own.
    TLinkScoutState state;
    test::PlainViewLine line;
    line.sim.AddController(5);
    test::OpenController(state, line.path(), -1, 5, 1);
    WorkerStop first, second;
    ViewWorker worker{state, first, [](std::uint32_t, std::uintptr_t, std::intptr_t) {}};
    first.Start();
    auto ended = std::async(std::launch::async, [&] { RunThreadStatus(worker); });
    ASSERT_TRUE(line.sim.WaitForCount(5, wire::kStatusRequest, 2));
    first.Request();
    second.Start();
    const bool stopped = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(stopped) << "the next worker's start cancelled the stop";
    if (!stopped) first.Request();
}

// The three workers stuck in the busy wait of a converter that stays busy: a stop ends each
// before its next poll.
TEST_F(WorkerFixture, AStopEndsTheBusyWaitAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const ViewWorker&)> body;
        std::vector<Bytes> closing;  // sent after the stop
    };
    std::atomic<int> page{0};
    const Case cases[] = {
        {"status", RunThreadStatus, {}},
        {"configuration",
         [](const ViewWorker& w) { RunThreadContrConfig(w, [](bool) {}); },
         {Raw({0x82, 0x87, 0xF7}), Raw({0x82, 0x80, 0xF5}), Raw({0x80, 0x80, 0xF2})}},
        {"alarm status", [&page](const ViewWorker& w) { ThreadVGStatus(w, page, 0); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConverterViewLine line;
        line.sim.AddController(2, 7);
        line.sim.SetStuck(true);
        state.gPortList.Clear();
        Open(line.path(), 2, 7, 2);
        state.LNKStatus = 0;
        state.BusyPollLimit = 400;
        Run(c.body);
        // Past the opening, in the busy wait before opening the address.
        ASSERT_TRUE(line.sim.WaitForRequests(30));
        stop.Request();
        const auto asked = line.sim.RequestCount();
        Stop();
        // Only the configuration worker's close-down follows (with its own busy waits).
        const auto all = Compact(line.sim.Requests());
        std::vector<Bytes> after;
        for (auto r = all.begin() + static_cast<std::ptrdiff_t>(asked); r != all.end(); ++r)
            if (*r != "P") after.push_back(*r);
        EXPECT_EQ(after, c.closing) << "the reading went on after the stop";
        if (c.closing.empty()) {
            EXPECT_LE(all.size(), asked + 1) << "polls went on after the stop";
        }
    }
}

// The close-downs of both status views, with reads that would wait 20 s on a silent line: each
// read waits the quiet time at most; behind a converter a poll without an answer is sent again
// (unless the exchange before missed too), the polls end once the close-down falls behind the
// line's pace or two polls in a row (four exchanges of the last twenty) bring no checked reply, and
// the closing commands are sent in any case, one without an answer up to three times while the line
// has not failed (after that within the close's bound), the converter's stop last. One never
// answered is named.
TEST_F(WorkerFixture, CloseDownsSendEveryClosingCommandUntilHeardWithTheStopLast) {
    const Bytes f7 = Raw({0x82, 0x87, 0xF7}), f5 = Raw({0x82, 0x80, 0xF5}),
                f2 = Raw({0x80, 0x80, 0xF2});
    enum class Fault { None, Silent, ThirdPollLost, FirstReplyDamaged, AddressCloseLost, Busy };
    using Sent = std::vector<Bytes>;
    struct Case {
        const char* name;
        void (*close)(TLinkScoutState&);
        Fault fault;
        Sent sent;
        std::vector<std::string> said = {};
    };
    const std::vector<std::string> allOpen = {
        "Left changed: address 7 of line 2 open, line 2 open, converter started"};
    const std::vector<std::string> addressOpen = {"Left changed: address 7 of line 2 open"};
    const Case cases[] = {
        {"status", CloseStatusExchange, Fault::None,
         Polls(30) + Sent{f7, f5} + Polls(10) + Sent{f2}},
        {"status, silent converter", CloseStatusExchange, Fault::Silent,
         Polls(3) + Sent{f7, f5, f2}, allOpen},
        {"status, third poll lost", CloseStatusExchange, Fault::ThirdPollLost,
         Polls(31) + Sent{f7, f5} + Polls(10) + Sent{f2}},
        {"status, first reply damaged", CloseStatusExchange, Fault::FirstReplyDamaged,
         Polls(31) + Sent{f7, f5} + Polls(10) + Sent{f2}},
        {"status, address close lost", CloseStatusExchange, Fault::AddressCloseLost,
         Polls(30) + Sent{f7, f7, f7, f5} + Polls(10) + Sent{f2}, addressOpen},
        {"alarm status", CloseVGStatusExchange, Fault::None, Sent{f7, f5} + Polls(20) + Sent{f2}},
        {"alarm status, silent converter", CloseVGStatusExchange, Fault::Silent,
         Sent{f7, f7, f7, f5, f2}, allOpen},
        {"alarm status, third poll lost", CloseVGStatusExchange, Fault::ThirdPollLost,
         Sent{f7, f5} + Polls(21) + Sent{f2}},
        {"alarm status, first reply damaged", CloseVGStatusExchange, Fault::FirstReplyDamaged,
         Sent{f7, f7, f5} + Polls(20) + Sent{f2}},
        {"alarm status, address close lost", CloseVGStatusExchange, Fault::AddressCloseLost,
         Sent{f7, f7, f7, f5} + Polls(20) + Sent{f2}, addressOpen},
        // One poll before the close took the first of three reports: the converter is busy.
        {"alarm status, converter busy", CloseVGStatusExchange, Fault::Busy,
         Polls(3) + Sent{f7, f5} + Polls(20) + Sent{f2}},
    };
    {
        SCOPED_TRACE("status, plain port, silent controller");
        test::PlainViewLine line;
        OpenWithLongReads(line.path(), -1, 7, 2);
        ASSERT_TRUE(EndsSoon([&] { CloseStatusExchange(state); }));
        EXPECT_EQ(line.sim.Requests().size(), 2u);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConverterViewLine line;
        line.sim.AddController(2, 7);
        OpenWithLongReads(line.path(), 2, 7, 2);
        state.LNKStatus = 0;
        auto polls = std::make_shared<int>(0);
        switch (c.fault) {
            case Fault::None:
                break;
            case Fault::Silent:
                line.sim.SetSilent(true);
                break;
            case Fault::ThirdPollLost:
                line.sim.SetSilentFor(
                    [polls](const Bytes& p) { return p == kPoll && ++*polls == 3; });
                break;
            case Fault::FirstReplyDamaged: {
                Bytes damaged = test::LinePeer::Answer(Raw({0x80, 0x80, 0x80, 0x80, 0xD8, 0x80}));
                damaged[3] ^= 1;
                line.sim.QueueRawAnswer(damaged);
                break;
            }
            case Fault::AddressCloseLost:
                line.sim.SetSilentFor([f7](const Bytes& p) { return p == f7; });
                break;
            case Fault::Busy:
                for (int i = 0; i < 3; ++i)
                    line.sim.QueueReport(test::ConverterSim::Code(0, 0, 0xD8));
                ASSERT_TRUE(SendLNKCommand(state, Poll(), state.ThStComID));
                break;
        }
        views.calls.clear();
        ASSERT_TRUE(EndsSoon([&] { c.close(state); }));
        EXPECT_EQ(Compact(line.sim.Requests()), c.sent);
        EXPECT_EQ(line.sim.SentWhileBusy(), 0u);
        EXPECT_EQ(views.calls, c.said);
    }
}

// The configuration worker behind a converter, stopped at any point of its reading: the
// close-down follows and the converter is left stopped.
TEST_F(WorkerFixture, AStoppedConverterConfigurationStillClosesDown) {
    const auto closeDown = std::vector<Bytes>{Raw({0x81, 0x83, 0xF7}), Raw({0x81, 0x80, 0xF5})} +
                           Polls(10) + std::vector<Bytes>{Raw({0x80, 0x80, 0xF2})};
    const std::size_t wholeRead = 3 + 20 + 1 + 50 + closeDown.size();
    for (const int stopAt : {2, 24, 40}) {
        SCOPED_TRACE(stopAt);
        test::ConverterViewLine line;
        line.sim.AddController(1, 3);
        // The worker waits for this request's answer when it is stopped.
        auto requests = std::make_shared<int>(0);
        line.sim.SetSilentFor([requests, stopAt](const Bytes&) { return ++*requests == stopAt; });
        OpenWithLongReads(line.path(), 1, 3, 2);
        Run([](const ViewWorker& w) { RunThreadContrConfig(w, [](bool) {}); });
        ASSERT_TRUE(line.sim.WaitForRequests(static_cast<std::size_t>(stopAt)));
        Stop();
        const auto all = Compact(line.sim.Requests());
        ASSERT_GE(all.size(), closeDown.size());
        EXPECT_LT(all.size(), wholeRead) << "the stop came too late to show anything";
        EXPECT_EQ(std::vector<Bytes>(all.end() - static_cast<std::ptrdiff_t>(closeDown.size()),
                                     all.end()),
                  closeDown);
        EXPECT_FALSE(line.sim.Started());
    }
}

// Behind a silent converter, with reads that would wait 20 s: each worker ends soon after its
// stop (the configuration worker's close-down included).
TEST_F(WorkerFixture, AStopEndsTheWaitForAnAnswerAtAnyReadTimeOut) {
    std::atomic<int> page{0};
    const std::pair<const char*, std::function<void(const ViewWorker&)>> cases[] = {
        {"status", RunThreadStatus},
        {"configuration", [](const ViewWorker& w) { RunThreadContrConfig(w, [](bool) {}); }},
        {"alarm status", [&page](const ViewWorker& w) { ThreadVGStatus(w, page, 0); }},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        test::ConverterViewLine line;
        line.sim.AddController(2, 7);
        line.sim.SetSilent(true);
        OpenWithLongReads(line.path(), 2, 7, 2);
        Run(body);
        ASSERT_TRUE(line.sim.WaitForRequests(1));
        EXPECT_TRUE(EndsSoon([&] { Stop(); }));
    }
}

// A line interface whose answer to every request is scripted: answer(payload) or nothing.
class ScriptedPlainLine {
  public:
    explicit ScriptedPlainLine(std::function<std::optional<Bytes>(const Bytes&)> answer)
        : peer_(pty_.master(), [answer](const Bytes& frame) {
              const auto payload = test::LinePeer::PayloadOf(frame);
              const auto a = payload ? answer(*payload) : std::nullopt;
              return a ? test::LinePeer::Answer(*a) : Bytes();
          }) {}
    const std::string& path() const { return pty_.slavePath(); }
    std::size_t Requests() { return peer_.FrameCount(); }

  private:
    test::PtyPair pty_;
    test::LinePeer peer_;
};

// Answers that are not the asked controller's: another address, or the same address with a
// code other than the one asked for (a late answer of an earlier request).
TEST_F(WorkerFixture, PlainWorkersTakeOnlyTheAskedControllersAnswers) {
    const Bytes configDigits = test::AfterCode(korvan::lnk::HexDigits(0x0A050003, 8));
    struct Case {
        const char* name;
        std::uint8_t address;     // of the answers
        std::uint8_t statusEcho;  // code echoed in the status answer
    };
    const Case cases[] = {{"another controller", 0x86, wire::kStatusRequest},
                          {"a late transaction answer", 0x85, wire::kTransactionRequest}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int part = 0;  // the configuration answers bring parts 1, 2, 3 in turn
        ScriptedPlainLine line([&](const Bytes& p) -> std::optional<Bytes> {
            if (static_cast<std::uint8_t>(p[1]) == wire::kStatusRequest)
                return Raw({c.address, c.statusEcho, 0x85, 0x9F});
            if (static_cast<std::uint8_t>(p[1]) == wire::kTransactionRequest)
                return Raw({c.address, 0xA1, 0x80, 0xDA + part++ % 3}) + configDigits;
            return Raw({c.address, static_cast<std::uint8_t>(p[1])});
        });
        state.gPortList.Clear();
        Open(line.path(), -1, 5, 1);
        std::int32_t stat = -1;
        EXPECT_FALSE(SendReceiveStatus(state, state.ThStComID, 5, 1, stat));
        EXPECT_EQ(stat, 0);

        if (c.address == 0x85) continue;  // its own configuration answers
        stop.Start();
        RunThreadContrConfig(worker, [](bool) {});
        EXPECT_TRUE(messages.All().empty()) << "a configuration of another controller was shown";
    }
}

class VGWorker : public WorkerFixture {
  protected:
    WorkerStop vgStop;
    ViewWorker vgWorker{state, vgStop, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
                            messages.Post(m, w, l);
                        }};
    std::atomic<int> page{0};

    void RunVG(std::int32_t extend) {
        vgStop.Start();
        thread = std::thread([this, extend] { ThreadVGStatus(vgWorker, page, extend); });
    }
    void StopVG() {
        vgStop.Request();
        if (thread.joinable()) thread.join();
    }
    void TearDown() override { StopVG(); }
};

TEST_F(VGWorker, PlainPagesPostEachChangedItem) {
    test::PlainViewLine line;
    test::DirectLineSim::Controller vg;
    vg.model = 32;
    vg.status = {0x40, 0x20, 0x80};
    line.sim.AddController(6, vg);
    test::ControllerData data;
    data.groups[0x82] = Raw({0, 0, 0, 0, 0, 0, 0, 0});
    data.groups[0x81] = Raw({1, 0, 9, 0, 0, 0, 0, 0});
    line.SetData(6, data);
    Open(line.path(), -1, 6, 32);
    RunVG(0);

    ASSERT_TRUE(messages.WaitFor(1));
    EXPECT_EQ(messages.All()[0], (Message{wire::WM_VGSTATUS, 0 | kValid, 0x4020}));
    page = 2;  // zones: eight zones in state 0 are eight real states
    ASSERT_TRUE(messages.WaitFor(9));
    for (int zone = 0; zone < 8; ++zone)
        EXPECT_EQ(messages.All()[1 + static_cast<std::size_t>(zone)],
                  (Message{wire::WM_VGSTATUS, 2 | kValid, zone}));
    data.groups[0x82][3] = 5;
    line.SetData(6, data);
    ASSERT_TRUE(messages.WaitFor(10));
    EXPECT_EQ(messages.All()[9], (Message{wire::WM_VGSTATUS, 2 | kValid, 83}));
    page = 1;
    ASSERT_TRUE(messages.WaitFor(18));
    EXPECT_EQ(messages.All()[10], (Message{wire::WM_VGSTATUS, 1 | kValid, 0x11}));
    EXPECT_EQ(messages.All()[12], (Message{wire::WM_VGSTATUS, 1 | kValid, 0x93}));
    StopVG();
    EXPECT_EQ(messages.All().size(), 18u) << "unchanged readings post nothing";
    EXPECT_EQ(line.sim.Count(6, wire::kZoneStatusRequest2), 0u) << "eight zones only";
    ASSERT_TRUE(line.WaitHeard());
    const auto sent = line.sim.Requests().size();
    CloseVGStatusExchange(state);
    EXPECT_EQ(line.sim.Requests().size(), sent) << "no close-down on a plain port";
}

TEST_F(VGWorker, PlainControllerThatFallsSilentIsShownUnknown) {
    test::PlainViewLine line;
    test::DirectLineSim::Controller vg;
    vg.model = 32;
    vg.status = {0x40, 0x20, 0x80};
    line.sim.AddController(6, vg);
    Open(line.path(), -1, 6, 32);
    RunVG(0);
    ASSERT_TRUE(messages.WaitFor(1));
    EXPECT_EQ(messages.All()[0], (Message{wire::WM_VGSTATUS, 0 | kValid, 0x4020}));
    line.sim.SetSilent(6, true);
    ASSERT_TRUE(messages.WaitFor(2));
    EXPECT_EQ(messages.All()[1], (Message{wire::WM_VGSTATUS, 0, 0}));
    line.sim.SetSilent(6, false);
    ASSERT_TRUE(messages.WaitFor(3));
    EXPECT_EQ(messages.All()[2], (Message{wire::WM_VGSTATUS, 0 | kValid, 0x4020}));
}

TEST_F(VGWorker, ConverterPagesAndTheLostController) {
    test::ConverterViewLine line;
    test::ConverterSim::Controller vg;
    vg.model = 32;
    vg.answersAlarm = false;
    vg.status = {0x80, 0x40, 0x20};  // the last two status bytes are the word
    line.sim.AddController(3, 9, vg);
    test::ControllerData data;
    data.groups[0x82] = Raw({1, 1, 1, 1, 1, 1, 1, 1});
    data.groups[0x83] = Raw({2, 2, 2, 2, 2, 2, 2, 2});
    data.groups[0x84] = Raw({2, 0, 0, 0, 0, 0, 0, 0});
    line.SetData(3, 9, data);
    Open(line.path(), 3, 9, 32);
    RunVG(16);

    ASSERT_TRUE(messages.WaitFor(1));
    EXPECT_EQ(messages.All()[0], (Message{wire::WM_VGSTATUS, 0 | kValid, 0x4020}));
    line.sim.SetPresent(3, 9, false);
    ASSERT_TRUE(messages.WaitFor(2));
    EXPECT_EQ(messages.All()[1], (Message{wire::WM_VGSTATUS, 0, 0}));
    page = 2;  // sixteen zones: both groups
    ASSERT_TRUE(messages.WaitFor(18));
    EXPECT_EQ(messages.All()[2], (Message{wire::WM_VGSTATUS, 2 | kValid, 0x10}));
    EXPECT_EQ(messages.All()[17], (Message{wire::WM_VGSTATUS, 2 | kValid, 0x2F}));
    page = 3;
    ASSERT_TRUE(messages.WaitFor(26));
    EXPECT_EQ(messages.All()[18], (Message{wire::WM_VGSTATUS, 3 | kValid, 0x21}));
    StopVG();

    ASSERT_TRUE(line.WaitHeard());
    const auto sent = line.sim.RequestCount();
    CloseVGStatusExchange(state);
    const auto all = Compact(line.sim.Requests());
    EXPECT_EQ(std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(sent), all.end()),
              (std::vector<Bytes>{Raw({0x83, 0x89, 0xF7}), Raw({0x83, 0x80, 0xF5})} + Polls(20) +
               std::vector<Bytes>{Raw({0x80, 0x80, 0xF2})}));
}

TEST_F(WorkerFixture, ADeadPortIsWaitedOnAndTheWaitEndsAtTheStop) {
    Open("/dev/linkscout-no-such-port", -1, 1, 1);
    worker.deadPortPause = std::chrono::minutes(5);
    Run(RunThreadStatus);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stop.Pauses() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(stop.Pauses(), 1);
    const auto asked = std::chrono::steady_clock::now();
    Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(stop.Pauses(), 1);
    EXPECT_TRUE(messages.All().empty()) << "a port that never opened knows nothing";
}

TEST_F(WorkerFixture, AlarmConfigurationOnAPlainPortAndBehindTheConverter) {
    test::ControllerData data;
    data.objects[0xF0][2] = 0x02000180;
    data.objects[0xF1][3] = 0x03001D35;
    data.objects[0xF2][1] = 0x0100070F;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> delivered;
    const auto deliver = [&](std::uint8_t code, std::uint32_t v) {
        delivered.push_back({code, v});
    };
    {
        test::PlainViewLine line;
        line.sim.AddController(8);
        line.SetData(8, data);
        Open(line.path(), -1, 8, 32);
        ReadVGConfig(state, 8, deliver);
        EXPECT_EQ(delivered, (std::vector<std::pair<std::uint8_t, std::uint32_t>>{
                                 {0xF0, 0x02000180}, {0xF1, 0x03001D35}, {0xF2, 0x0100070F}}));
        // Objects that never answer cost one request and twenty fetches each.
        EXPECT_EQ(line.sim.Count(8, wire::kTransactionRequest), 20u * 21 + 3);
    }
    test::ConverterViewLine line;
    line.sim.AddController(1, 8);
    line.SetData(1, 8, data);
    state.gPortList.Clear();
    Open(line.path(), 1, 8, 32);
    ReadVGConfig(state, 16, deliver);
    EXPECT_EQ(views.calls,
              (std::vector<std::string>{"Areas 02000180", "Zones 03001D35", "Relays 0100070F"}));
    const auto all = Compact(line.sim.Requests());
    ASSERT_EQ(all.size(), 3u + 20 + (8 + 16 + 8) * 6 + 2 + 5 + 1);
    EXPECT_EQ(all[23], Raw({0x81, 0x88, 0xD2, 0x81}));
    EXPECT_EQ(all[23 + 8 * 6], Raw({0x81, 0x88, 0xD3, 0x81}));
    EXPECT_EQ(all.back(), Raw({0x80, 0x80, 0xF2}));
}

// The alarm-controller configuration, read on the window thread with reads that would wait 20 s:
// on a plain port and behind a converter a request without a checked reply (silence, noise,
// damaged frames) is sent twice (not after a miss), and the read is given up after two such in a
// row. Either keeps what was read and says it is a part; the line and address a
// converter opened are closed, and it is stopped; what never answered its close is named.
TEST_F(WorkerFixture, AlarmConfigurationGivesUpOnAFailingLineAndSaysItIsAPart) {
    using Fault = test::DirectLineSim::Fault;
    test::ControllerData data;
    data.objects[0xF0][2] = 0x02000180;
    std::vector<std::uint32_t> delivered;
    const auto deliver = [&](std::uint8_t, std::uint32_t v) { delivered.push_back(v); };
    const struct {
        const char* name;
        std::optional<Fault> fault;  // none: no controller at all
    } plainCases[] = {{"plain port, silent controller", std::nullopt},
                      {"plain port, damaged frames", Fault::BadChecksum},
                      {"plain port, noise for every answer", Fault::Garbage}};
    for (const auto& c : plainCases) {
        SCOPED_TRACE(c.name);
        test::PlainViewLine line;
        if (c.fault) {
            line.sim.AddController(8);
            line.SetData(8, data);
            line.sim.SetFault(8, *c.fault);
        }
        OpenWithLongReads(line.path(), -1, 8, 32);
        bool whole = true;
        ASSERT_TRUE(EndsSoon([&] { whole = ReadVGConfig(state, 8, deliver); }));
        EXPECT_FALSE(whole);
        std::vector<Bytes> sent;
        for (const auto& r : line.sim.Requests()) sent.push_back(r.payload);
        const Bytes area1 = Raw({0x88, 0xD2, 0x81}), area2 = Raw({0x88, 0xD2, 0x82});
        EXPECT_EQ(sent, (std::vector<Bytes>{area1, area1, area2}));
    }
    EXPECT_TRUE(delivered.empty());
    const Bytes f4 = Raw({0x81, 0x80, 0xF4}), f5 = Raw({0x81, 0x80, 0xF5}),
                f7 = Raw({0x81, 0x88, 0xF7}), f2 = Raw({0x80, 0x80, 0xF2}),
                firstZone = Raw({0x81, 0x88, 0xD3, 0x81});
    struct Case {
        const char* name;
        std::function<bool(const Bytes&)> silentTo;
        std::vector<Bytes> last;  // the requests at the end
        std::size_t seen;         // requests the converter saw in all
        std::vector<std::string> shown;
        std::optional<Fault> spoilt = {};  // every answer
        bool deaf = false;                 // hears nothing from then on, its stop neither
    };
    const Bytes f6 = Raw({0x81, 0x88, 0xF6});
    auto silentFromTheFirstZone = [firstZone, on = std::make_shared<bool>(false)](const Bytes& p) {
        return *on = *on || p == firstZone;
    };
    const std::string leftOpen =
        "Left changed: line 1 open, address 8 of line 1 open, converter started";
    const Case cases[] = {
        {"silent converter",
         [](const Bytes&) { return true; },
         {f4, f4, f6, f5, f7, f2},
         6,
         {leftOpen}},
        {"silent from the first zone on",
         silentFromTheFirstZone,
         std::vector<Bytes>{firstZone, firstZone} + Polls(1) + std::vector<Bytes>{f5, f7, f2},
         3 + 20 + 8 * 6 + 2 + 3 + 1,
         {"Areas 02000180", leftOpen},
         {},
         true},
        {"no answer to the first zone only",
         [firstZone](const Bytes& p) { return p == firstZone; },
         std::vector<Bytes>{f5, f7} + Polls(5) + std::vector<Bytes>{f2},
         3 + 20 + 3 * 8 * 6 + 2 + 5 + 1 + 1,
         {"Areas 02000180"}},
        // A damaged answer tells nothing: the closes may not have been heard.
        {"damaged frames", {}, {f4, f4, f6, f5, f7, f2}, 6, {leftOpen}, Fault::BadChecksum},
        {"noise for every answer", {}, {f4, f4, f6, f5, f7, f2}, 6, {leftOpen}, Fault::Garbage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConverterViewLine line;
        line.sim.AddController(1, 8);
        line.SetData(1, 8, data);
        line.sim.SetSilentFor(c.silentTo);
        line.SetSpoilt(c.spoilt);
        views.calls.clear();
        OpenWithLongReads(line.path(), 1, 8, 32);
        bool whole = true;
        ASSERT_TRUE(EndsSoon([&] { whole = ReadVGConfig(state, 8, deliver); }));
        EXPECT_FALSE(whole);
        EXPECT_EQ(views.calls, c.shown);
        const auto all = Compact(line.sim.Requests());
        EXPECT_EQ(all.size(), c.seen);
        ASSERT_GE(all.size(), c.last.size());
        EXPECT_EQ(
            std::vector<Bytes>(all.end() - static_cast<std::ptrdiff_t>(c.last.size()), all.end()),
            c.last);
        if (!c.deaf) {
            EXPECT_FALSE(line.sim.Started());
        }
    }
}

// Holds for the n-th request (from 1) for which is holds.
std::function<bool(const Bytes&)> NthOf(std::function<bool(const Bytes&)> is, int n) {
    return [is = std::move(is), n, seen = std::make_shared<int>(0)](const Bytes& p) {
        return is(p) && ++*seen == n;
    };
}
bool IsPoll(const Bytes& p) { return p == kPoll; }

test::ControllerData Without(test::ControllerData data,
                             std::optional<std::pair<std::uint8_t, int>> object) {
    if (object) data.objects[object->first].erase(object->second);
    return data;
}

// The alarm configuration is whole exactly when every area, zone and relay came, whatever became
// of the exchanges around them: a poll or a closing command whose answer is lost after the last
// object cuts nothing, an object that never answers on a line that answers everything else does.
TEST_F(WorkerFixture, AlarmConfigurationIsWholeExactlyWhenEveryObjectCame) {
    constexpr int kZones = 8;
    constexpr int kReadPolls = 20 + (8 + kZones + 8) * 5;  // before the closing commands
    const auto closing = [](const Bytes& p) {
        return p.size() == 3 && (p[2] == '\xF5' || p[2] == '\xF7' || p[2] == '\xF2');
    };
    struct Case {
        const char* name;
        bool converter;
        std::optional<std::pair<std::uint8_t, int>> missing;
        std::function<bool(const Bytes&)> answerLost;  // converter only: heard, not answered
        bool whole;
        // Plain port only: the first request with this code brings a damaged answer, none (it
        // was heard), or is lost.
        std::optional<std::uint8_t> damagedOnce = {}, unansweredOnce = {}, lostOnce = {};
    };
    const Case cases[] = {
        {"converter, the answer to the last poll of the read lost",
         true,
         {},
         NthOf(IsPoll, kReadPolls),
         true},
        {"converter, the answers to the closing commands lost", true, {}, closing, true},
        {"converter, relay 8 never answers", true, std::pair{std::uint8_t{0xF2}, 8}, {}, false},
        {"plain port, every object", false, {}, {}, true},
        {"plain port, zone 3 never answers", false, std::pair{std::uint8_t{0xF1}, 3}, {}, false},
        {"plain port, a fetched answer damaged once",
         false,
         {},
         {},
         true,
         wire::kTransactionRequest},
        {"plain port, the first zone's request unanswered once",
         false,
         {},
         {},
         true,
         {},
         wire::kAskZoneConfig},
        {"plain port, the first zone's request lost once",
         false,
         {},
         {},
         true,
         {},
         {},
         wire::kAskZoneConfig},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::pair<std::uint8_t, std::uint32_t>> delivered;
        const auto deliver = [&](std::uint8_t code, std::uint32_t v) {
            delivered.insert({code, v >> 24});
        };
        views.calls.clear();
        state.gPortList.Clear();
        bool whole = false;
        if (c.converter) {
            test::ConverterViewLine line;
            line.sim.AddController(1, 8);
            line.SetData(1, 8, Without(test::EveryAlarmObject(kZones), c.missing));
            line.SetAnswersLostFor(c.answerLost);
            Open(line.path(), 1, 8, 32);
            whole = ReadVGConfig(state, kZones, deliver);
            EXPECT_FALSE(line.sim.Started());
            // Closing answers never heard add what may be left changed; only the objects count.
            const auto objects = std::count_if(
                views.calls.begin(), views.calls.end(),
                [](const std::string& call) { return !call.starts_with("Left changed"); });
            EXPECT_EQ(objects, c.missing ? 23 : 24);
        } else {
            test::PlainViewLine line;
            line.sim.AddController(8);
            line.SetData(8, Without(test::EveryAlarmObject(kZones), c.missing));
            if (c.damagedOnce)
                line.sim.SetFault(8, test::DirectLineSim::Fault::BadChecksum, 1, *c.damagedOnce);
            if (c.unansweredOnce)
                line.sim.SetFault(8, test::DirectLineSim::Fault::Silent, 1, *c.unansweredOnce);
            if (c.lostOnce) line.LoseOnce(8, *c.lostOnce);
            Open(line.path(), -1, 8, 32);
            whole = ReadVGConfig(state, kZones, deliver);
            EXPECT_EQ(delivered.size(), c.missing ? 23u : 24u) << "the read goes on past it";
        }
        EXPECT_EQ(whole, c.whole);
    }
}

// The converter configuration view's reads, on the window thread with reads that would wait
// 20 s: a command without a checked reply (silence, noise, damaged frames) is sent twice unless
// the exchange before missed too, the asking is given up after two such in a row, and the
// converter is stopped in any case. This converter names nothing, so each read is a part.
TEST_F(WorkerFixture, ConverterConfigurationReadsGiveUpOnAFailingLineAndSayWhenTheyAreAPart) {
    using Fault = test::DirectLineSim::Fault;
    const Bytes start = Raw({0x80, 0x80, 0xF1}), stop = Raw({0x80, 0x80, 0xF2}),
                askLines = Raw({0x80, 0x80, 0xF8}), askLine3 = Raw({0x83, 0x80, 0xF9});
    struct Case {
        const char* name;
        bool lines;  // ReadLNKLines, else ReadLNKAddresses of line 3
        Bytes silentTo;
        std::vector<Bytes> sent;
        std::optional<Fault> spoilt = {};  // every answer, instead of any silence
    };
    const Case cases[] = {
        {"lines, silent converter", true, {}, {start, start, askLines, stop}},
        {"addresses, silent converter", false, {}, {start, start, askLine3, stop}},
        {"addresses, no answer to the mask request", false, askLine3,
         std::vector<Bytes>{start, askLine3, askLine3} + Polls(kAddressesReadPolls) +
             std::vector<Bytes>{stop}},
        {"lines, no answer to the polls", true, kPoll,
         std::vector<Bytes>{start, askLines} + Polls(3) + std::vector<Bytes>{stop}},
        {"addresses, damaged frames",
         false,
         {},
         {start, start, askLine3, stop},
         Fault::BadChecksum},
        {"lines, noise for every answer", true, {}, {start, start, askLines, stop}, Fault::Garbage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConverterViewLine line;
        if (c.spoilt)
            line.SetSpoilt(c.spoilt);
        else if (c.silentTo.empty())
            line.sim.SetSilent(true);
        else
            line.sim.SetSilentFor([&c](const Bytes& p) { return p == c.silentTo; });
        OpenWithLongReads(line.path(), 3, 1, 2);
        bool whole = true;
        ASSERT_TRUE(EndsSoon([&] {
            whole = c.lines ? ReadLNKLines(state, state.ThStComID)
                            : ReadLNKAddresses(state, state.ThStComID, 3);
        }));
        EXPECT_FALSE(whole);
        EXPECT_EQ(Compact(line.sim.Requests()), c.sent);
        EXPECT_FALSE(state.ViewLNKConf);
    }
}

// The converter configuration view's reads are whole exactly when what they ask reached the
// view: the lines, or the single mask of the old form or all four group masks; a lost answer
// to the request itself (the answers come as reports) or a lost last poll cuts nothing.
TEST_F(WorkerFixture, ConverterConfigurationReadsAreWholeExactlyWhenTheirAnswersCame) {
    const Bytes askLines = Raw({0x80, 0x80, 0xF8}), askLine3 = Raw({0x83, 0x80, 0xF9});
    const auto is = [](Bytes request) {
        return [request](const Bytes& p) { return p == request; };
    };
    struct Case {
        const char* name;
        bool lines;  // ReadLNKLines, else ReadLNKAddresses of line 3
        test::ConverterSim::Firmware firmware;
        std::function<bool(const Bytes&)> silentTo;
        bool whole;
        std::function<bool(const Bytes&)> answerLost = {};
    };
    const test::ConverterSim::Firmware named{.kp = 202, .cp = 1};
    const Case cases[] = {
        {"lines, the answer to the request lost", true, named, is(askLines), true},
        {"lines, the last poll lost", true, named, NthOf(IsPoll, kLinesReadPolls), true},
        {"lines, a converter that never names them", true, {}, {}, false},
        {"addresses, the answer to the request lost", false, named, is(askLine3), true},
        {"addresses, the last poll lost", false, named, NthOf(IsPoll, kAddressesReadPolls), true},
        {"addresses, the single mask of the old form",
         false,
         {.kp = 105, .cp = 1, .oldMasks = true},
         {},
         true},
        {"addresses, the answer bringing the fourth group mask lost",
         false,
         named,
         {},
         false,
         NthOf(IsPoll, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConverterViewLine line;
        line.sim.SetFirmware(c.firmware);
        line.sim.SetSilentFor(c.silentTo);
        line.SetAnswersLostFor(c.answerLost);
        views.calls.clear();
        state.gPortList.Clear();
        Open(line.path(), 3, 1, 2);
        const bool whole = c.lines ? ReadLNKLines(state, state.ThStComID)
                                   : ReadLNKAddresses(state, state.ThStComID, 3);
        EXPECT_EQ(whole, c.whole);
        // A request whose answer was lost is sent again, and the converter reports once more.
        std::set<std::string> distinct;
        for (const auto& call : views.calls)
            if (call.starts_with(c.lines ? "Lines" : "Addresses")) distinct.insert(call);
        const auto shown = static_cast<int>(distinct.size());
        EXPECT_EQ(shown, !c.whole ? (c.lines ? 0 : 3) : (c.lines || c.firmware.oldMasks ? 1 : 4));
    }
}

}  // namespace
}  // namespace linkscout
