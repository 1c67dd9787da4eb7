// The client and server components on loopback: a server on 127.0.0.1, workstations on
// 127.0.0.2 and .3, hand-played peers on .4; test handlers stand where the engines will.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvan/net/net_client.h"
#include "korvan/net/net_server.h"
#include "korvan/net/udp_frame.h"
#include "support/udp/loopback.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;
using test::udp::RawPeer;
using test::udp::WaitUntil;
using udp::ByteString;

// Runs a server and two clients over real sockets and checks the frames they exchange. The Network
// fixture binds them to one common port on different addresses, so peers are told apart by
// address. Handlers run on the components' threads and write lines into Events; a test sends,
// waits for the expected line and then looks at the component's state. Most client frames need a
// session, so tests call Connect first or register a workstation by hand. RawPeer plays the other
// side where a test needs silence, forged frames or exact bytes.
const std::string kServerIP = "127.0.0.1";
const std::string kWs1 = "127.0.0.2";
const std::string kWs2 = "127.0.0.3";
const std::string kStranger = "127.0.0.4";

// The one-byte payload of a connect reply that accepts; the fixture's server rejects with 0x85
// under the same command.
const ByteString kAccept(1, '\x84');

// Confirmation time-outs for frames that should be confirmed: nothing is resent or given up,
// however slow the machine. Tests that make time-outs happen shorten them where they need it.
constexpr int kPatientMs = 10000;
// For tests that wait for a time-out to happen: long enough to be told from an immediate answer,
// short enough for several tries in a row.
constexpr int kShortMs = 150;

// Events as text lines, from whatever thread raised them.
class Events {
  public:
    void Add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Compares whole lines, so the address and the payload have to match as well as the event.
    int Count(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }
    // Counts from the start of the test, not from the call: waiting for a second occurrence needs
    // times = 2. More occurrences pass too, so tests that want an exact number call Count
    // afterwards. The lock is taken anew for each look, which lets handlers add lines in between.
    bool Await(const std::string& line, int times = 1) {
        return WaitUntil([&] { return Count(line) >= times; });
    }
    std::vector<std::string> All() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    // Mutable because the const readers have to lock as well.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::string Text(const ByteString& s) { return s; }

// Receive port and remote port are equal, so components built with the same port reach each other
// by address alone. SendPort 0 asks for no fixed source port, which is why a hand-played peer
// confirms to the port a frame came from.
NetOptions On(const std::string& address, std::uint16_t port) {
    NetOptions o;
    o.BindAddress = address;
    o.ReceivePort = port;
    o.SendPort = 0;
    o.RemotePort = port;
    return o;
}

class Network : public ::testing::Test {
  protected:
    void SetUp() override {
        // The port has to be free on the four addresses at once. The stranger's is included
        // because tests later bind a RawPeer there to port_, where the server sends its frames.
        port_ = test::udp::WithFreePort({kServerIP, kWs1, kWs2, kStranger}, [&](std::uint16_t p) {
            server_ = std::make_unique<TkorNetServer>(On(kServerIP, p));
            ws1_ = std::make_unique<TkorNetClient>(On(kWs1, p));
            ws2_ = std::make_unique<TkorNetClient>(On(kWs2, p));
            return p;
        });
        server_->SetEnabled(true);
        server_->SetTimeout(kPatientMs);
        server_->SetMaxConnections(10);
        // The server's engine: accept below MaxConnections, reject above; a time-out
        // disconnects the workstation.
        // Handlers use the raw pointer: the test may reset server_ while they run, and the
        // component stops its threads before it is freed.
        TkorNetServer* server = server_.get();
        server_->OnClientConnect = [this, server](TKorNETComponent*, const std::string& ip,
                                                  std::uint8_t type) {
            events_.Add("server:connect-request " + ip);
            // The count includes the server itself: with a limit of 2 the first workstation sees 1
            // < 2 and is accepted, the next sees 2 < 2 and is rejected.
            if (server->GetWSConnectionsCount() < server->MaxConnections()) {
                // Registered before the acceptance goes out, so a workstation that sends right
                // after reading it already counts as connected.
                server->Workstations().Connect(ip, type);
                server->Send(ip, kAccept, udp::cmd::kConnectReply);
            } else {
                server->Send(ip, ByteString(1, '\x85'), udp::cmd::kConnectReply);
            }
        };
        server_->OnClientDisconnect = [this](TKorNETComponent*, const std::string& ip, int) {
            events_.Add("server:disconnect " + ip);
        };
        server_->OnSendResult = [this, server](TKorNETComponent*, const std::string& ip, int res) {
            events_.Add("server:result " + ip + " " + std::to_string(res));
            // Without this the workstation would stay registered as connected after its frames
            // were given up. Other results, such as 0 for a confirmed frame, leave the entry
            // alone.
            if (res == udp::result::kTimeout) server->Workstations().SetConnected(ip, false);
        };
        // The type is the first byte of what the client sent and is split off: "\x84" followed by
        // "card" arrives as type 84 and text "card".
        server_->OnNeedBroadcast = [this](TKorNETComponent*, const std::string& ip,
                                          const ByteString& mes, std::uint8_t type) {
            events_.Add("server:broadcast " + ip + " " + udp::Hex2(type) + " " + Text(mes));
        };
        server_->OnCtrlCommand = [this](TKorNETComponent*, const std::string& ip,
                                        const ByteString& text) {
            events_.Add("server:command " + ip + " " + Text(text));
        };
        server_->OnError = [this](TKorNETComponent*, const std::string& ip, TErrorEvent e) {
            events_.Add("server:error " + ip + " " + std::to_string(static_cast<int>(e)));
        };
        Wire(*ws1_, "ws1");
        Wire(*ws2_, "ws2");
    }

