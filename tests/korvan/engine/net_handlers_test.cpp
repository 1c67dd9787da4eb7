// The engine's handlers of the network component, fed as the component would feed them, with
// recording stand-ins for the component (their network thread on the fixture's manual clock).
#include <gtest/gtest.h>

#include <fstream>

#include "engine_fixture.h"
#include "korvan/comm/host_identity.h"
#include "korvan/engine/engine_backup.h"
#include "korvan/engine/engine_wire.h"

namespace korvan::test_engine {
namespace {

using namespace std::chrono_literals;
using test::EngineEvents;
using test::SentMessage;

constexpr const char* kServer = "10.0.0.1";
constexpr const char* kOther = "10.0.0.9";  // owns a controller this engine knows
// Owns no controller the engine knows and is not listed, so its messages are refused until a test
// lists it.
constexpr const char* kStranger = "10.0.0.66";

// Header of a controller of this workstation (10.0.0.7) or of kOther.
Bytes OwnHeader(int com, int line, int addr) {
    // Eleven bytes: the address as eight hexadecimal digits, then channel, line and address with
    // bit 7 set. OwnHeader(1, 0, 70) is 0A000007 followed by 0x81 0x80 0xC6.
    return Bytes(kOwnHex) + static_cast<char>(com | 0x80) + static_cast<char>(line | 0x80) +
           static_cast<char>(addr | 0x80);
}
Bytes OtherHeader(int com, int line, int addr) {
    return Bytes("0A000009") + static_cast<char>(com | 0x80) + static_cast<char>(line | 0x80) +
           static_cast<char>(addr | 0x80);
}

// A workstation's engine: line 1 direct, line 2 a converter, both enabled on pseudo-terminals
// with idle workers (commands stay pending); a stand-in client connected to kServer.
class NetHandlersTest : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        TEngine& e = MakeEngine();
        client_ = std::make_shared<test::RecordingNetClient>(kServer, clock_);
        // The component is set before the engine is enabled, and routing by owner is switched on
        // last, before the controllers are added.
        e.SetNetComponent(client_);
        e.Fiber1.SetConfig(1, hw::kGwK01);
        e.Fiber2.SetConfig(2, hw::kLnk);
        e.SetUseCOM1(true);
        e.SetUseCOM2(true);
        e.SetEnabled(true);
        e.SetUseNet(true);
        e.AddController(Ctrl("", 1, 0, 70, 3));  // an alarm controller
        e.AddController(Ctrl("", 2, 3, 5, 1));
        // This entry makes kOther a known workstation, whose commands are accepted.
        e.AddController(Ctrl(kOther, 1, 0, 4, 1));
        // Drops whatever the set-up itself has sent, so that tests can compare the complete list
        // of sent messages.
        client_->recorder.Clear();
    }
    std::vector<Bytes> Pending(int channel) {
        std::vector<Bytes> out;
        TKorvanCOM& l = engine_->Line(channel);
        for (std::size_t i = 0; i < l.PendingCount(); ++i) out.push_back(l.PendingEntry(i));
        for (auto& entry : out) entry.pop_back();  // try counter
        return out;
    }
    // Binary mode keeps the bytes as given; the tests put raw UTF-8 and control bytes into the
    // file.
    void WriteBackup(const std::string& text) {
        std::ofstream(folder_.path() / kBackupFileName, std::ios::binary) << text;
    }
    // Nothing is escaped here: the caller passes attribute text as it shall stand in the file,
    // including character references and entities.
    static std::string Item(const std::string& ip, const std::string& msg,
                            const std::string& code) {
        return "<m IP=\"" + ip + "\" Msg=\"" + msg + "\" Code=\"" + code + "\"/>";
    }

    std::shared_ptr<test::RecordingNetClient> client_;
};

// ---- Remote transactions and status ----------------------------------------------------------

TEST_F(NetHandlersTest, RemoteTransactionsCarryTheRemoteControllersIdentity) {
    TEngine& e = *engine_;
    const Bytes alarm = "\x81\xE4\x80\x80\x80\x80\x80\x80";
    const Bytes disabled = "\x80\x80\x80\x80\x80\x80\x80\x80";
    e.KorvanNetTransaction(nullptr, kServer, OtherHeader(1, 2, 70) + alarm);
    e.KorvanNetTransaction(nullptr, kServer, OtherHeader(2, 0, 5) + disabled);
    // Six bytes of text instead of the eight above: this one is logged and not reported, so two
    // transactions remain.
    e.KorvanNetTransaction(nullptr, kServer, OtherHeader(2, 0, 5) + "\x81\xE4\x80\x80\x80\x80");
    ASSERT_TRUE(events_->WaitForTransactions(2));
    const auto t = events_->Copy(&EngineEvents::transactions);
    ASSERT_EQ(t.size(), 2u);
    // All three messages were delivered by the server, but the owner reported is the one in the
    // header, kOther.
    EXPECT_EQ(t[0].controller, Ctrl(kOther, 1, 2, 70, 3, true));
    EXPECT_EQ(t[0].text, alarm);
    EXPECT_EQ(t[1].controller, Ctrl(kOther, 2, 0, 5, 0, false));
    EXPECT_NE(ErrorLog().find("KorvanNetTransaction: Transaction string too short"),
              std::string::npos);
}

