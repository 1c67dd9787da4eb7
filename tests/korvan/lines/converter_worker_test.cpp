#include "korvan/lines/converter_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "korvan/comm/text_utils.h"
#include "korvan/lines/line_workers.h"
#include "korvan/lines/serial_port.h"
#include "lines/converter_sim.h"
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
using test::ConverterSim;

// Bytes, then ASCII text (hex digits of masks and cards).
Bytes P(std::initializer_list<unsigned> bytes, std::string_view text = {}) {
    Bytes out;
    for (auto b : bytes) out += static_cast<char>(b);
    return out + std::string(text);
}

const Bytes kPoll = P({0x80, 0x80, 0xFD});
const Bytes kStop = P({0x80, 0x80, 0xF2});
const Bytes kStart = P({0x80, 0x80, 0xF1});
const Bytes kNoLines = P({0x80, 0x80, 0xFA}, "0000");

// ms. An answer's deadline: far above a pseudo-terminal's round trip even while a loaded
// machine keeps the simulator's thread waiting; a late answer would count as silence and let
// the worker forget that reports wait. Each unanswered request costs this much.
constexpr std::uint32_t kTimeOut = 500;

// 2026-03-14 (a Saturday) 09:26:53 local time as the converter worker sends it.
const Bytes kTime = P({0xA6, 0x89, 0x87, 0x94, 0x83, 0x86, 0x82});
const Bytes kSeconds = P({0xD3});

std::string Dump(const std::vector<Bytes>& list) {
    std::string out;
    for (const auto& b : list) out += "  " + ConvertToHex(b) + "\n";
    return out;
}

std::size_t Find(const std::vector<Bytes>& list, const Bytes& x, std::size_t from = 0) {
    for (std::size_t i = from; i < list.size(); ++i)
        if (list[i] == x) return i;
    return list.size();
}

std::size_t Count(const std::vector<Bytes>& list, const Bytes& x, std::size_t from = 0) {
    return static_cast<std::size_t>(std::count(
        list.begin() + static_cast<std::ptrdiff_t>(std::min(from, list.size())), list.end(), x));
}

// The requests of the mask sequence for one active line.
std::vector<Bytes> LineMasks(unsigned line, unsigned timeouts, std::array<std::string, 4> banks) {
    const Bytes head = P({0x80 | line, 0x80 | timeouts});
    std::vector<Bytes> out{head + P({0xFB}, banks[0])};
    const unsigned selector[] = {0x81, 0x82, 0x84, 0x88};
    for (std::size_t b = 0; b < 4; ++b) out.push_back(head + P({0xFE, selector[b]}, banks[b]));
    return out;
}

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Event {
    TCtrlError kind;
    int line;
    int addr;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{kind " << static_cast<int>(e.kind) << ", line " << e.line << ", addr " << e.addr
              << "}";
}

class ConverterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDataFolder(folder_.path());
        settings_ = std::make_shared<platform::SettingsStore>(platform::SettingsScope::System,
                                                              folder_.path());
        ASSERT_TRUE(settings_->writeString(kSerialPortsKey, "COM1", pty_.slavePath()));
        clock_.setWall(platform::FromLocal(platform::LocalDateTime{2026, 3, 14, 9, 26, 53}));
    }

    void TearDown() override {
        line_.reset();
        peer_.Stop();
        platform::SetDataFolder({});
    }

    // A converter line on COM1 with the given controllers (line, address, model).
    TKorvanCOM& MakeLine(std::vector<std::array<int, 3>> controllers) {
        line_ = std::make_unique<TKorvanCOM>([this](TKorvanCOM& l, bool lnk) {
            if (!lnk) return CreateLineWorker(l, false);
            auto worker = std::make_unique<LNKThread>(l, clock_);
            worker_ = worker.get();
            return std::unique_ptr<TLineWorker>(std::move(worker));
        });
        auto& line = *line_;
        line.SetSettings(settings_);
        line.SetChannel(1);
        line.SetFiberPort(1);
        line.SetTimeOut(kTimeOut);
        line.SetMaxTimeouts(3);
        line.SetWorkerStopTimeout(10s);
        line.SetOnTransaction([this](TCustomKorvanCom&, const ByteString& s) {
            {
                std::lock_guard lock(m_);
                transactions_.push_back(s);
            }
            cv_.notify_all();
        });
        line.SetOnError([this](TCustomKorvanCom&, const TController& c, const TCtrlErrorEx& e) {
            {
                std::lock_guard lock(m_);
                errors_.push_back({e.Kind, c.Line, c.Addr});
            }
            cv_.notify_all();
        });
        for (const auto& [l, a, model] : controllers) {
            line.CtrlAdd(1, static_cast<std::uint8_t>(l), a, model, true, "c");
            sim_.AddController(l, a, ConverterSim::Controller{model});
        }
        line.SetLNK(true);
        return line;
    }

    // Enables the line and waits until the start-up (masks, status of every controller, 40
    // polls) is over and its events are in.
    void Enable() {
        line_->SetEnabled(true);
        ASSERT_TRUE(sim_.WaitUntil([](const std::vector<Bytes>& r) {
            return Count(r, kPoll) > 40;
        })) << Dump(sim_.Requests());
        Sync();
    }

    // Waits until every report so far has come out of the reader thread; with forget, the
    // events so far are dropped.
    void Sync(bool forget = true) {
        const Bytes marker = P({0x8F, 0xE3, 0xA1, 0x80 | ++syncs_, 0xEE});
        sim_.QueueReport(marker);
        ASSERT_TRUE(WaitForTransaction(marker));
        std::lock_guard lock(m_);
        if (!forget) return;
        transactions_.clear();
        errors_.clear();
    }

    // For state that tells nobody when it changes.
    static bool Eventually(const std::function<bool()>& pred,
                           std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    bool WaitForTransaction(const Bytes& text, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] {
            return std::find(transactions_.begin(), transactions_.end(), text) !=
                   transactions_.end();
        });
    }

    bool WaitForErrors(TCtrlError kind, std::size_t n = 1, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count_if(
                       errors_.begin(), errors_.end(), [&](auto& e) { return e.kind == kind; })) >=
                   n;
        });
    }

    std::vector<Bytes> Transactions() {
        std::lock_guard lock(m_);
        return transactions_;
    }
    std::vector<Event> Errors() {
        std::lock_guard lock(m_);
        return errors_;
    }

    bool WaitForPollsAfter(std::size_t from, std::size_t n) {
        return sim_.WaitUntil(
            [&](const std::vector<Bytes>& r) { return Count(r, kPoll, from) >= n; });
    }

    TController Ctrl(int index) {
        TController c;
        line_->GetCtrl(index, c);
        return c;
    }

    test::TempFolder folder_;
    std::shared_ptr<platform::SettingsStore> settings_;
    platform::ManualClock clock_;
    ConverterSim sim_;
    test::PtyPair pty_;
    test::LinePeer peer_{pty_.master(), sim_.Responder()};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Bytes> transactions_;
    std::vector<Event> errors_;
    unsigned syncs_ = 0;
    std::unique_ptr<TKorvanCOM> line_;
    LNKThread* worker_ = nullptr;  // the line's converter worker
};

