#include "korvan/lines/line_component.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "ftdi/fake_ftdi.h"
#include "korvan/comm/frame.h"
#include "korvan/lines/ftd2xx.h"
#include "korvan/lines/serial_port.h"
#include "korvan/lines/usb_devices.h"
#include "korvan/log/package_log.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/port_exchange.h"
#include "lines/pty_pair.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::LinePeer;
using test::PtyPair;

// What the test workers did; tests wait on it.
struct WorkerLog {
    // The worker changes the fields below with this held and then notifies cv, except for created,
    // which is filled without a notification.
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> created;  // mode of each worker made
    int started = 0;
    int finished = 0;
    int cycles = 0;
    bool block = false;    // cycles wait while set, ignoring Terminate
    bool blocked = false;  // a cycle is waiting

    // The predicate runs with m already held, so it must read the fields directly and not lock
    // again. On timeout the result is the predicate's last value, so a false return means the
    // state was not reached.
    template <typename P>
    bool WaitFor(P pred, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, timeout, [&] { return pred(*this); });
    }
    // Clearing the flag frees a worker held in Cycle. The lock is dropped before the notification,
    // so the woken thread can take the mutex at once.
    void Set(bool b) {
        {
            std::lock_guard lock(m);
            block = b;
        }
        cv.notify_all();
    }
};

// Serves the pending list one entry per cycle: sends it framed (without line byte and try
// counter), reads the answer and passes 0x80 + payload on.
class ScriptWorker final : public TLineWorker {
  public:
    // Recording the mode here and counting starts in Start lets a test tell a worker that was made
    // from one that also ran.
    ScriptWorker(TCustomKorvanCom& line, bool lnk, WorkerLog& log) : TLineWorker(line), log_(log) {
        std::lock_guard lock(log_.m);
        log_.created.push_back(lnk);
    }
    std::string_view Name() const override { return "ScriptWorker"; }
    void Start() override { Count(&WorkerLog::started); }
    // The count rises before the message is posted, so a test that has seen finished == 1 still
    // has to wait for the "finished" transaction if it needs the post to be over.
    void Finish() override {
        Count(&WorkerLog::finished);
        Line().PostCommMessage("finished");
    }
    void Cycle() override {
        {
            std::unique_lock lock(log_.m);
            // Counted before the block check and before the list is looked at, so idle cycles
            // count too and cycles > 0 just means the worker is running.
            ++log_.cycles;
            if (log_.block) {
                log_.blocked = true;
                log_.cv.notify_all();
                // Waiting releases m, which lets Set take it from the test thread. The condition
                // looks at block alone, so a request to terminate does not end this wait; that is
                // how the tests get a worker that overruns its stop time.
                log_.cv.wait(lock, [&] { return !log_.block; });
                log_.blocked = false;
            }
        }
        log_.cv.notify_all();
        ByteString cmd;
        {
            // The lock covers the copy and the erase and is released before the exchange, which
            // may last as long as the peer takes to answer.
            std::lock_guard lock(Line().CommandLock());
            auto& pending = Line().Pending();
            if (pending.empty()) return;
            // The entry leaves the list before it is sent, so a failed exchange loses it: this
            // worker has no retry.
            cmd = pending.front();
            pending.erase(pending.begin());
        }
        LinePort* port = Line().Port();
        // Four bytes are the least that holds line byte, address, command and try counter. A
        // queued 80 85 00 is taken off the list and dropped here.
        if (!port || cmd.size() < 4) return;
        // From the entry 80 85 A0 00, substr(1, 2) leaves 85 A0 to be framed. An answer 85 A0 81
        // 82 83 is passed on as 80 85 A0 81 82 83; the leading 0x80 is fixed and not copied from
        // the entry. The lambda lets the exchange see that the worker has been told to end, and
        // without an answer nothing is posted.
        if (auto answer = test::Exchange(*port, cmd.substr(1, cmd.size() - 2),
                                         [this] { return Terminated(); }))
            Line().PostCommMessage("\x80" + *answer);
    }

  private:
    // Takes a pointer to member so that Start and Finish share the same lock, increment, unlock
    // and notify sequence.
    void Count(int WorkerLog::*field) {
        {
            std::lock_guard lock(log_.m);
            ++(log_.*field);
        }
        log_.cv.notify_all();
    }
    WorkerLog& log_;
};

// Events as the reader thread raises them.
struct Events {
    struct Error {
        TCtrlError kind;
        std::int32_t detail;
        // Held by value, so a test can check the controller as it was reported even if the line's
        // list changes later.
        TController ctrl;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<ByteString> transactions;
    std::vector<Error> errors;

    // Searches the whole record, so a text that arrived earlier satisfies the wait at once. A test
    // that expects the same text twice must clear transactions in between.
    bool WaitForTransaction(const ByteString& text, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, timeout, [&] {
            return std::find(transactions.begin(), transactions.end(), text) != transactions.end();
        });
    }
};