TEST_F(NetHandlersTest, RemoteStatusValuesByModel) {
    TEngine& e = *engine_;
    // The last character is the model digit; anything else gives model 0 and is read as a word.
    // For the word, bit 7 of both bytes is dropped: 0x85 0x93 becomes 0x05 0x13, which is 5 * 256
    // + 19 = 1299. For model 5, four bytes give three full ones.
    const struct {
        const char* name;
        Bytes text;
        int model, status;
    } cases[] = {
        {"model 2: a 14-bit word", OtherHeader(1, 0, 4) + "\x85\x93" + "2", 2, 1299},
        {"model 5: 24 bits", OtherHeader(1, 0, 4) + "\x81\x82\x83\x87" + "5", 5, 0x818283},
        {"no model digit", OtherHeader(1, 0, 4) + "\x85\x93" + "x", 0, 1299},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e.KorvanNetStatusChanged(nullptr, kServer, c.text);
        const auto s = events_->Copy(&EngineEvents::statuses);
        ASSERT_FALSE(s.empty());
        // The model comes from the message: the engine's own list has this controller as model 1.
        EXPECT_EQ(s.back().controller, Ctrl(kOther, 1, 0, 4, c.model, false));
        EXPECT_EQ(s.back().status, c.status);
    }
    // Too short for its status bytes: dropped.
    e.KorvanNetStatusChanged(nullptr, kServer, OtherHeader(1, 0, 4) + "\x85" + "5");
    // Two status bytes are enough for model 2 but not for model 5, so this one is dropped too and
    // the count stays at the three good cases.
    e.KorvanNetStatusChanged(nullptr, kServer, OtherHeader(1, 0, 4) + "\x85\x86" + "5");
    EXPECT_EQ(events_->Copy(&EngineEvents::statuses).size(), 3u);
}

// ---- Commands, communicate messages and their senders ---------------------------------------

TEST_F(NetHandlersTest, RemoteCommandsReachTheOwnLineFromKnownPeersOnly) {
    TEngine& e = *engine_;
    e.KorvanNetCommand(nullptr, kOther, OwnHeader(1, 0, 5) + "\xB0");   // a known workstation
    e.KorvanNetCommand(nullptr, kServer, OwnHeader(2, 3, 5) + "\xB1");  // the server
    e.KorvanNetCommand(nullptr, kStranger, OwnHeader(1, 0, 5) + "\xB2");
    e.KorvanNetCommand(nullptr, kServer, OwnHeader(1, 0, 5));  // no command code
    // Naming another workstation's controller: neither taken nor passed on, though that
    // workstation is connected and its controller known.
    e.KorvanNetCommand(nullptr, kServer, OtherHeader(1, 0, 4) + "\xB3");
    EXPECT_EQ(Pending(1), std::vector<Bytes>{"\x80\x85\xB0"});
    EXPECT_EQ(Pending(2), std::vector<Bytes>{"\x83\x85\xB1"});
    EXPECT_TRUE(client_->recorder.Sent().empty());
    const std::string log = ErrorLog();
    // The twelve bytes are the eleven of the header and the command code.
    EXPECT_NE(log.find("KorvanNetCommand: message of 10.0.0.66 (12 bytes) refused"),
              std::string::npos);
    EXPECT_NE(log.find("for a controller of 10.0.0.9 is not for this workstation"),
              std::string::npos);

    // Workstations without controllers of their own are known when the host lists them.
    e.SetKnownWorkstations({kStranger});
    // The same message that was refused above is now queued behind the first.
    e.KorvanNetCommand(nullptr, kStranger, OwnHeader(1, 0, 5) + "\xB2");
    EXPECT_EQ(Pending(1), (std::vector<Bytes>{"\x80\x85\xB0", "\x80\x85\xB2"}));
}