// ---- Masks and start-up
// --------------------------------------------------------------------------

TEST_F(ConverterTest, EnablingSendsTheMasksThenAsksEveryStatus) {
    // Controller 5 on line 1, controller 40 on line 3; a disabled one on line 2 is left out.
    auto& line = MakeLine({{1, 5, 1}, {3, 40, 1}});
    line.CtrlAdd(1, 2, 7, 1, false, "off");
    line.SetEnabled(true);

    std::vector<Bytes> expected{kStop, P({0x80, 0x80, 0xFA}, "0005")};
    for (auto& m : LineMasks(1, 3, {"00000010", "00000000", "00000000", "00000000"}))
        expected.push_back(m);
    for (auto& m : LineMasks(3, 3, {"00000000", "00000080", "00000000", "00000000"}))
        expected.push_back(m);
    expected.push_back(kStart);
    // Resynchronisation: the status of each enabled controller, then 40 polls.
    expected.push_back(P({0x81, 0x85, 0xA0}));
    expected.push_back(P({0x83, 0xA8, 0xA0}));
    expected.insert(expected.end(), 40, kPoll);

    ASSERT_TRUE(sim_.WaitForRequests(expected.size())) << Dump(sim_.Requests());
    auto got = sim_.Requests();
    got.resize(expected.size());
    EXPECT_EQ(got, expected) << "got:\n" << Dump(got) << "expected:\n" << Dump(expected);
    EXPECT_TRUE(sim_.Started());
    EXPECT_EQ(sim_.ActiveLines(), 0x0005);
    EXPECT_EQ(sim_.Bank(1, 0), 0x10u);
    EXPECT_EQ(sim_.Bank(3, 1), 0x80u);
    // The first reading of each status is handed on, line byte first, without bytes 3 and 4.
    EXPECT_TRUE(WaitForTransaction(P({0x81, 0x85, 0xA0, 0x80, 0x80, 0x80})));
    EXPECT_TRUE(WaitForTransaction(P({0x83, 0xA8, 0xA0, 0x80, 0x80, 0x80})));
}

// ---- Answers
// -------------------------------------------------------------------------------------

