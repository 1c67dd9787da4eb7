// The direct-line worker on a real line component, over a pseudo-terminal (or the stand-in FTDI
// driver) against the controller simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "ftdi/fake_ftdi.h"
#include "korvan/comm/frame.h"
#include "korvan/lines/direct_line_worker.h"
#include "korvan/lines/ftd2xx.h"
#include "korvan/lines/line_protocol.h"
#include "korvan/lines/serial_port.h"
#include "lines/direct_line_sim.h"
#include "lines/fixed_wall_clock.h"
#include "lines/line_events.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::DirectLineSim;
using test::LineEvents;
using test::LinePeer;
using Fault = DirectLineSim::Fault;

constexpr std::uint8_t kStatus = 0xA0;
constexpr std::uint8_t kPoll = 0xA1;
// ms. An answer's deadline: far above a pseudo-terminal's round trip even while a loaded
// machine keeps the simulator's thread waiting; an answer later than this is taken for another
// request's. Each unanswered request costs this much, so tests keep silences short.
constexpr std::uint32_t kTimeOut = 500;
constexpr unsigned kCom = 4;
constexpr std::uint32_t kChannel = 1;
constexpr auto kReopen = 100ms;

// Polls a predicate until it holds or a generous deadline passes.
template <typename P>
bool Eventually(P pred, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes Frame(std::string_view payload) { return WrapSendString(payload); }

// The codes of the requests to one address, in order.
std::vector<std::uint8_t> CodesTo(const std::vector<DirectLineSim::Request>& requests,
                                  std::uint8_t addr) {
    std::vector<std::uint8_t> out;
    for (const auto& r : requests)
        if (r.address == (addr | 0x80)) out.push_back(r.code);
    return out;
}

class DirectLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDataFolder(folder_.path());
        settings_ = std::make_shared<platform::SettingsStore>(platform::SettingsScope::System,
                                                              folder_.path());
        ASSERT_TRUE(settings_->writeString(kSerialPortsKey, "COM" + std::to_string(kCom),
                                           pty_.slavePath()));
        peer_ = std::make_unique<LinePeer>(pty_.master(), sim_.Responder());
    }
    void TearDown() override {
        line_.reset();
        peer_.reset();
        platform::SetDataFolder({});
    }

    TKorvanCOM& MakeLine(std::uint32_t timeOut = kTimeOut) {
        line_.reset();
        worker_ = nullptr;
        line_ = std::make_unique<TKorvanCOM>([this](TKorvanCOM& l, bool) {
            auto w = std::make_unique<DirectLineWorker>(l, clock_);
            w->Traffic().SetReopenInterval(kReopen);
            worker_ = w.get();
            return w;
        });
        line_->SetSettings(settings_);
        line_->SetChannel(kChannel);
        line_->SetFiberPort(kCom);
        line_->SetTimeOut(timeOut);
        line_->SetOnTransaction(
            [this](TCustomKorvanCom&, const ByteString& s) { events_.Transaction(s); });
        line_->SetOnError([this](TCustomKorvanCom&, const TController& c, const TCtrlErrorEx& e) {
            events_.Fail(c, e);
        });
        return *line_;
    }

    void Add(std::int32_t addr, std::int32_t model, bool enabled = true) {
        line_->CtrlAdd(kCom, 0, addr, model, enabled, "door " + std::to_string(addr));
    }

    TController Ctrl(std::int32_t addr) {
        TController c;
        line_->GetCtrl(line_->IndexOf(0, addr), c);
        return c;
    }

    // Lets at least n more cycles pass (each polls addr).
    void Cycles(std::uint8_t addr, std::size_t n) {
        ASSERT_TRUE(sim_.WaitForCount(addr, kPoll, sim_.Count(addr, kPoll) + n));
    }

    test::TempFolder folder_;
    std::shared_ptr<platform::SettingsStore> settings_;
    test::FixedWallClock clock_{platform::FromLocal({2026, 3, 14, 15, 9, 26, 0, 7})};
    test::PtyPair pty_;
    DirectLineSim sim_;
    std::unique_ptr<LinePeer> peer_;
    LineEvents events_;
    DirectLineWorker* worker_ = nullptr;
    std::unique_ptr<TKorvanCOM> line_;
};

// ---- Polling and status -----------------------------------------------------------------------

