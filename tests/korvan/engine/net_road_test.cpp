// The whole road across workstations: three engines in one process, each with its real UDP
// component and its line on a pseudo-terminal against a simulator. The server on 127.0.0.1
// (a direct line), workstation A on 127.0.0.2 (a direct line with a desktop reader on DTR),
// workstation B on 127.0.0.3 (a line converter); hand-played peers on 127.0.0.4. Short
// time-outs and keep-alives; every wait is on a condition.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_fixture.h"
#include "korvan/engine/engine_backup.h"
#include "korvan/net/udp_frame.h"
#include "lines/converter_sim.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"

namespace korvan::test_engine {
namespace {

using namespace std::chrono_literals;
using test::EngineEvents;
using test::udp::RawPeer;

const std::string kS = "127.0.0.1";
const std::string kA = "127.0.0.2";
const std::string kB = "127.0.0.3";
const std::string kPeer = "127.0.0.4";
constexpr std::chrono::seconds kWait{10};

NetOptions On(const std::string& address, std::uint16_t port) {
    NetOptions o;
    o.BindAddress = address;
    o.ReceivePort = port;
    o.SendPort = 0;
    o.RemotePort = port;
    return o;
}

// One engine with its component, line simulator and recorded events, wired as a host wires
// them.
struct Station {
    std::unique_ptr<TEngine> engine;
    std::unique_ptr<EngineEvents> events;
    std::unique_ptr<TKorNETComponent> net;
    std::unique_ptr<test::LinePeer> peer;

    TkorNetClient& Client() { return dynamic_cast<TkorNetClient&>(*net); }
    TkorNetServer& Server() { return dynamic_cast<TkorNetServer&>(*net); }

    // The host's order: the engine ends and goes first, then its component. The line's
    // simulator stays for a station started again.
    void Stop(bool shutdown) {
        if (engine && shutdown) engine->Shutdown();
        engine.reset();
        net.reset();
    }
};

class NetRoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDataFolder(folder_.path());
        settings_ = std::make_shared<platform::SettingsStore>(platform::SettingsScope::System,
                                                              folder_.path());
        for (auto [n, pty] : {std::pair{1, &ptyA_}, {2, &ptyB_}, {3, &ptyS_}})
            ASSERT_TRUE(settings_->writeString(kSerialPortsKey, "COM" + std::to_string(n),
                                               pty->slavePath()));
        simA_.AddController(0x81);
        simA_.AddController(0x82);
        simS_.AddController(0x81, test::DirectLineSim::Controller{.model = 2});
        simB_.AddController(1, 1);
        // The site's published list, the same on every station.
        site_.Add({kA, 1, 0, 1, 1})
            .Add({kA, 1, 0, 2, 1})
            .Add({kB, 1, 1, 1, 1})
            .Add({kS, 1, 0, 1, 2});

        port_ = test::udp::WithFreePort({kS, kA, kB, kPeer}, [](std::uint16_t p) {
            // Only to learn a port free on every address; the stations bind it below.
            return p;
        });
        StartServer();
        a_ = MakeWorkstation(kA, 1, hw::kGwK01Dtr, ptyA_, simA_.Responder());
        b_ = MakeWorkstation(kB, 2, hw::kLnk, ptyB_, simB_.Responder());
    }
    void TearDown() override {
        for (Station* s : {&a_, &b_, &s_}) s->Stop(true);
        for (Station* s : {&a_, &b_, &s_})
            if (s->peer) s->peer->Stop();
        platform::SetDataFolder({});
    }

    TEngine& MakeEngine(Station& s, const std::string& ip) {
        TEngineParts parts;
        parts.PortSettings = settings_;
        parts.LocalAddress = [ip] { return ip; };
        s.engine = std::make_unique<TEngine>(std::move(parts));
        s.events = std::make_unique<EngineEvents>(*s.engine);
        return *s.engine;
    }

    void StartServer() {
        s_.net = std::make_unique<TkorNetServer>(On(kS, port_));
        TkorNetServer& server = s_.Server();
        server.SetEnabled(true);
        server.SetMaxConnections(maxConnections_);
        server.SetTimeout(200);
        server.SetTryCount(2);
        server.SetPingInterval(1000);
        TEngine& e = MakeEngine(s_, kS);
        e.SetIsServer(true);
        e.SetNetComponent(&server);
        e.WireNetEvents(server);
        e.Fiber1.SetConfig(3, hw::kGwK01);
        e.Fiber1.SetPortEnabled(true, hw::kGwK01);
        e.UpdateControllers(site_, true, false, false);
        e.SetUseNet(true);
        e.SetEnabled(true);
        if (!s_.peer) s_.peer = std::make_unique<test::LinePeer>(ptyS_.master(), simS_.Responder());
    }