TEST_F(ConverterTest, AnswersAreHandledByTheirCode) {
    auto& line = MakeLine({{1, 5, 1}, {2, 6, 3}});
    line.SetIncludeDTR(true);  // the desktop reader is read every cycle
    Enable();
    using enum TCtrlError;
    const Bytes fourBytes = test::LinePeer::Answer(P({0x82, 0x80, 0x80, 0xD0}));
    const struct {
        const char* name;
        std::vector<Bytes> reports;
        std::vector<Bytes> raw;  // raw answers, given to the next requests
        std::string card;
        std::vector<Bytes> transactions;
        std::vector<Event> errors;
    } cases[] = {
        {"a lost line is reported once",
         {ConverterSim::Code(2, 0, 0xD0), ConverterSim::Code(2, 0, 0xD0)},
         {},
         "",
         {},
         {{ceLNKLineMaxTimeouts, 2, 0}}},
        {"the line is back, and the next loss is reported again",
         {ConverterSim::Code(2, 0, 0xD1), ConverterSim::Code(2, 0, 0xD0)},
         {},
         "",
         {},
         {{ceLNKLineConnectRegenerated, 2, 0}, {ceLNKLineMaxTimeouts, 2, 0}}},
        {"a relayed transaction with event code 0xD0 is passed on",
         {P({0x81, 0x85, 0xA1, 0x80, 0xD0, 0x81})},
         {},
         "",
         {P({0x81, 0x85, 0xA1, 0x80, 0xD0, 0x81})},
         {}},
        {"the desktop reader is lost and back",
         {ConverterSim::Code(0, 0, 0xD9), ConverterSim::Code(0, 0, 0xDA)},
         {},
         "",
         {},
         {{ceMaxTimeouts, 0, 0}, {ceConnectRegenerated, 0, 0}}},
        {"a card answering the reader request loses bytes 3 and 4",
         {},
         {},
         "0012AB34",
         {P({0x80, 0x80, 0xD7}, "0012AB34")},
         {}},
        {"a card in a report is passed on whole",
         {P({0x80, 0x80, 0x80, 0x80, 0xD7}, "0012AB34")},
         {},
         "",
         {P({0x80, 0x80, 0x80, 0x80, 0xD7}, "0012AB34")},
         {}},
        {"configuration and acknowledgement answers are ignored",
         {ConverterSim::Code(0, 0, 0xD4), ConverterSim::Code(0, 0, 0xD5),
          ConverterSim::Code(0, 0, 0xD6), ConverterSim::Code(0, 0, 0xD8),
          ConverterSim::Code(0, 0, 0xDB), ConverterSim::Code(0, 0, 0xDC)},
         {},
         "",
         {},
         {}},
        {"other codes are passed on",
         {ConverterSim::Code(1, 5, 0xDD), P({0x81, 0x85, 0xC5, 0x80, 0x99, 0x81})},
         {},
         "",
         {ConverterSim::Code(1, 5, 0xDD), P({0x81, 0x85, 0xC5, 0x80, 0x99, 0x81})},
         {}},
        {"an answer of 4 bytes counts as corrupted", {}, {fourBytes}, "", {}, {}},
        {"a wrong checksum counts as corrupted",
         {},
         {Bytes("*\x82\x80\x80\xD0\x80"
                "00#")},
         "",
         {},
         {}},
        {"a frame after more than 30 other bytes is not read",
         {},
         {std::string(31, 'x') +
          test::LinePeer::Answer(ConverterSim::Code(1, 5, 0xDD) + P({0x80}))},
         "",
         {},
         {}},
        {"a frame longer than 255 bytes is not read",
         {},
         {test::LinePeer::Answer(ConverterSim::Code(1, 5, 0xDD) + std::string(300, '\x81'))},
         "",
         {},
         {}},
        {"an answer of 5 bytes has code 0 and is passed on",
         {},
         {test::LinePeer::Answer(P({0x82, 0x86, 0x80, 0x80, 0x80}))},
         "",
         {P({0x82, 0x86, 0x80, 0x80})},
         {}},
        {"an alarm controller's answer is passed on",
         {ConverterSim::Code(2, 6, 0xF3)},
         {},
         "",
         {ConverterSim::Code(2, 6, 0xF3)},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& raw : c.raw) sim_.QueueRawAnswer(raw);
        if (!c.card.empty()) sim_.SetCard(c.card);
        for (const auto& r : c.reports) sim_.QueueReport(r);
        // The card goes out on a reader request, which may come after the next poll.
        if (!c.card.empty()) {
            ASSERT_TRUE(WaitForTransaction(c.transactions.front()));
        }
        // Raw answers are used up first, and reports leave in order: the marker comes last.
        const Bytes marker = P({0x8F, 0xE3, 0xA1, 0x80 | ++syncs_, 0xEE});
        sim_.QueueReport(marker);
        ASSERT_TRUE(WaitForTransaction(marker));
        auto transactions = Transactions();
        transactions.pop_back();
        EXPECT_EQ(transactions, c.transactions) << Dump(transactions);
        EXPECT_EQ(Errors(), c.errors);
        std::lock_guard lock(m_);
        transactions_.clear();
        errors_.clear();
    }

    // Event codes 0x86 and 0x87 of a relayed transaction set whether the controller takes
    // commands; the transaction is still passed on.
    sim_.QueueTransaction(1, 5, P({0x80, 0x86}));
    ASSERT_TRUE(WaitForTransaction(P({0x81, 0x85, 0xA1, 0x80, 0x86})));
    EXPECT_EQ(Ctrl(0).AcceptState, ControllerAcceptState::kRefuses);
    sim_.QueueTransaction(1, 5, P({0x80, 0x87}));
    ASSERT_TRUE(WaitForTransaction(P({0x81, 0x85, 0xA1, 0x80, 0x87})));
    EXPECT_EQ(Ctrl(0).AcceptState, ControllerAcceptState::kAccepts);
}