TEST_F(DirectLineTest, ThreeControllersOfModels135) {
    sim_.AddController(1, {.model = 1});
    sim_.AddController(3, {.model = 3});
    sim_.AddController(5, {.model = 5, .status = {0x81, 0x82, 0x83}});
    sim_.QueueEvent(1, "\x80\x84\x90\x91");
    sim_.QueueEvent(5, "\x80\x86");  // refuses commands from now on
    auto& line = MakeLine();
    Add(1, 1);
    Add(3, 3);
    Add(5, 5);
    line.SetCheckStatus(true);
    line.SetEnabled(true);

    const std::vector<ByteString> expected = {
        "\x80\x81\xA1\x80\x84\x90\x91",  // transaction of 1
        "\x80\x81\xA0\x80\x80\x80",      // first status of 1
        "\x80\x83\xA0\x80\x80\x80",      // 3 has no event waiting, only its status
        "\x80\x85\xA1\x80\x86",          // the 0x86 transaction is passed on too
        "\x80\x85\xA0\x89\x82\x83",      // 5 now shows its refusal bit
    };
    ASSERT_TRUE(events_.WaitForTransactions(expected.size()));
    Cycles(5, 3);
    EXPECT_EQ(events_.Transactions(), expected);  // unchanged statuses are not reported again

    // Acceptance sweep of models 1 and 5 (not the alarm controller), then the first cycle.
    // clang-format off
    const std::vector<Bytes> golden = {
        "*\x81\xA0" "0B@", "*\x85\xA0" "0F@",
        "*\x81\xA1" "0A@", "*\x81\xA0" "0B@",
        "*\x83\xA1" "08@", "*\x83\xA0" "09@",
        "*\x85\xA1" "0E@", "*\x85\xA0" "0F@",
    };
    // clang-format on
    const auto frames = peer_->Frames();
    ASSERT_GE(frames.size(), golden.size());
    EXPECT_EQ(std::vector<Bytes>(frames.begin(), frames.begin() + golden.size()), golden);
    EXPECT_EQ(golden[2], Frame("\x81\xA1"));

    EXPECT_EQ(Ctrl(1).AcceptState, ControllerAcceptState::kAccepts);
    EXPECT_EQ(Ctrl(3).AcceptState, ControllerAcceptState::kUnknown);
    EXPECT_EQ(Ctrl(5).AcceptState, ControllerAcceptState::kRefuses);
    EXPECT_EQ(Ctrl(1).Status, 0x0000);
    EXPECT_EQ(Ctrl(5).Status, 0x8982);  // bits 0 and 1 of S3 as bit 7 of each byte
    EXPECT_EQ(events_.Errors(TCtrlError::ceMaxTimeouts, 1), 0u);

    // A changed status is reported again.
    sim_.SetStatus(1, {0x80, 0x81, 0x80});
    EXPECT_TRUE(events_.WaitForTransaction("\x80\x81\xA0\x80\x81\x80"));
    EXPECT_EQ(Ctrl(1).Status, 0x0001);

    // A status asked for once is reported even though it did not change.
    line.GetStatusFor(
        TNetController{.Com = static_cast<std::uint8_t>(kChannel), .Line = 0, .Addr = 1});
    EXPECT_TRUE(events_.WaitForTransaction("\x80\x81\xA0\x80\x81\x80\xFF"));
    EXPECT_FALSE(Ctrl(1).StatusRequest);
}