// An engine loaded with its own controllers only still knows every workstation of the site:
// the owners in the site's list (loaded or not, enabled or not) and those of the setting.
TEST_F(NetHandlersTest, KnownPeersComeFromTheSitesListAndTheSystemSetting) {
    TEngine& e = *engine_;
    const char* kOwnerOfADisabled = "10.0.0.21";
    const char* kListed = "10.0.0.22";
    const char* kAlsoListed = "10.0.0.23";
    // The setting separates addresses by commas or spaces. It is written before UpdateControllers,
    // and the peers are looked at after that call; the entry host.name is to be logged and left
    // out.
    ASSERT_TRUE(settings_->writeString(kNetworkSettingsKey, TEngine::kKnownWorkstationsValue,
                                       std::string(kListed) + ", " + kAlsoListed + " host.name"));
    // Neither the row of kOther nor the disabled one is loaded by the update below, yet both
    // owners have to become known.
    test::ControllerList site;
    site.Add({"", 1, 0, 5, 1})
        .Add({kOther, 1, 0, 4, 1})
        .Add({kOwnerOfADisabled, 2, 1, 2, 1, false})
        .Add({"<LocalIP>", 2, 3, 5, 1});
    e.UpdateControllers(site, false, true, false);
    // Makes sure that kOther is not known merely through a loaded controller, as it was after
    // SetUp.
    ASSERT_TRUE(e.RemoteControllers().empty());

    // Each its own command: the line keeps one of equal commands.
    std::vector<Bytes> expected;
    // The codes run from 0xB0 to 0xB4 for the five peers, so the stranger's command after the loop
    // is 0xB5 and would be visible as an extra entry.
    char code = '\xB0';
    for (const char* peer : {kServer, kOther, kOwnerOfADisabled, kListed, kAlsoListed}) {
        EXPECT_TRUE(e.KnownPeer(peer)) << peer;
        e.KorvanNetCommand(nullptr, peer, OwnHeader(1, 0, 5) + code);
        // The increment comes after use, so the code just sent is the one expected and the next
        // peer gets a new one.
        expected.push_back(Bytes("\x80\x85") + code++);
    }
    // The workstation's own address is no peer either.
    for (const char* stranger : {kStranger, "host.name", "", kOwnIP})
        EXPECT_FALSE(e.KnownPeer(stranger)) << stranger;
    e.KorvanNetCommand(nullptr, kStranger, OwnHeader(1, 0, 5) + code);
    EXPECT_EQ(Pending(1), expected);
    EXPECT_NE(ErrorLog().find("\"host.name\" of the known workstations is no address"),
              std::string::npos);

    // A new list replaces the site's peers.
    test::ControllerList smaller;
    smaller.Add({"", 1, 0, 5, 1});
    // The setting has to go as well, otherwise kListed would still be known after the update.
    ASSERT_TRUE(settings_->deleteValue(kNetworkSettingsKey, TEngine::kKnownWorkstationsValue));
    e.UpdateControllers(smaller, false, true, false);
    EXPECT_FALSE(e.KnownPeer(kOther));
    EXPECT_FALSE(e.KnownPeer(kListed));
    // The server is in neither the list nor the setting; it stays known as the one this
    // workstation is connected to.
    EXPECT_TRUE(e.KnownPeer(kServer));
}

// Without UseNET the engine does not route by address: a known peer's command or status
// request naming another address goes to the own line, as AddCommand delivers it.
TEST_F(NetHandlersTest, WithoutUseNetRemoteCommandsGoToTheOwnLinesWhateverTheirAddress) {
    TEngine& e = *engine_;
    e.SetUseNet(false);
    e.KorvanNetCommand(nullptr, kServer, OtherHeader(1, 0, 4) + "\xB3");
    e.KorvanNetCommand(nullptr, kStranger, OtherHeader(1, 0, 4) + "\xB4");
    EXPECT_EQ(Pending(1), std::vector<Bytes>{"\x80\x84\xB3"});
    e.KorvanNetCheckStatus(nullptr, kServer, "\x82" + OtherHeader(2, 3, 5));
    EXPECT_TRUE(e.Line(2).StatusFlag());
    EXPECT_TRUE(client_->recorder.Sent().empty());
}

TEST_F(NetHandlersTest, CommunicateAddsRemovesAnswersAndSynchronises) {
    TEngine& e = *engine_;
    // Line byte 0xD3: line 3, model 5.
    e.KorvanNetCommunicate(nullptr, kServer, "\x81" + Bytes(kOwnHex) + "\x82\xD3\x89\x81");
    // The two own controllers of SetUp and the new one; the controller of kOther is counted
    // separately in RemoteControllers.
    ASSERT_EQ(e.GetControllersCount(), 3);
    EXPECT_EQ(e.GetController(2), Ctrl(kOwnIP, 2, 3, 9, 5, false));
    // The last byte of the message, 0x81, is the enabled state, which is read from the line's
    // record. Index 1 is the new controller, behind address 5 from SetUp.
    TController rec;
    e.Line(2).GetCtrl(1, rec);
    EXPECT_TRUE(rec.Enabled);
    // A removal needs the header alone: the line byte is a plain 0x83, without a model, and no
    // enabled byte follows.
    e.KorvanNetCommunicate(nullptr, kServer, "\x82" + OwnHeader(2, 3, 9));
    EXPECT_EQ(e.GetControllersCount(), 2);
    // From a stranger, or naming another workstation: nothing.
    e.KorvanNetCommunicate(nullptr, kStranger, "\x81" + Bytes(kOwnHex) + "\x82\xD3\x89\x81");
    e.KorvanNetCommunicate(nullptr, kServer, "\x81" + OtherHeader(2, 3, 9) + "\x81");
    e.KorvanNetCommunicate(nullptr, kServer, "\x81" + OwnHeader(2, 3, 9));  // no enabled byte
    EXPECT_EQ(e.GetControllersCount(), 2);
    // The add message naming kOther must not have ended up among the remote controllers either.
    EXPECT_EQ(e.RemoteControllers().size(), 1u);

    // A server request is answered to its sender with what the host filled in.
    e.OnServerRequest = [](TEngine*, std::uint8_t id, ByteString& data) {
        data = "answer " + std::to_string(id);
    };
    std::vector<std::pair<int, Bytes>> answers;
    // Stores the id and data of an answer; nothing is sent back for it.
    e.OnServerAnswer = [&](TEngine*, std::uint8_t id, ByteString& data) {
        answers.emplace_back(id, data);
    };
    int synced = 0;
    // The different weights tell the two callbacks apart: 11 means one call of each, while a
    // second database call, such as one for the stranger's 0x85, would give 12.
    e.OnSynchronizeDB = [&](TEngine*) { synced += 1; };
    e.OnSynchronizeSystemTree = [&](TEngine*) { synced += 10; };
    // A request from kOther, so the answer has to go to kOther and not to the server. The id 7 is
    // repeated behind 0x84 in the answer.
    e.KorvanNetCommunicate(nullptr, kOther, "\x83\x07");
    // The literal is split because the letters "da" are hexadecimal digits and would be taken into
    // the escape before them.
    e.KorvanNetCommunicate(nullptr, kServer,
                           "\x84\x09"
                           "data");
    e.KorvanNetCommunicate(nullptr, kServer, "\x85");
    e.KorvanNetCommunicate(nullptr, kServer, "\x86");
    // An unknown message type changes nothing and gets no answer.
    e.KorvanNetCommunicate(nullptr, kServer, "\x99");
    e.KorvanNetCommunicate(nullptr, kStranger, "\x85");
    EXPECT_EQ(client_->recorder.Sent(), (std::vector<SentMessage>{{kOther,
                                                                   "\x84\x07"
                                                                   "answer 7",
                                                                   0x88}}));
    EXPECT_EQ(answers, (std::vector<std::pair<int, Bytes>>{{9, "data"}}));
    EXPECT_EQ(synced, 11);
}