    Station MakeWorkstation(const std::string& ip, std::uint16_t com, std::uint8_t type,
                            test::PtyPair& pty, test::LinePeer::Responder responder) {
        Station s;
        s.net = std::make_unique<TkorNetClient>(On(ip, port_));
        TkorNetClient& client = s.Client();
        client.SetEnabled(true);
        client.SetTimeout(200);
        client.SetTryCount(2);
        client.SetKeepAliveInterval(10000);
        TEngine& e = MakeEngine(s, ip);
        e.SetNetComponent(&client);
        e.WireNetEvents(client);
        e.SetServerAddress(kS);
        e.Fiber1.SetConfig(com, type);
        if (type == hw::kGwK01Dtr) e.Fiber1.SetDTREnabled(true);
        e.Fiber1.SetPortEnabled(true, type);
        e.UpdateControllers(site_, true, false, false);
        e.SetUseNet(true);
        // The engine switches its lines on when the server accepts it.
        s.peer = std::make_unique<test::LinePeer>(pty.master(), std::move(responder));
        return s;
    }

    // The host's connection request, then the engine's acceptance.
    static bool Connect(Station& s) {
        const auto before = s.events->Copy(&EngineEvents::connects).size();
        s.Client().Send(kS, "", udp::cmd::kConnect);
        return s.events->WaitUntil([&](EngineEvents& ev) { return ev.connects.size() > before; },
                                   kWait);
    }

    // The first transaction at station s whose text holds the card code.
    static std::optional<EngineEvents::Transaction> CardAt(Station& s, const std::string& code) {
        std::optional<EngineEvents::Transaction> found;
        s.events->WaitUntil(
            [&](EngineEvents& ev) {
                for (const auto& t : ev.transactions)
                    if (t.text.size() == 15 && t.text.substr(6, 8) == code && !found) found = t;
                return found.has_value();
            },
            kWait);
        return found;
    }