TEST_F(DirectLineTest, SilentControllerIsReportedLostOnceAndBackOnce) {
    sim_.AddController(1);
    sim_.AddController(2);
    // Two unanswered polls past the loss, and meanwhile it starts refusing commands.
    sim_.SetFault(1, Fault::Silent, 4, kPoll);
    sim_.SetRequestHook([](const DirectLineSim::Request& r, DirectLineSim::Controller* c) {
        if (c && r.address == 0x81 && r.code == kPoll) c->accepts = false;
    });
    auto& line = MakeLine();
    line.SetMaxTimeouts(2);
    Add(1, 1);
    Add(2, 1);
    line.SetEnabled(true);

    ASSERT_TRUE(events_.WaitForError(TCtrlError::ceMaxTimeouts, 1));
    ASSERT_TRUE(events_.WaitForError(TCtrlError::ceConnectRegenerated, 1));
    Cycles(1, 2);
    EXPECT_EQ(events_.Errors(TCtrlError::ceMaxTimeouts, 1), 1u);
    EXPECT_EQ(events_.Errors(TCtrlError::ceConnectRegenerated, 1), 1u);
    EXPECT_EQ(events_.Errors(TCtrlError::ceMaxTimeouts, 2), 0u);
    {
        std::lock_guard lock(events_.m);
        EXPECT_EQ(events_.errors.size(), 2u);  // silence is no transfer error: no detail
    }
    // Sweep, four unanswered polls, the answered one, then its acceptance state again.
    const auto codes = CodesTo(sim_.Requests(), 1);
    ASSERT_GE(codes.size(), 7u);
    EXPECT_EQ(std::vector<std::uint8_t>(codes.begin(), codes.begin() + 7),
              (std::vector<std::uint8_t>{kStatus, kPoll, kPoll, kPoll, kPoll, kPoll, kStatus}));
    EXPECT_EQ(Ctrl(1).AcceptState, ControllerAcceptState::kRefuses);
    EXPECT_EQ(Ctrl(1).TimeoutCount, 0);
}

// ---- Commands ---------------------------------------------------------------------------------

TEST_F(DirectLineTest, CommandsAreServedInKeyOrderWithWrapAround) {
    for (std::uint8_t a : {3, 5, 7}) sim_.AddController(a);
    auto& line = MakeLine();
    for (int a : {3, 5, 7}) Add(a, 1);
    line.SetEnabled(true);
    ASSERT_TRUE(line.Send("\x80\x85\x90\x81"));
    ASSERT_TRUE(sim_.WaitForCount(5, 0x90, 1));
    {
        // Queued at once, while the worker waits for the list.
        std::lock_guard lock(line.CommandLock());
        ASSERT_TRUE(line.Send("\x80\x83\x90\x82"));
        ASSERT_TRUE(line.Send("\x80\x87\x90\x83"));
        ASSERT_TRUE(line.Send("\x80\x85\x90\x84"));
        ASSERT_TRUE(line.Send("\x80\x87\x90\x85"));
    }
    ASSERT_TRUE(sim_.WaitForCount(-1, 0x90, 5));
    const auto requests = sim_.Requests();
    std::vector<std::uint8_t> order;
    for (const auto& r : requests)
        if (r.code == 0x90) order.push_back(static_cast<std::uint8_t>(r.payload.at(2)));
    EXPECT_EQ(order, (std::vector<std::uint8_t>{0x81, 0x83, 0x82, 0x84, 0x85}));
    EXPECT_TRUE(Eventually([&] { return line.PendingCount() == 0; }));

    // One command per cycle: every controller is polled between two of them.
    std::vector<std::size_t> commands;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (requests[i].code == 0x90) commands.push_back(i);
    for (std::size_t k = 1; k < commands.size(); ++k) {
        std::vector<DirectLineSim::Request> between(requests.begin() + commands[k - 1],
                                                    requests.begin() + commands[k]);
        for (std::uint8_t a : {3, 5, 7}) {
            const auto codes = CodesTo(between, a);
            EXPECT_NE(std::find(codes.begin(), codes.end(), kPoll), codes.end()) << k;
        }
    }

    // To every controller at once: sent once, no answer awaited.
    ASSERT_TRUE(line.Send("\x80\xFF\x91"));
    ASSERT_TRUE(sim_.WaitForCount(0x7F, 0x91, 1));
    Cycles(3, 2);
    EXPECT_EQ(sim_.Count(0x7F, 0x91), 1u);
    EXPECT_EQ(line.PendingCount(), 0u);
}

