// The send queue and the send thread's state machine on fake time: no thread runs, the test
// makes each pass and delivers each confirmation itself.
#include "korvan/net/send_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvan/net/udp_frame.h"
#include "platform/datetime.h"
#include "support/udp/loopback.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;
using udp::ByteString;

// The thread gets this as its destination port, and confirmations come from it unless a test names
// another source port.
constexpr std::uint16_t kPeerPort = 40125;
// Plays the server only where a client test passes it to SetServerAddress; elsewhere it is just a
// second destination.
const std::string kServer = "127.0.0.1";
const std::string kOther = "127.0.0.9";

// Records each datagram in sending order and reports success every time, so a repeat in these
// tests comes from a busy answer or a timeout and not from a failed send.
class FakePort final : public udp::DatagramPort {
  public:
    struct Sent {
        std::string ip;
        std::uint16_t port;
        ByteString bytes;
    };
    udp::SendError SendTo(const std::string& ip, std::uint16_t port,
                          std::string_view bytes) override {
        sent.push_back({ip, port, ByteString(bytes)});
        return udp::SendError::None;
    }
    std::vector<Sent> sent;
};

// Test bench shared by the server and client send threads, which differ in when they give up.
// Tests queue frames, move clock_, call Pass for one round of the state machine and hand in
// confirmations, all on the test's own thread, so the outcome does not depend on scheduling.
template <typename Thread>
class SendMachine {
  public:
    SendMachine() {
        auto port = std::make_unique<FakePort>();
        // The thread takes ownership of the port on the next line; this raw pointer keeps the
        // record readable and is valid only as long as thread_ lives.
        port_ = port.get();
        thread_ = std::make_unique<Thread>(list_, &results_, std::move(port),
                                           TUDPMultiSendThread::Options{&clock_, kPeerPort, {}});
    }

    // Queues one frame as a component would.
    InsertResult Queue(const std::string& ip, std::uint8_t seq, std::uint8_t command,
                       const ByteString& payload, bool head = false) {
        // Index 0 puts the item at the front of its destination's queue, -1 at the end.
        // BuildFrame's result is dereferenced unchecked, so the payload must be one it can frame.
        auto item = std::make_unique<TzemExchangeData>();
        item->IP = ip;
        item->Packet = *udp::BuildFrame(seq, command, payload);
        item->Command = command;
        return list_.Insert(ip, head ? 0 : -1, std::move(item));
    }
    void Pass() { thread_->ProcessQueues(); }
    // Confirms a sent frame as its receiver would, from the given address.
    void Confirm(const ByteString& frame, std::uint8_t code, const std::string& from,
                 std::uint16_t fromPort = kPeerPort) {
        // A confirmation repeats the sequence and CRC of the frame it answers, so both are parsed
        // from the sent bytes. A failed ASSERT here leaves only this helper, and the calling test
        // goes on.
        const auto v = udp::ParseFrame(frame);
        ASSERT_EQ(v.check, udp::FrameCheck::Ok);
        Deliver(udp::BuildConfirmation(v.seq, code, v.crc), from, fromPort);
    }
    void Deliver(const ByteString& bytes, const std::string& from,
                 std::uint16_t fromPort = kPeerPort) {
        thread_->OnConfirmationReceived({bytes, bytes.size(), from, fromPort});
    }
    std::vector<std::pair<std::string, int>> Results() {
        // Popping empties the queue, so each call returns only what was reported since the
        // previous one. Tests rely on this to check one step at a time.
        std::vector<std::pair<std::string, int>> out;
        while (auto r = results_.Pop()) out.emplace_back(r->IP, r->Code);
        return out;
    }
    std::size_t Queued(const std::string& ip) {
        // The lock is held until the count has been read, since q points into the list. A
        // destination without a queue counts as 0.
        auto lock = list_.Lock();
        auto* q = list_.FindLocked(ip);
        return q ? q->Count() : 0;
    }
    const std::vector<FakePort::Sent>& Sent() const { return port_->sent; }
    const ByteString& LastSent() const { return port_->sent.back().bytes; }

    // Order matters: members are destroyed in reverse, so thread_ goes first, while the clock,
    // list and result queue it was given still exist.
    platform::ManualClock clock_;
    TzemExchangeDataList list_;
    TWaitableQueue<TSendResult> results_;
    FakePort* port_ = nullptr;
    std::unique_ptr<Thread> thread_;
};

using Pair = std::pair<std::string, int>;