    // The handlers copy name, since they outlive this call. Each line starts with it, so events of
    // the two clients do not mix in the shared list.
    void Wire(TkorNetClient& c, const std::string& name) {
        c.SetServerAddress(kServerIP);
        c.SetEnabled(true);
        c.SetTimeout(kPatientMs);
        c.OnConnect = [this, name](TKorNETComponent*, const std::string& ip) {
            events_.Add(name + ":connect " + ip);
        };
        c.OnServerConnectRejest = [this, name](TKorNETComponent*, const std::string& ip) {
            events_.Add(name + ":rejected " + ip);
        };
        c.OnServerDisconnect = [this, name](TKorNETComponent*, const std::string& ip, int) {
            events_.Add(name + ":server-lost " + ip);
        };
        // Makes one handler per kind of text frame, so that five events share the same line
        // format.
        auto receive = [this, name](const char* kind) {
            return [this, name, kind](TKorNETComponent*, const std::string& ip,
                                      const ByteString& text) {
                events_.Add(name + ":" + kind + " " + ip + " " + Text(text));
            };
        };
        c.OnTransaction = receive("transaction");
        c.OnCtrlCommand = receive("command");
        c.OnStatus = receive("status");
        c.OnNetCommunicate = receive("communicate");
        c.OnCheckStatus = receive("check");
        c.OnSendResult = [this, name](TKorNETComponent*, const std::string& ip, int res) {
            events_.Add(name + ":result " + ip + " " + std::to_string(res));
        };
        c.OnError = [this, name](TKorNETComponent*, const std::string& ip, TErrorEvent e) {
            events_.Add(name + ":error " + ip + " " + std::to_string(static_cast<int>(e)));
        };
    }

    // Send returning 0 means that the request was queued. The session exists once the acceptance
    // has come back, hence the wait before Connected is checked.
    void Connect(TkorNetClient& c, const std::string& name) {
        ASSERT_EQ(c.Send(kServerIP, "", udp::cmd::kConnect), 0);
        ASSERT_TRUE(events_.Await(name + ":connect " + kServerIP));
        ASSERT_TRUE(c.Connected());
    }