TEST_F(DirectLineTest, CommandReadiness) {
    sim_.AddController(3, {.accepts = false});
    sim_.AddController(5);
    // 6 answers its polls but never its status: its acceptance state stays unknown.
    sim_.AddController(6);
    sim_.SetFault(6, Fault::Silent, -1, kStatus);
    auto& line = MakeLine();
    Add(3, 1);
    Add(5, 1);
    line.SetMaxTranErrors(3);
    line.SetEnabled(true);
    Cycles(5, 1);

    // Refused: dropped unsent.
    ASSERT_TRUE(line.Send("\x80\x83\x90\x81"));
    ASSERT_TRUE(Eventually([&] { return line.PendingCount() == 0; }));
    EXPECT_EQ(sim_.Count(3, 0x90), 0u);

    // ReSync reads the acceptance states again.
    sim_.SetAccepts(3, true);
    line.SetReSync(true);
    ASSERT_TRUE(Eventually([&] { return !line.ReSync(); }));
    EXPECT_EQ(Ctrl(3).AcceptState, ControllerAcceptState::kAccepts);
    ASSERT_TRUE(line.Send("\x80\x83\x90\x84"));
    ASSERT_TRUE(sim_.WaitForCount(3, 0x90, 1));

    // Not ready: the acceptance state is asked each cycle; a try is counted each time and the
    // command is dropped at MaxTranErrors. (6 joins only now: no sweep waits for its silence.)
    Add(6, 1);
    ASSERT_TRUE(sim_.WaitForCount(6, kPoll, 1));
    const auto asked = sim_.Count(6, kStatus);
    EXPECT_EQ(asked, 0u);
    ASSERT_TRUE(line.Send("\x80\x86\x90\x82"));
    ASSERT_TRUE(Eventually([&] { return line.PendingCount() == 0; }));
    EXPECT_EQ(sim_.Count(6, kStatus), asked + 3);  // one try per asking
    EXPECT_EQ(sim_.Count(6, 0x90), 0u);

    // "Send again later": the same command goes out again in a later cycle.
    sim_.SetFault(5, Fault::SendLater, 1, 0x91);
    ASSERT_TRUE(line.Send("\x80\x85\x91\x83"));
    ASSERT_TRUE(sim_.WaitForCount(5, 0x91, 2));
    ASSERT_TRUE(Eventually([&] { return line.PendingCount() == 0; }));
    Cycles(5, 2);
    EXPECT_EQ(sim_.Count(5, 0x91), 2u);
    EXPECT_EQ(Ctrl(5).ErrorCount, 0);
}

