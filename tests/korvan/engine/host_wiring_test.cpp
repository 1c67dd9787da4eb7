// The engine wired as a host wires it, with its own line workers and readers: channel 1 a
// line interface with a desktop reader on DTR and a USB MX-R21 reader, channel 2 a line
// converter, both lines on pseudo-terminals against controller and converter simulators, the
// USB reader on the stand-in FTDI driver, and a recording network component.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "ftdi/fake_ftdi.h"
#include "ftdi/usb_reader_model.h"
#include "korvan/lines/ftd2xx.h"
#include "lines/converter_sim.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"

namespace korvan::test_engine {
namespace {

using namespace std::chrono_literals;
using test::EngineEvents;
using test::SentMessage;

constexpr const char* kUsbSerial = "R2100001";
constexpr const char* kServer = "10.0.0.1";
constexpr const char* kOther = "10.0.0.9";

// The line workers run here, so a test puts something into a simulator or the engine and waits for
// it to come out in events_, net_ or the other simulator.
class HostWiringTest : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Driver and device have to be in place before SetEnabled below: a reader that is absent
        // at that moment is first reported lost, as StartUpTest shows.
        ASSERT_TRUE(BindFtd2xx(test::FakeFtdi::LibraryPath()));
        reader_ = std::make_unique<test::UsbReaderModel>(driver_.AddDevice(kUsbSerial),
                                                         test::UsbReaderModel::Kind::CardReader);
        // This simulator takes the address byte as it travels on the line, 0x80 | address, so 0x81
        // and 0x82 are addresses 1 and 2 of the list below. The converter simulator takes plain
        // line and address numbers.
        direct_.AddController(0x81);
        direct_.AddController(0x82, test::DirectLineSim::Controller{.model = 5});
        converter_.AddController(1, 1);
        converter_.AddController(2, 3, test::ConverterSim::Controller{.model = 3});
        peer1_ = std::make_unique<test::LinePeer>(pty1_.master(), direct_.Responder());
        peer2_ = std::make_unique<test::LinePeer>(pty2_.master(), converter_.Responder());

        // What the host does.
        TEngine& e = MakeEngine({});
        net_ = std::make_shared<test::RecordingNetClient>(kServer);
        e.SetNetComponent(net_);
        e.UsbReader(1).SetCardRequestDelay(5ms);
        // Channel 1 is configured twice: the call with the serial number sets up the USB reader,
        // the call with the port number the serial line.
        e.Fiber1.SetConfig(kUsbSerial, hw::kMxR21);
        e.Fiber1.SetConfig(1, hw::kGwK01Dtr);
        e.Fiber1.SetDTREnabled(true);
        e.Fiber2.SetConfig(2, hw::kLnk);
        e.Fiber1.SetPortEnabled(true, hw::kGwK01Dtr);
        e.Fiber2.SetPortEnabled(true, hw::kLnk);
        // A row holds owner, channel, line, address and model. The last row belongs to another
        // workstation, and the direct line's simulator has no controller at its address 4.
        test::ControllerList list;
        list.Add({"", 1, 0, 1, 1})
            .Add({"<LocalIP>", 1, 0, 2, 5})
            .Add({"", 2, 1, 1, 1})
            .Add({kOwnIP, 2, 2, 3, 3})
            .Add({kOther, 1, 0, 4, 1});
        e.UpdateControllers(list, false, true, false);
        e.SetEnabled(true);
        ASSERT_TRUE(e.Line(1).Enabled() && e.Line(2).Enabled() && e.UsbReader(1).Enabled());
    }
    void TearDown() override {
        // The engine ends first, while the simulators still answer, so its workers do not run into
        // time-outs on a dead line.
        if (engine_) engine_->Shutdown();
        EngineFixture::TearDown();
        peer1_->Stop();
        peer2_->Stop();
        reader_->Stop();
    }