    std::uint16_t port_ = 0;
    // Declared before the components and so destroyed after them: their threads may still add
    // lines until they are stopped.
    Events events_;
    std::unique_ptr<TkorNetServer> server_;
    std::unique_ptr<TkorNetClient> ws1_;
    std::unique_ptr<TkorNetClient> ws2_;
};

TEST_F(Network, WorkstationConnectsAndFramesTravelEveryWay) {
    Connect(*ws1_, "ws1");
    Connect(*ws2_, "ws2");
    EXPECT_TRUE(ws1_->KeepAliveRunning());
    EXPECT_EQ(server_->GetConnectionsCount(), 2);
    // Two workstations plus the server's own entry; GetConnectionsCount leaves that entry out.
    EXPECT_EQ(server_->GetWSConnectionsCount(), 3);

    // The literal is split because "c" and "a" are hex digits and would otherwise become part of
    // the \x84 escape.
    ASSERT_EQ(ws1_->Send(kServerIP,
                         "\x84"
                         "card",
                         udp::cmd::kNeedBroadcast),
              0);
    EXPECT_TRUE(events_.Await("server:broadcast " + kWs1 + " 84 card"));
    ASSERT_EQ(server_->Send(kWs2, "tx", udp::cmd::kTransaction), 0);
    EXPECT_TRUE(events_.Await("ws2:transaction " + kServerIP + " tx"));
    ASSERT_EQ(server_->Send(kWs2, "st", udp::cmd::kStatus), 0);
    EXPECT_TRUE(events_.Await("ws2:status " + kServerIP + " st"));
    // Workstations reach each other directly.
    ASSERT_EQ(ws1_->Send(kWs2, "cmd", udp::cmd::kCtrlCommand), 0);
    EXPECT_TRUE(events_.Await("ws2:command " + kWs1 + " cmd"));
    ASSERT_EQ(ws2_->Send(kWs1, "chk", udp::cmd::kCheckStatus), 0);
    EXPECT_TRUE(events_.Await("ws1:check " + kWs2 + " chk"));
    // Result 0 reports that the other side confirmed the frame, here the command sent to the
    // second workstation.
    EXPECT_TRUE(events_.Await("ws1:result " + kWs2 + " 0"));

    // A connected workstation that asks again is accepted again by the component itself.
    ASSERT_EQ(ws1_->Send(kServerIP, "", udp::cmd::kConnect), 0);
    EXPECT_TRUE(events_.Await("ws1:connect " + kServerIP, 2));
    // The second acceptance has arrived by now, so the count is settled: OnClientConnect was not
    // raised for the repeated request.
    EXPECT_EQ(events_.Count("server:connect-request " + kWs1), 1);

    // Disconnection both ways.
    ASSERT_EQ(ws1_->Send(kServerIP, "", udp::cmd::kDisconnect), 0);
    EXPECT_TRUE(events_.Await("server:disconnect " + kWs1));
    // Read directly after the event, so the component has to clear the flag before it raises
    // OnClientDisconnect. The fixture's handler does nothing but log.
    EXPECT_FALSE(server_->Workstations().GetByIP(kWs1)->Connected);
    ASSERT_EQ(server_->Send(kWs2, "", udp::cmd::kDisconnect), 0);
    EXPECT_TRUE(events_.Await("ws2:server-lost " + kServerIP));
    EXPECT_FALSE(ws2_->Connected());
}

TEST_F(Network, RejectedWorkstationLearnsItAndIsAcceptedLater) {
    server_->SetMaxConnections(2);  // the server counts itself
    Connect(*ws1_, "ws1");
    ASSERT_EQ(ws2_->Send(kServerIP, "", udp::cmd::kConnect), 0);
    ASSERT_TRUE(events_.Await("ws2:rejected " + kServerIP));
    EXPECT_FALSE(ws2_->Connected());
    // A rejection leaves the client without a session, and other frames to the server are refused
    // on the spot.
    EXPECT_EQ(ws2_->Send(kServerIP, "x", udp::cmd::kNeedBroadcast), udp::result::kNotConnected);

    // The disconnect brings the server's count back from 2 to 1, which makes room for the second
    // workstation.
    ASSERT_EQ(ws1_->Send(kServerIP, "", udp::cmd::kDisconnect), 0);
    ASSERT_TRUE(events_.Await("server:disconnect " + kWs1));
    // A request while the first still waits for its confirmation would be discarded.
    ASSERT_TRUE(WaitUntil([&] { return !ws2_->SendList().AtLeast(1); }));
    ASSERT_EQ(ws2_->Send(kServerIP, "", udp::cmd::kConnect), 0);
    EXPECT_TRUE(events_.Await("ws2:connect " + kServerIP));
}

// A refused Send returns a negative code, keeps it in SendResult and raises OnError with a number
// of its own. Both are compared because one code can go with different errors: -5 comes with 2 on
// the client and 12 on the server.
TEST_F(Network, SendRefusesWhatItCannotQueue) {
    auto noHandler = [](TKorNETComponent*, const std::string&, TErrorEvent) {};
    struct Case {
        const char* name;
        TKorNETComponent* component;
        std::string ip;
        ByteString msg;
        std::uint8_t cmd;
        int expected;
        int error;  // TErrorEvent expected, -1 none
    };
    Connect(*ws1_, "ws1");
    ws2_->SetEnabled(false);
    // A null component stands for the fresh client created below. The 244-byte messages are one
    // byte over the longest payload that is accepted.
    const Case cases[] = {
        {"client not enabled", ws2_.get(), kServerIP, "", udp::cmd::kConnect, -2, 1},
        {"client not connected", nullptr, kServerIP, "x", udp::cmd::kNeedBroadcast, -5, 2},
        {"client wrong command", ws1_.get(), kServerIP, "x", udp::kConfirmAccepted, -6, 4},
        {"client 0x86 is the server's", ws1_.get(), kServerIP, "x", udp::cmd::kConnectReply, -6, 4},
        {"client 244 bytes", ws1_.get(), kServerIP, ByteString(244, 'p'), udp::cmd::kCommunicate,
         -3, 5},
        {"server unknown workstation", server_.get(), kStranger, "x", udp::cmd::kTransaction, -13,
         11},
        {"server workstation not connected", server_.get(), kWs2, "x", udp::cmd::kTransaction, -5,
         12},
        {"server wrong command", server_.get(), kWs1, "x", udp::cmd::kNeedBroadcast, -6, 4},
        {"server 244 bytes", server_.get(), kWs1, ByteString(244, 'p'), udp::cmd::kTransaction, -3,
         5},
    };
    // Known but not connected, which gives -5; the stranger is not in the list at all and gives
    // -13.
    server_->Workstations().Add(kWs2);
    // A client of its own for "not connected", since ws2 is disabled.
    auto fresh = test::udp::WithFreePort({kStranger}, [&](std::uint16_t p) {
        return std::make_unique<TkorNetClient>(On(kStranger, p));
    });
    fresh->SetEnabled(true);
    fresh->OnError = noHandler;
    int seen = -1;
    for (const auto& c : cases) {
        TKorNETComponent* target = c.component ? c.component : fresh.get();
        seen = -1;
        // The handler writes to a local and seen is read right after Send, so OnError has to be
        // raised before Send returns.
        target->OnError = [&](TKorNETComponent*, const std::string&, TErrorEvent e) {
            seen = static_cast<int>(e);
        };
        EXPECT_EQ(target->Send(c.ip, c.msg, c.cmd), c.expected) << c.name;
        EXPECT_EQ(target->SendResult(), c.expected) << c.name;
        EXPECT_EQ(seen, c.error) << c.name;
    }
    // The handlers set in the loop refer to seen, which goes out of scope before the components
    // do, so they are replaced by one that captures nothing.
    for (TKorNETComponent* c :
         {static_cast<TKorNETComponent*>(server_.get()), static_cast<TKorNETComponent*>(ws1_.get()),
          static_cast<TKorNETComponent*>(ws2_.get()), static_cast<TKorNETComponent*>(fresh.get())})
        c->OnError = noHandler;
    // 243 bytes go through whole.
    ASSERT_EQ(ws1_->Send(kServerIP, ByteString(1, '\x84') + ByteString(242, 'q'),
                         udp::cmd::kNeedBroadcast),
              0);
    EXPECT_TRUE(events_.Await("server:broadcast " + kWs1 + " 84 " + ByteString(242, 'q')));
}

TEST_F(Network, ServerGivesUpASilentWorkstation) {
    server_->SetTimeout(kShortMs);
    // Bound to port_, because the server sends to that port on the workstation's address. It
    // receives the frames but does not confirm them.
    RawPeer silent(kStranger, port_);
    // Registered by hand, since the silent peer sends no connection request and the server refuses
    // to send to an unknown address.
    server_->Workstations().Connect(kStranger, 0x81);
    ASSERT_EQ(server_->Send(kStranger, "tx", udp::cmd::kTransaction), 0);
    ASSERT_EQ(server_->Send(kStranger, "tx2", udp::cmd::kTransaction), 0);
    ASSERT_TRUE(events_.Await("server:result " + kStranger + " -4"));
    // The frames wait in the peer's socket, so they can be counted after the fact; the loop ends
    // when 50 ms bring nothing more. No try count is set in this test, so three tries is the
    // component's default.
    int frames = 0;
    while (silent.ReceiveFrom(kServerIP, 0, 50ms)) ++frames;
    EXPECT_EQ(frames, 3);  // the first frame three times; the second was dropped with it
    EXPECT_FALSE(server_->SendList().AtLeast(1));
    // One result stands for the whole queue: the dropped second frame does not report a time-out
    // of its own.
    EXPECT_EQ(events_.Count("server:result " + kStranger + " -4"), 1);
}

TEST_F(Network, LostServerIsNoticedByTimeoutAndByKeepAlive) {
    // The two clients get different intervals so that each notices the loss in one way: the first
    // by its unconfirmed frame, the second by 400 ms of silence.
    ws1_->SetKeepAliveInterval(60000);  // its loss shows by the time-out
    ws2_->SetKeepAliveInterval(400);
    Connect(*ws1_, "ws1");
    Connect(*ws2_, "ws2");
    server_.reset();
    // Shortened after the connections are made, so that a slow machine cannot spoil the handshake.
    ws1_->SetTimeout(kShortMs);
    ws2_->SetTimeout(kShortMs);

    // A frame to the lost server: one -4 while still connected, then the session is gone.
    ASSERT_EQ(ws1_->Send(kServerIP,
                         "\x84"
                         "t",
                         udp::cmd::kNeedBroadcast),
              0);
    ASSERT_TRUE(events_.Await("ws1:result " + kServerIP + " -4"));
    // Waited for rather than read at once, because the result is raised while the client still
    // counts as connected.
    EXPECT_TRUE(WaitUntil([&] { return !ws1_->Connected(); }));

    // The silent one hears nothing for the keep-alive interval, again and again.
    ASSERT_TRUE(events_.Await("ws2:server-lost " + kServerIP, 2));
    EXPECT_FALSE(ws2_->Connected());

    // A connection request to nobody is given up after its first time-out.
    ASSERT_EQ(ws2_->Send(kServerIP, "", udp::cmd::kConnect), 0);
    EXPECT_TRUE(WaitUntil([&] { return !ws2_->SendList().AtLeast(1); }));
}

// BackupData empties the send queue but keeps the broadcasts of type 0x84 for a later session. The
// list is handed over once by TakeBackupList.
TEST_F(Network, BackupKeepsQueuedTransactionBroadcasts) {
    Connect(*ws1_, "ws1");
    ws1_->SetTimeout(60000);  // nothing times out while the test looks
    // With the server gone nothing confirms the broadcasts, so they stay in the queue until
    // BackupData looks at it.
    server_.reset();
    ASSERT_EQ(ws1_->Send(kServerIP,
                         "\x84"
                         "tx1",
                         udp::cmd::kNeedBroadcast),
              0);
    ASSERT_EQ(ws1_->Send(kServerIP,
                         "\x85"
                         "st",
                         udp::cmd::kNeedBroadcast),
              0);
    ASSERT_EQ(ws1_->Send(kServerIP,
                         "\x84"
                         "tx2",
                         udp::cmd::kNeedBroadcast),
              0);
    // A command to another workstation, not a broadcast to the server, so it is not among the
    // three frames kept.
    ASSERT_EQ(ws1_->Send(kWs2, "c", udp::cmd::kCtrlCommand), 0);

    ws1_->BackupData();
    EXPECT_FALSE(ws1_->SendList().AtLeast(1));
    ASSERT_EQ(ws1_->Send(kServerIP,
                         "\x84"
                         "tx3",
                         udp::cmd::kNeedBroadcast),
              0);
    ws1_->BackupData();  // a second loss adds to what is kept
    auto kept = ws1_->TakeBackupList();
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->Count(), 3);
    // The kept messages are in sending order and still start with their type byte. The 0x85
    // broadcast sent between the first two is left out.
    EXPECT_EQ(kept->GetItem(0).Msg,
              "\x84"
              "tx1");
    EXPECT_EQ(kept->GetItem(1).Msg,
              "\x84"
              "tx2");
    EXPECT_EQ(kept->GetItem(2).Msg,
              "\x84"
              "tx3");
    EXPECT_EQ(kept->GetItem(2).IP, kServerIP);
    // The first call handed the list over, so there is nothing left to take.
    EXPECT_FALSE(ws1_->TakeBackupList());
}