    std::string ErrorLog() {
        std::ifstream in(folder_.path() / "error.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::TempFolder folder_;
    std::shared_ptr<platform::SettingsStore> settings_;
    test::PtyPair ptyA_, ptyB_, ptyS_;
    test::DirectLineSim simA_, simS_;
    test::ConverterSim simB_;
    test::ControllerList site_;
    std::uint16_t port_ = 0;
    int maxConnections_ = 10;
    Station s_, a_, b_;
};

TEST_F(NetRoadTest, CardsTransactionsCommandsAndStatusTravelBetweenWorkstations) {
    ASSERT_TRUE(Connect(a_));
    ASSERT_TRUE(Connect(b_));
    ASSERT_TRUE(a_.engine->Line(1).Enabled());
    ASSERT_TRUE(b_.engine->Line(1).Enabled());

    // A card at A's reader reaches the server's host and B's, as A's reader.
    simA_.SetCard("0000ABCD");
    const auto atA = CardAt(a_, "0000ABCD");
    simA_.SetCard("00000000");
    ASSERT_TRUE(atA);
    for (Station* s : {&s_, &b_}) {
        const auto t = CardAt(*s, "0000ABCD");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->controller, Ctrl(kA, 1, 0, 0, 0, true));
        EXPECT_EQ(t->text, atA->text);
    }

    // A controller transaction takes the same road.
    simA_.QueueEvent(0x81, Bytes("\x80\x08\x80\x80\x80\x80\x81", 7));
    ASSERT_TRUE(b_.events->WaitUntil(
        [](EngineEvents& ev) {
            return std::any_of(ev.transactions.begin(), ev.transactions.end(), [](auto& t) {
                return t.controller == Ctrl(kA, 1, 0, 1, 0, true) &&
                       t.text == Bytes("\x81\xE4\x80\x80\x80\x80\x81\x80");
            });
        },
        kWait));

    // B's command for A's controller arrives at A's line as a frame for that controller; a
    // stranger's is refused.
    RawPeer stranger(kPeer, 0);
    const Bytes header = "7F000002\x81\x80\x82";
    stranger.Send(kA, port_, *udp::BuildFrame(0, udp::cmd::kCtrlCommand, header + "\xB1"));
    ASSERT_TRUE(test::udp::WaitUntil([&] {
        return ErrorLog().find("KorvanNetCommand: message of 127.0.0.4") != std::string::npos;
    }));
    b_.engine->AddCommand(Ctrl(kA, 1, 0, 2, 1, true), "\xB0");
    ASSERT_TRUE(simA_.WaitForCount(0x82, 0xB0, 1, kWait));
    EXPECT_EQ(simA_.Count(0x82, 0xB1), 0u);

    // B asks for the status of A's controller: A's line asks it once and the answer comes
    // back to B through the server.
    simA_.SetStatus(0x81, {0x85, 0x93, 0x80});
    b_.engine->GetStatusFor(Ctrl(kA, 1, 0, 1, 1, true));
    ASSERT_TRUE(b_.events->WaitUntil(
        [](EngineEvents& ev) {
            return std::any_of(ev.statuses.begin(), ev.statuses.end(), [](auto& s) {
                return s.controller == Ctrl(kA, 1, 0, 1, 1, false) && s.status == 1299;
            });
        },
        kWait));
}

// Workstations that load their own controllers only know no remote controller; the site's
// list still makes them peers, so one workstation's command reaches another's line straight.
TEST_F(NetRoadTest, AWorkstationWithItsOwnControllersOnlyTakesAnotherOnesCommand) {
    for (Station* s : {&a_, &b_}) s->engine->UpdateControllers(site_, false, true, false);
    ASSERT_TRUE(a_.engine->RemoteControllers().empty());
    ASSERT_TRUE(b_.engine->RemoteControllers().empty());
    ASSERT_TRUE(Connect(a_));
    ASSERT_TRUE(Connect(b_));

    a_.engine->AddCommand(Ctrl(kB, 1, 1, 1, 1, true), "\xB0");
    ASSERT_TRUE(simB_.WaitFor([&] { return !simB_.Delivered(1, 1).empty(); }, kWait));
    EXPECT_EQ(simB_.Delivered(1, 1).back().back(), '\xB0');
    b_.engine->AddCommand(Ctrl(kA, 1, 0, 2, 1, true), "\xB1");
    ASSERT_TRUE(simA_.WaitForCount(0x82, 0xB1, 1, kWait));
    EXPECT_EQ(ErrorLog().find("not a known peer"), std::string::npos);
}

TEST_F(NetRoadTest, AStatusSubscriptionLastsItsInterval) {
    ASSERT_TRUE(Connect(a_));
    ASSERT_TRUE(Connect(b_));
    TEngine& server = *s_.engine;
    server.StatusInterval = 1000;
    // B's host subscribes to the server's status changes.
    b_.engine->SendToNet(kS, "\x81", udp::cmd::kCheckStatus);
    ASSERT_TRUE(test::udp::WaitUntil(
        [&] { return server.StatusSubscribers() == std::vector<std::string>{kB}; }));
    simS_.SetStatus(0x81, {0x85, 0x93, 0x80});
    ASSERT_TRUE(b_.events->WaitUntil(
        [](EngineEvents& ev) {
            return std::any_of(ev.statuses.begin(), ev.statuses.end(), [](auto& s) {
                return s.controller == Ctrl(kS, 1, 0, 1, 2, false) && s.status == 1299;
            });
        },
        kWait));
    // Only B subscribed.
    for (const auto& s : a_.events->Copy(&EngineEvents::statuses)) EXPECT_NE(s.controller.IP, kS);

    ASSERT_TRUE(test::udp::WaitUntil([&] { return server.StatusSubscribers().empty(); }));
    EXPECT_FALSE(server.Line(1).CheckStatus());
}

TEST_F(NetRoadTest, TheServerIsLostAndANewOneGetsTheKeptBroadcastsThenTheFile) {
    ASSERT_TRUE(Connect(a_));
    // The server ends without a word.
    s_.Stop(false);
    simA_.SetCard("0000BEEF");
    ASSERT_TRUE(
        a_.events->WaitUntil([](EngineEvents& ev) { return !ev.disconnects.empty(); }, kWait));
    simA_.SetCard("00000000");
    EXPECT_FALSE(a_.engine->Line(1).Enabled());
    ASSERT_TRUE(test::udp::WaitUntil([&] { return a_.Client().BackupCount() >= 1; }));
    const int kept = a_.Client().BackupCount();

    // Something left over from before: one item to replay, one to skip.
    const std::string card =
        "&#x84;7F000002&#x81;&#x80;&#x80;&#x81;&#xA4;&#x83;&#x94;&#x89;"
        "&#xA6;0000F11E&#xD3;";
    std::ofstream(folder_.path() / kBackupFileName)
        << "<backup><m IP=\"127.0.0.1\" Msg=\"" << card << "\" Code=\"&#x89;\"/>"
        << "<m IP=\"127.0.0.1\" Msg=\"&#x84;\" Code=\"&#x82;\"/></backup>";

    StartServer();
    ASSERT_TRUE(Connect(a_));
    EXPECT_TRUE(a_.engine->Line(1).Enabled());
    ASSERT_TRUE(CardAt(s_, "0000F11E"));
    // The kept cards came first, the file's after them; the file is gone.
    const auto t = s_.events->Copy(&EngineEvents::transactions);
    int beef = 0;
    for (const auto& x : t) {
        if (x.text.find("0000F11E") != std::string::npos) break;
        beef += x.text.find("0000BEEF") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(beef, kept);
    EXPECT_TRUE(test::udp::WaitUntil(
        [&] { return !std::filesystem::exists(folder_.path() / kBackupFileName); }));
    EXPECT_NE(ErrorLog().find("backup.dat: item 2 skipped"), std::string::npos);
}

TEST_F(NetRoadTest, MaxConnectionsAndTheAnnouncementsOfShutdown) {
    s_.Stop(true);
    maxConnections_ = 3;  // the server and two ordinary workstations
    StartServer();
    ASSERT_TRUE(Connect(a_));
    ASSERT_TRUE(Connect(b_));

    // A third ordinary workstation is rejected; a station of another type is always taken.
    RawPeer c(kPeer, port_);
    const auto request = [&](std::uint8_t seq, std::uint8_t type) {
        c.Send(kS, port_, *udp::BuildFrame(seq, udp::cmd::kConnect, std::string(1, char(type))));
        // Its confirmation, then the reply frame, which is confirmed in turn.
        for (;;) {
            auto d = c.ReceiveFrom(kS, 0, kWait);
            if (!d) return std::uint8_t{0};
            const auto f = udp::ParseFrame(d->bytes);
            if (f.check != udp::FrameCheck::Ok) continue;
            c.Send(d->fromIP, d->port, udp::BuildConfirmation(f.seq, udp::kConfirmAccepted, f.crc));
            if (f.command == udp::cmd::kConnectReply && !f.payload.empty())
                return static_cast<std::uint8_t>(f.payload[0]);
        }
    };
    EXPECT_EQ(request(0, 0x81), udp::reply::kRejected);
    EXPECT_EQ(request(1, 0x82), udp::reply::kAccepted);
    EXPECT_EQ(s_.engine->GetConnectionsCount(), 3);
    EXPECT_EQ(s_.engine->GetWSConnectionsCount(), 3);

    // A leaves with an announcement; the server then tells B and the other station it ends.
    a_.Stop(true);
    ASSERT_TRUE(s_.events->WaitUntil(
        [](EngineEvents& ev) {
            return std::count(ev.disconnects.begin(), ev.disconnects.end(),
                              EngineEvents::Peer{kA, 0}) == 1;
        },
        kWait));
    s_.engine->Shutdown();
    ASSERT_TRUE(b_.events->WaitUntil(
        [](EngineEvents& ev) {
            return std::count(ev.disconnects.begin(), ev.disconnects.end(),
                              EngineEvents::Peer{kS, 0}) >= 1;
        },
        kWait));
    EXPECT_FALSE(b_.engine->Line(1).Enabled());
    bool told = false;
    while (auto d = c.ReceiveFrom(kS, 0, kWait)) {
        const auto f = udp::ParseFrame(d->bytes);
        if (f.check != udp::FrameCheck::Ok) continue;
        c.Send(d->fromIP, d->port, udp::BuildConfirmation(f.seq, udp::kConfirmAccepted, f.crc));
        if (f.command == udp::cmd::kDisconnect) {
            told = f.payload == "\x84";
            break;
        }
    }
    EXPECT_TRUE(told);
}

}  // namespace
}  // namespace korvan::test_engine