TEST(SendThread, OneFrameInFlightPerDestinationAndAConfirmationLetsTheNextGo) {
    SendMachine<TUDPServerSendThread> m;
    m.Queue(kOther, 0, udp::cmd::kCommunicate, "a");
    m.Queue(kOther, 1, udp::cmd::kCommunicate, "b");
    m.Queue(kServer, 0, udp::cmd::kCommunicate, "c");
    m.Pass();
    ASSERT_EQ(m.Sent().size(), 2u);  // the first of each destination
    EXPECT_EQ(m.Sent()[0].ip, kOther);
    EXPECT_EQ(m.Sent()[0].port, kPeerPort);
    // Nothing was confirmed and no time has passed, so "b" has to wait behind "a".
    m.Pass();
    EXPECT_EQ(m.Sent().size(), 2u);

    m.Confirm(m.Sent()[0].bytes, udp::kConfirmAccepted, kOther);
    EXPECT_EQ(m.Results(), (std::vector<Pair>{{kOther, 0}}));
    m.Pass();
    ASSERT_EQ(m.Sent().size(), 3u);
    EXPECT_EQ(udp::ParseFrame(m.LastSent()).payload, "b");
    // "a" has left the queue, while "b" stays in it although it has been sent: a frame is kept
    // until its outcome is known.
    EXPECT_EQ(m.Queued(kOther), 1u);
}

TEST(SendThread, BusyAnswerDelaysTheFrameBy100Ms) {
    SendMachine<TUDPServerSendThread> m;
    m.Queue(kOther, 0, udp::cmd::kCommunicate, "a");
    m.Pass();
    m.Confirm(m.LastSent(), udp::kConfirmBusy, kOther);
    EXPECT_EQ(m.Results(), (std::vector<Pair>{{kOther, -1}}));
    // Checks both sides of the limit: at 99 ms the frame is still held back, at 100 ms it goes out
    // again with the same bytes, so its sequence and CRC are unchanged.
    m.clock_.advance(99ms);
    m.Pass();
    EXPECT_EQ(m.Sent().size(), 1u);
    m.clock_.advance(1ms);
    m.Pass();
    ASSERT_EQ(m.Sent().size(), 2u);
    EXPECT_EQ(m.Sent()[1].bytes, m.Sent()[0].bytes);
    m.Confirm(m.LastSent(), udp::kConfirmAccepted, kOther);
    EXPECT_EQ(m.Results(), (std::vector<Pair>{{kOther, 0}}));
}

TEST(SendThread, ServerGivesUpASilentDestinationAfterTryCountSendsWithItsWholeQueue) {
    SendMachine<TUDPServerSendThread> m;
    m.Queue(kOther, 0, udp::cmd::kCommunicate, "a");
    m.Queue(kOther, 1, udp::cmd::kCommunicate, "b");
    // Each round takes 3000 ms, with a pass at 2999 ms to show that the timeout does not come
    // early. Sends fall at 0, 3000 and 6000 ms, and the destination is given up at 9000 ms. The
    // paired passes leave room for one to notice the timeout and the next to send. The remaining
    // rounds show that nothing follows.
    for (int i = 0; i < 10; ++i) {
        m.Pass();
        m.Pass();
        m.clock_.advance(2999ms);
        m.Pass();
        m.clock_.advance(1ms);
    }
    EXPECT_EQ(m.Sent().size(), 3u);  // the first send and two repeats
    // One result stands for the whole queue: "b" was dropped without being sent and gets no entry
    // of its own.
    EXPECT_EQ(m.Results(), (std::vector<Pair>{{kOther, -4}}));
    EXPECT_EQ(m.Queued(kOther), 0u);
}

TEST(SendThread, ClientNeverGivesUpFramesToTheServerButReportsOneTimeout) {
    SendMachine<TUDPClientSendThread> m;
    m.thread_->SetServerAddress(kServer);
    // With a limit of 2, six rounds of 3000 ms go well past the point where another destination
    // would be dropped.
    m.thread_->TryCount = 2;
    m.Queue(kServer, 0, udp::cmd::kNeedBroadcast, "t");
    for (int i = 0; i < 6; ++i) {
        m.Pass();
        m.Pass();
        m.clock_.advance(3000ms);
    }
    // The last round ends by moving the clock, so one more pass is needed to act on that timeout.
    m.Pass();
    EXPECT_EQ(m.Results(), (std::vector<Pair>{{kServer, -4}}));
    EXPECT_GT(m.Sent().size(), 3u);  // still going out after TryCount sends
    EXPECT_EQ(m.Queued(kServer), 1u);

    // Other workstations are given up as by the server.
    m.Queue(kOther, 0, udp::cmd::kCtrlCommand, "c");
    for (int i = 0; i < 4; ++i) {
        m.Pass();
        m.Pass();
        m.clock_.advance(3000ms);
    }
    m.Pass();
    auto results = m.Results();
    // Counts only this destination's entries, because the frame to the server is still queued and
    // timing out during the same passes.
    EXPECT_EQ(std::count(results.begin(), results.end(), Pair{kOther, -4}), 1);
    EXPECT_EQ(m.Queued(kOther), 0u);
}