TEST_F(DirectLineTest, ClockCommandsCarryTheTimeOfSending) {
    sim_.AddController(1, {.model = 1});
    sim_.AddController(5, {.model = 5});
    auto& line = MakeLine();
    Add(1, 1);
    Add(5, 5);
    line.SetEnabled(true);
    // The placeholder time of the queued command is replaced.
    ASSERT_TRUE(line.Send("\x80\x81\x87\x80\x80\x80\x80\x80\x80\x80"));
    ASSERT_TRUE(line.Send("\x80\x85\x87"));
    ASSERT_TRUE(line.Send("\x80\xFF\x87"));
    ASSERT_TRUE(Eventually([&] { return line.PendingCount() == 0; }));
    Cycles(1, 1);

    // 2026-03-14 15:09:26, a Saturday: minute, hour, day of week, day, month, year units, tens.
    const Bytes time = "\x89\x95\x87\x94\x83\x86\x82";
    const Bytes seconds = "\xA6";
    std::vector<Bytes> clock;
    for (const auto& r : sim_.Requests())
        if (r.code == 0x87 || r.code == 0xC2) clock.push_back(r.payload);
    std::sort(clock.begin(), clock.end());
    std::vector<Bytes> expected = {
        "\x81\x87" + time,  // model 1 takes no seconds: its 0xC2 twin is dropped
        "\x85\x87" + time,
        "\x85\xC2" + time + seconds,  // model 5 does
        "\xFF\x87" + time,            // every controller gets both
        "\xFF\xC2" + time + seconds,
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(clock, expected);
}

TEST_F(DirectLineTest, BusyAlarmControllerIsSkipped) {
    sim_.AddController(3, {.model = 3});
    auto& line = MakeLine();
    Add(3, 3);
    line.SetEnabled(true);

    ASSERT_TRUE(line.Send("\x80\x83\xB1"));
    ASSERT_TRUE(sim_.WaitForCount(3, 0xB1, 1));
    ASSERT_TRUE(line.Send("\x80\x83\xB2"));
    Cycles(3, 3);
    EXPECT_EQ(sim_.Count(3, 0xB2), 0u);  // held back: the answer to 0xB1 has not come
    EXPECT_TRUE(Ctrl(3).AlarmBusy);
    EXPECT_EQ(line.PendingCount(), 1u);

    // The group answer (event 0xF3) frees it, and is passed on.
    sim_.QueueEvent(3, "\x80\xF3\x81\x85");
    ASSERT_TRUE(sim_.WaitForCount(3, 0xB2, 1));
    EXPECT_TRUE(events_.WaitForTransaction("\x80\x83\xA1\x80\xF3\x81\x85"));

    // A failed poll frees it too.
    ASSERT_TRUE(line.Send("\x80\x83\xB3"));
    Cycles(3, 2);
    EXPECT_EQ(sim_.Count(3, 0xB3), 0u);
    sim_.SetFault(3, Fault::Silent, 1, kPoll);
    ASSERT_TRUE(sim_.WaitForCount(3, 0xB3, 1));

    // "Not now" from the alarm controller leaves nothing outstanding.
    sim_.QueueEvent(3, "\x80\xF3\x81\x85");
    ASSERT_TRUE(Eventually([&] { return !Ctrl(3).AlarmBusy; }));
    sim_.SetFault(3, Fault::SendLater, 1, 0xB0);
    ASSERT_TRUE(line.Send("\x80\x83\xB0"));
    ASSERT_TRUE(sim_.WaitForCount(3, 0xB0, 2));
}

// ---- Desktop reader and faults ----------------------------------------------------------------

TEST_F(DirectLineTest, CardFromTheDesktopReaderOnDtr) {
    sim_.AddController(1);
    auto& line = MakeLine();
    Add(1, 1);
    line.SetEnabled(true);
    sim_.SetCard("0012AB34");
    ASSERT_TRUE(line.Send("\x80\x80\xDE"));  // include the reader
    ASSERT_TRUE(
        events_.WaitForTransaction("\x80\x80\x95"
                                   "0012AB34"));
    sim_.SetCard("00000000");
    const auto withCard = sim_.Count(0, 0x95);  // at most this many saw the card
    ASSERT_TRUE(sim_.WaitForCount(0, 0x95, withCard + 3));
    // Passed on after every answer of the reader so far: once it is in, they all are.
    sim_.QueueEvent(1, "\x80\x84\x01");
    ASSERT_TRUE(events_.WaitForTransaction("\x80\x81\xA1\x80\x84\x01"));
    {
        const auto t = events_.Transactions();
        const Bytes card =
            "\x80\x80\x95"
            "0012AB34";
        EXPECT_EQ(static_cast<std::size_t>(std::count(t.begin(), t.end(), card)) + 1, t.size());
        EXPECT_LE(t.size() - 1, withCard);  // no card: nothing passed on
    }

    sim_.SetFault(DirectLineSim::kReader, Fault::Silent, 3);  // MaxTimeouts unanswered requests
    ASSERT_TRUE(events_.WaitForError(TCtrlError::ceMaxTimeouts, -1));
    {
        std::lock_guard lock(events_.m);
        const auto it = std::find_if(events_.errors.begin(), events_.errors.end(),
                                     [](auto& e) { return e.kind == TCtrlError::ceMaxTimeouts; });
        EXPECT_EQ(it->ctrl.Name, "Desktop Reader");
        EXPECT_EQ(it->ctrl.Port, kCom);
    }
    ASSERT_TRUE(events_.WaitForError(TCtrlError::ceConnectRegenerated, -1));
    EXPECT_EQ(events_.Errors(TCtrlError::ceMaxTimeouts, -1), 1u);
    EXPECT_EQ(events_.Errors(TCtrlError::ceMaxTimeouts, 1), 0u);
}

// One fault case on a line of its own: each unanswered request costs a read time-out.
struct FaultCase {
    const char* name;
    Fault fault;
    std::uint8_t code;                               // the request that gets the fault
    TCtrlError last;                                 // the event that ends the case
    std::vector<std::pair<TCtrlError, int>> events;  // kind, controller (-1: the reader)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DirectLineFaultTest : public DirectLineTest,
                            public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DirectLineFaultTest, FaultsAreCountedAndReported) {
    const FaultCase& c = GetParam();
    sim_.AddController(1);
    sim_.SetFault(1, c.fault, 3, c.code);
    auto& line = MakeLine();
    Add(1, 1);
    line.SetEnabled(true);
    if (c.code == 0x83) {
        ASSERT_TRUE(
            line.Send("\x80\x81\x83"
                      "12345678"));
    }
    ASSERT_TRUE(events_.WaitForError(c.last, 1));
    Cycles(1, 2);
    std::vector<std::pair<TCtrlError, int>> seen;
    {
        std::lock_guard lock(events_.m);
        for (const auto& e : events_.errors)
            seen.emplace_back(e.kind, e.ctrl.Name == "Desktop Reader" ? -1 : e.ctrl.Addr);
    }
    EXPECT_EQ(seen, c.events);
    if (c.code == 0x83) {
        std::lock_guard lock(events_.m);
        EXPECT_EQ(events_.errors.at(0).detail, 3);  // the command named by its code
        EXPECT_EQ(line.PendingCount(), 0u);
        EXPECT_EQ(sim_.Count(1, 0x83), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, DirectLineFaultTest,
                         ::testing::Values(FaultCase{"Garbage",
                                                     Fault::Garbage,
                                                     kPoll,
                                                     TCtrlError::ceConnectRegenerated,
                                                     {{TCtrlError::ceExGarbageTransfer, -1},
                                                      {TCtrlError::ceExGarbageTransfer, -1},
                                                      {TCtrlError::ceExGarbageTransfer, -1},
                                                      {TCtrlError::ceMaxTimeouts, 1},
                                                      {TCtrlError::ceConnectRegenerated, 1}}},
                                           FaultCase{"TornAnswer",
                                                     Fault::Torn,
                                                     kPoll,
                                                     TCtrlError::ceConnectRegenerated,
                                                     {{TCtrlError::ceExTornTransfer, 1},
                                                      {TCtrlError::ceMaxTimeouts, 1},
                                                      {TCtrlError::ceConnectRegenerated, 1}}},
                                           FaultCase{"BadChecksum",
                                                     Fault::BadChecksum,
                                                     kPoll,
                                                     TCtrlError::ceExCSError,
                                                     {{TCtrlError::ceExCSError, 1}}},
                                           FaultCase{"UnansweredCommand",
                                                     Fault::Silent,
                                                     0x83,
                                                     TCtrlError::ceExNoAnswer,
                                                     {{TCtrlError::ceExNoAnswer, 1}}}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DirectLineTest, BabblingLineDoesNotHoldTheWorker) {
    peer_->SetResponder({});
    auto& line = MakeLine();
    Add(1, 1);
    line.SetWorkerStopTimeout(5s);
    // A line that never goes quiet: first frames that never end, then bytes without a frame
    // start.
    const int fd = pty_.master();
    ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    std::atomic<bool> torn{true}, stop{false};
    std::thread babbler([&] {
        while (!stop) {
            const Bytes chunk = torn ? "*" + Bytes(299, 'A') : Bytes(300, 'U');
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 10) > 0) (void)!::write(fd, chunk.data(), chunk.size());
        }
    });
    line.SetEnabled(true);
    EXPECT_TRUE(events_.WaitForError(TCtrlError::ceExTornTransfer, 1));
    EXPECT_TRUE(events_.WaitForError(TCtrlError::ceMaxTimeouts, 1));
    torn = false;
    EXPECT_TRUE(events_.WaitForError(TCtrlError::ceExGarbageTransfer, -1, 3));
    EXPECT_GT(worker_->Traffic().Stats().torn.load(), 0u);
    EXPECT_GT(worker_->Traffic().Stats().junk.load(), 0u);

    const auto t0 = std::chrono::steady_clock::now();
    line.Shutdown();
    const auto took = std::chrono::steady_clock::now() - t0;
    stop = true;
    babbler.join();
    EXPECT_FALSE(line.WorkerRunning());
    EXPECT_LT(took, 5s);
}

TEST_F(DirectLineTest, DebugLogShowsTrafficWithCardCodesHidden) {
    sim_.AddController(1);
    sim_.SetCard("0012AB34");
    auto& line = MakeLine();
    Add(1, 1);
    line.SetIsDebugMode(true);
    line.SetEnabled(true);
    ASSERT_TRUE(
        line.Send("\x80\x81\x83"
                  "12345678"
                  "\x90"));
    ASSERT_TRUE(line.Send("\x80\x80\xDE"));
    ASSERT_TRUE(sim_.WaitForCount(1, 0x83, 1));
    ASSERT_TRUE(
        events_.WaitForTransaction("\x80\x80\x95"
                                   "0012AB34"));
    // A whole poll exchange while the switch is on: the second poll follows the first's answer.
    Cycles(1, 2);
    line.SetIsDebugMode(false);
    Cycles(1, 2);

    const auto log = folder_.path() / "debug.log";
    const auto text = ReadFile(log);
    EXPECT_NE(text.find("\n\r2A 81 A1 30 41 40 \t"), std::string::npos);  // a poll as sent
    EXPECT_NE(text.find("\r\n2A 81 A1 30 41 23 "), std::string::npos)     // its answer
        << text;
    EXPECT_NE(text.find("\n\r2A 81 83 ** ** ** ** 35 36 37 38 90 "), std::string::npos);
    EXPECT_NE(text.find("\r\n2A 80 95 ** ** ** ** 41 42 33 34 "), std::string::npos);
    EXPECT_EQ(text.find("31 32 33 34"), std::string::npos);
    EXPECT_EQ(text.find("30 30 31 32"), std::string::npos);

    // Switched off: nothing more is written.
    std::filesystem::remove(log);
    Cycles(1, 2);
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(DirectLineTest, IdleLineStillServesCommands) {
    auto& line = MakeLine();
    line.SetEnabled(true);
    ASSERT_TRUE(Eventually([&] { return worker_->PauseAfterCycle() == worker_->IdlePause(); }));
    ASSERT_TRUE(line.Send("\x80\xFF\x92"));
    EXPECT_TRUE(sim_.WaitForCount(0x7F, 0x92, 1));
    Add(1, 1);
    sim_.AddController(1);
    ASSERT_TRUE(sim_.WaitForCount(1, kPoll, 1));
    EXPECT_TRUE(Eventually([&] { return worker_->PauseAfterCycle() == line.CyclePause(); }));
}

// ---- USB line interfaces ----------------------------------------------------------------------

class DirectUsbLineTest : public DirectLineTest {
  protected:
    void SetUp() override {
        DirectLineTest::SetUp();
        ASSERT_TRUE(BindFtd2xx(test::FakeFtdi::LibraryPath()));
    }
    void TearDown() override {
        line_.reset();
        usbPeer_.reset();
        UnbindFtd2xx();
        DirectLineTest::TearDown();
    }
    TKorvanCOM& MakeUsbLine(const std::string& serial, bool gwv01) {
        usbPeer_ = std::make_unique<LinePeer>(driver_.AddDevice(serial), sim_.Responder());
        auto& line = MakeLine();
        line.SetUsbReadTimeout(kTimeOut);
        line.SetSerial(serial);
        if (gwv01)
            line.SetIsGWVK01(true);
        else
            line.SetIsGW02(true);
        return line;
    }
    test::FakeFtdi driver_;
    std::unique_ptr<LinePeer> usbPeer_;
};

TEST_F(DirectUsbLineTest, UnpluggedInterfaceComesBackAtALimitedRate) {
    const std::string serial =
        "\xE3\x7D"
        "GW\x01\x12\x34\xA0";
    sim_.AddController(1);
    sim_.AddController(2);
    sim_.QueueEvent(1, "\x80\x84\x01");
    auto& line = MakeUsbLine(serial, false);
    Add(1, 1);
    Add(2, 1);
    line.SetEnabled(true);
    ASSERT_TRUE(events_.WaitForTransaction("\x80\x81\xA1\x80\x84\x01"));

    const auto& stats = worker_->Traffic().Stats();
    const auto unplugged = std::chrono::steady_clock::now();
    driver_.Unplug(serial);
    // Nothing can be answered now, so a short read time-out costs nothing; it is also shorter
    // than the reopening interval, which is what then paces the attempts.
    constexpr std::uint32_t kDeadTimeOut = 20;
    line.SetUsbReadTimeout(kDeadTimeOut);
    const auto sentBefore = stats.framesSent.load();  // each one since on the dead interface
    ASSERT_TRUE(events_.WaitForError(TCtrlError::ceMaxTimeouts, 1));
    ASSERT_TRUE(events_.WaitForError(TCtrlError::ceMaxTimeouts, 2));
    ASSERT_TRUE(Eventually([&] { return stats.reopenAttempts.load() >= 3; }));
    const auto attempts = stats.reopenAttempts.load();
    const auto sent = stats.framesSent.load() - sentBefore;
    const auto elapsed = std::chrono::steady_clock::now() - unplugged;
    EXPECT_LE(attempts, static_cast<std::uint64_t>(elapsed / kReopen) + 1);
    // Each exchange on the dead interface takes a read time-out: no spinning (one may have
    // been under way, on the time-out it started with).
    EXPECT_LE(sent,
              2 + static_cast<std::uint64_t>(elapsed / std::chrono::milliseconds(kDeadTimeOut)));

    line.SetUsbReadTimeout(kTimeOut);  // before it can be opened again: answers come once more
    driver_.Replug(serial);
    ASSERT_TRUE(events_.WaitForError(TCtrlError::ceConnectRegenerated, 1));
    ASSERT_TRUE(events_.WaitForError(TCtrlError::ceConnectRegenerated, 2));
    sim_.QueueEvent(2, "\x80\x84\x02");
    EXPECT_TRUE(events_.WaitForTransaction("\x80\x82\xA1\x80\x84\x02"));
    EXPECT_EQ(stats.reopens.load(), 1u);
    // One log line for the whole outage.
    const auto log = ReadFile(folder_.path() / "error.log");
    const std::string failed = "Error #-1: EComPortException: Error opening USB port";
    const auto first = log.find(failed);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(failed, first + 1), std::string::npos);
}

TEST_F(DirectUsbLineTest, Gwv01PollsAddressOneOnly) {
    const std::string serial =
        "\xE3\xB1"
        "GV\x03\x45\x67\x89";
    sim_.AddController(1);
    sim_.AddController(2);
    auto& line = MakeUsbLine(serial, true);
    Add(2, 1);
    Add(1, 1);
    line.SetEnabled(true);
    Cycles(1, 3);
    EXPECT_EQ(sim_.Count(2, kPoll), 0u);
    EXPECT_EQ(sim_.Count(2, kStatus), 1u);  // the acceptance sweep still asks every one
}

// ---- Line noise -------------------------------------------------------------------------------

TEST_F(DirectLineTest, RandomFaultsNeverCorruptWhatIsPassedOn) {
    const std::uint32_t seed = 20260314;
    RecordProperty("seed", static_cast<int>(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::map<std::uint8_t, std::vector<Bytes>> queued;
    for (std::uint8_t a : {1, 3, 5}) {
        sim_.AddController(a, {.model = a});
        for (int n = 0; n < 8; ++n) {
            const Bytes event{'\x80', '\x84', static_cast<char>(0x80 | a),
                              static_cast<char>(0x80 | n)};
            sim_.QueueEvent(a, event);
            queued[a].push_back(event);
        }
    }
    sim_.SetRandomFaults({.seed = seed, .drop = 0.1, .corrupt = 0.1, .tear = 0.1});
    auto& line = MakeLine(40);
    for (int a : {1, 3, 5}) Add(a, a);
    line.SetEnabled(true);
    std::vector<Bytes> commands;
    for (int n = 0; n < 12; ++n) {
        const std::uint8_t a = n % 2 ? 1 : 5;
        commands.push_back(
            Bytes{'\x80', static_cast<char>(0x80 | a), '\x84', static_cast<char>(0x80 | n)});
        ASSERT_TRUE(line.Send(commands.back()));
    }
    ASSERT_TRUE(Eventually([&] { return line.PendingCount() == 0; }, 30s));
    Cycles(1, 3);

    // Every command reached its controller intact (requests are not disturbed).
    const auto requests = sim_.Requests();
    for (const auto& c : commands)
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](auto& r) {
            return r.payload == c.substr(1);
        })) << static_cast<int>(static_cast<std::uint8_t>(c.back()));
    // What reached the host is what the controllers sent, each at most once.
    std::map<Bytes, int> seen;
    for (const auto& t : events_.Transactions()) {
        ASSERT_GE(t.size(), 3u);
        const auto a = static_cast<std::uint8_t>(t[1] & 0x7F);
        ASSERT_EQ(t.substr(0, 1) + t.substr(2, 1), "\x80\xA1");
        const auto& events = queued[a];
        EXPECT_NE(std::find(events.begin(), events.end(), t.substr(3)), events.end());
        EXPECT_EQ(++seen[t], 1);
    }
    EXPECT_FALSE(seen.empty());
}

}  // namespace
}  // namespace korvan