TEST_F(ConverterTest, ControllerLostAndBack) {
    // An alarm controller that owes the answer to its first request.
    auto& line = MakeLine({{1, 5, 1}, {1, 7, 3}});
    sim_.SetAnswersAlarm(1, 7, false);
    Enable();
    ASSERT_TRUE(line.Send(P({0x81, 0x87, 0xB1})));
    ASSERT_TRUE(sim_.WaitFor([&] { return sim_.Delivered(1, 7).size() == 1; }));
    ASSERT_TRUE(line.Send(P({0x81, 0x87, 0xB2})));  // held back: the controller is busy
    EXPECT_TRUE(Ctrl(1).AlarmBusy);

    // Lost twice: one report; its queued alarm requests are dropped.
    sim_.ControllerLost(1, 7);
    sim_.ControllerLost(1, 7);
    Sync(false);
    EXPECT_EQ(line.PendingCount(), 0u);
    TController c = Ctrl(1);
    EXPECT_FALSE(c.AlarmBusy);
    EXPECT_FALSE(c.InMasks);
    EXPECT_EQ(c.TimeoutCount, 1);

    // Back: reported, and its status is asked for right after the poll that told.
    const std::size_t before = sim_.RequestCount();
    sim_.ControllerBack(1, 7);
    ASSERT_TRUE(sim_.WaitUntil([&](const std::vector<Bytes>& r) {
        return Find(r, P({0x81, 0x87, 0xA0}), before) < r.size();
    }));
    const auto requests = sim_.Requests();
    const std::size_t asked = Find(requests, P({0x81, 0x87, 0xA0}), before);
    ASSERT_GT(asked, before);
    EXPECT_EQ(requests[asked - 1], kPoll);
    c = Ctrl(1);
    EXPECT_EQ(c.TimeoutCount, 0);
    EXPECT_TRUE(c.InMasks);
    EXPECT_EQ(sim_.Delivered(1, 7), std::vector<Bytes>{P({0x81, 0x87, 0xB1})});

    // A new loss is reported again, once.
    sim_.ControllerLost(1, 7);
    sim_.ControllerLost(1, 7);
    const Bytes marker = P({0x8F, 0xE3, 0xA1, 0xF0, 0xEE});
    sim_.QueueReport(marker);
    ASSERT_TRUE(WaitForTransaction(marker));
    EXPECT_EQ(Errors(), (std::vector<Event>{{TCtrlError::ceMaxTimeouts, 1, 7},
                                            {TCtrlError::ceConnectRegenerated, 1, 7},
                                            {TCtrlError::ceMaxTimeouts, 1, 7}}));
}

// ---- Draining and the scheduler
// ------------------------------------------------------------------

TEST_F(ConverterTest, DrainsBeforeStatusRequestsAndCommands) {
    auto& line = MakeLine({{1, 5, 2}});
    // Reports wait from the start: the masks after the stop wait for them.
    for (unsigned i = 0; i < 3; ++i) sim_.QueueTransaction(1, 5, P({0x80, 0xA0 + i}));
    Enable();
    EXPECT_EQ(sim_.SentWhileBusy(), 0u) << Dump(sim_.Requests());
    const Bytes addUser = P({0x81, 0x85, 0x83}, "0012AB34");
    {
        // Between two cycles: reports wait, a status report is asked for, a command queued.
        std::lock_guard cycle(line.CycleLock());
        for (unsigned i = 0; i < 6; ++i) sim_.QueueTransaction(1, 5, P({0x80, 0x90 + i}));
        TNetController nc;
        nc.Com = 1;
        nc.Line = 1;
        nc.Addr = 5;
        line.GetStatusFor(nc);
        ASSERT_TRUE(line.Send(addUser));
    }
    ASSERT_TRUE(sim_.WaitFor([&] { return sim_.Delivered(1, 5).size() == 1; }));
    EXPECT_EQ(sim_.Delivered(1, 5).front(), addUser);
    EXPECT_EQ(sim_.SentWhileBusy(), 0u) << Dump(sim_.Requests());
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_TRUE(WaitForTransaction(P({0x81, 0x85, 0xA1, 0x80, 0x90 + i})));
    // The status asked for once is handed on marked with 0xFF.
    EXPECT_TRUE(WaitForTransaction(P({0x81, 0x85, 0xA0, 0x80, 0x80, 0x80, 0xFF})));
    const auto requests = sim_.Requests();
    const std::size_t status = Find(requests, P({0x81, 0x85, 0xA0}), 20);
    ASSERT_LT(status, requests.size());
    for (std::size_t i = status + 1; i <= status + 6; ++i)
        EXPECT_EQ(requests[i], kPoll) << "drain poll " << i - status;
    EXPECT_EQ(requests[status + 7], addUser);
}