// The exception to the rule that the client keeps its frames to the server. After 3000 ms the
// request is dropped, but unlike a given-up destination the rest of the queue survives: "next" is
// the second datagram, not a repeat of the request.
TEST(SendThread, ConnectionRequestIsGivenUpAfterItsFirstTimeout) {
    SendMachine<TUDPClientSendThread> m;
    m.thread_->SetServerAddress(kServer);
    m.Queue(kServer, 0, udp::cmd::kConnect, "\x81", true);
    m.Queue(kServer, 1, udp::cmd::kCommunicate, "next");
    m.Pass();
    m.clock_.advance(3000ms);
    m.Pass();
    EXPECT_EQ(m.Results(), (std::vector<Pair>{{kServer, -4}}));
    m.Pass();
    ASSERT_EQ(m.Sent().size(), 2u);
    EXPECT_EQ(udp::ParseFrame(m.LastSent()).payload, "next");
}

// The second request is refused both while the first is waiting and, after Pass, while it is in
// flight. The queue holds one item throughout.
TEST(SendThread, SecondConnectionRequestAtTheFrontIsDiscarded) {
    SendMachine<TUDPClientSendThread> m;
    EXPECT_EQ(m.Queue(kServer, 0, udp::cmd::kConnect, "\x81", true), InsertResult::Queued);
    EXPECT_EQ(m.Queue(kServer, 1, udp::cmd::kConnect, "\x81", true), InsertResult::Discarded);
    m.Pass();
    EXPECT_EQ(m.Queue(kServer, 2, udp::cmd::kConnect, "\x81", true), InsertResult::Discarded);
    EXPECT_EQ(m.Queued(kServer), 1u);
}

TEST(SendThread, ConnectionRequestQueuedWhileAFrameIsInFlightCannotTakeItsConfirmation) {
    SendMachine<TUDPClientSendThread> m;
    m.thread_->SetServerAddress(kServer);
    m.Queue(kServer, 0, udp::cmd::kNeedBroadcast, "t");
    m.Pass();
    // Copied, because LastSent returns a reference into a vector that grows with the next send.
    const ByteString inFlight = m.LastSent();
    // The request goes to the front, ahead of the frame already sent. If the confirmation were
    // applied to whatever is at the front, the request would be removed without ever going out.
    m.Queue(kServer, 1, udp::cmd::kConnect, "\x81", true);
    m.Confirm(inFlight, udp::kConfirmAccepted, kServer);
    m.Pass();
    // The broadcast was the confirmed one; the connection request goes out now.
    ASSERT_EQ(m.Sent().size(), 2u);
    EXPECT_EQ(udp::ParseFrame(m.LastSent()).command, udp::cmd::kConnect);
}

