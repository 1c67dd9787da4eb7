/*
 * Tests the engine as a whole: its components, the mapping of transactions, controller lists,
 * command routing, network messages as client and as server, and destruction under load. Input
 * enters through posted component messages or direct engine calls; results are read from the
 * recorded host events, the pending lists of the lines and the messages caught by recording
 * network components. Components report on threads of their own, so tests wait for an event before
 * reading a copy of it. In the wire strings channel, line and address travel with the high bit
 * set, so address 5 is 0x85.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "engine_fixture.h"
#include "korvan/comm/host_identity.h"
#include "korvan/engine/engine_wire.h"
#include "korvan/lines/kor_messages.h"
#include "mapping_cases.h"

namespace korvan::test_engine {
namespace {

using namespace std::chrono_literals;
using test::EngineEvents;
using test::SentMessage;

using EngineTest = EngineFixture;

// ---- Creation --------------------------------------------------------------------------------

TEST_F(EngineTest, CreationBuildsAndWiresTheSixComponents) {
    TEngine& e = MakeEngine();
    EXPECT_EQ(e.Version(), "1.02");
    EXPECT_FALSE(e.Enabled());
    EXPECT_EQ(e.LocalIPAddress(), kOwnIP);
    // A name that a 16-byte buffer cannot hold is none, never a cut one.
    const std::string name = ComputerName();
    EXPECT_EQ(e.LocalHostName(), name.size() <= kMaxComputerName ? name : "");
    // The parts have different classes and are held through their common base, so one loop can
    // check name, channel and the initial disabled state.
    const struct {
        TCustomKorvanCom& c;
        const char* name;
        std::uint32_t channel;
    } parts[] = {{e.Line(1), "KorvanCOM1", 1},
                 {e.Line(2), "KorvanCOM2", 2},
                 {e.SerialReader(1), "KorvanMXK21COM1", 1},
                 {e.SerialReader(2), "KorvanMXK21COM2", 2},
                 {e.UsbReader(1), "KorvanMXV21USB1", 1},
                 {e.UsbReader(2), "KorvanMXV21USB2", 2}};
    for (const auto& p : parts) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.c.Name(), p.name);
        EXPECT_EQ(p.c.Channel(), p.channel);
        EXPECT_FALSE(p.c.Enabled());
    }
    // A channel starts on the COM port of its own number. SetCOM can change the port later without
    // changing the channel.
    for (int ch : {1, 2}) {
        EXPECT_EQ(e.Fiber(ch).COM(), ch);
        EXPECT_EQ(e.Line(ch).FiberPort(), static_cast<std::uint32_t>(ch));
        EXPECT_EQ(e.Line(ch).MaxErrors(), 2);
        EXPECT_EQ(e.Line(ch).MaxTimeouts(), 5);
        EXPECT_EQ(e.Line(ch).SleepTimeWaiting(), 20u);
        EXPECT_EQ(e.Line(ch).SleepTimeBeforeRead(), 2u);
    }
}

TEST_F(EngineTest, SettingsReachBothLines) {
    TEngine& e = MakeEngine();
    e.SetMaxErrors(7);
    e.SetMaxTimeouts(8);
    e.SetMaxTranErrors(4);
    e.SetSleepTimeBeforeSend(11);
    e.SetPortsTimeout(120);
    e.SetPortsTimeout(-1);  // ignored
    e.SetIsDebugMode(true);
    e.ReSync();
    e.SetWSCount(5);
    for (int ch : {1, 2}) {
        EXPECT_EQ(e.Line(ch).MaxErrors(), 7);
        EXPECT_EQ(e.Line(ch).MaxTimeouts(), 8);
        EXPECT_EQ(e.Line(ch).MaxTranErrors(), 4);
        EXPECT_EQ(e.Line(ch).SleepTimeBeforeSend(), 11u);
        EXPECT_EQ(e.Line(ch).TimeOut(), 120u);
        EXPECT_TRUE(e.Line(ch).IsDebugMode());
        EXPECT_TRUE(e.SerialReader(ch).IsDebugMode());
        EXPECT_TRUE(e.Line(ch).ReSync());
    }
    // SetWSCount sets a limit, not the number of stations. Without a network component
    // ActiveConnections() is 1, whereas a server with no stations gives 0.
    EXPECT_EQ(e.MaxConnections.load(), 5);
    EXPECT_EQ(e.ActiveConnections(), 1);
}

TEST_F(EngineTest, ServerAddressOnlyWithAClientComponent) {
    TEngine& e = MakeEngine();
    auto server = std::make_shared<test::RecordingNetServer>();
    // With a server component the address is not taken over, and ServerAddress() stays empty.
    e.SetNetComponent(server);
    e.SetServerAddress("10.0.0.1");
    EXPECT_EQ(e.ServerAddress(), "");

    auto client = std::make_shared<test::RecordingNetClient>("");
    e.SetNetComponent(client);
    e.SetServerAddress("10.0.0.1");
    e.SetServerName("central");
    EXPECT_EQ(e.ServerAddress(), "10.0.0.1");
    EXPECT_EQ(client->ServerAddress(), "10.0.0.1");
    EXPECT_EQ(client->ServerHost(), "central");

    client->failSetAddress = true;
    try {
        e.SetServerAddress("10.0.0.2");
        FAIL() << "no exception";
    } catch (const EEngineException& x) {
        EXPECT_STREQ(x.what(), "(0004) Error changing net settings");
    }
    EXPECT_EQ(e.ServerAddress(), "10.0.0.1");
}

TEST_F(EngineTest, RealNetworkComponentsAreReachedThroughTheirViews) {
    TEngine& e = MakeEngine();
    // Port 0 lets the system choose free ports and the loopback address keeps the traffic on this
    // machine, so test runs do not compete for fixed ports.
    NetOptions options;
    options.BindAddress = "127.0.0.1";
    options.ReceivePort = 0;
    options.SendPort = 0;
    TkorNetClient client(options);
    // The engine is given a plain pointer to a local object. Net() holds a view around it, while
    // NetComponent() returns the pointer that was passed in.
    e.SetNetComponent(&client);
    EXPECT_EQ(e.NetComponent(), &client);
    EXPECT_NE(dynamic_cast<TEngineNetClient*>(e.Net().get()), nullptr);
    EXPECT_FALSE(e.NetConnected());  // not accepted by a server yet
    e.SetServerAddress("127.0.0.1");
    EXPECT_EQ(client.ServerAddress(), "127.0.0.1");

    TkorNetServer server(options);
    e.SetNetComponent(&server);
    EXPECT_TRUE(e.NetConnected());
    EXPECT_EQ(e.ActiveConnections(), 0);
    e.SetServerAddress("127.0.0.2");  // not a client: unchanged
    EXPECT_EQ(e.ServerAddress(), "127.0.0.1");
    // client and server are locals and end before TearDown destroys the engine, so the engine has
    // to let go of the server here.
    e.SetNetComponent(nullptr);
    EXPECT_EQ(e.NetComponent(), nullptr);
}

// ---- Transactions from the components ------------------------------------------------------

TEST_F(EngineTest, ControllerTransactionsGetTheKindOfEveryMappingRow) {
    TEngine& e = MakeEngine();
    e.AddController(Ctrl("", 1, 0, 5, 1));
    const auto cases = test_cases::MappingCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        e.Line(1).PostCommMessage("\x80" + c.answer);
        ASSERT_TRUE(events_->WaitForTransactions(i + 1));
        const auto t = events_->Copy(&EngineEvents::transactions)[i];
        Bytes mapped = c.answer;
        // Kind 0x80 marks an unmapped transaction, which keeps its code. In the other rows the
        // mapped code replaces byte 3 of the answer.
        if (c.kind != 0x80) mapped[3] = static_cast<char>(c.code);
        // A transaction is the kind, then the answer from byte 3 on, then byte 2 of the answer
        // moved to the end. Line and address are left out because the controller record carries
        // them.
        EXPECT_EQ(t.text, Bytes(1, static_cast<char>(c.kind)) + mapped.substr(3) + mapped[2]);
        // The controller was added enabled and without an IP, yet it is reported with the own
        // address and Enabled false. Its model comes from the controller list.
        EXPECT_EQ(t.controller, Ctrl(kOwnIP, 1, 0, 5, 1, false));
    }
}

TEST_F(EngineTest, ModelFiveAndTheSwitchLeaveTransactionsUnmapped) {
    TEngine& e = MakeEngine();
    e.AddController(Ctrl("", 2, 3, 6, 5));
    e.AddController(Ctrl("", 2, 3, 7, 1));
    const Bytes event8 = test_cases::Answer(8, 9);  // maps to 0xE4 otherwise
    // The address byte of the prepared answer is replaced, so the same event 8 comes from
    // controller 6, of model 5, and later from controller 7, of model 1.
    e.Line(2).PostCommMessage("\x83" + Bytes("\x86") + event8.substr(1));
    e.UseTransactionMapping = false;
    ASSERT_TRUE(events_->WaitForTransactions(1));
    e.Line(2).PostCommMessage("\x83" + Bytes("\x87") + event8.substr(1));
    ASSERT_TRUE(events_->WaitForTransactions(2));
    const auto t = events_->Copy(&EngineEvents::transactions);
    // Unmapped text starts with 0x80 and the original code; mapped, event 8 would start with 0x81
    // and 0xE4.
    const Bytes unmapped = "\x80" + event8.substr(3) + event8[2];
    EXPECT_EQ(t[0].text, unmapped);
    EXPECT_EQ(t[0].controller, Ctrl(kOwnIP, 2, 3, 6, 5, false));
    EXPECT_EQ(t[1].text, unmapped);
    EXPECT_EQ(t[1].controller.Model, 1);
}

TEST_F(EngineTest, CardsCarryTheChannelOfLinesAndSerialReadersOnly) {
    TEngine& e = MakeEngine();
    const struct {
        TCustomKorvanCom& source;
        const char* code;
        int com;
    } cases[] = {{e.Line(1), "0000ABCD", 1},
                 {e.SerialReader(2), "12345678", 2},
                 {e.UsbReader(2), "CAFE0001", 0},
                 {e.UsbReader(1), "CAFE0002", 0}};
    for (const auto& c : cases) c.source.PostCommMessage(Bytes("\x80\x80\x95") + c.code);
    ASSERT_TRUE(events_->WaitForTransactions(4));
    const auto cards = events_->Copy(&EngineEvents::cards);
    const auto transactions = events_->Copy(&EngineEvents::transactions);
    ASSERT_EQ(cards.size(), 4u);
    // The components report on threads of their own: match each card by its code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_TRUE(std::any_of(cards.begin(), cards.end(),
                                [&](const auto& k) { return k.code == c.code; }));
        const auto t = std::find_if(transactions.begin(), transactions.end(),
                                    [&](const auto& x) { return x.text == CardText(c.code); });
        ASSERT_NE(t, transactions.end());
        // The USB readers have channels 1 and 2 as well, but their cards carry Com 0, so the host
        // cannot take them for cards of a COM port.
        EXPECT_EQ(t->controller, Ctrl(kOwnIP, c.com, 0, 0, 0, false));
    }
}

TEST_F(EngineTest, StatusValuesByModel) {
    TEngine& e = MakeEngine();
    e.AddController(Ctrl("", 1, 0, 5, 2));
    e.AddController(Ctrl("", 1, 0, 6, 5));
    // Data bytes lose their high bit: 0x81, 0x82 and 0x83 carry 1, 2 and 3. For 24-bit values byte
    // 6 brings the lost bits back, so 0x07 gives 0x818283, and without that byte the result is
    // 0x010203. A closing 0xFF marks a requested report and does not change the value.
    const struct {
        const char* name;
        Bytes report;
        int status;
        int model;
    } cases[] = {
        {"model 2: 5 x 256 + 19", "\x80\x85\xA0\x85\x93\x80", 1299, 2},
        {"model 2, requested", "\x80\x85\xA0\x85\x93\x80\xFF", 1299, 2},
        {"model 5: 24 bits with the high bits of byte 6", "\x80\x86\xA0\x81\x82\x83\x07", 0x818283,
         5},
        {"unknown controller: 24 bits, byte 6 missing", "\x80\x89\xA0\x81\x82\x83", 0x010203, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        e.Line(1).PostCommMessage(cases[i].report);
        // Waiting for one more status than the case index means that entry i exists before it is
        // read.
        ASSERT_TRUE(events_->WaitUntil([&](EngineEvents& ev) { return ev.statuses.size() > i; }));
        const auto s = events_->Copy(&EngineEvents::statuses)[i];
        EXPECT_EQ(s.status, cases[i].status);
        EXPECT_EQ(s.controller.Model, cases[i].model);
        EXPECT_EQ(s.controller.Com, 1);
    }
}

TEST_F(EngineTest, ErrorsNameTheChannelOfLinesOnly) {
    TEngine& e = MakeEngine();
    e.AddController(Ctrl("", 2, 3, 7, 1));
    // The second argument is the index of a controller on that line, or -1 for none. The upper
    // byte of 0x0310 becomes Detail 3.
    e.Line(2).PostErrorMessage(0x0310, 0);   // no answer to 0x83 from controller 0
    e.UsbReader(1).PostErrorMessage(1, -1);  // the reader is gone
    ASSERT_TRUE(events_->WaitUntil([](EngineEvents& ev) { return ev.errors.size() == 2; }));
    auto errors = events_->Copy(&EngineEvents::errors);
    // Two components report on separate threads, so the order of arrival varies. Sorting by
    // falling Com puts the line's error (2) before the reader's (0).
    std::sort(errors.begin(), errors.end(),
              [](const auto& a, const auto& b) { return a.controller.Com > b.controller.Com; });
    EXPECT_EQ(errors[0].controller, Ctrl(kOwnIP, 2, 3, 7, 0, false));
    EXPECT_EQ(errors[0].error.Kind, TCtrlError::ceExNoAnswer);
    EXPECT_EQ(errors[0].error.Detail, 3);
    EXPECT_EQ(errors[1].controller, Ctrl(kOwnIP, 0, 0, 0, 0, false));
    EXPECT_EQ(errors[1].error.Kind, TCtrlError::ceMaxTimeouts);
}

TEST_F(EngineTest, UnsendOfAComponentDropsTheCommandsFirstByte) {
    TEngine& e = MakeEngine();
    TController c;
    c.Line = 3;
    c.Addr = 9;
    e.KorvanCOMUnsend(e.Line(2), c, "\x83\x89\xB0");
    const auto unsent = events_->Copy(&EngineEvents::unsent);
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0].controller, Ctrl(kOwnIP, 2, 3, 9, 0, false));
    EXPECT_EQ(unsent[0].command, "\x89\xB0");
}

TEST_F(EngineTest, FailingTransactionHandlerIsLoggedWithoutTheCardAndTheNextArrives) {
    TEngine& e = MakeEngine();
    std::atomic<int> calls{0};
    // Only the first call throws. The same transaction is posted twice, and the second call shows
    // that delivery goes on after a failing handler.
    e.OnTransaction = [&](const TNetController&, const ByteString&) {
        if (++calls == 1) throw std::runtime_error("host failed");
    };
    e.PostTransaction(Ctrl(kOwnIP, 1, 0, 0, 0), CardText("1234ABCD"));
    e.PostTransaction(Ctrl(kOwnIP, 1, 0, 0, 0), CardText("1234ABCD"));
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 2; }));
    const auto log = ErrorLog();
    EXPECT_NE(log.find("TransactionProcessor: IP: 10.0.0.7 Com:  1 Line:  0 Address:  0 Model: 0"),
              std::string::npos)
        << log;
    // The 15 bytes are six for kind, event, month, day, hour and minute, eight for the card code
    // and one for the second. The next check looks for "1234" in hex: the log may tell the length
    // of the text but not the card code.
    EXPECT_NE(log.find("(15 bytes) (host failed)"), std::string::npos) << log;
    EXPECT_EQ(log.find("31 32 33 34"), std::string::npos);
}

// ---- Controllers ------------------------------------------------------------------------------

TEST_F(EngineTest, OwnControllersGoToTheLineOfTheirChannel) {
    TEngine& e = MakeEngine();
    // The changed port shows in the Port of a controller added afterwards, while its Com remains
    // channel 1.
    e.Fiber1.SetCOM(4);
    e.AddController(Ctrl("", 1, 0, 5, 2));
    e.AddController(Ctrl(kOwnIP, 2, 3, 7, 3, false));
    e.AddController(Ctrl("", 3, 0, 9));  // no such channel
    ASSERT_EQ(e.GetControllersCount(), 2);
    EXPECT_TRUE(e.Line(1).ReSync());
    TController rec;
    e.Line(1).GetCtrl(0, rec);
    EXPECT_EQ(rec.Port, 4);
    EXPECT_TRUE(rec.Enabled);
    EXPECT_EQ(e.GetController(0), Ctrl(kOwnIP, 1, 0, 5, 2, false));
    EXPECT_EQ(e.GetController(1), Ctrl(kOwnIP, 2, 3, 7, 3, false));

    e.PutController(1, Ctrl("", 2, 4, 8, 1));
    EXPECT_EQ(e.GetController(1), Ctrl(kOwnIP, 2, 4, 8, 1, false));
    e.Line(2).GetCtrl(0, rec);
    EXPECT_EQ(rec.Port, 2);

    // With two controllers, 2 is the first index past the end; reading and writing there both
    // throw.
    for (int bad : {2, 3}) {
        try {
            e.PutController(bad, Ctrl("", 1, 0, 1));
            FAIL() << "no exception for " << bad;
        } catch (const EEngineException& x) {
            EXPECT_STREQ(x.what(),
                         "(0003) Invalid controller index while controller list accessing");
        }
        EXPECT_THROW(e.GetController(bad), EEngineException);
    }

    e.RemoveController(Ctrl("", 2, 4, 8));  // empty IP: never the own lines
    EXPECT_EQ(e.GetControllersCount(), 2);
    e.RemoveController(Ctrl(kOwnIP, 2, 4, 8));
    EXPECT_EQ(e.GetControllersCount(), 1);
    EXPECT_TRUE(e.RemoteControllers().empty());
}

TEST_F(EngineTest, UpdateControllersRebuildsFromThePublishedList) {
    TEngine& e = MakeEngine();
    test::ControllerList list;
    list.Add({"", 1, 0, 1})
        .Add({"<LocalIP>", 1, 0, 2})
        .Add({kOwnIP, 2, 3, 1})
        .Add({"10.0.0.9", 1, 0, 1})
        .Add({kOwnIP, 1, 0, 3, 1, false})
        .Add({"", 2, 4, 2});
    const auto own = [&] {
        std::vector<std::tuple<int, int, int>> out;
        for (int i = 0; i < e.GetControllersCount(); ++i) {
            const auto c = e.GetController(i);
            out.emplace_back(c.Com, c.Line, c.Addr);
        }
        return out;
    };
    using V = std::vector<std::tuple<int, int, int>>;

    e.AddController(Ctrl("10.0.0.8", 1, 0, 4));  // cleared by every update
    e.UpdateControllers(list, false, true, false);
    EXPECT_EQ(own(), (V{{1, 0, 1}, {1, 0, 2}, {2, 3, 1}, {2, 4, 2}}));
    EXPECT_TRUE(e.RemoteControllers().empty());

    // The last argument leaves one controller on each channel here: 1/0/2 and 2/4/2 drop out.
    e.UpdateControllers(list, false, true, true);
    EXPECT_EQ(own(), (V{{1, 0, 1}, {2, 3, 1}}));

    // With the first flag set, rows of other addresses are kept as remote controllers. The
    // "<LocalIP>" row then counts as remote too, so 1/0/2 moves from the own list to the remote
    // one.
    e.UpdateControllers(list, true, true, false);
    EXPECT_EQ(own(), (V{{1, 0, 1}, {2, 3, 1}, {2, 4, 2}}));
    const auto remote = e.RemoteControllers();
    ASSERT_EQ(remote.size(), 2u);
    EXPECT_EQ(remote[0].Controller.IP, "<LocalIP>");
    EXPECT_EQ(remote[1].getDataAsString(),
              "IP: 10.0.0.9; Com: 1; Line: 0; Addr: 1; Model: 1; Enabled: 1");
}

TEST_F(EngineTest, CommandsWaitingToLoadAreCountedOverBothLines) {
    TEngine& e = MakeEngine();
    for (int a = 1; a <= 3; ++a) e.AddController(Ctrl("", 1, 0, a));
    for (int i = 0; i < 5; ++i) e.Line(1).Send(Bytes("\x80\x81\x83") + char('0' + i));
    e.Line(2).Send("\x80\x82\x82X");
    EXPECT_EQ(e.GetDataCount(), 6);
    // The closing null byte is the try counter, still 0 as nothing was sent. The "4" is a literal
    // of its own because "\x834" would be read as a single hex escape.
    EXPECT_EQ(e.GetDataToLoad(4), Bytes("\x80\x81\x83") + "4" + '\0');
    EXPECT_EQ(e.GetDataToLoad(5), Bytes("\x80\x82\x82X") + '\0');
    for (int bad : {6, -1}) {
        try {
            e.GetDataToLoad(bad);
            FAIL() << "no exception for " << bad;
        } catch (const EEngineException& x) {
            EXPECT_STREQ(x.what(), "(0005) Error accessing load data list");
        }
    }
}

// ---- Command routing --------------------------------------------------------------------------

class RoutingTest : public EngineTest {
  protected:
    // Line 1 direct, line 2 a converter; both enabled on their pseudo-terminals.
    TEngine& Routed() {
        TEngine& e = MakeEngine();
        // A direct line serves line number 0 and a converter the numbers behind it, while 0x7F is
        // taken by both. The routing cases below rest on this difference.
        e.Fiber1.SetConfig(1, hw::kGwK01);
        e.Fiber2.SetConfig(2, hw::kLnk);
        e.SetUseCOM1(true);
        e.SetUseCOM2(true);
        e.SetEnabled(true);
        EXPECT_TRUE(e.Line(1).Enabled() && e.Line(2).Enabled());
        return e;
    }
    std::vector<Bytes> Pending(int channel) {
        std::vector<Bytes> out;
        TKorvanCOM& l = engine_->Line(channel);
        for (std::size_t i = 0; i < l.PendingCount(); ++i) {
            Bytes entry = l.PendingEntry(i);
            entry.pop_back();  // try counter
            out.push_back(entry);
        }
        return out;
    }
};

TEST_F(RoutingTest, LocalCommandsReachTheLineOfTheirChannelAndMode) {
    TEngine& e = Routed();
    const struct {
        const char* name;
        TNetController c;
        std::vector<Bytes> line1, line2;
    } cases[] = {
        {"direct line", Ctrl("", 1, 0, 5), {"\x80\x85\xB0"}, {}},
        {"converter line", Ctrl("", 2, 3, 5), {}, {"\x83\x85\xB0"}},
        {"converter line on the direct channel", Ctrl("", 1, 3, 5), {}, {}},
        {"direct line on the converter channel", Ctrl("", 2, 0, 5), {}, {}},
        {"line 0x7F, direct", Ctrl("", 1, 0x7F, 5), {"\xFF\x85\xB0"}, {}},
        {"line 0x7F, converter", Ctrl("", 2, 0x7F, 5), {}, {"\xFF\x85\xB0"}},
        {"no such channel", Ctrl("", 3, 0, 5), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e.AddCommand(c.c, "\xB0");
        EXPECT_EQ(Pending(1), c.line1);
        EXPECT_EQ(Pending(2), c.line2);
        for (int ch : {1, 2}) {
            // A line's own thread uses the pending list as well, so it is cleared under the
            // command lock. Without clearing, the next case would still see these commands.
            std::lock_guard lock(e.Line(ch).CommandLock());
            e.Line(ch).Pending().clear();
        }
    }
    // Line 0 with address 0 is the line itself, in either mode: here a local switch.
    e.AddCommand(Ctrl("", 2, 0, 0), "\xDE");
    e.AddCommand(Ctrl("", 1, 0, 0), "\xDE");
    EXPECT_TRUE(e.Line(1).IncludeDTR());
    EXPECT_TRUE(e.Line(2).IncludeDTR());
    // Commands dropped for an unsuitable line or channel are not reported as unsent; the host
    // hears nothing of them.
    EXPECT_TRUE(events_->Copy(&EngineEvents::unsent).empty());
}

TEST_F(RoutingTest, DisabledLineTakesNothingAndARefusedCommandIsReportedUnsent) {
    TEngine& e = Routed();
    e.SetUseCOM1(false);
    e.AddCommand(Ctrl("", 1, 0, 5), "\xB0");
    EXPECT_TRUE(Pending(1).empty());
    EXPECT_TRUE(events_->Copy(&EngineEvents::unsent).empty());

    // These 301 bytes are more than the line accepts. Unlike the command to the disabled line,
    // this one is reported, with the controller just as the caller passed it: empty IP and
    // enabled.
    const Bytes tooLong = "\xB0" + Bytes(300, 'A');
    e.AddCommand(Ctrl("", 2, 3, 5), tooLong);
    const auto unsent = events_->Copy(&EngineEvents::unsent);
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0].command, tooLong);
    EXPECT_EQ(unsent[0].controller, Ctrl("", 2, 3, 5));
}

TEST_F(RoutingTest, WithUseNetOtherWorkstationsGetKind131) {
    TEngine& e = Routed();
    auto client = std::make_shared<test::RecordingNetClient>("10.0.0.1");
    e.SetNetComponent(client);
    // From here on the IP decides: the own address goes to the local lines, another one to the
    // network. An empty IP, which meant the own lines in the routing test above, now goes nowhere.
    e.SetUseNet(true);
    e.AddCommand(Ctrl("", 1, 0, 5), "\xB0");                    // empty IP: nothing
    e.AddCommand(Ctrl("10.0.0.9", 2, 3, 7, 1, false), "\xB0");  // not enabled: nothing
    e.AddCommand(Ctrl(kOwnIP, 1, 0, 5), "\xB1");                // own: the line
    e.AddCommand(Ctrl("10.0.0.9", 2, 3, 7), "\xB2\x81");
    client->connected = false;
    e.AddCommand(Ctrl("10.0.0.9", 2, 3, 7), "\xB3");  // not connected: nothing
    EXPECT_EQ(Pending(1), std::vector<Bytes>{"\x80\x85\xB1"});
    EXPECT_EQ(client->recorder.Sent(),
              (std::vector<SentMessage>{{"10.0.0.9", "0A000009\x82\x83\x87\xB2\x81", 0x83}}));
}

// ---- Network messages ------------------------------------------------------------------------

class ClientTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        TEngine& e = MakeEngine();
        client_ = std::make_shared<test::RecordingNetClient>("10.0.0.1");
        // Set before the controller is added. An own controller is not announced, so the tests
        // start with no message recorded.
        e.SetNetComponent(client_);
        e.AddController(Ctrl("", 1, 0, 5, 2));
    }
    std::shared_ptr<test::RecordingNetClient> client_;
};

TEST_F(ClientTest, TransactionsCardsAndStatusGoToTheServerAsBroadcastRequests) {
    TEngine& e = *engine_;
    const Bytes event8 = test_cases::Answer(8, 9);
    const Bytes header = Bytes(kOwnHex) + "\x81\x80\x85";
    e.Line(1).PostCommMessage("\x80" + event8);
    // The synchronize calls further down send from the test's thread, so the component events must
    // have been handled first or the order of the messages would vary.
    ASSERT_TRUE(events_->WaitForTransactions(1));
    e.Line(1).PostCommMessage(
        "\x80\x80\x95"
        "0000ABCD");
    ASSERT_TRUE(events_->WaitForTransactions(2));
    e.Line(1).PostCommMessage("\x80\x85\xA0\x85\x93\x80\xFF");
    ASSERT_TRUE(events_->WaitUntil([](EngineEvents& ev) { return ev.statuses.size() == 1; }));
    e.Line(1).PostCommMessage("\x80\x85\xA0\x85\x94\x80");  // not requested: no subscriber
    ASSERT_TRUE(events_->WaitUntil([](EngineEvents& ev) { return ev.statuses.size() == 2; }));
    e.SynchronizeDB();
    e.SynchronizeSystemTree();
    e.AddTransaction(Ctrl("10.0.0.9", 2, 3, 7), "\x80\x11\x22");

    // Event 8 becomes kind 0x81 with code 0xE4 in place of byte 3; the rest follows, with byte 2
    // at the end.
    const Bytes mapped = "\x81\xE4" + event8.substr(4) + event8[2];
    // Kind 0x89 asks the server to broadcast. The first byte is the kind to broadcast with: 0x84
    // for transactions, 0x85 for status, 0x88 for synchronizing. What follows is the message a
    // server would send itself. A status ends with the two value bytes and the model as a digit,
    // here "2".
    EXPECT_EQ(
        client_->recorder.Sent(),
        (std::vector<SentMessage>{
            {"10.0.0.1", "\x84" + header + mapped, 0x89},
            {"10.0.0.1", "\x84" + Bytes(kOwnHex) + "\x81\x80\x80" + CardText("0000ABCD"), 0x89},
            {"10.0.0.1",
             "\x85" + header +
                 "\x85\x93"
                 "2",
             0x89},
            {"10.0.0.1", "\x88\x85", 0x89},
            {"10.0.0.1", "\x88\x86", 0x89},
            {"10.0.0.1",
             "\x84"
             "0A000009\x82\x83\x87\x80\x11\x22",
             0x89},
        }));
    // The host got the transactions too, the injected one included.
    ASSERT_TRUE(events_->WaitForTransactions(3));
    EXPECT_EQ(events_->Copy(&EngineEvents::transactions)[0].text, mapped);
}

TEST_F(ClientTest, StatusGoesToSubscribersOnlyWithUseNet) {
    TEngine& e = *engine_;
    e.AddStatusSubscriber("10.0.0.8");
    e.AddStatusSubscriber("10.0.0.8");  // once
    e.AddStatusSubscriber("");
    e.AddStatusSubscriber(kOwnIP);
    e.Line(1).PostCommMessage("\x80\x85\xA0\x85\x93\x80");
    ASSERT_TRUE(events_->WaitUntil([](EngineEvents& ev) { return ev.statuses.size() == 1; }));
    EXPECT_TRUE(client_->recorder.Sent().empty());
    e.SetUseNet(true);
    e.Line(1).PostCommMessage("\x80\x85\xA0\x85\x93\x80");
    ASSERT_TRUE(events_->WaitUntil([](EngineEvents& ev) { return ev.statuses.size() == 2; }));
    // The subscriber gets kind 0x85 directly, without the request byte used towards the server.
    // The empty and the own address stay in the list but are skipped when sending.
    EXPECT_EQ(client_->recorder.Sent(),
              (std::vector<SentMessage>{{"10.0.0.8",
                                         Bytes(kOwnHex) + "\x81\x80\x85\x85\x93"
                                                          "2",
                                         0x85}}));
    EXPECT_EQ(e.StatusSubscribers(), (std::vector<std::string>{"10.0.0.8", "", kOwnIP}));
}

TEST_F(ClientTest, RemoteControllersAreAnnouncedToTheirOwner) {
    TEngine& e = *engine_;
    e.AddController(Ctrl("10.0.0.9", 2, 3, 7, 3));
    e.AddController(Ctrl("10.0.0.9", 1, 15, 8, 7, false));
    e.RemoveController(Ctrl("10.0.0.9", 2, 3, 7));
    EXPECT_EQ(client_->recorder.Sent(), (std::vector<SentMessage>{
                                            {"10.0.0.9",
                                             "\x81"
                                             "0A000009\x82\xB3\x87\x81",
                                             0x88},
                                            {"10.0.0.9",
                                             "\x81"
                                             "0A000009\x81\xFF\x88\x80",
                                             0x88},
                                            {"10.0.0.9",
                                             "\x82"
                                             "0A000009\x82\x83\x87",
                                             0x88},
                                        }));
    ASSERT_EQ(e.RemoteControllers().size(), 1u);
}

TEST_F(ClientTest, AControllerThatDoesNotFitTheAnnouncementIsNotAnnounced) {
    TEngine& e = *engine_;
    e.AddController(Ctrl("10.0.0.9", 1, 16, 8, 1));  // line 16
    e.AddController(Ctrl("10.0.0.9", 1, 2, 9, 8));   // model 8
    EXPECT_TRUE(client_->recorder.Sent().empty());
    EXPECT_EQ(e.RemoteControllers().size(), 2u);  // still known here
    const auto log = ErrorLog();
    EXPECT_NE(log.find("line 16 or model 1 cannot be announced to 10.0.0.9"), std::string::npos)
        << log;
    EXPECT_NE(log.find("line 2 or model 8 cannot be announced"), std::string::npos);
}

TEST_F(ClientTest, WithoutNetworkComponentSendsReportInactive) {
    TEngine& e = *engine_;
    e.SetNetComponent(std::shared_ptr<TEngineNet>());
    e.SendToNet("10.0.0.9", "\x85", 0x88);
    // The error is raised during the SendToNet call, so no wait is needed. Its controller holds
    // only the address that could not be reached.
    const auto errors = events_->Copy(&EngineEvents::errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].controller, Ctrl("10.0.0.9", 0, 0, 0, 0, false));
    EXPECT_EQ(errors[0].error.Kind, TCtrlError::seInactive);
    // Nothing is broadcast without a network component, and the host still learns.
    std::atomic<int> synchronised{0};
    e.OnSynchronizeDB = [&](TEngine*) { ++synchronised; };
    e.SynchronizeDB();
    EXPECT_EQ(synchronised.load(), 1);
}

TEST_F(ClientTest, ShutdownAnnouncesAndWaitsOnlyBoundedForTheQueue) {
    TEngine& e = *engine_;
    e.SetShutdownSendWait(100ms);
    // The queue never empties, so Shutdown has to give up when the 100 ms are over.
    client_->queuedFrames = 1;  // a server that never confirms
    const auto start = std::chrono::steady_clock::now();
    e.Shutdown();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_EQ(client_->recorder.Sent(), (std::vector<SentMessage>{{"10.0.0.1", "\x81", 0x82}}));
    e.Shutdown();  // once only
    EXPECT_EQ(client_->recorder.Sent().size(), 1u);
}

class ServerTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The engine takes the server's address here, which is why message headers below begin
        // with 0A000001.
        TEngine& e = MakeEngine(IdleWorkers(), "10.0.0.1");
        server_ = std::make_shared<test::RecordingNetServer>();
        server_->AddWorkstation("10.0.0.2", 0x81);         // A
        server_->AddWorkstation("10.0.0.3", 0x82);         // B: another type
        server_->AddWorkstation("10.0.0.4", 0x81, false);  // C: gone
        server_->AddWorkstation("10.0.0.5", 0x81);         // D
        e.SetNetComponent(server_);
        e.AddController(Ctrl("", 1, 0, 5, 2));
    }
    // Builds the expected messages, one per station in the order the stations were added, with the
    // same text and kind.
    std::vector<SentMessage> To(std::initializer_list<const char*> ips, const Bytes& msg,
                                std::uint8_t kind) {
        std::vector<SentMessage> out;
        for (const char* ip : ips) out.push_back({ip, msg, kind});
        return out;
    }
    std::shared_ptr<test::RecordingNetServer> server_;
};

TEST_F(ServerTest, BroadcastsGoToConnectedWorkstationsByType) {
    TEngine& e = *engine_;
    const Bytes header = "0A000001\x81\x80\x85";
    const Bytes event8 = test_cases::Answer(8, 9);
    e.Line(1).PostCommMessage("\x80" + event8);
    ASSERT_TRUE(events_->WaitForTransactions(1));
    const Bytes mapped = "\x81\xE4" + event8.substr(4) + event8[2];
    // A and D are connected and of type 0x81. B has another type and C is gone, so neither gets
    // the transaction.
    EXPECT_EQ(server_->recorder.Sent(), To({"10.0.0.2", "10.0.0.5"}, header + mapped, 0x84));

    server_->recorder.Clear();
    e.Line(1).PostCommMessage("\x80\x85\xA0\x85\x93\x80\xFF");
    ASSERT_TRUE(events_->WaitUntil([](EngineEvents& ev) { return ev.statuses.size() == 1; }));
    EXPECT_EQ(server_->recorder.Sent(), To({"10.0.0.2", "10.0.0.5"},
                                           header + "\x85\x93"
                                                    "2",
                                           0x85));

    server_->recorder.Clear();
    e.SynchronizeDB();
    EXPECT_EQ(server_->recorder.Sent(), To({"10.0.0.2", "10.0.0.5"}, "\x85", 0x88));

    server_->recorder.Clear();
    // The first argument names the station to leave out: A gets nothing, while B and D do.
    e.NetBroadcast("10.0.0.2", "x", 0x8A);  // status checks reach every type
    EXPECT_EQ(server_->recorder.Sent(), To({"10.0.0.3", "10.0.0.5"}, "x", 0x8A));

    server_->recorder.Clear();
    e.Shutdown();
    // Shutdown reaches B as well, whatever its type, but not C. The same three stations make up
    // ActiveConnections().
    EXPECT_EQ(server_->recorder.Sent(), To({"10.0.0.2", "10.0.0.3", "10.0.0.5"}, "\x84", 0x82));
    EXPECT_EQ(e.ActiveConnections(), 3);
}

TEST_F(ServerTest, BroadcastRequestsAreMappedForUnmappedStationsOnly) {
    TEngine& e = *engine_;
    e.AddController(Ctrl("10.0.0.3", 1, 2, 70, 3));  // B's alarm controller
    e.AddController(Ctrl("10.0.0.2", 1, 2, 70, 3));  // A's
    server_->recorder.Clear();
    const Bytes transaction = "\x80\x08\x80\x80\x80\x80\x80\x80";  // unmapped event 8
    const Bytes fromB = "0A000003\x81\x82\xC6" + transaction;
    const Bytes fromA = "0A000002\x81\x82\xC6" + transaction;

    // B's type, 0x82, sends unmapped transactions, so the server maps for it: 0x80 0x08 becomes
    // 0x81 0xE4 and the rest stays as it was.
    e.NeedBroadcast(nullptr, "10.0.0.3", fromB, 0x84);
    EXPECT_EQ(
        server_->recorder.Sent(),
        To({"10.0.0.2", "10.0.0.5"}, "0A000003\x81\x82\xC6\x81\xE4" + transaction.substr(2), 0x84));

    server_->recorder.Clear();
    // A's type, 0x81, maps for itself, so the text passes unchanged. A as the sender is left out,
    // and D remains.
    e.NeedBroadcast(nullptr, "10.0.0.2", fromA, 0x84);
    EXPECT_EQ(server_->recorder.Sent(), To({"10.0.0.5"}, fromA, 0x84));

    // A controller of another model is passed on unchanged.
    server_->recorder.Clear();
    // 0xC7 is address 71, which is not in the controller list, so the engine has no model that
    // would call for mapping.
    const Bytes otherAddr = "0A000003\x81\x82\xC7" + transaction;
    e.NeedBroadcast(nullptr, "10.0.0.3", otherAddr, 0x84);
    EXPECT_EQ(server_->recorder.Sent(), To({"10.0.0.2", "10.0.0.5"}, otherAddr, 0x84));

    // Too short for the positions it is read at: dropped.
    server_->recorder.Clear();
    // Eight hex digits and three bytes make 11: a complete source with no transaction behind it.
    e.NeedBroadcast(nullptr, "10.0.0.3", "0A000003\x81\x82\xC6", 0x84);
    EXPECT_TRUE(server_->recorder.Sent().empty());
    EXPECT_NE(ErrorLog().find("NeedBroadcast: transaction of 10.0.0.3 too short (11 bytes)"),
              std::string::npos);

    // Other kinds pass unchanged.
    e.NeedBroadcast(nullptr, "10.0.0.2", "\x85", 0x88);
    EXPECT_EQ(server_->recorder.Sent(), To({"10.0.0.5"}, "\x85", 0x88));
}

// ---- Life -------------------------------------------------------------------------------------

// The engine is destroyed while its components still report and its own reader is still
// delivering: every card each component handed over is delivered in order until the queue is
// dropped, so what is lost is a tail of each source's cards (the queue), never one in between.
TEST_F(EngineTest, DestructionWhileComponentsReportLosesNothingButTheQueue) {
    constexpr int kCards = 200;
    TEngine& e = MakeEngine();
    // Guards the maps and flags, which the handlers use on the engine's and the components'
    // threads.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool destroying = false;
    std::map<char, std::vector<std::string>> handedOver;  // by source, as the engine got them
    std::map<char, std::vector<std::string>> delivered;
    bool deliveredWhileDestroying = false;
    e.OnCardPresent = [&](TEngine*, const std::string& code) {
        std::lock_guard lock(m);
        handedOver[code[0]].push_back(code);
    };
    e.OnTransaction = [&](const TNetController&, const ByteString& text) {
        std::unique_lock lock(m);
        // The first delivery holds the engine's reader until the destruction has begun.
        entered = true;
        cv.notify_all();
        // The wait releases the mutex, so OnCardPresent can keep recording while the reader is
        // held. Once destroying is set, later deliveries pass without waiting.
        cv.wait(lock, [&] { return destroying; });
        deliveredWhileDestroying = true;
        // The code follows six bytes: kind, event, month, day, hour and minute.
        const std::string code = text.substr(6, 8);
        delivered[code[0]].push_back(code);
    };
    e.AddController(Ctrl("", 2, 0, 5, 1));
    char code[16];
    for (int i = 0; i < kCards; ++i) {
        // Source digit plus a counter of seven hex digits gives the eight characters of a card
        // code and lets the order be checked afterwards.
        std::snprintf(code, sizeof code, "1%07X", i);
        e.Line(1).PostCommMessage("\x80\x80\x95" + std::string(code));
        // These status reports, like the reader errors below, only add load. They make no
        // transactions, so the maps hold nothing but cards.
        e.Line(2).PostCommMessage("\x80\x85\xA0\x85\x93\x80");
        std::snprintf(code, sizeof code, "2%07X", i);
        e.UsbReader(2).PostCommMessage("\x80\x80\x95" + std::string(code));
        e.SerialReader(1).PostErrorMessage(1, -1);
    }
    {
        std::unique_lock lock(m);
        // Destruction must begin while the reader is inside the handler and cards are still
        // queued; otherwise the test would prove nothing.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
        // Set under the mutex, so the handler cannot miss the change between testing the flag and
        // going to sleep.
        destroying = true;
    }
    cv.notify_all();
    engine_.reset();  // must neither hang nor touch a freed component

    std::lock_guard lock(m);
    EXPECT_TRUE(deliveredWhileDestroying);
    for (const char source : {'1', '2'}) {
        const auto& given = handedOver[source];
        const auto& got = delivered[source];
        // An assertion that ends the test, because std::equal below reads as many entries from
        // given as got has and would run past its end if got were longer.
        ASSERT_LE(got.size(), given.size()) << source;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), given.begin())) << source;
        // What was handed over came in the order it was posted, none left out.
        for (std::size_t i = 0; i < given.size(); ++i) {
            std::snprintf(code, sizeof code, "%c%07X", source, static_cast<unsigned>(i));
            // given may hold fewer than 200 cards if destruction came first, but entry i must
            // carry counter i, so a gap or a swap shows at once.
            ASSERT_EQ(given[i], code) << source;
        }
    }
}

}  // namespace
}  // namespace korvan::test_engine