// ---- Status requests and subscriptions -------------------------------------------------------

TEST_F(NetHandlersTest, StatusReportOfAnAlarmControllerAlsoAsksItsAlarmState) {
    TEngine& e = *engine_;
    // Type 0x82 with a header asks for the status of one controller; type 0x81 without a header,
    // used further down, subscribes to changes.
    e.KorvanNetCheckStatus(nullptr, kServer, "\x82" + OwnHeader(1, 0, 70));
    TController rec;
    e.Line(1).GetCtrl(0, rec);
    EXPECT_TRUE(rec.StatusRequest);
    // Address 70 is 0x46, with bit 7 set 0xC6. The model-3 controller gets four extra commands,
    // 0xB0 to 0xB3, in this order.
    EXPECT_EQ(Pending(1),
              (std::vector<Bytes>{"\x80\xC6\xB0", "\x80\xC6\xB1", "\x80\xC6\xB2", "\x80\xC6\xB3"}));
    // An ordinary controller: the status only; a stranger's request: nothing.
    e.KorvanNetCheckStatus(nullptr, kServer, "\x82" + OwnHeader(2, 3, 5));
    e.KorvanNetCheckStatus(nullptr, kStranger, "\x82" + OwnHeader(1, 0, 70));
    EXPECT_EQ(Pending(1).size(), 4u);
    EXPECT_TRUE(Pending(2).empty());
    EXPECT_TRUE(e.Line(2).StatusFlag());
}

TEST_F(NetHandlersTest, GetStatusForAsksTheOwnerOnlyForEnabledControllers) {
    TEngine& e = *engine_;
    // The two calls differ in the last argument alone, the enabled state; the disabled controller
    // causes no message.
    e.GetStatusFor(Ctrl(kOther, 1, 0, 4, 1, false));
    e.GetStatusFor(Ctrl(kOther, 1, 0, 4, 1, true));
    e.GetStatusFor(Ctrl("<LocalIP>", 2, 3, 5, 1, true));  // own: the line only
    EXPECT_EQ(client_->recorder.Sent(),
              (std::vector<SentMessage>{{kOther, "\x82" + OtherHeader(1, 0, 4), 0x8A}}));
    EXPECT_TRUE(e.Line(2).StatusFlag());
    // Without a connection the request is dropped, not kept: the list still holds the one message
    // from before.
    client_->connected = false;
    e.GetStatusFor(Ctrl(kOther, 1, 0, 4, 1, true));
    EXPECT_EQ(client_->recorder.Sent().size(), 1u);
}

TEST_F(NetHandlersTest, SubscriptionsAreRenewedAndExpireOnTheNetworkThread) {
    TEngine& e = *engine_;
    // Milliseconds on the manual clock, which moves by advance() alone, so the expiry times below
    // are exact.
    e.StatusInterval = 1000;
    auto& loop = client_->StandIn();
    const auto subscribe = [&] {
        // As the component calls it.
        loop.Get().Post([&] { e.KorvanNetCheckStatus(nullptr, kOther, "\x81"); });
        loop.Sync();
    };
    subscribe();
    EXPECT_EQ(e.StatusSubscribers(), std::vector<std::string>{kOther});
    // One subscriber is enough to switch status checking on for both lines.
    EXPECT_TRUE(e.Line(1).CheckStatus() && e.Line(2).CheckStatus());

    // Timeline: subscribed at 0, renewed at 600, checked at 1200. The first lifetime would have
    // ended at 1000, so being listed at 1200 proves the renewal.
    clock_.advance(600ms);
    subscribe();  // renewed: one entry, the lifetime starts again
    clock_.advance(600ms);
    loop.Settle();
    EXPECT_EQ(e.StatusSubscribers(), std::vector<std::string>{kOther});
    EXPECT_EQ(e.StatusList().Count(), 1);

    // Now at 1700, past the end of the renewed lifetime at 1600. With the last subscriber gone the
    // lines stop checking.
    clock_.advance(500ms);
    loop.Settle();
    EXPECT_TRUE(e.StatusSubscribers().empty());
    EXPECT_EQ(e.StatusList().IndexByIp(kOther), -1);
    EXPECT_FALSE(e.Line(1).CheckStatus() || e.Line(2).CheckStatus());

    // A stranger does not subscribe; interval 0 lasts until the engine ends.
    e.KorvanNetCheckStatus(nullptr, kStranger, "\x81");
    e.StatusInterval = 0;
    subscribe();
    clock_.advance(24h);
    // Settle lets timers that have fallen due run first; otherwise the check could pass merely
    // because the expiry had not been handled yet.
    loop.Settle();
    EXPECT_EQ(e.StatusSubscribers(), std::vector<std::string>{kOther});
    // With interval 0 no timer ends the subscription, so Shutdown has to clear it and switch
    // checking off.
    e.Shutdown();
    EXPECT_TRUE(e.StatusSubscribers().empty());
    EXPECT_FALSE(e.Line(1).CheckStatus());
}