TEST_F(ConverterTest, ClockForEveryLineOfASixteenLineConverter) {
    sim_.SetLines(16);
    auto& line = MakeLine({{1, 5, 2}});
    Enable();
    ASSERT_TRUE(line.Send(P({0xFF, 0xFF, 0x87})));  // queued with its 0xC2 twin
    const auto isClock = [](const Bytes& r) {
        return r.size() > 2 &&
               (static_cast<std::uint8_t>(r[2]) == 0x87 || static_cast<std::uint8_t>(r[2]) == 0xC2);
    };
    ASSERT_TRUE(sim_.WaitUntil([&](const std::vector<Bytes>& r) {
        return std::count_if(r.begin(), r.end(), isClock) >= 32;
    })) << Dump(sim_.Requests());
    std::vector<Bytes> got;
    for (const auto& r : sim_.Requests())
        if (isClock(r)) got.push_back(r);
    // Line 1 at once; lines 2..16 from entries of their own, each with the time of sending.
    std::vector<Bytes> expected;
    for (unsigned l = 1; l <= 16; ++l) expected.push_back(P({0x80 | l, 0xFF, 0x87}) + kTime);
    for (unsigned l = 1; l <= 16; ++l)
        expected.push_back(P({0x80 | l, 0xFF, 0xC2}) + kTime + kSeconds);
    EXPECT_EQ(got, expected) << Dump(got);
    EXPECT_EQ(line.PendingCount(), 0u);
}

// Any other command for every line goes out at once as 16 exchanges, one per line byte.
TEST_F(ConverterTest, AnotherCommandForEveryLineIsSentToEachLineInTurn) {
    auto& line = MakeLine({{1, 5, 2}});
    Enable();
    const std::size_t from = sim_.RequestCount();
    ASSERT_TRUE(line.Send(P({0xFF, 0xFF, 0x8A, 0x81})));
    const auto isIt = [](const Bytes& r) {
        return r.size() == 4 && static_cast<std::uint8_t>(r[2]) == 0x8A;
    };
    ASSERT_TRUE(sim_.WaitUntil([&](const std::vector<Bytes>& r) {
        return std::count_if(r.begin() + static_cast<std::ptrdiff_t>(from), r.end(), isIt) >= 16;
    })) << Dump(sim_.Requests());
    const auto requests = sim_.Requests();
    const std::size_t first = static_cast<std::size_t>(
        std::find_if(requests.begin() + static_cast<std::ptrdiff_t>(from), requests.end(), isIt) -
        requests.begin());
    ASSERT_LE(first + 16, requests.size());
    for (unsigned l = 1; l <= 16; ++l)
        EXPECT_EQ(requests[first + l - 1], P({0x80 | l, 0xFF, 0x8A, 0x81})) << "line " << l;
    EXPECT_EQ(line.PendingCount(), 0u);
}

// While workstations subscribe to status changes, every cycle asks every enabled controller
// of a converter line, and a changed status is handed on (without the one-shot mark).
TEST_F(ConverterTest, StatusSubscriptionsAskEveryControllerEachCycle) {
    auto& line = MakeLine({{1, 5, 1}, {3, 40, 1}});
    line.CtrlAdd(1, 2, 7, 1, false, "off");
    Enable();
    const std::size_t from = sim_.RequestCount();
    line.SetCheckStatus(true);
    const Bytes ask5 = P({0x81, 0x85, 0xA0});
    const Bytes ask40 = P({0x83, 0xA8, 0xA0});
    ASSERT_TRUE(sim_.WaitUntil([&](const std::vector<Bytes>& r) {
        return Count(r, ask5, from) >= 3 && Count(r, ask40, from) >= 3;
    })) << Dump(sim_.Requests());
    EXPECT_EQ(Count(sim_.Requests(), P({0x82, 0x87, 0xA0}), from), 0u);  // disabled

    // Only a change is handed on.
    Sync();
    const std::size_t quiet = sim_.RequestCount();
    ASSERT_TRUE(sim_.WaitUntil([&](const std::vector<Bytes>& r) {
        return Count(r, ask5, quiet) >= 2 && Count(r, ask40, quiet) >= 2;
    }));
    Sync(false);
    EXPECT_EQ(Transactions().size(), 1u);  // the marker only
    sim_.SetStatus(3, 40, {0x85, 0x93, 0x80});
    EXPECT_TRUE(WaitForTransaction(P({0x83, 0xA8, 0xA0, 0x85, 0x93, 0x80})));
    EXPECT_EQ(Ctrl(1).Status, 1299);

    line.SetCheckStatus(false);
    Sync();
    // The marker may arrive inside a status loop that began before the switch; that loop
    // finishes its round and its cycle's poll, the cycles after it ask nobody.
    const std::size_t settled = sim_.RequestCount();
    ASSERT_TRUE(WaitForPollsAfter(settled, 2));
    const std::size_t after = sim_.RequestCount();
    ASSERT_TRUE(WaitForPollsAfter(after, 5));
    EXPECT_EQ(Count(sim_.Requests(), ask5, after) + Count(sim_.Requests(), ask40, after), 0u);
}