TEST_F(Network, ServerPingsASilentWorkstation) {
    server_->SetPingInterval(50);
    RawPeer ws(kStranger, port_);
    server_->Workstations().Connect(kStranger, 0x81);
    auto ping = ws.ReceiveFrom(kServerIP);
    ASSERT_TRUE(ping);
    auto v = udp::ParseFrame(ping->bytes);
    EXPECT_EQ(v.command, udp::cmd::kConnectReply);
    // A ping shares its command with the connect reply and differs by its payload, 0x81 instead of
    // 0x84 or 0x85.
    EXPECT_EQ(v.payload, "\x81");
    // Sent to the port the ping came from, and it repeats the ping's sequence and checksum, which
    // tie the confirmation to that frame.
    ws.Send(kServerIP, ping->port, udp::BuildConfirmation(v.seq, udp::kConfirmAccepted, v.crc));
    // Confirmed, so the count starts again and the next ping follows the next silence.
    ASSERT_TRUE(events_.Await("server:result " + kStranger + " 0"));
    auto next = ws.ReceiveFrom(kServerIP);
    ASSERT_TRUE(next);
    // A new sequence number shows a new ping and not a repeat of the first. The patient time-out
    // rules out a resend here.
    EXPECT_NE(udp::ParseFrame(next->bytes).seq, v.seq);
}