// ---- Send results and the server connection ----------------------------------------------------

TEST_F(NetHandlersTest, SendResultsBecomeErrorsAndTheServersTimeoutADisconnection) {
    TEngine& e = *engine_;
    // The result -4 is an ordinary error here because kOther is a workstation. The same result for
    // the server is handled differently below.
    const struct {
        int res;
        TCtrlError kind;
    } cases[] = {
        {-2, TCtrlError::seInactive},     {-3, TCtrlError::seOverflow},
        {-5, TCtrlError::seNotConnected}, {-6, TCtrlError::sePackTypeErr},
        {-9, TCtrlError::seCRCError},     {-13, TCtrlError::seNoWSFound},
        {-15, TCtrlError::seInvalidHost}, {-4, TCtrlError::seSndTimeout},  // to a workstation
    };
    for (const auto& c : cases) e.KorvanNetSendResult(nullptr, kOther, c.res);
    e.KorvanNetSendResult(nullptr, kOther, 0);
    // Neither 0 nor -1 is reported: the error count below equals the number of cases.
    e.KorvanNetSendResult(nullptr, kOther, -1);
    const auto errors = events_->Copy(&EngineEvents::errors);
    ASSERT_EQ(errors.size(), std::size(cases));
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].error.Kind, cases[i].kind) << cases[i].res;
        // A send result concerns a host and no controller, so only the address is filled in.
        EXPECT_EQ(errors[i].controller, Ctrl(kOther, 0, 0, 0, 0, false));
    }
    // Disconnections are handled on the network thread. Sync lets anything posted there finish,
    // otherwise the empty list would prove nothing.
    client_->StandIn().Sync();
    EXPECT_TRUE(events_->Copy(&EngineEvents::disconnects).empty());

    // A time-out of the server's frames: lines off, broadcasts kept, on the network thread.
    e.KorvanNetSendResult(nullptr, kServer, -4);
    ASSERT_TRUE(events_->WaitUntil([](EngineEvents& ev) { return !ev.disconnects.empty(); }));
    EXPECT_EQ(events_->Copy(&EngineEvents::disconnects),
              (std::vector<EngineEvents::Peer>{{kServer, -1}}));
    // The host's event may come before the handling is complete; the checks below need the rest of
    // it done.
    client_->StandIn().Sync();
    // The count is unchanged: the server's time-out is reported as a disconnection and not as an
    // error in addition.
    EXPECT_EQ(events_->Copy(&EngineEvents::errors).size(), std::size(cases));
    EXPECT_FALSE(e.Enabled());
    EXPECT_FALSE(e.Line(1).Enabled());
    EXPECT_EQ(client_->backups.load(), 1);
}