    // The first transaction of the controller, once it has come.
    std::optional<EngineEvents::Transaction> WaitForTransactionOf(int com, int line, int addr) {
        // The predicate walks the whole list each time it runs; the !found test keeps the earliest
        // match when the same controller has sent more. After 10 s without a match the result is
        // empty, so callers check it before use.
        std::optional<EngineEvents::Transaction> found;
        events_->WaitUntil(
            [&](EngineEvents& ev) {
                for (const auto& t : ev.transactions)
                    if (t.controller.Com == com && t.controller.Line == line &&
                        t.controller.Addr == addr && !found)
                        found = t;
                return found.has_value();
            },
            10s);
        return found;
    }
    // The text alone does not tell the readers apart, so the channel is compared too: 1 for the
    // reader on the direct line, 0 for the USB reader.
    bool WaitForCardText(const Bytes& text, int com) {
        return events_->WaitUntil(
            [&](EngineEvents& ev) {
                return std::any_of(ev.transactions.begin(), ev.transactions.end(), [&](auto& t) {
                    return t.text == text && t.controller.Com == com;
                });
            },
            10s);
    }

    // Declaration order matters for destruction: the driver outlives the reader model built on its
    // device, and the simulators outlive the peers that call their responders.
    test::FakeFtdi driver_;
    std::unique_ptr<test::UsbReaderModel> reader_;
    test::DirectLineSim direct_;
    test::ConverterSim converter_;
    std::unique_ptr<test::LinePeer> peer1_;
    std::unique_ptr<test::LinePeer> peer2_;
    std::shared_ptr<test::RecordingNetClient> net_;
};

TEST_F(HostWiringTest, TransactionsOfBothLinesReachTheHostAndTheServer) {
    // Event 8 of controller 1 on the direct line, mapped; the same of the model-5 controller
    // stays unmapped.
    const Bytes event8("\x80\x08\x80\x80\x80\x80\x81", 7);
    direct_.QueueEvent(0x81, event8);
    direct_.QueueEvent(0x82, event8);
    const auto t1 = WaitForTransactionOf(1, 0, 1);
    ASSERT_TRUE(t1);
    // Event 8 has become the pair 0x81 0xE4. The other five of the seven queued bytes follow
    // unchanged, and an eighth byte 0x80 has been added at the end.
    EXPECT_EQ(t1->text, Bytes("\x81\xE4\x80\x80\x80\x80\x81\x80"));
    EXPECT_EQ(t1->controller, Ctrl(kOwnIP, 1, 0, 1, 1, false));
    const auto t2 = WaitForTransactionOf(1, 0, 2);
    ASSERT_TRUE(t2);
    EXPECT_EQ(t2->text, Bytes("\x80\x08\x80\x80\x80\x80\x81\x80"));

    // An alarm event of the controller on converter line 2.
    converter_.QueueTransaction(2, 3, Bytes("\x80\x08\x80\x80\x80\x80\x80", 7));
    const auto t3 = WaitForTransactionOf(2, 2, 3);
    ASSERT_TRUE(t3);
    EXPECT_EQ(t3->text, Bytes("\x81\xE4\x80\x80\x80\x80\x80\x80"));
    EXPECT_EQ(t3->controller.Model, 3);

    // Each went to the server as a broadcast request.
    EXPECT_TRUE(net_->recorder.WaitUntil([&](const std::vector<SentMessage>& s) {
        return std::count(s.begin(), s.end(),
                          SentMessage{kServer, "\x84" + Bytes(kOwnHex) + "\x81\x80\x81" + t1->text,
                                      0x89}) >= 1 &&
               std::count(s.begin(), s.end(),
                          SentMessage{kServer, "\x84" + Bytes(kOwnHex) + "\x82\x82\x83" + t3->text,
                                      0x89}) >= 1;
    }));
}