// A file that cannot be opened gives an empty string, so a search in a log that was not written
// simply finds nothing.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LineTest : public ::testing::Test {
  protected:
    // Points the process-wide data folder at this test's temporary folder, so error.log starts out
    // absent, and keeps the port mapping in a settings store in the same place.
    void SetUp() override {
        platform::SetDataFolder(folder_.path());
        settings_ = std::make_shared<platform::SettingsStore>(platform::SettingsScope::System,
                                                              folder_.path());
    }
    // The data folder is global state: it is reset here, while folder_ still exists, so the next
    // test does not inherit a deleted path.
    void TearDown() override { platform::SetDataFolder({}); }

    // Builds a line that is not yet enabled. The worker factory and both handlers capture the
    // fixture, so the line must not outlive it; the tests keep it in a local variable for that
    // reason.
    std::unique_ptr<TKorvanCOM> MakeLine() {
        auto line = std::make_unique<TKorvanCOM>([this](TKorvanCOM& l, bool lnk) {
            return std::make_unique<ScriptWorker>(l, lnk, log_);
        });
        line->SetSettings(settings_);
        line->SetOnTransaction([this](TCustomKorvanCom&, const ByteString& s) {
            {
                // The lock ends before the notification, so a waiting test can check the list as
                // soon as it wakes.
                std::lock_guard lock(events_.m);
                events_.transactions.push_back(s);
            }
            events_.cv.notify_all();
        });
        line->SetOnError([this](TCustomKorvanCom&, const TController& c, const TCtrlErrorEx& e) {
            {
                std::lock_guard lock(events_.m);
                events_.errors.push_back({e.Kind, e.Detail, c});
            }
            events_.cv.notify_all();
        });
        return line;
    }

    // Maps a port number to a device path, for example 5 to the value "COM5". A failed ASSERT
    // leaves just this helper; the test itself carries on and then fails when it opens the port.
    void MapCom(unsigned n, const std::string& device) {
        ASSERT_TRUE(settings_->writeString(kSerialPortsKey, "COM" + std::to_string(n), device));
    }

    // Copies the list entry by entry without holding the command lock across the loop, so it suits
    // a line whose worker is not taking entries, as in the queueing test, which does not enable
    // its line.
    std::vector<ByteString> Pending(TCustomKorvanCom& line) {
        std::vector<ByteString> out;
        for (std::size_t i = 0; i < line.PendingCount(); ++i) out.push_back(line.PendingEntry(i));
        return out;
    }

    std::string ErrorLog() { return ReadFile(folder_.path() / "error.log"); }

    // Declared ahead of the other members so that it is destroyed last, after the settings store
    // that works in it.
    test::TempFolder folder_;
    std::shared_ptr<platform::SettingsStore> settings_;
    WorkerLog log_;
    Events events_;
};

// ---- Commands
// ------------------------------------------------------------------------------------