TEST_F(NetHandlersTest, AcceptanceEnablesAndReplaysMemoryThenTheCheckedFile) {
    TEngine& e = *engine_;
    // Starts from the state after a lost connection, with the lines off, so that it is the
    // acceptance that switches them on.
    e.ServerDisconnect(nullptr, kServer, 0);
    ASSERT_FALSE(e.Line(1).Enabled());
    // The literal is split because the digits of 0000BEEF would otherwise be read as part of the
    // escape before them.
    const Bytes t1 = "\x84" + OwnHeader(1, 0, 0) +
                     "\x81\xA4\x83\x94\x89\xA6"
                     "0000BEEF\xD3";
    // Two different messages are kept, so that the order of the replay can be checked.
    client_->Keep({kServer, t1, 0x89});
    client_->Keep({kServer, t1 + "x", 0x89});
    // In the file, bytes above 0x7F as character references or as UTF-8 characters.
    const std::string fileT =
        "&#x84;0A000007&#x81;&#x80;&#x80;\xC2\x81\xC2\xA4&#x83;&#x94;&#x89;"
        "&#xA6;0000F11E&#xD3;";
    // Four items: a good one, one with 256 in the address, a good one for kOther and one without a
    // code. The log numbers items from 1 and counts the skipped ones too, so the bad ones are
    // items 2 and 4.
    WriteBackup("<?xml version=\"1.0\"?><backup>" + Item(kServer, fileT, "&#x89;") +
                Item("10.0.0.256", fileT, "&#x89;") + Item(kOther, "&#x85;", "&#x88;") +
                "<m IP=\"10.0.0.1\" Msg=\"x\"/>" + "</backup>");
    e.KorvanSockConnect(nullptr, kServer);
    EXPECT_TRUE(e.Enabled() && e.Line(1).Enabled() && e.Line(2).Enabled());
    EXPECT_EQ(events_->Copy(&EngineEvents::connects), (std::vector<EngineEvents::Peer>{{kServer}}));
    // The UTF-8 pairs 0xC2 0x81 and 0xC2 0xA4 stand for characters 0x81 and 0xA4 and must come out
    // as one byte each.
    const Bytes fromFile = "\x84" + OwnHeader(1, 0, 0) +
                           "\x81\xA4\x83\x94\x89\xA6"
                           "0000F11E\xD3";
    // What was kept in memory goes out before the file, and both in their own order.
    EXPECT_EQ(client_->recorder.Sent(), (std::vector<SentMessage>{{kServer, t1, 0x89},
                                                                  {kServer, t1 + "x", 0x89},
                                                                  {kServer, fromFile, 0x89},
                                                                  {kOther, "\x85", 0x88}}));
    // Skipped items do not hold the file back: it is removed once the good ones are queued.
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / kBackupFileName));
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("backup.dat: item 2 skipped"), std::string::npos);
    EXPECT_NE(log.find("backup.dat: item 4 skipped: IP, Msg or Code missing"), std::string::npos);

    // The next acceptance has nothing more to send.
    client_->recorder.Clear();
    e.KorvanSockConnect(nullptr, kServer);
    EXPECT_TRUE(client_->recorder.Sent().empty());
}

TEST_F(NetHandlersTest, AFileThatCannotBeQueuedWholeIsKept) {
    TEngine& e = *engine_;
    WriteBackup("<b>" + Item(kServer, "&#x85;", "&#x88;") + "</b>");
    // The result for "not connected". The item could not be handed over, so deleting the file now
    // would lose it.
    client_->sendResult = -5;  // lost again meanwhile
    e.KorvanSockConnect(nullptr, kServer);
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / kBackupFileName));
    client_->sendResult = 0;
    e.KorvanSockConnect(nullptr, kServer);
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / kBackupFileName));
    // The recorder also notes the attempt that failed: one entry from each acceptance.
    EXPECT_EQ(client_->recorder.Sent().size(), 2u);
}

TEST_F(NetHandlersTest, AHostileFileIsMovedAsideAndTheMemoryStillReplayed) {
    TEngine& e = *engine_;
    const Bytes kept = "\x84" + OwnHeader(1, 0, 0) +
                       "\x81\xA4\x83\x94\x89\xA6"
                       "0000BEEF\xD3";
    // An item that would be sent if the file were accepted, so an empty replay shows that the file
    // as a whole was refused.
    const std::string valid = Item(kServer, "&#x85;", "&#x88;");
    // The last case is over the limit by its padding alone: the spaces already fill
    // kMaxBackupFileSize and the item comes on top.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"entities",
         "<!DOCTYPE b [<!ENTITY x \"&#x85;\">]><b>" + Item(kServer, "&x;", "&#x88;") + "</b>"},
        {"external entity", "<!DOCTYPE b SYSTEM \"file:///etc/passwd\"><b>" + valid + "</b>"},
        {"not XML", "\x01\x02 garbage <b"},
        {"no root", "<?xml version=\"1.0\"?>"},
        {"too large", "<b>" + std::string(kMaxBackupFileSize, ' ') + valid + "</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client_->recorder.Clear();
        // Removes the file set aside by the previous case; otherwise its presence at the end of
        // the loop would say nothing about this one.
        std::filesystem::remove(folder_.path() / kRejectedBackupFileName);
        // Kept anew for each case, because a replay empties the memory.
        client_->Keep({kServer, kept, 0x89});
        WriteBackup(c.text);
        e.KorvanSockConnect(nullptr, kServer);
        EXPECT_EQ(client_->recorder.Sent(), (std::vector<SentMessage>{{kServer, kept, 0x89}}));
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / kBackupFileName));
        EXPECT_TRUE(std::filesystem::exists(folder_.path() / kRejectedBackupFileName));
    }
    // A link is not followed.
    client_->recorder.Clear();
    const auto target = folder_.path() / "elsewhere.xml";
    std::ofstream(target) << "<b>" << valid << "</b>";
    // The target itself is well formed, so the refusal rests on the link alone. The target must
    // remain where it is.
    std::filesystem::create_symlink(target, folder_.path() / kBackupFileName);
    e.KorvanSockConnect(nullptr, kServer);
    EXPECT_TRUE(client_->recorder.Sent().empty());
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_NE(ErrorLog().find("rejected (not a regular file)"), std::string::npos);
}