TEST(SendThread, ConfirmationsThatDoNotFitTheFrameInFlightChangeNothing) {
    SendMachine<TUDPServerSendThread> m;
    m.Queue(kOther, 0, udp::cmd::kCommunicate, "old");
    m.Pass();
    const auto old = udp::ParseFrame(m.LastSent());
    const ByteString oldConfirmation =
        udp::BuildConfirmation(old.seq, udp::kConfirmAccepted, old.crc);
    m.Deliver(oldConfirmation, kOther);
    // Both frames carry sequence 0, so only the CRC tells the late confirmation of "old" from one
    // for "new".
    m.Queue(kOther, 0, udp::cmd::kCommunicate, "new");  // the same sequence digits, another CRC
    m.Pass();
    const ByteString current = m.LastSent();
    const auto v = udp::ParseFrame(current);
    ASSERT_EQ(v.payload, "new");
    // Drops the success reported for "old", so that each case below sees only its own result.
    m.Results();

    struct Case {
        const char* name;
        ByteString datagram;
        std::string from;
        std::uint16_t port;
    };
    const ByteString right = udp::BuildConfirmation(v.seq, udp::kConfirmAccepted, v.crc);
    ByteString otherSeq = right;
    // Byte 1 holds the first sequence digit. The sequence here is "00", so it becomes "10"; the
    // other branch keeps the digit different should the sequence start with 1.
    otherSeq[1] = v.seq[0] == '1' ? '2' : '1';
    const Case cases[] = {
        {"late duplicate for the older frame", oldConfirmation, kOther, kPeerPort},
        {"from another address", right, kServer, kPeerPort},
        {"from another port", right, kOther, kPeerPort + 1},
        {"unknown code", udp::BuildConfirmation(v.seq, 0x88, v.crc), kOther, kPeerPort},
        {"another sequence", otherSeq, kOther, kPeerPort},
    };
    for (const auto& c : cases) {
        m.Deliver(c.datagram, c.from, c.port);
        // A confirmation that does not fit is reported as -1 under the address it came from, which
        // for the second case is not the destination of the frame.
        EXPECT_EQ(m.Results(), (std::vector<Pair>{{c.from, -1}})) << c.name;
    }
    // Still in flight: it times out and goes out again.
    m.clock_.advance(3000ms);
    // One pass notices the timeout and the next repeats the frame. The three sends are "old",
    // "new" and "new" again, which also shows that none of the cases triggered a send of its own.
    m.Pass();
    m.Pass();
    EXPECT_EQ(m.LastSent(), current);
    EXPECT_EQ(m.Sent().size(), 3u);
}

// Peers differ in what they put into a confirmation's own CRC, first and last bytes; none of
// that may keep a frame from being confirmed.
TEST(SendThread, ConfirmationsWithOddOwnBytesConfirmTheirFrame) {
    struct Case {
        const char* name;
        // Index of the byte to overwrite in a nine-byte confirmation. Sequence, code and the CRC
        // of the confirmed frame stay intact in every case, since those decide the match.
        std::size_t at;
        char value;
    };
    const Case cases[] = {
        {"own crc of nothing", 6, '0'},
        {"own crc not hex", 7, 'q'},
        {"first byte", 0, '\x00'},
        {"last byte", 8, '\x0D'},
    };
    SendMachine<TUDPServerSendThread> m;
    std::uint8_t seq = 0;
    for (const auto& c : cases) {
        m.Queue(kOther, seq++, udp::cmd::kCommunicate, c.name);
        m.Pass();
        const auto v = udp::ParseFrame(m.LastSent());
        ByteString confirmation = udp::BuildConfirmation(v.seq, udp::kConfirmAccepted, v.crc);
        confirmation[c.at] = c.value;
        m.Deliver(confirmation, kOther);
        EXPECT_EQ(m.Results(), (std::vector<Pair>{{kOther, 0}})) << c.name;
        m.Pass();
        EXPECT_EQ(m.Queued(kOther), 0u) << c.name;
    }
    // One send per case: had a confirmation been refused, its frame would have stayed in flight
    // and held up the one after it.
    EXPECT_EQ(m.Sent().size(), std::size(cases));
}

TEST(SendThread, ConfirmationOfAnotherSizeIsReportedAsMinus7) {
    SendMachine<TUDPServerSendThread> m;
    // Sizes 8 and 10 lie on either side of the accepted nine bytes. No frame is queued, so the
    // size is reported even with nothing in flight.
    m.Deliver(ByteString(8, '\x11'), kOther);
    m.Deliver(ByteString(10, '\x11'), kOther);
    m.Deliver(ByteString(), kOther);  // nothing at all: no result
    EXPECT_EQ(m.Results(), (std::vector<Pair>{{kOther, -7}, {kOther, -7}}));
}