TEST_F(LineTest, SendQueuesAndDeduplicates) {
    // The try counter that Send appends, starting at 0. It is built by length because a "\0"
    // literal converted to a string would come out empty.
    const auto z = std::string(1, '\0');
    // Requests such as B1, D2 or D4 are dropped when an identical one is already waiting; a
    // different line byte, address or argument makes them distinct, so D3 and D3 80 both stay. Add
    // user (83) and the status request (A0) are queued each time they are sent. Set clock (87)
    // queues a second entry, C2, behind itself.
    const struct {
        const char* name;
        // Where card digits follow a command byte the literal is split in two, because a \x escape
        // would otherwise swallow the hex digits after it.
        std::vector<Bytes> sent;
        std::vector<Bytes> pending;
    } cases[] = {
        {"alarm request twice", {"\x80\x85\xB1", "\x80\x85\xB1"}, {"\x80\x85\xB1" + z}},
        {"alarm request, other address",
         {"\x80\x85\xB1", "\x80\x86\xB1"},
         {"\x80\x85\xB1" + z, "\x80\x86\xB1" + z}},
        {"alarm request, other line",
         {"\x81\x85\xB3", "\x80\x85\xB3"},
         {"\x81\x85\xB3" + z, "\x80\x85\xB3" + z}},
        {"without bit 7 too", {"\x80\x85\x30", "\x80\x85\x30"}, {"\x80\x85\x30" + z}},
        {"argument request, two arguments",
         {"\x80\x85\xD2\x81", "\x80\x85\xD2\x82"},
         {"\x80\x85\xD2\x81" + z, "\x80\x85\xD2\x82" + z}},
        {"argument request, same argument",
         {"\x80\x85\xD4\x81", "\x80\x85\xD4\x81"},
         {"\x80\x85\xD4\x81" + z}},
        {"argument request without argument",
         {"\x80\x85\xD3", "\x80\x85\xD3\x80", "\x80\x85\xD3"},
         {"\x80\x85\xD3" + z, "\x80\x85\xD3\x80" + z}},
        {"add user twice",
         {"\x80\x85\x83"
          "0000ABCD",
          "\x80\x85\x83"
          "0000ABCD"},
         {"\x80\x85\x83"
          "0000ABCD" +
              z,
          "\x80\x85\x83"
          "0000ABCD" +
              z}},
        {"set clock and its twin", {"\x80\x85\x87"}, {"\x80\x85\x87" + z, "\x80\x85\xC2" + z}},
        {"status request is not deduplicated",
         {"\x80\x85\xA0", "\x80\x85\xA0"},
         {"\x80\x85\xA0" + z, "\x80\x85\xA0" + z}},
        {"short command", {"\x80\x85"}, {"\x80\x85" + z}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = MakeLine();
        // A dropped duplicate still returns true: to the caller the command is on its way.
        for (const auto& cmd : c.sent) EXPECT_TRUE(line->Send(cmd));
        EXPECT_EQ(Pending(*line), c.pending);
    }
}

// Commands to address 0x80 are handled by the line itself and not queued. DE raises a count and DF
// lowers it, and IncludeDTR is true while the count is above 0: on, on, off leaves 1, so DTR stays
// included until the second off.
TEST_F(LineTest, LocalSwitchesCountIncludeDtr) {
    auto line = MakeLine();
    const Bytes on = "\x80\x80\xDE", off = "\x80\x80\xDF";
    EXPECT_TRUE(line->Send(on));
    EXPECT_TRUE(line->Send(on));
    EXPECT_TRUE(line->Send(off));
    EXPECT_TRUE(line->IncludeDTR());
    EXPECT_TRUE(line->Send(off));
    EXPECT_FALSE(line->IncludeDTR());
    EXPECT_TRUE(line->Send(off));  // the count stays at 0 ...
    EXPECT_TRUE(line->Send(on));
    EXPECT_TRUE(line->IncludeDTR());
    EXPECT_TRUE(line->Send(off));  // ... so one "off" undoes one "on"
    EXPECT_FALSE(line->IncludeDTR());
    // Other commands to this address, even one with no command byte, are accepted and likewise
    // leave the pending list empty.
    EXPECT_TRUE(line->Send("\x80\x80\x95"));
    EXPECT_TRUE(line->Send("\x80\x80"));
    EXPECT_EQ(line->PendingCount(), 0u);
}

TEST_F(LineTest, CommandThatDoesNotFitAFrameIsRefused) {
    auto line = MakeLine();
    EXPECT_TRUE(line->Send("\x80\x85\xB0" + Bytes(248, 'A')));  // 251 bytes: frame of 255
    // 3 + 249 = 252 bytes, one more than the longest command that fits. Send returns false, the
    // list keeps its single entry and the length is written to the log.
    EXPECT_FALSE(line->Send("\x80\x85\xB1" + Bytes(249, 'A')));
    EXPECT_EQ(line->PendingCount(), 1u);
    EXPECT_NE(ErrorLog().find("252 bytes does not fit one frame"), std::string::npos);
}

TEST_F(LineTest, CardCodesAreMaskedInTheLogAndTrafficStaysInDebug) {
    std::vector<std::string> debug;
    std::mutex debugMutex;
    // The sink captures two locals by reference, so it has to be removed before they go out of
    // scope. The inner block destroys the line first, which ends its use of the sink.
    SetDebugSink([&](std::string_view l) {
        std::lock_guard lock(debugMutex);
        debug.emplace_back(l);
    });
    {
        auto line = MakeLine();
        EXPECT_TRUE(
            line->Send("\x80\x85\x83"
                       "1234ABCD"
                       "\x81"));
        EXPECT_TRUE(
            line->Send("\x80\x85\x82"
                       "9876FEDC"));
        // An incoming message that carries card digits, so that the masking checks below cover
        // received traffic as well as sent commands.
        line->PostCommMessage(
            "\x80\x80\x95"
            "1234ABCD");
        // From here the line traces its traffic: the A0 command is expected as spaced hex bytes
        // and the error report as two eight-digit hex words.
        line->SetIsDebugMode(true);
        EXPECT_TRUE(line->Send("\x80\x85\xA0"));
        line->PostErrorMessage(0x10, 3);
    }
    SetDebugSink({});
    const auto log = ErrorLog();
    // The log texts are Russian and are compared byte for byte; these two read "command list: add
    // user" and "command list: delete user". The first four card digits become asterisks, so
    // 1234ABCD shows as ****ABCD.
    EXPECT_NE(log.find("Error #0: Список команд: добавить пользователя [****ABCD]"),
              std::string::npos);
    EXPECT_NE(log.find("Error #0: Список команд: удалить пользователя [****FEDC]"),
              std::string::npos);
    EXPECT_NE(log.find("Список команд: команда добавлена."), std::string::npos);
    EXPECT_EQ(log.find("1234"), std::string::npos);
    std::string all;
    for (const auto& l : debug) all += l + "\n";
    EXPECT_EQ(all.find("31 32 33 34"), std::string::npos) << all;  // no card digits in hex
    EXPECT_NE(all.find("TCustomKorvanCOM.Send 80 85 A0"), std::string::npos) << all;
    EXPECT_NE(all.find("PostErrorMessage WParam: 00000010 LParam: 00000003"), std::string::npos)
        << all;
}

// ---- Controllers and properties
// -------------------------------------------------------------------

TEST_F(LineTest, ControllerList) {
    auto line = MakeLine();
    line->CtrlAdd(4, 0, 5, 1, true, "door five");
    line->CtrlAdd(4, 0, 6, 2, true, "door six");
    line->CtrlAdd(4, 1, 5, 1, false, "");
    EXPECT_EQ(line->GetCtrlCount(), 3);
    TController c;
    c.CommandTimeouts = 7;
    line->GetCtrl(0, c);
    // GetCtrl fills c from the list, so the value has to be set after the read and stored with
    // PutCtrl. The repeated CtrlAdd below must bring it back to 0.
    c.CommandTimeouts = 7;
    line->PutCtrl(0, c);
    line->SetMasksFlag(false);

    line->CtrlAdd(9, 0, 5, 4, false, "renamed?");
    EXPECT_TRUE(line->MasksFlag());
    EXPECT_EQ(line->GetCtrlCount(), 3);
    line->GetCtrl(0, c);
    EXPECT_EQ(c.Name, "door five");
    EXPECT_EQ(c.Port, 4);
    EXPECT_EQ(c.Model, 4);
    EXPECT_FALSE(c.Enabled);
    EXPECT_EQ(c.CommandTimeouts, 0);

    EXPECT_EQ(line->IndexOf(1, 5), 2);
    EXPECT_EQ(line->IndexOf(0, 6), 1);
    EXPECT_EQ(line->IndexOf(2, 5), -1);

    // An index outside the list throws EComPortException with a fixed text, spelled exactly as
    // here. With three controllers, 3 is the first index past the end.
    const struct {
        std::function<void()> call;
        const char* text;
    } failures[] = {
        {[&] { line->GetCtrl(-1, c); }, "Error geting controller"},
        {[&] { line->GetCtrl(3, c); }, "Error geting controller"},
        {[&] { line->PutCtrl(3, c); }, "Error puting controller"},
        {[&] { line->CtrlDel(-2); }, "Error deleting controller"},
    };
    for (const auto& f : failures) {
        try {
            f.call();
            // Records a failure without leaving the loop, so the remaining calls are still
            // checked.
            ADD_FAILURE() << "no exception for " << f.text;
        } catch (const EComPortException& e) {
            EXPECT_STREQ(e.what(), f.text);
        }
    }
    // Deleting moves later entries down, here address 6 from index 1 to 0, so an index kept from
    // before a deletion may mean another controller.
    line->CtrlDel(0);
    EXPECT_EQ(line->IndexOf(0, 6), 0);
    line->CtrlClear();
    EXPECT_EQ(line->GetCtrlCount(), 0);
}

TEST_F(LineTest, PropertyDefaultsAndIgnoredValues) {
    auto line = MakeLine();
    EXPECT_EQ(line->Version(), "v2.01");
    EXPECT_FALSE(line->LNK());
    EXPECT_EQ(line->TimeOut(), 50u);
    EXPECT_FALSE(line->Enabled());
    EXPECT_EQ(line->SleepTime(), 10);
    EXPECT_EQ(line->MaxErrors(), 3);
    EXPECT_EQ(line->MaxTimeouts(), 3);
    EXPECT_EQ(line->MaxTranErrors(), 0);
    EXPECT_EQ(line->SleepTimeBeforeSend(), 0u);
    EXPECT_EQ(line->SleepTimeWaiting(), 20u);
    EXPECT_EQ(line->SleepTimeBeforeRead(), 2u);
    EXPECT_EQ(line->WorkerStopTimeout(), 60000ms);
    EXPECT_EQ(line->CyclePause(), 1ms);
    EXPECT_EQ(line->UsbReadTimeout(), 128u);
    EXPECT_EQ(line->UsbWriteTimeout(), 64u);
    EXPECT_EQ(line->UsbLatencyTimer(), 32);

    // Zero and negative limits are ignored and the previous value stays. MaxTranErrors starts at
    // 0, but once set it takes a positive value such as 4.
    line->SetTimeOut(0);
    line->SetMaxErrors(0);
    line->SetMaxTimeouts(-1);
    line->SetMaxTranErrors(0);
    EXPECT_EQ(line->TimeOut(), 50u);
    EXPECT_EQ(line->MaxErrors(), 3);
    EXPECT_EQ(line->MaxTimeouts(), 3);
    EXPECT_EQ(line->MaxTranErrors(), 0);
    line->SetMaxTranErrors(4);
    EXPECT_EQ(line->MaxTranErrors(), 4);

    line->CtrlAdd(1, 0, 5, 1, true, "");
    line->CtrlAdd(1, 0, 6, 1, true, "");
    TController c;
    line->GetCtrl(1, c);
    c.Status = 0x1234;
    line->PutCtrl(1, c);
    // CheckStatus counts like the DTR switch: on, on, off leaves it true, and the second off below
    // clears it. Switching it on also resets the stored status, so 0x1234 reads back as 0xFFFF.
    line->SetCheckStatus(true);
    line->SetCheckStatus(true);
    line->SetCheckStatus(false);
    EXPECT_TRUE(line->CheckStatus());
    line->GetCtrl(1, c);
    EXPECT_EQ(c.Status, 0xFFFF);
    line->SetCheckStatus(false);
    EXPECT_FALSE(line->CheckStatus());
}

TEST_F(LineTest, TimeOutReachesAnOpenComPort) {
    PtyPair pty;
    MapCom(5, pty.slavePath());
    auto line = MakeLine();
    line->SetFiberPort(5);
    line->SetTimeOut(70);
    ASSERT_TRUE(line->Open());
    // The line keeps ownership of the port; the cast confirms that a COM number was opened as a
    // serial port and gives access to its timeouts.
    auto* port = dynamic_cast<SerialPort*>(line->Port());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->Timeouts().readTotalConstant, 70u);
    EXPECT_EQ(port->Timeouts().readInterval, 2u);
    // Changing the timeout on an open port applies a different set than opening does. After
    // opening with 70 the read interval is 2 and the read constant 70; after a change to 80 the
    // interval is 80 and the read constant 100.
    line->SetTimeOut(80);
    const auto t = port->Timeouts();
    EXPECT_EQ(std::tie(t.readInterval, t.readTotalMultiplier, t.readTotalConstant,
                       t.writeTotalMultiplier, t.writeTotalConstant),
              std::make_tuple(80u, 2u, 100u, 1u, 80u));
    EXPECT_TRUE(line->Close());
    EXPECT_FALSE(line->IsPortOpen());
}