TEST_F(HostWiringTest, CardsOfTheDtrReaderAndTheUsbReader) {
    direct_.SetCard("0000ABCD");
    ASSERT_TRUE(WaitForCardText(CardText("0000ABCD"), 1));
    direct_.SetCard("00000000");
    // The USB MX-R21: data byte 1 the format, bytes 3..6 the code.
    reader_->SetCardAnswer(Bytes("\x00\x01\x00\x12\x34\x56\x78", 7));
    // Channel 0 marks a card that came from the USB reader and not from a line.
    ASSERT_TRUE(WaitForCardText(CardText("12345678"), 0));
    // There is no further wait: the card events have to be recorded by the time the matching
    // transactions are seen.
    const auto cards = events_->Copy(&EngineEvents::cards);
    EXPECT_TRUE(
        std::any_of(cards.begin(), cards.end(), [](auto& c) { return c.code == "0000ABCD"; }));
    EXPECT_TRUE(
        std::any_of(cards.begin(), cards.end(), [](auto& c) { return c.code == "12345678"; }));
}

TEST_F(HostWiringTest, CommandsReachTheirSimulatorOrTheOwningWorkstation) {
    TEngine& e = *engine_;
    e.AddCommand(Ctrl("", 1, 0, 1), "\xB0");
    e.AddCommand(Ctrl("", 2, 2, 3), "\xB1");
    ASSERT_TRUE(direct_.WaitForCount(0x81, 0xB0, 1));
    ASSERT_TRUE(WaitUntil([&] { return !converter_.Delivered(2, 3).empty(); }));
    // Checked after 0xB1 has reached the converter, so a copy sent to the wrong line at the same
    // time would show.
    EXPECT_EQ(direct_.Count(0x81, 0xB1), 0u);

    e.SetUseNet(true);
    e.AddCommand(Ctrl(kOther, 1, 0, 4), "\xB2");
    EXPECT_TRUE(net_->recorder.WaitUntil([](const std::vector<SentMessage>& s) {
        return std::count(s.begin(), s.end(),
                          SentMessage{kOther, "0A000009\x81\x80\x84\xB2", 0x83});
    }));
}

TEST_F(HostWiringTest, ASilentControllerIsReportedForItsChannel) {
    direct_.SetSilent(0x82, true);
    // Other errors may arrive first, so the list is searched instead of taking its first entry.
    ASSERT_TRUE(events_->WaitUntil(
        [](EngineEvents& ev) {
            return std::any_of(ev.errors.begin(), ev.errors.end(), [](auto& e) {
                return e.error.Kind == TCtrlError::ceMaxTimeouts && e.controller.Addr == 2;
            });
        },
        10s));
    const auto errors = events_->Copy(&EngineEvents::errors);
    const auto it = std::find_if(errors.begin(), errors.end(), [](auto& e) {
        return e.error.Kind == TCtrlError::ceMaxTimeouts && e.controller.Addr == 2;
    });
    // The report names channel, line and address; the model expected is 0, not the 5 given in the
    // list.
    EXPECT_EQ(it->controller, Ctrl(kOwnIP, 1, 0, 2, 0, false));
}

TEST_F(HostWiringTest, ShutdownEndsBothLinesPromptly) {
    ASSERT_TRUE(direct_.WaitForCount(0x81, 0xA1, 2));
    const auto start = std::chrono::steady_clock::now();
    engine_->Shutdown();
    // Far below the lines' 60 s stop wait and the network's 3 s; the bench has the figure.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(engine_->Line(1).WorkerRunning());
    EXPECT_FALSE(engine_->Line(2).WorkerRunning());
    // The disconnection message to the server is the last thing sent; nothing may follow it from
    // the lines.
    EXPECT_EQ(net_->recorder.Sent().back(), (SentMessage{kServer, "\x81", 0x82}));
}