TEST_F(ConverterTest, ClockWithSecondsOnlyForModelsThatKnowThem) {
    auto& line = MakeLine({{1, 5, 1}, {2, 6, 2}});
    Enable();
    ASSERT_TRUE(line.Send(P({0x81, 0x85, 0x87})));
    ASSERT_TRUE(line.Send(P({0x82, 0x86, 0x87})));
    ASSERT_TRUE(
        sim_.WaitFor([&] { return sim_.Delivered(2, 6).size() == 2 && line.PendingCount() == 0; }));
    EXPECT_EQ(sim_.Delivered(1, 5), std::vector<Bytes>{P({0x81, 0x85, 0x87}) + kTime});
    EXPECT_EQ(sim_.Delivered(2, 6), (std::vector<Bytes>{P({0x82, 0x86, 0x87}) + kTime,
                                                        P({0x82, 0x86, 0xC2}) + kTime + kSeconds}));
}

TEST_F(ConverterTest, CommandsWaitForTheirController) {
    // Controller 5 refuses commands (bit 5 of S1); nobody is at address 9.
    auto& line = MakeLine({{1, 5, 1}, {1, 6, 1}});
    sim_.SetStatus(1, 5, {0xA0, 0x80, 0x80});
    line.SetMaxTranErrors(3);
    Enable();
    EXPECT_EQ(Ctrl(0).AcceptState, ControllerAcceptState::kRefuses);
    EXPECT_EQ(Ctrl(1).AcceptState, ControllerAcceptState::kAccepts);
    ASSERT_TRUE(line.Send(P({0x81, 0x85, 0x83}, "00000001")));
    ASSERT_TRUE(line.Send(P({0x81, 0x89, 0x83}, "00000002")));
    ASSERT_TRUE(line.Send(P({0x81, 0x86, 0x83}, "00000003")));
    ASSERT_TRUE(
        sim_.WaitFor([&] { return sim_.Delivered(1, 6).size() == 1 && line.PendingCount() == 0; }));
    EXPECT_TRUE(sim_.Delivered(1, 5).empty()) << "refused: dropped unsent";
    for (const auto& r : sim_.Requests())
        EXPECT_NE(r, P({0x81, 0x89, 0x83}, "00000002")) << "not ready: dropped after 3 tries";
}

TEST_F(ConverterTest, AlarmRequestsWaitWhileTheAlarmControllerIsBusy) {
    auto& line = MakeLine({{1, 7, 3}});
    sim_.SetAnswersAlarm(1, 7, false);
    Enable();
    ASSERT_TRUE(line.Send(P({0x81, 0x87, 0xB1})));
    ASSERT_TRUE(line.Send(P({0x81, 0x87, 0xB2})));
    ASSERT_TRUE(sim_.WaitFor([&] { return sim_.Delivered(1, 7).size() == 1; }));
    ASSERT_TRUE(WaitForPollsAfter(sim_.RequestCount(), 10));
    EXPECT_EQ(sim_.Delivered(1, 7).size(), 1u);
    EXPECT_EQ(line.PendingCount(), 1u);
    sim_.AlarmAnswered(1, 7);  // clears the busy mark
    ASSERT_TRUE(sim_.WaitFor([&] { return sim_.Delivered(1, 7).size() == 2; }));
    EXPECT_EQ(sim_.Delivered(1, 7),
              (std::vector<Bytes>{P({0x81, 0x87, 0xB1}), P({0x81, 0x87, 0xB2})}));
}

// ---- Silence, stuck converters and stopping
// -------------------------------------------------------