TEST(BackupItems, OnlyWhatAWorkstationSendsWithAMessageToAHost) {
    // Twenty-seven bytes: 0x84, eleven of header and fifteen of transaction. Cut to 18 in a case
    // below, it has six bytes of transaction left, which is too short.
    const Bytes t =
        "\x84"
        "0A000007\x81\x80\x80"
        "\x81\xA4\x83\x94\x89\xA6"
        "0000F11E\xD3";
    // Address, message and code are judged together: the same t passes or fails by its address,
    // and a message type is accepted with some codes and not with others. The length limit lies at
    // 243 bytes: 0x88 and 242 characters pass, one more does not.
    const struct {
        const char* name;
        TzemBackupData item;
        bool ok;
    } cases[] = {
        {"transaction broadcast", {"10.0.0.1", t, 0x89}, true},
        {"command", {"10.0.0.2", "0A000002\x81\x80\x81\xB0", 0x83}, true},
        {"status check", {"10.0.0.2", "\x80", 0x8A}, true},
        {"three parts", {"10.0.0", t, 0x89}, false},
        {"a name", {"server", t, 0x89}, false},
        {"unspecified", {"0.0.0.0", t, 0x89}, false},
        {"broadcast address", {"255.255.255.255", t, 0x89}, false},
        {"multicast", {"224.0.0.1", t, 0x89}, false},
        {"leading zero", {"10.0.0.01", t, 0x89}, false},
        {"connection request", {"10.0.0.1", "\x81", 0x81}, false},
        {"disconnection", {"10.0.0.1", "\x81", 0x82}, false},
        {"connection reply", {"10.0.0.1", "\x84", 0x86}, false},
        {"disconnection passed on by the server", {"10.0.0.1", "\x82\x84", 0x89}, false},
        {"nested broadcast request", {"10.0.0.1", "\x89" + t, 0x89}, false},
        {"empty broadcast request", {"10.0.0.1", "", 0x89}, false},
        {"transaction too short", {"10.0.0.1", t.substr(0, 18), 0x89}, false},
        {"command without code", {"10.0.0.2", "0A000002\x81\x80\x81", 0x83}, false},
        {"longest", {"10.0.0.1", "\x88" + Bytes(242, 'x'), 0x89}, true},
        {"too long", {"10.0.0.1", "\x88" + Bytes(243, 'x'), 0x89}, false},
    };
    // CheckBackupItem returns the reason for a refusal and an empty string for a good item; the
    // reason is printed to explain a failure.
    for (const auto& c : cases)
        EXPECT_EQ(CheckBackupItem(c.item).empty(), c.ok)
            << c.name << ": " << CheckBackupItem(c.item);
}

TEST(BackupItems, CharactersBeyondOneByteAndOddCodesAreSkipped) {
    test::TempFolder folder;
    const auto path = folder.path() / kBackupFileName;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when it is read. The fourth item is good; the text and the comment after it are no items and
    // are not counted as skipped.
    std::ofstream(path) << "<b><m IP=\"10.0.0.1\" Msg=\"&#x100;\" Code=\"&#x88;\"/>"
                        << "<m IP=\"10.0.0.1\" Msg=\"\xC0\x85\" Code=\"&#x88;\"/>"  // overlong
                        << "<m IP=\"10.0.0.1\" Msg=\"x\" Code=\"&#x88;&#x88;\"/>"
                        << "<m IP=\"10.0.0.1\" Msg=\"a&#9;&#10;b\" Code=\"&#x88;\"/>"
                        << "text<!-- comment --></b>";
    const BackupFile file = ReadBackupFile(path);
    ASSERT_EQ(file.state, BackupFile::State::Read);
    EXPECT_EQ(file.Skipped, 3);
    ASSERT_EQ(file.Items.size(), 1u);
    // Tab and line feed written as references reach the message unchanged.
    EXPECT_EQ(file.Items[0].Msg, "a\t\nb");
    EXPECT_EQ(file.Items[0].Code, 0x88);
    // An absent file has a state of its own, apart from one that was read.
    EXPECT_EQ(ReadBackupFile(folder.path() / "none").state, BackupFile::State::Missing);
}