TEST(SendThread, ClockCommandCarriesTheTimeOfItsActualSending) {
    // Eleven bytes, eight characters and three more, so the command code is the twelfth byte of
    // the payload.
    const std::string header = "7F000001\x81\x80\x85";  // address header of the engine
    struct Case {
        std::uint8_t code;
        ByteString tail;  // bytes after the code in the queued command
        ByteString expectedText;
    };
    // Sent at 09:59:59 local on Saturday 2026-03-14, it must say 10:00 (and second 00).
    const ByteString sevenBytes = "\x80\x90\x87\x94\x83\x86\x82";
    // The time takes seven bytes after the code, eight for 0xC2. A bare code makes a 12-byte
    // payload that grows to 19, or to 20 for 0xC2. With twelve bytes of tail the first seven are
    // overwritten and five remain, so the length stays 24.
    const Case cases[] = {
        {0x87, "", "\x87" + sevenBytes},  // short: the frame grows
        {0x07, "", "\x87" + sevenBytes},  // the code without bit 7
        {0xC2, "", "\xC2" + sevenBytes + "\x80"},
        {0x87, ByteString(12, 'z'), "\x87" + sevenBytes + "zzzzz"},  // longer: the rest stays
    };
    for (const auto& c : cases) {
        SendMachine<TUDPServerSendThread> m;
        m.clock_.setWall(platform::FromLocal({2026, 3, 14, 9, 59, 54, 0, 7}));
        m.Queue(kOther, 5, udp::cmd::kCtrlCommand, header + static_cast<char>(c.code) + c.tail);
        // Moves the clock from 09:59:54, when the command was queued, to the sending time that the
        // expected bytes are based on.
        m.clock_.advance(5000ms);  // waited in the queue
        m.Pass();
        const auto v = udp::ParseFrame(m.LastSent());
        // The payload was changed after the frame had been built, so this check passes only if the
        // CRC was computed again. The sequence must stay as queued.
        ASSERT_EQ(v.check, udp::FrameCheck::Ok) << int(c.code);
        EXPECT_EQ(v.seq, "05");
        EXPECT_EQ(ByteString(v.payload), header + c.expectedText) << int(c.code);
        // Its confirmation is matched with the CRC of what was sent.
        m.Confirm(m.LastSent(), udp::kConfirmAccepted, kOther);
        EXPECT_EQ(m.Results(), (std::vector<Pair>{{kOther, 0}}));
    }
}

TEST(SendThread, OtherControllerCommandsAreSentUnchanged) {
    SendMachine<TUDPServerSendThread> m;
    const ByteString payload = ByteString("7F000001\x81\x80\x85", 11) + "\xA0";
    m.Queue(kOther, 0, udp::cmd::kCtrlCommand, payload);
    // The same code 0x87 inside another frame command. Its payload stays at 12 bytes, so the time
    // is filled in only when both the frame command and the code call for it.
    m.Queue(kServer, 0, udp::cmd::kCommunicate, ByteString("7F000001\x81\x80\x85", 11) + "\x87");
    m.Pass();
    EXPECT_EQ(udp::ParseFrame(m.Sent()[0].bytes).payload, payload);
    EXPECT_EQ(udp::ParseFrame(m.Sent()[1].bytes).payload.size(), 12u);
}

TEST(SendList, BackupKeepsTransactionBroadcastsAndEmptiesEveryQueue) {
    TzemExchangeDataList list;
    auto add = [&](const std::string& ip, std::uint8_t command, const ByteString& payload) {
        auto item = std::make_unique<TzemExchangeData>();
        item->IP = ip;
        item->Packet = *udp::BuildFrame(0, command, payload);
        item->Command = command;
        list.AddTail(ip, std::move(item));
    };
    add(kServer, udp::cmd::kConnect, "\x81");
    // The letter after the escape matters: a hex escape takes in every hex digit that follows it,
    // so text starting with 0-9 or a-f would have to be a separate literal.
    add(kServer, udp::cmd::kNeedBroadcast, "\x84tx1");
    add(kServer, udp::cmd::kNeedBroadcast, "\x85status");
    add(kOther, udp::cmd::kNeedBroadcast, "\x84tx2");
    // The count runs over all destinations together: three items for one and one for the other.
    EXPECT_TRUE(list.AtLeast(4));
    EXPECT_FALSE(list.AtLeast(5));

    auto kept = list.Backup();
    ASSERT_TRUE(kept);
    // What is kept depends on the first payload byte: the two broadcasts starting with 0x84 stay,
    // while the one with 0x85 and the connection request are dropped. Msg holds the payload
    // without its frame.
    ASSERT_EQ(kept->Count(), 2);
    EXPECT_EQ(kept->GetItem(0).IP, kServer);
    EXPECT_EQ(kept->GetItem(0).Msg, "\x84tx1");
    EXPECT_EQ(kept->GetItem(0).Code, udp::cmd::kNeedBroadcast);
    EXPECT_EQ(kept->GetItem(1).IP, kOther);
    EXPECT_FALSE(list.AtLeast(1));
    // The first call emptied the queues, including the items it did not keep, so there is nothing
    // to return and the result is null.
    EXPECT_FALSE(list.Backup());
}