TEST_F(ConverterTest, SilenceIsReportedOnceAndTheMasksFollowTheReturn) {
    auto& line = MakeLine({{1, 5, 1}});
    line.SetMaxTimeouts(2);  // every unanswered request waits out the time-out
    Enable();
    sim_.SetSilent(true);
    ASSERT_TRUE(WaitForErrors(TCtrlError::ceLNKMaxTimeouts));
    ASSERT_TRUE(sim_.WaitForRequests(sim_.RequestCount() + 2));
    const std::size_t back = sim_.RequestCount();
    sim_.SetSilent(false);
    ASSERT_TRUE(WaitForErrors(TCtrlError::ceLNKConnectRegenerated));
    ASSERT_TRUE(sim_.WaitUntil(
        [&](const std::vector<Bytes>& r) { return Find(r, kStart, back) < r.size(); }));
    const auto requests = sim_.Requests();
    const std::size_t stop = Find(requests, kStop, back);
    std::vector<Bytes> expected{kStop, P({0x80, 0x80, 0xFA}, "0001")};
    for (auto& m : LineMasks(1, 2, {"00000010", "00000000", "00000000", "00000000"}))
        expected.push_back(m);
    expected.push_back(kStart);
    ASSERT_LE(stop + expected.size(), requests.size());
    EXPECT_EQ(
        std::vector<Bytes>(requests.begin() + static_cast<std::ptrdiff_t>(stop),
                           requests.begin() + static_cast<std::ptrdiff_t>(stop + expected.size())),
        expected);
    EXPECT_EQ(Errors(), (std::vector<Event>{{TCtrlError::ceLNKMaxTimeouts, 0, 0},
                                            {TCtrlError::ceLNKConnectRegenerated, 0, 0}}));
}

// A device that goes away (here a pseudo-terminal hung up; a USB adapter pulled is the same
// to the worker) is reported once, tried again at a slowing pace, and its return is reported.
TEST_F(ConverterTest, AHungUpPortIsReportedOnceAndItsReturnTooWhenADeviceAppearsAgain) {
    // COM1 names the device through a link, as an adapter's name stays while it comes and goes.
    const auto link = folder_.path() / "ttyLNK";
    std::filesystem::create_symlink(pty_.slavePath(), link);
    ASSERT_TRUE(settings_->writeString(kSerialPortsKey, "COM1", link.string()));
    auto& line = MakeLine({{1, 5, 1}});
    line.SetMaxTimeouts(2);
    Enable();
    const auto& stats = worker_->Stats();

    // Nothing can answer now, so a short time-out costs nothing; it paces the dead exchanges.
    constexpr std::uint32_t kDeadTimeOut = 20;
    line.SetTimeOut(kDeadTimeOut);
    // The name points nowhere while the device is gone: the number of a closed
    // pseudo-terminal may go to another program at once.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(folder_.path() / "gone", link);
    peer_.Stop();
    pty_.closeMaster();
    pty_.closeSlave();
    const auto hungUp = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitForErrors(TCtrlError::ceLNKMaxTimeouts));
    const auto transfers = stats.transfers.load();
    // Attempts at dead exchanges 1, 3, 7 and 15, each exchange lasting the time-out.
    ASSERT_TRUE(Eventually([&] { return stats.reopenAttempts.load() >= 4; }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - hungUp,
              14 * std::chrono::milliseconds(kDeadTimeOut));
    EXPECT_EQ(stats.transfers.load(), transfers);  // nothing is written to a closed port
    EXPECT_EQ(stats.reopens.load(), 0u);
    const auto outage = Errors();
    EXPECT_LE(std::count(outage.begin(), outage.end(), Event{TCtrlError::ceSendError, 0, 0}), 1);
    EXPECT_LE(outage.size(), 3u) << ::testing::PrintToString(outage);

    // A new device appears under the same name.
    test::PtyPair fresh;
    test::LinePeer freshPeer{fresh.master(), sim_.Responder()};
    line.SetTimeOut(kTimeOut);
    std::filesystem::remove(link);
    std::filesystem::create_symlink(fresh.slavePath(), link);
    ASSERT_TRUE(WaitForErrors(TCtrlError::ceLNKConnectRegenerated, 1, 20s));
    Sync(false);
    EXPECT_EQ(stats.reopens.load(), 1u);
    const auto all = Errors();
    EXPECT_EQ(std::count(all.begin(), all.end(), Event{TCtrlError::ceLNKConnectRegenerated, 0, 0}),
              1);
    EXPECT_EQ(std::count(all.begin(), all.end(), Event{TCtrlError::ceLNKMaxTimeouts, 0, 0}), 1);
    const std::string log = ReadFile(folder_.path() / "error.log");
    EXPECT_NE(log.find("the port is gone or missing"), std::string::npos);
    EXPECT_NE(log.find("the port is open again"), std::string::npos);
    line_.reset();  // before the new device goes
    freshPeer.Stop();
}