// Switching the engine on with devices missing: every component that can start does, each
// failure is logged and the first one raised; a USB reader that is not there yet is reported
// lost and taken into service when it appears.
class StartUpTest : public EngineFixture {
  protected:
    // The reader and the peer are created in the course of the test, so either may not exist if an
    // assertion ended it early.
    void TearDown() override {
        if (engine_) engine_->Shutdown();
        EngineFixture::TearDown();
        if (peer2_) peer2_->Stop();
        if (reader_) reader_->Stop();
    }
    // Succeeds while exactly one error of the kind has been recorded since the start. A second one
    // makes the predicate false for good, so a repeated report shows as a failure after 10 s. The
    // controller is not compared: an error of that kind from a line counts as well.
    bool WaitForReaderError(TCtrlError kind) {
        return events_->WaitUntil(
            [&](EngineEvents& ev) {
                return std::count_if(ev.errors.begin(), ev.errors.end(),
                                     [&](auto& e) { return e.error.Kind == kind; }) == 1;
            },
            10s);
    }

    test::FakeFtdi driver_;
    std::unique_ptr<test::UsbReaderModel> reader_;
    test::ConverterSim converter_;
    std::unique_ptr<test::LinePeer> peer2_;
};

TEST_F(StartUpTest, EveryComponentThatCanStartStartsAndAMissingUsbReaderIsTakenWhenItComes) {
    ASSERT_TRUE(BindFtd2xx(test::FakeFtdi::LibraryPath()));
    MapCom(1, (folder_.path() / "no-such-device").string());
    converter_.AddController(1, 1);
    peer2_ = std::make_unique<test::LinePeer>(pty2_.master(), converter_.Responder());
    TEngine& e = MakeEngine({});
    e.UsbReader(1).SetCardRequestDelay(5ms);
    e.Fiber1.SetConfig(kUsbSerial, hw::kMxR21);
    e.Fiber1.SetConfig(1, hw::kGwK01);
    e.Fiber2.SetConfig(2, hw::kLnk);
    e.Fiber1.SetPortEnabled(true, hw::kGwK01);
    e.Fiber2.SetPortEnabled(true, hw::kLnk);
    test::ControllerList list;
    list.Add({"", 1, 0, 1, 1}).Add({"", 2, 1, 1, 1});
    e.UpdateControllers(list, false, true, false);

    // The exception does not undo the start: the engine stays enabled, and so does what could be
    // started. The USB reader counts as enabled although its device is still absent.
    EXPECT_THROW(e.SetEnabled(true), EComPortException);
    EXPECT_TRUE(e.Enabled());
    EXPECT_FALSE(e.Line(1).Enabled());
    EXPECT_TRUE(e.Line(2).Enabled());
    EXPECT_TRUE(e.UsbReader(1).Enabled());
    EXPECT_NE(ErrorLog().find("TEngine.SetEnabled: " + e.Line(1).Name()), std::string::npos);
    ASSERT_TRUE(WaitForReaderError(TCtrlError::ceMaxTimeouts));

    // The device appears only now, with the engine already running; nothing is called on the
    // engine, which has to find it by itself.
    reader_ = std::make_unique<test::UsbReaderModel>(driver_.AddDevice(kUsbSerial),
                                                     test::UsbReaderModel::Kind::CardReader);
    ASSERT_TRUE(WaitForReaderError(TCtrlError::ceConnectRegenerated));
    // The length is given because the answer begins with a zero byte, which would otherwise end
    // the string at once.
    reader_->SetCardAnswer(Bytes("\x00\x01\x00\x12\x34\x56\x78", 7));
    EXPECT_TRUE(events_->WaitUntil(
        [](EngineEvents& ev) {
            return std::any_of(ev.transactions.begin(), ev.transactions.end(),
                               [](auto& t) { return t.text == CardText("12345678"); });
        },
        10s));
    // Still one report each.
    EXPECT_TRUE(WaitForReaderError(TCtrlError::ceMaxTimeouts));
}

}  // namespace
}  // namespace korvan::test_engine