TEST_F(Network, ForgedServerFramesFromAnotherAddressAreRefused) {
    Connect(*ws1_, "ws1");
    RawPeer forger(kStranger, 0);
    // Commands that a client takes from its configured server address alone. The forger sends them
    // from another address.
    const std::uint8_t serverOnly[] = {udp::cmd::kDisconnect, udp::cmd::kTransaction,
                                       udp::cmd::kConnectReply};
    std::uint8_t seq = 0x40;
    for (const std::uint8_t command : serverOnly) {
        forger.Send(kWs1, port_, *udp::BuildFrame(seq++, command, "\x82"));
        EXPECT_TRUE(forger.SilentFrom(kWs1, port_, 100ms))
            << "command " << int(command) << " was confirmed";
        // seq has already been advanced, so the difference is the number of frames sent so far:
        // 0x41 - 0x40 = 1 after the first. Waiting for that total proves that each frame raised
        // its own error.
        EXPECT_TRUE(events_.Await("ws1:error " + kStranger + " 4", seq - 0x40));
    }
    EXPECT_TRUE(ws1_->Connected());
    // The forged disconnect neither ended the session nor raised the event, and the forged
    // transaction did not reach its handler.
    EXPECT_EQ(events_.Count("ws1:server-lost " + kStranger), 0);
    EXPECT_EQ(events_.Count("ws1:transaction " + kStranger + " \x82"), 0);

    // Commands and subscribed status reports of other workstations are welcome.
    forger.Send(kWs1, port_, *udp::BuildFrame(seq++, udp::cmd::kCtrlCommand, "go"));
    auto confirmation = forger.ReceiveFrom(kWs1, port_);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(udp::ParseConfirmation(confirmation->bytes).code, udp::kConfirmAccepted);
    EXPECT_TRUE(events_.Await("ws1:command " + kStranger + " go"));
    forger.Send(kWs1, port_, *udp::BuildFrame(seq, udp::cmd::kStatus, "st"));
    ASSERT_TRUE(forger.ReceiveFrom(kWs1, port_));
    EXPECT_TRUE(events_.Await("ws1:status " + kStranger + " st"));
}