// A reference to character 0 would cut the value short, and a shortened message can still
// pass the item checks: the item is refused, whichever attribute holds it, and the others stay.
TEST(BackupItems, AReferenceToCharacterZeroRefusesItsItem) {
    test::TempFolder folder;
    // Directs error.log into the temporary folder, where the test reads it. The setting is global,
    // so it is reset at the end.
    platform::SetDataFolder(folder.path());
    const auto path = folder.path() / kBackupFileName;
    const std::string whole = "&#x85;0A000007&#x81;&#x80;&#x81;&#xB0;";
    // Zero in its different spellings, decimal and hexadecimal, with and without leading zeros,
    // and in each of the three attributes.
    const struct {
        const char* name;
        std::string ip, msg, code;
    } cases[] = {
        {"in the message", "10.0.0.1", whole + "&#xB0;&#0;&#x81;", "&#x83;"},
        {"hexadecimal", "10.0.0.1", whole + "&#x0;&#x81;", "&#x83;"},
        {"with leading zeros", "10.0.0.1", whole + "&#x0000;", "&#x83;"},
        {"decimal with zeros", "10.0.0.1", whole + "&#00;", "&#x83;"},
        {"in the code", "10.0.0.1", whole, "&#x83;&#0;"},
        {"in the address", "10.0.0.1&#0;", whole, "&#x83;"},
    };
    std::string xml = "<b>";
    for (const auto& c : cases)
        xml += "<m IP=\"" + c.ip + "\" Msg=\"" + c.msg + "\" Code=\"" + c.code + "\"/>";
    // What stays: references spelt out, an ampersand that starts none.
    xml += "<m IP=\"10.0.0.1\" Msg=\"&#x88;&amp;#0;&lt;&#48;&\" Code=\"&#x8A;\"/></b>";
    std::ofstream(path, std::ios::binary) << xml;
    const BackupFile file = ReadBackupFile(path);
    ASSERT_EQ(file.state, BackupFile::State::Read);
    EXPECT_EQ(file.Skipped, static_cast<int>(std::size(cases)));
    ASSERT_EQ(file.Items.size(), 1u);
    // &amp;#0; is an ampersand followed by plain text and not a reference to character 0, &#48; is
    // the digit 0, and the single ampersand at the end is kept as it is.
    EXPECT_EQ(file.Items[0].Msg, "\x88&#0;<0&");
    std::ifstream log(folder.path() / "error.log");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(log), {})
                  .find("item 1 skipped: IP, Msg or Code holds a reference to character 0"),
              std::string::npos);
    platform::SetDataFolder({});
}

// ---- The server ------------------------------------------------------------------------------

class ServerHandlersTest : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The engine gets the server's address as its own here, and a server component instead of
        // a client.
        TEngine& e = MakeEngine(IdleWorkers(), kServer);
        server_ = std::make_shared<test::RecordingNetServer>(clock_);
        e.SetNetComponent(server_);
    }
    std::shared_ptr<test::RecordingNetServer> server_;
};

TEST_F(ServerHandlersTest, MaxConnectionsLimitsOrdinaryWorkstationsOnly) {
    TEngine& e = *engine_;
    server_->maxConnections = 3;  // the server counts itself
    for (const char* ip : {"10.0.0.2", "10.0.0.3", "10.0.0.4"})
        e.KorvanNetClientConnect(nullptr, ip, 0x81);
    e.KorvanNetClientConnect(nullptr, "10.0.0.5", 0x82);
    e.KorvanNetClientConnect(nullptr, "10.0.0.6", 0x82);
    EXPECT_EQ(server_->recorder.Sent(), (std::vector<SentMessage>{{"10.0.0.2", "\x84", 0x86},
                                                                  {"10.0.0.3", "\x84", 0x86},
                                                                  {"10.0.0.4", "\x85", 0x86},
                                                                  {"10.0.0.5", "\x84", 0x86},
                                                                  {"10.0.0.6", "\x84", 0x86}}));
    // Four were accepted, two of each type. The workstation count of 3 is the two ordinary ones
    // and the server itself.
    EXPECT_EQ(e.GetConnectionsCount(), 4);
    EXPECT_EQ(e.GetWSConnectionsCount(), 3);
    EXPECT_EQ(events_->Copy(&EngineEvents::connects).size(), 4u);
    EXPECT_EQ(server_->Workstation("10.0.0.5")->WSType, 0x82);

    // One leaves: unknown addresses change nothing; the freed place is taken again.
    e.KorvanNetClientDisconnect(nullptr, "10.0.0.99", 0);
    e.KorvanNetClientDisconnect(nullptr, "10.0.0.2", 0);
    EXPECT_EQ(events_->Copy(&EngineEvents::disconnects),
              (std::vector<EngineEvents::Peer>{{"10.0.0.2", 0}}));
    EXPECT_EQ(e.GetWSConnectionsCount(), 2);
    e.KorvanNetClientConnect(nullptr, "10.0.0.4", 0x81);
    EXPECT_EQ(server_->recorder.Sent().back(), (SentMessage{"10.0.0.4", "\x84", 0x86}));
}

TEST_F(ServerHandlersTest, ATimeoutDisconnectsTheWorkstationWithoutAnError) {
    TEngine& e = *engine_;
    server_->AddWorkstation("10.0.0.2", 0x81);
    // On a workstation this result for another host is reported as an error; on the server it
    // means that the workstation is gone.
    e.KorvanNetSendResult(nullptr, "10.0.0.2", -4);
    ASSERT_TRUE(events_->WaitUntil([](EngineEvents& ev) { return !ev.disconnects.empty(); }));
    EXPECT_EQ(events_->Copy(&EngineEvents::disconnects),
              (std::vector<EngineEvents::Peer>{{"10.0.0.2", -1}}));
    EXPECT_FALSE(server_->Workstation("10.0.0.2")->Connected);
    EXPECT_TRUE(events_->Copy(&EngineEvents::errors).empty());
    // Commands and status checks of a workstation that is no longer connected are refused.
    e.AddController(Ctrl("", 1, 0, 5, 1));
    // A subscription, refused because its sender was disconnected by the time-out above.
    e.KorvanNetCheckStatus(nullptr, "10.0.0.2", "\x81");
    EXPECT_TRUE(e.StatusSubscribers().empty());
    EXPECT_EQ(e.GetConnectionsCount(), 0);
}

}  // namespace
}  // namespace korvan::test_engine