TEST_F(LineTest, GetStatusForMarksOneController) {
    auto line = MakeLine();
    // A request must name this channel, and a controller is marked only if its port equals the
    // fiber port. Com = 1 therefore marks nothing, and address 6 on port 3 stays unmarked while
    // the line works on port 4.
    line->SetChannel(2);
    line->SetFiberPort(4);
    line->CtrlAdd(4, 0, 5, 1, true, "");
    line->CtrlAdd(4, 1, 5, 1, true, "");
    line->CtrlAdd(3, 1, 6, 1, true, "");
    // Reads the request marks in list order. Nothing in this test clears them, so each expected
    // list includes the marks set before.
    const auto marked = [&] {
        std::vector<bool> out;
        for (int i = 0; i < line->GetCtrlCount(); ++i) {
            TController c;
            line->GetCtrl(i, c);
            out.push_back(c.StatusRequest);
        }
        return out;
    };
    TNetController n;
    n.Com = 1;
    n.Line = 0;
    n.Addr = 5;
    line->GetStatusFor(n);
    EXPECT_EQ(marked(), (std::vector<bool>{false, false, false}));
    n.Com = 2;
    line->GetStatusFor(n);
    EXPECT_EQ(marked(), (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(line->StatusFlag());
    n.Line = 1;
    line->GetStatusFor(n);
    EXPECT_EQ(marked(), (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(line->TakeStatusFlag());
    n.Addr = 6;  // on another port
    line->GetStatusFor(n);
    EXPECT_EQ(marked(), (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(line->StatusFlag());
}

// ---- Events
// -----------------------------------------------------------------------------------------

TEST_F(LineTest, MessageProcessorDecodesReports) {
    auto line = MakeLine();
    line->SetFiberPort(7);
    line->CtrlAdd(7, 0, 10, 1, true, "ten");
    line->CtrlAdd(7, 0, 11, 1, true, "eleven");
    line->CtrlAdd(7, 2, 12, 1, true, "twelve");
    // Reports about the interface rather than a controller come with a made-up controller of this
    // name, whose port is the line's fiber port.
    const std::string kReader = "Desktop Reader";
    const struct {
        std::int32_t w, l;
        bool event;
        TCtrlError kind;
        std::int32_t detail;
        std::string name;
        int line;
    } cases[] = {
        {0x0310, 2, true, TCtrlError::ceExNoAnswer, 3, "twelve", 2},
        {3, 0, false, {}, 0, "", 0},
        {0, 5, true, TCtrlError::ceSendError, 0, "", 0},
        {1, 1, true, TCtrlError::ceMaxTimeouts, 0, "eleven", 0},
        {2, 0, true, TCtrlError::ceMaxErrors, 0, "ten", 0},
        {4, -1, true, TCtrlError::ceConnectRegenerated, 0, kReader, 0},
        {5, 0, true, TCtrlError::ceLNKMaxTimeouts, 0, kReader, 0},
        {6, 0, true, TCtrlError::ceLNKConnectRegenerated, 0, kReader, 0},
        {7, 0x103, true, TCtrlError::ceLNKLineMaxTimeouts, 0, kReader, 3},
        {8, 4, true, TCtrlError::ceLNKLineConnectRegenerated, 0, kReader, 4},
        {0x40, -1, true, TCtrlError::ceExCSError, 0, kReader, 0},
        {0x8520, 0, true, TCtrlError::ceExGarbageTransfer, 0x85, "ten", 0},
        {9, 0, false, {}, 0, "", 0},
        {15, 0, false, {}, 0, "", 0},
        {1, 7, false, {}, 0, "", 0},  // stale index: logged
    };
    for (const auto& c : cases) line->PostErrorMessage(c.w, c.l);
    line->PostCommMessage("\x80\x8A\xA1\x81\x86");
    // Messages and error reports are handled in the order they were posted, so once "end" arrives
    // the reports before it have been dealt with, including those that raise no event.
    line->PostCommMessage("end");
    ASSERT_TRUE(events_.WaitForTransaction("end"));

    std::lock_guard lock(events_.m);
    EXPECT_EQ(events_.transactions, (std::vector<ByteString>{"\x80\x8A\xA1\x81\x86", "end"}));
    std::size_t e = 0;
    for (const auto& c : cases) {
        // Only cases that raise an event advance e, which keeps the table and the recorded errors
        // in step; the comparison after the loop catches any surplus event.
        if (!c.event) continue;
        SCOPED_TRACE(c.w);
        ASSERT_LT(e, events_.errors.size());
        const auto& got = events_.errors[e++];
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.detail, c.detail);
        EXPECT_EQ(got.ctrl.Name, c.name);
        EXPECT_EQ(got.ctrl.Line, c.line);
        if (c.name == kReader) {
            EXPECT_EQ(got.ctrl.Port, 7);
        }
        if (c.name.empty()) {
            EXPECT_EQ(got.ctrl.Addr, 0);
        }
    }
    EXPECT_EQ(e, events_.errors.size());
    EXPECT_NE(
        ErrorLog().find(
            "Error #420: TCustomKorvanCom.MessageProcessor exception: Error geting controller"),
        std::string::npos);
}

TEST_F(LineTest, ThrowingHandlerIsLoggedAndEventsGoOn) {
    auto line = MakeLine();
    // Replaces the handler set by MakeLine. It throws before touching the record, so "bad" leaves
    // a trace in the log alone, and the arrival of "good" shows that the thread raising events
    // survived the exception.
    line->SetOnTransaction([this](TCustomKorvanCom&, const ByteString& s) {
        if (s == "bad") throw std::runtime_error("handler failed");
        {
            std::lock_guard lock(events_.m);
            events_.transactions.push_back(s);
        }
        events_.cv.notify_all();
    });
    line->PostCommMessage("bad");
    line->PostCommMessage("good");
    ASSERT_TRUE(events_.WaitForTransaction("good"));
    EXPECT_NE(
        ErrorLog().find("Error #420: TCustomKorvanCom.MessageProcessor exception: handler failed"),
        std::string::npos);
}

// ---- Opening, enabling, stopping
// -------------------------------------------------------------------

TEST_F(LineTest, OpenFailuresRaiseTheFixedTexts) {
    // Drops any driver binding left in the process, so that the USB attempt further down is
    // certain to fail.
    UnbindFtd2xx();
    MapCom(9, (folder_.path() / "no-such-device").string());
    auto line = MakeLine();
    line->SetFiberPort(9);
    try {
        line->SetEnabled(true);
        FAIL() << "enabled without a port";
    } catch (const EComPortException& e) {
        EXPECT_STREQ(e.what(), "Error opening comm port");
    }
    EXPECT_FALSE(line->Enabled());

    // A port another holder has.
    PtyPair pty;
    MapCom(9, pty.slavePath());
    // The holder keeps the device open for the rest of the test, and the line's own attempt to
    // open it must then fail.
    SerialPort holder(pty.slavePath());
    holder.Open(PortSettings{});
    EXPECT_THROW(line->SetEnabled(true), EComPortException);
    EXPECT_FALSE(line->Enabled());

    // Switches the line from the COM port to the USB interface, which is looked up by serial
    // number instead of port number.
    line->SetIsGW02(true);
    line->SetSerial(
        "\xE3\x7D"
        "ABCDEF");
    try {
        line->SetEnabled(true);
        FAIL() << "enabled without the FTDI driver";
    } catch (const EComPortException& e) {
        EXPECT_STREQ(e.what(), "Error opening USB port");
    }
    // A USB interface is opened by its worker once it can be: the line is on all the same.
    EXPECT_TRUE(line->Enabled());
    EXPECT_FALSE(line->IsPortOpen());
    line->SetEnabled(false);
}

TEST_F(LineTest, EnableExchangeDisableOverPty) {
    PtyPair pty;
    test::DirectLineSim sim;
    sim.AddController(5);
    sim.SetStatus(5, {0x81, 0x82, 0x83});
    LinePeer peer(pty.master(), sim.Responder());
    MapCom(3, pty.slavePath());
    auto line = MakeLine();
    line->SetFiberPort(3);

    // The second round shows that a disabled line can be enabled again and that its paused worker
    // resumes work.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto t0 = std::chrono::steady_clock::now();
        line->SetEnabled(true);
        const auto enableTime = std::chrono::steady_clock::now() - t0;
        EXPECT_TRUE(line->Enabled());
        EXPECT_TRUE(line->MasksFlag());
        EXPECT_TRUE(line->Send("\x80\x85\xA0"));
        ASSERT_TRUE(events_.WaitForTransaction("\x80\x85\xA0\x81\x82\x83"));
        {
            std::lock_guard lock(events_.m);
            // Without this the second round's wait would be met by the answer from the first.
            events_.transactions.clear();
        }
        const auto t1 = std::chrono::steady_clock::now();
        line->SetEnabled(false);
        const auto disableTime = std::chrono::steady_clock::now() - t1;
        EXPECT_FALSE(line->Enabled());
        EXPECT_FALSE(line->IsPortOpen());
        // The port is free again for anyone.
        SerialPort other(pty.slavePath());
        // Opening the device from outside succeeds only if disabling the line really closed it.
        EXPECT_NO_THROW(other.Open(PortSettings{}));
        // Woken, not timed out: far below the 60 s stop wait.
        EXPECT_LT(enableTime, 5s);
        EXPECT_LT(disableTime, 5s);
        RecordProperty(
            "enable_ms_" + std::to_string(round),
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(enableTime).count()));
        RecordProperty(
            "disable_ms_" + std::to_string(round),
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(disableTime).count()));
    }
    EXPECT_EQ(log_.started, 1);  // one worker, started once, paused and resumed
    EXPECT_EQ(log_.finished, 0);
    ASSERT_TRUE(peer.WaitForFrames(2));
    // The peer sees neither the line byte nor the try counter: 80 85 A0 00 in the list goes out as
    // the frame of 85 A0.
    EXPECT_EQ(peer.Frames()[0], WrapSendString("\x85\xA0"));
}

TEST_F(LineTest, InterfaceChangeOnAnEnabledLineReopens) {
    PtyPair first, second;
    test::DirectLineSim sim;
    sim.AddController(5);
    LinePeer peer1(first.master(), sim.Responder());
    LinePeer peer2(second.master(), sim.Responder());
    MapCom(1, first.slavePath());
    MapCom(2, second.slavePath());
    auto line = MakeLine();
    line->SetFiberPort(1);
    line->SetEnabled(true);
    // Setting another port on an enabled line closes the old one and opens the new one within the
    // call. The frame counts show which device carried the command, and opening the first device
    // again shows it was released.
    line->SetFiberPort(2);
    EXPECT_TRUE(line->Enabled());
    EXPECT_EQ(line->FiberPort(), 2u);
    EXPECT_TRUE(line->Send("\x80\x85\x90"));
    ASSERT_TRUE(events_.WaitForTransaction("\x80\x85\x90"));
    EXPECT_EQ(peer2.FrameCount(), 1u);
    EXPECT_EQ(peer1.FrameCount(), 0u);
    SerialPort old(first.slavePath());
    EXPECT_NO_THROW(old.Open(PortSettings{}));

    // A disabled line only stores the value.
    line->SetEnabled(false);
    line->SetFiberPort(1);
    EXPECT_FALSE(line->Enabled());
    EXPECT_FALSE(line->IsPortOpen());
}

TEST_F(LineTest, ShutdownEndsTheWorkerForGood) {
    PtyPair pty;
    MapCom(3, pty.slavePath());
    auto line = MakeLine();
    line->SetFiberPort(3);
    line->SetEnabled(true);
    // Makes sure the worker is really cycling, so that Shutdown has to stop a running thread.
    ASSERT_TRUE(log_.WaitFor([](WorkerLog& l) { return l.cycles > 0; }));
    const auto t0 = std::chrono::steady_clock::now();
    line->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(line->Terminate());
    EXPECT_FALSE(line->WorkerRunning());
    EXPECT_EQ(log_.finished, 1);
    // The worker posts this message on its way out, so its arrival shows that events are still
    // delivered after the worker has ended.
    EXPECT_TRUE(events_.WaitForTransaction("finished"));
    // Destroying a line that was already shut down must not run the worker's Finish a second time.
    line.reset();
    EXPECT_EQ(log_.finished, 1);
}

TEST_F(LineTest, DisablingWithEngineOffEndsTheWorker) {
    PtyPair pty;
    MapCom(3, pty.slavePath());
    auto line = MakeLine();
    line->SetFiberPort(3);
    line->SetEnabled(true);
    // With this set, disabling ends the worker instead of pausing it: finished becomes 1, where an
    // ordinary disable leaves it at 0.
    line->SetEngineOff(true);
    line->SetEnabled(false);
    EXPECT_EQ(log_.finished, 1);
    EXPECT_TRUE(line->Terminate());
    EXPECT_FALSE(line->IsPortOpen());
}

TEST_F(LineTest, SetLNKReplacesTheWorker) {
    PtyPair pty;
    test::DirectLineSim sim;
    sim.AddController(5);
    LinePeer peer(pty.master(), sim.Responder());
    MapCom(3, pty.slavePath());
    auto line = MakeLine();
    line->SetFiberPort(3);
    line->SetEnabled(true);
    // The first worker must have started before it is replaced, otherwise the start and finish
    // counts below would depend on timing.
    ASSERT_TRUE(log_.WaitFor([](WorkerLog& l) { return l.started == 1; }));

    const auto t0 = std::chrono::steady_clock::now();
    // The mode is fixed when a worker is made, so changing it means ending the old worker,
    // creating one with the new mode and, on an enabled line, starting it.
    line->SetLNK(true);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(line->LNK());
    EXPECT_TRUE(line->Enabled());
    EXPECT_FALSE(line->Terminate());
    EXPECT_EQ(log_.finished, 1);  // the old worker left by its own way out
    EXPECT_TRUE(line->Send("\x80\x85\x91"));
    ASSERT_TRUE(events_.WaitForTransaction("\x80\x85\x91"));
    EXPECT_EQ(log_.created, (std::vector<bool>{false, true}));
    EXPECT_EQ(log_.started, 2);

    // Setting the value the line already has creates no new worker.
    line->SetLNK(true);
    EXPECT_EQ(log_.created.size(), 2u);

    // On a disabled line the paused worker is simply replaced.
    line->SetEnabled(false);
    line->SetLNK(false);
    EXPECT_EQ(log_.created, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(line->Enabled());
    // The third worker was created but not started, because the line is off.
    EXPECT_EQ(log_.started, 2);
}

// Moves on by one character after each hit, so overlapping matches would count as well.
std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

TEST_F(LineTest, AWorkerThatOverrunsTheStopWaitIsNeverFreedUnderItself) {
    PtyPair pty;
    MapCom(3, pty.slavePath());
    const std::string kOverrun = "the line's worker did not stop in time";

    // Shutdown gives up waiting and goes on; the worker, told to end, leaves later.
    auto line = MakeLine();
    // Shortens the default stop wait of 60 s, so the overrun is reached quickly.
    line->SetWorkerStopTimeout(50ms);
    line->SetFiberPort(3);
    line->SetEnabled(true);
    log_.Set(true);
    // Waits until the worker sits inside its blocked cycle, where it cannot notice the request to
    // end.
    ASSERT_TRUE(log_.WaitFor([](WorkerLog& l) { return l.blocked; }));
    line->Shutdown();
    EXPECT_EQ(Occurrences(ErrorLog(), kOverrun), 1u);
    EXPECT_TRUE(line->WorkerRunning());
    EXPECT_EQ(log_.finished, 0);
    log_.Set(false);
    // The late worker still uses the line in Finish, so the test waits for its count and its
    // message before destroying the line.
    ASSERT_TRUE(log_.WaitFor([](WorkerLog& l) { return l.finished == 1; }));
    ASSERT_TRUE(events_.WaitForTransaction("finished"));
    line.reset();

    // Destroyed while its worker is stuck: the destructor waits for it however long it takes,
    // so the worker's way out runs on live memory.
    line = MakeLine();
    line->SetWorkerStopTimeout(50ms);
    line->SetFiberPort(3);
    line->SetEnabled(true);
    log_.Set(true);
    ASSERT_TRUE(log_.WaitFor([](WorkerLog& l) { return l.blocked; }));
    // Destroying the line blocks the test thread, so another thread has to release the worker. It
    // waits for the second overrun entry, which proves the destructor had already gone past its
    // stop wait. The 10 s limit lifts the block even if that entry does not appear, so the test
    // cannot hang here.
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (Occurrences(ErrorLog(), kOverrun) < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        log_.Set(false);
    });
    line.reset();
    release.join();
    EXPECT_EQ(log_.finished, 2);
}

TEST_F(LineTest, UsbLineOverTheStandInDriver) {
    // Stands in for the FTDI library and must outlive the line, as must the peer, which plays the
    // far end of the device.
    test::FakeFtdi driver;
    ASSERT_TRUE(BindFtd2xx(test::FakeFtdi::LibraryPath()));
    const std::string serial =
        "\xE3\x7D"
        "LINE\x12\x34\x56";
    test::DirectLineSim sim;
    sim.AddController(5);
    LinePeer peer(driver.AddDevice(serial), sim.Responder());
    {
        auto line = MakeLine();
        line->SetSerial(serial);
        line->SetIsGW02(true);
        line->SetEnabled(true);
        // Enabling applies the line's USB defaults of 128 and 32 to the device. Purge mask 3 is
        // the receive bit 1 plus the transmit bit 2, so both buffers were emptied.
        const auto opened = driver.State(serial);
        EXPECT_EQ(opened.readTimeout, 128u);
        EXPECT_EQ(opened.latency, 32);
        EXPECT_EQ(opened.lastPurgeMask, 3u);
        EXPECT_TRUE(line->Send("\x80\x85\x92"));
        ASSERT_TRUE(events_.WaitForTransaction("\x80\x85\x92"));

        // Listing the devices leaves the running line's handle alone.
        std::vector<std::string> list;
        ASSERT_TRUE(korGetUSBDevices(list));
        EXPECT_EQ(list, std::vector<std::string>{serial});
        // A second exchange after the listing shows that the open handle still works; the close
        // count of 0 shows it was not quietly reopened.
        EXPECT_TRUE(line->Send("\x80\x85\x93"));
        ASSERT_TRUE(events_.WaitForTransaction("\x80\x85\x93"));
        EXPECT_EQ(driver.State(serial).closes, 0u);

        line->SetTimeOut(90);  // only stored on a USB interface
        EXPECT_EQ(driver.State(serial).readTimeout, 128u);
        line->SetEnabled(false);
        EXPECT_EQ(driver.State(serial).closes, 1u);
        EXPECT_EQ(driver.State(serial).openByUs, 0);

        // Reopening the same device keeps the port object a worker may hold.
        const LinePort* before = line->Port();
        line->SetEnabled(true);
        EXPECT_EQ(line->Port(), before);
        EXPECT_EQ(driver.State(serial).openByUs, 1);
    }
    peer.Stop();
    // The line went out of scope with the inner block, so it no longer uses the driver when the
    // binding is dropped.
    UnbindFtd2xx();
}

}  // namespace
}  // namespace korvan