TEST_F(Network, ServerTakesOnlyConnectionRequestsFromUnconnectedAddresses) {
    RawPeer stranger(kStranger, 0);
    // An address without a session gets no confirmation for a transaction, whereas the connection
    // request below is confirmed at once.
    stranger.Send(kServerIP, port_, *udp::BuildFrame(1, udp::cmd::kTransaction, "tx"));
    EXPECT_TRUE(stranger.SilentFrom(kServerIP, port_, 100ms));
    stranger.Send(kServerIP, port_, *udp::BuildFrame(2, udp::cmd::kConnect, "\x82"));
    auto c = stranger.ReceiveFrom(kServerIP, port_);
    ASSERT_TRUE(c);
    EXPECT_EQ(udp::ParseConfirmation(c->bytes).code, udp::kConfirmAccepted);
    EXPECT_TRUE(events_.Await("server:connect-request " + kStranger));
    // The handler logs the request before it registers the workstation, so the event alone does
    // not prove that the entry exists.
    ASSERT_TRUE(WaitUntil([&] { return server_->Workstations().GetByIP(kStranger).has_value(); }));
    // The type comes from the request's payload byte, which the component hands to
    // OnClientConnect.
    EXPECT_EQ(server_->Workstations().GetByIP(kStranger)->WSType, 0x82);
}