TEST_F(ConverterTest, DisablingTheEngineSendsTheExitSequence) {
    auto& line = MakeLine({{1, 5, 1}});
    line.SetIsDebugMode(true);
    Enable();
    const Bytes addUser = P({0x81, 0x85, 0x83}, "0012AB34");
    ASSERT_TRUE(line.Send(addUser));
    ASSERT_TRUE(sim_.WaitFor([&] { return sim_.Delivered(1, 5).size() == 1; }));
    line.SetEngineOff(true);
    line.SetEnabled(false);
    EXPECT_FALSE(line.WorkerRunning());
    std::vector<Bytes> expected{kStop, kNoLines};
    expected.insert(expected.end(), 40, kPoll);
    auto requests = sim_.Requests();
    ASSERT_GE(requests.size(), expected.size());
    requests.erase(requests.begin(), requests.end() - static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(requests, expected) << Dump(requests);
    // The traffic of the debug switch, card digits hidden.
    const std::string debug = ReadFile(folder_.path() / "debug.log");
    EXPECT_NE(debug.find("\n\r" + ConvertToHex(WrapSendString(kStop)) + "\t\r\n2A 80 80 F2 80 D8 "),
              std::string::npos);
    EXPECT_NE(debug.find("2A 81 85 83 ** ** ** ** 41 42 33 34 "), std::string::npos);
    EXPECT_EQ(debug.find("30 30 31 32 41 42 33 34"), std::string::npos);
}

TEST_F(ConverterTest, DebugLogHidesTheCardOfTheDesktopReader) {
    auto& line = MakeLine({{1, 5, 1}});
    line.SetIncludeDTR(true);
    line.SetIsDebugMode(true);
    Enable();
    sim_.SetCard("0012AB34");
    ASSERT_TRUE(WaitForTransaction(P({0x80, 0x80, 0xD7}, "0012AB34")));
    const std::string debug = ReadFile(folder_.path() / "debug.log");
    EXPECT_NE(debug.find("\r\n2A 80 80 F3 80 D7 ** ** ** ** 41 42 33 34 "), std::string::npos);
    EXPECT_EQ(debug.find("30 30 31 32"), std::string::npos);
}

TEST_F(ConverterTest, AConverterStuckAtMoreReportsStallsNeitherTheWorkerNorItsStop) {
    auto& line = MakeLine({{1, 5, 2}});
    Enable();
    sim_.SetStuck(true);
    ASSERT_TRUE(WaitForPollsAfter(sim_.RequestCount(), 2));  // the worker has heard it
    std::size_t from = 0;
    {
        std::lock_guard cycle(line.CycleLock());
        TNetController nc;
        nc.Com = 1;
        nc.Line = 1;
        nc.Addr = 5;
        line.GetStatusFor(nc);
        ASSERT_TRUE(line.Send(P({0x81, 0x85, 0x83}, "00000001")));
        from = sim_.RequestCount();
    }
    // The status request goes out after a drain of 64 polls ...
    ASSERT_TRUE(sim_.WaitUntil([&](const std::vector<Bytes>& r) {
        return Find(r, P({0x81, 0x85, 0xA0}), from) < r.size();
    }));
    auto requests = sim_.Requests();
    requests.resize(Find(requests, P({0x81, 0x85, 0xA0}), from));  // polling went on since
    EXPECT_EQ(requests.size() - from, 64u);
    EXPECT_EQ(Count(requests, kPoll, from), 64u);
    // ... and the worker goes on polling, but no command goes out while reports wait.
    ASSERT_TRUE(WaitForPollsAfter(sim_.RequestCount(), 100));
    EXPECT_TRUE(sim_.Delivered(1, 5).empty());
    EXPECT_TRUE(line.WorkerRunning());

    line.Shutdown();
    EXPECT_FALSE(line.WorkerRunning());
    std::vector<Bytes> expected{kStop, kNoLines};
    expected.insert(expected.end(), 40, kPoll);
    auto all = sim_.Requests();
    ASSERT_GE(all.size(), expected.size());
    all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(all, expected) << Dump(all);
}

TEST_F(ConverterTest, ASilentConverterEndsTheStoppingWorkerAtOnceWithEveryLockReleased) {
    auto& line = MakeLine({{1, 5, 2}});
    line.SetMaxTimeouts(1);
    Enable();
    // The command goes unanswered, and the line is being stopped meanwhile: the worker ends
    // inside the scheduler, which holds the command lock.
    sim_.SetSilentFor([this](const Bytes& p) {
        if (p.size() < 3 || static_cast<std::uint8_t>(p[2]) != 0x83) return false;
        line_->SetTerminate(true);
        return true;
    });
    const Bytes addUser = P({0x81, 0x85, 0x83}, "00000001");
    ASSERT_TRUE(line.Send(addUser));
    ASSERT_TRUE(WaitForErrors(TCtrlError::ceLNKMaxTimeouts));
    ASSERT_TRUE(Eventually([&] { return !line.WorkerRunning(); }));
    const auto requests = sim_.Requests();
    EXPECT_EQ(requests.back(), addUser) << "no exit sequence after a silent converter";
    for (auto* lock : {&line.CycleLock(), &line.CommandLock(), &line.ControllerLock()}) {
        if (lock->try_lock())
            lock->unlock();
        else
            ADD_FAILURE() << "a lock stayed with the ended worker";
    }
    EXPECT_TRUE(line.Send(addUser));
}

}  // namespace
}  // namespace korvan