TEST(SendList, EachDestinationsQueueHasACap) {
    TzemExchangeDataList list(2);
    auto item = [] {
        auto i = std::make_unique<TzemExchangeData>();
        i->Packet = *udp::BuildFrame(0, udp::cmd::kCommunicate, "x");
        i->Command = udp::cmd::kCommunicate;
        return i;
    };
    EXPECT_EQ(list.AddTail(kOther, item()), InsertResult::Queued);
    EXPECT_EQ(list.AddTail(kOther, item()), InsertResult::Queued);
    // The cap of 2 applies to each destination by itself: a third item for kOther is refused while
    // kServer still accepts its first.
    EXPECT_EQ(list.AddTail(kOther, item()), InsertResult::Overflow);
    EXPECT_EQ(list.AddTail(kServer, item()), InsertResult::Queued);
}

TEST(SendList, ExchangeDataPrintsItsPacketInHex) {
    TzemExchangeData d;
    d.IP = "10.0.0.2";
    // The length is given explicitly, so the bytes are taken as they are. Each one prints as a
    // space and two upper-case digits, which is why two spaces follow "Packet:".
    d.Packet = ByteString("\x11\x30\xFF", 3);
    d.Status = -1;
    d.Count = 2;
    EXPECT_EQ(d.ToString(),
              "IP: 10.0.0.2; Count: 2; Status: -1; PacketLength: 3; Packet:  11 30 FF");
}

}  // namespace
}  // namespace korvan

namespace korvan {
namespace {

// The thread itself on loopback: it wakes for a confirmation, honours a busy answer and
// reports both outcomes.
TEST(SendThreadOnLoopback, BusyAnswerBringsTheFrameAgainAfter100Ms) {
    const std::string self = "127.0.0.1";
    const std::string peerIP = "127.0.0.2";
    test::udp::RawPeer* peerPtr = nullptr;
    std::unique_ptr<test::udp::RawPeer> peer;
    // The peer is bound inside the callback, so the port returned is one it already holds, and the
    // thread can be told to send there.
    const std::uint16_t port = test::udp::WithFreePort({peerIP}, [&](std::uint16_t p) {
        peer = std::make_unique<test::udp::RawPeer>(peerIP, p);
        return p;
    });
    peerPtr = peer.get();

    TzemExchangeDataList list;
    TWaitableQueue<TSendResult> results;
    // Port 0 lets the system choose the local port; the peer therefore answers to the port it sees
    // in the received datagram. The thread is declared after the list and the results, so it is
    // destroyed before them.
    TUDPServerSendThread thread(list, &results, std::make_unique<udp::UdpSocket>(self, 0),
                                TUDPMultiSendThread::Options{nullptr, port, {}});
    thread.Resume();

    auto item = std::make_unique<TzemExchangeData>();
    item->IP = peerIP;
    item->Packet = *udp::BuildFrame(9, udp::cmd::kCommunicate, "hello");
    item->Command = udp::cmd::kCommunicate;
    list.AddTail(peerIP, std::move(item));

    auto first = peerPtr->ReceiveFrom(self);
    ASSERT_TRUE(first);
    // Taken before the busy answer is sent, so the delay counted by the thread starts later than
    // this and a slow machine can only lengthen the measured time.
    const auto firstAt = std::chrono::steady_clock::now();
    const auto v = udp::ParseFrame(first->bytes);
    ASSERT_EQ(v.payload, "hello");
    peerPtr->Send(self, first->port, udp::BuildConfirmation(v.seq, udp::kConfirmBusy, v.crc));
    auto again = peerPtr->ReceiveFrom(self);
    ASSERT_TRUE(again);
    EXPECT_GE(std::chrono::steady_clock::now() - firstAt, 100ms);
    EXPECT_EQ(again->bytes, first->bytes);
    peerPtr->Send(self, again->port, udp::BuildConfirmation(v.seq, udp::kConfirmAccepted, v.crc));
    // Four bytes cannot be a confirmation, so this adds the -7 that ends the expected codes.
    peerPtr->Send(self, again->port, ByteString(4, 'x'));

    std::vector<int> codes;
    // The thread reports on its own time, so codes are gathered over repeated polls until all
    // three have arrived.
    ASSERT_TRUE(test::udp::WaitUntil([&] {
        while (auto r = results.Pop()) codes.push_back(r->Code);
        return codes.size() >= 3;
    }));
    EXPECT_EQ(codes, (std::vector<int>{-1, 0, -7}));
    // Polled as well, because the thread may report the success before it has removed the frame
    // from the list.
    EXPECT_TRUE(test::udp::WaitUntil([&] { return !list.AtLeast(1); }));
}

}  // namespace
}  // namespace korvan