// A repeat is recognised by sender and sequence number together. It is confirmed again because its
// sender may have missed the first confirmation.
TEST_F(Network, RepeatedFramesAreConfirmedButHandledOncePerSender) {
    RawPeer server(kServerIP, 0);  // plays the server by hand
    RawPeer other(kStranger, 0);
    // Waits for the confirmation before the next frame goes out, so the frames cannot overlap and
    // be answered busy.
    auto send = [&](RawPeer& from, const ByteString& frame) {
        from.Send(kWs1, port_, frame);
        auto c = from.ReceiveFrom(kWs1, port_);
        ASSERT_TRUE(c);
        EXPECT_EQ(udp::ParseConfirmation(c->bytes).code, udp::kConfirmAccepted);
    };
    const ByteString fromServer = *udp::BuildFrame(5, udp::cmd::kCommunicate, "a");
    send(server, fromServer);
    send(server, fromServer);
    send(other, *udp::BuildFrame(5, udp::cmd::kCommunicate, "b"));  // same sequence, other sender
    // Same text but a new sequence number, so it is a new frame and not a repeat. That makes two
    // "a" events from the server: sequence 5 once and sequence 6 once.
    send(server, *udp::BuildFrame(6, udp::cmd::kCommunicate, "a"));
    ASSERT_TRUE(events_.Await("ws1:communicate " + kServerIP + " a", 2));
    EXPECT_TRUE(events_.Await("ws1:communicate " + kStranger + " b"));
    EXPECT_EQ(events_.Count("ws1:communicate " + kServerIP + " a"), 2);
    // Kept per sender as two hex digits; the stranger's frame with sequence 5 does not touch it.
    EXPECT_EQ(ws1_->LastRxSeq(kServerIP), "06");
}

TEST_F(Network, FrameArrivingWhileOneIsHandledIsAnsweredBusy) {
    RawPeer server(kServerIP, 0);
    const ByteString second = *udp::BuildFrame(8, udp::cmd::kCommunicate, "second");
    ws1_->OnCtrlCommand = [&](TKorNETComponent* self, const std::string& ip, const ByteString&) {
        // What re-entered socket events did: a frame handled while this one is.
        self->CommandReceived({second, second.size(), ip, server.Port()});
    };
    server.Send(kWs1, port_, *udp::BuildFrame(7, udp::cmd::kCtrlCommand, "first"));
    // The first confirmation belongs to frame 7: it is sent before the handler runs, so it
    // precedes the busy answer that the handler provokes for frame 8.
    auto a = server.ReceiveFrom(kWs1, port_);
    auto b = server.ReceiveFrom(kWs1, port_);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(udp::ParseConfirmation(a->bytes).code, udp::kConfirmAccepted);
    const auto busy = udp::ParseConfirmation(b->bytes);
    EXPECT_EQ(busy.code, udp::kConfirmBusy);
    EXPECT_EQ(busy.seq, "08");
    // Sent again later, it is handled.
    server.Send(kWs1, port_, second);
    ASSERT_TRUE(server.ReceiveFrom(kWs1, port_));
    EXPECT_TRUE(events_.Await("ws1:communicate " + kServerIP + " second"));
}

TEST_F(Network, BadDatagramsAreDroppedWithTheirErrorAndNothingElseIsLost) {
    RawPeer server(kServerIP, 0);
    ByteString badCrc = *udp::BuildFrame(1, udp::cmd::kCommunicate, "x");
    // Changed after the checksum was computed, so the two no longer agree.
    badCrc[8] = 'y';
    ByteString badStart = *udp::BuildFrame(1, udp::cmd::kCommunicate, "x");
    // The checksum covers this byte too, so it is wrong as well. The expected start-byte error
    // shows that the start is tested first.
    badStart[0] = 0;
    struct Case {
        const char* name;
        ByteString datagram;
        int result;
        int error;
    };
    const Case cases[] = {
        {"5 bytes", ByteString(5, '\x11'), -10, 5},
        {"300 bytes", ByteString(300, '\x11'), -10, 5},
        {"start byte", badStart, -8, 7},
        {"crc", badCrc, -9, 8},
    };
    for (const auto& c : cases) {
        const std::string error = "ws1:error " + kServerIP + " " + std::to_string(c.error);
        // The two wrong lengths share error 5, so the wait is for one more than before; a plain
        // wait would be met by the earlier case.
        const int before = events_.Count(error);
        server.Send(kWs1, port_, c.datagram);
        ASSERT_TRUE(events_.Await(error, before + 1)) << c.name;
        EXPECT_EQ(ws1_->ReceiveResult(), c.result) << c.name;
        // A bad datagram gets no answer at all. Its sender has to time out and send again.
        EXPECT_TRUE(server.SilentFrom(kWs1, port_, 30ms)) << c.name;
    }
    server.Send(kWs1, port_, *udp::BuildFrame(2, udp::cmd::kCommunicate, "ok"));
    EXPECT_TRUE(events_.Await("ws1:communicate " + kServerIP + " ok"));
    // ReceiveResult describes the latest datagram, so a good frame sets it back to 0.
    EXPECT_EQ(ws1_->ReceiveResult(), 0);

    // A frame whose length field went stale when its sender corrected it is taken whole and
    // confirmed.
    ByteString stale = *udp::BuildFrame(3, udp::cmd::kCtrlCommand, "clock");
    // The four characters at offset 4 are the length field, and "0002" no longer fits the five
    // letters of "clock".
    stale.replace(4, 4, "0002");
    // The checksum, two hex digits before the last byte, is computed again over everything in
    // front of it. The length is then the only thing that does not fit.
    stale.replace(stale.size() - 3, 2, udp::Hex2(udp::Crc8(stale.substr(0, stale.size() - 3))));
    server.Send(kWs1, port_, stale);
    const auto c = server.ReceiveFrom(kWs1, port_);
    ASSERT_TRUE(c);
    EXPECT_EQ(udp::ParseConfirmation(c->bytes).code, udp::kConfirmAccepted);
    EXPECT_TRUE(events_.Await("ws1:command " + kServerIP + " clock"));
}

TEST_F(Network, FramesSurviveLossAndCorruptionExactlyOnceAndInOrder) {
    // Fresh components that share one fault injector.
    const std::uint32_t seed = 20240611;
    // Printed so that the log of a failed run shows which seed to use again.
    std::cout << "fault injector seed " << seed << "\n";
    // Declared before the components, so it outlives the hooks they hold. Both share it, which
    // exposes confirmations as well as data frames to the faults.
    test::udp::FaultInjector faults(seed, 0.2, 0.05);
    std::unique_ptr<TkorNetServer> server;
    std::unique_ptr<TkorNetClient> ws;
    test::udp::WithFreePort({kServerIP, kWs1}, [&](std::uint16_t p) {
        auto so = On(kServerIP, p);
        so.SendHook = faults.Hook();
        auto co = On(kWs1, p);
        co.SendHook = faults.Hook();
        server = std::make_unique<TkorNetServer>(so);
        ws = std::make_unique<TkorNetClient>(co);
        return p;
    });
    std::mutex m;
    std::vector<std::string> got;
    server->SetEnabled(true);
    server->SetTimeout(40);
    // With the default few tries a run of losses could end the session. A hundred tries at 40 ms
    // give a frame about four seconds.
    server->SetTryCount(100);
    server->Workstations().Connect(kWs1, 0x81);
    server->OnNeedBroadcast = [&](TKorNETComponent*, const std::string&, const ByteString& mes,
                                  std::uint8_t) {
        // The handler runs on the server's thread while the test reads the list, so both sides
        // lock m.
        std::lock_guard lock(m);
        got.push_back(mes);
    };
    ws->SetServerAddress(kServerIP);
    ws->SetEnabled(true);
    ws->SetTimeout(40);
    ws->SetTryCount(100);
    // Connected by a hand-made acceptance: the handshake is not what is tested here.
    std::vector<std::string> sent;
    RawPeer hand(kServerIP, 0);
    // The hand-played peer does not use the injector, so the acceptance arrives undamaged. The
    // client's RemotePort is also the port it listens on, because On sets both alike.
    hand.Send(kWs1, ws->RemotePort(), *udp::BuildFrame(0xF0, udp::cmd::kConnectReply, kAccept));
    ASSERT_TRUE(WaitUntil([&] { return ws->Connected(); }));
    for (int i = 0; i < 40; ++i) {
        sent.push_back("tx" + std::to_string(i));
        // The forty frames are queued without waiting for confirmations, so keeping their order is
        // up to the component.
        ASSERT_EQ(ws->Send(kServerIP, "\x84" + sent.back(), udp::cmd::kNeedBroadcast), 0);
    }
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(m);
        return got.size() >= sent.size();
    }));
    // The last confirmation can be lost after its frame was handled, so the queue may empty a
    // little later than the list fills.
    EXPECT_TRUE(WaitUntil([&] { return !ws->SendList().AtLeast(1); }));
    std::lock_guard lock(m);
    // Equal lists rule out loss, repetition and reordering at once. A frame resent because its
    // confirmation was lost has to be recognised as a repeat.
    EXPECT_EQ(got, sent);
    // Without faults the comparison above would prove nothing, so the test insists that both kinds
    // occurred.
    EXPECT_GT(faults.Dropped(), 0);
    EXPECT_GT(faults.Corrupted(), 0);
}

}  // namespace
}  // namespace korvan
