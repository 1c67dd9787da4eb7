// Connection slots, connect threads, connection states and the transport.

#include <netdb.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "vidlink_fixture.h"

namespace vidlink::test {
namespace {

using S = TSocketState;

// Slot numbers start at 1 and are handed out in order, so the loop index is the expected return
// value. A call made when all slots are taken returns -1 and leaves the count at kMaxSlots.
TEST(Slots, ThirtyOneOpenTheThirtySecondIsRefusedAndCloseAllStartsAgain) {
    VrxServerSim sim;
    VrxClient c(platform::DefaultClock(), TestTimings());
    for (int i = 1; i <= kMaxSlots; ++i) {
        ASSERT_EQ(c.OpenServer(nullptr, "127.0.0.1", sim.port(), 1024, 0), i);
    }
    EXPECT_EQ(c.OpenServer(nullptr, "127.0.0.1", sim.port(), 1024, 0), -1);
    EXPECT_EQ(c.SlotCount(), kMaxSlots);
    // Connects run in the background, so each slot has to be waited for before CloseAll; otherwise
    // the sim might not have seen all the connections.
    for (int i = 1; i <= kMaxSlots; ++i) EXPECT_TRUE(WaitState(c, i, S::ssActive)) << i;
    EXPECT_TRUE(sim.waitForAccepted(kMaxSlots));

    // The address is taken before CloseAll so that it can be compared with the one that slot 1 has
    // after the next open.
    TServerDM* first = c.ServerDM(1);
    EXPECT_EQ(c.CloseAll(), 0);
    EXPECT_EQ(c.SlotCount(), 0);
    EXPECT_EQ(StateOf(c, 1), S::ssDisable);
    EXPECT_EQ(c.OpenServer(nullptr, "127.0.0.1", sim.port(), 1024, 0), 1);
    EXPECT_EQ(c.ServerDM(1), first);  // the slot object is reused
}

TEST(Slots, StateOfASlotNotInUseIsZeroAndTheSlotComesBack) {
    VrxServerSim sim;
    VrxClient c(platform::DefaultClock(), TestTimings());
    ASSERT_EQ(OpenActive(c, sim), 1);
    // The values cover the number below the first slot, an unopened neighbour of the open slot,
    // the last slot number, one past it and a negative number.
    for (std::int32_t slot : {0, 2, 31, 32, -5}) {
        // 99 is no expected state, so reading 0 afterwards proves that State wrote the output even
        // for a number out of range. The return value repeats the slot number in each case and so
        // says nothing about validity.
        std::int32_t state = 99;
        EXPECT_EQ(c.State(&state, slot), slot);
        EXPECT_EQ(state, 0) << slot;
    }
    c.CloseAll();
    std::int32_t state = 99;
    EXPECT_EQ(c.State(&state, 1), 1);
    EXPECT_EQ(state, 0);
}

TEST(Connect, EveryOutcomeHasItsState) {
    VrxServerSim sim;
    RefusingPort refusing;
    SilentPort silent;
    // Name resolution is the system's; the unknown name is answered here so that the test
    // does not depend on the network.
    Resolver resolver = [](const std::string& host, in_addr& a) {
        // Only the one made-up name is answered with an error; "localhost" still goes through
        // ResolveHost.
        return host == "nowhere.invalid" ? EAI_NONAME : ResolveHost(host, a);
    };
    // Short time-outs let the silent port's case end quickly.
    VrxClient c(platform::DefaultClock(), ShortTimeouts(), resolver);

    struct Case {
        const char* name;
        const char* host;
        const char* address;
        std::uint16_t port;
        S state;
    };
    // A host that refuses the port ends in ssNoVrxCenter. A connect without an answer, an unknown
    // name, and a missing or unreadable address all end in ssNoHost.
    const Case cases[] = {
        {"server runs", nullptr, "127.0.0.1", sim.port(), S::ssActive},
        {"host name", "localhost", nullptr, sim.port(), S::ssActive},
        {"refused", nullptr, "127.0.0.1", refusing.port(), S::ssNoVrxCenter},
        {"connect times out", nullptr, "127.0.0.1", silent.port(), S::ssNoHost},
        {"name unknown", "nowhere.invalid", nullptr, sim.port(), S::ssNoHost},
        {"address unreadable", nullptr, "127.0.0.x", sim.port(), S::ssNoHost},
        {"no address at all", nullptr, nullptr, sim.port(), S::ssNoHost},
    };
    // The cases share one client and nothing is closed between them, so each takes a slot of its
    // own; seven fit well below kMaxSlots.
    for (const auto& k : cases) {
        const int slot = c.OpenServer(k.host, k.address, k.port, 1024, 0);
        // Even a target that cannot be resolved gets a valid slot number. The failure shows only
        // later, in the state.
        ASSERT_GT(slot, 0) << k.name;
        EXPECT_TRUE(WaitState(c, slot, k.state)) << k.name << ": " << int(StateOf(c, slot));
    }
}

TEST(Connect, RepairRestartsOnlyASlotThatIsNotActive) {
    VrxServerSim sim;
    RefusingPort port;
    VrxClient c(platform::DefaultClock(), TestTimings());
    const int refused = c.OpenServer(nullptr, "127.0.0.1", port.port(), 1024, 0);
    ASSERT_TRUE(WaitState(c, refused, S::ssNoVrxCenter));
    const int good = OpenActive(c, sim);

    // The port that refused the first connect accepts from here on, so the repair can succeed with
    // the address the slot already holds.
    port.listen();
    EXPECT_EQ(c.RepairConnection(refused), 1);
    EXPECT_TRUE(WaitState(c, refused, S::ssActive));

    EXPECT_EQ(c.RepairConnection(good), 1);  // active: left alone
    EXPECT_EQ(c.RepairConnection(7), 1);     // not in use
    EXPECT_EQ(StateOf(c, good), S::ssActive);
    // The good slot connected to sim once. Had the repair restarted it, the sim would count a
    // second connection.
    EXPECT_EQ(sim.acceptedConnections(), 1u);
}

// The watchdog repairs slots while live requests run: a stalled server holds its own slot, but
// neither a repair nor a state read waits for it.
TEST(Connect, RepairNeverWaitsForAnExchangeInFlight) {
    VrxServerSim stalled;
    RefusingPort port;
    ClientTimings t = TestTimings();
    t.ReceiveTimeout = 60s;  // only the dropped connection ends the stalled exchange
    VrxClient c(platform::DefaultClock(), t);
    const int a = OpenActive(c, stalled);
    const int b = c.OpenServer(nullptr, "127.0.0.1", port.port(), 1024, 0);
    ASSERT_TRUE(WaitState(c, b, S::ssNoVrxCenter));

    stalled.injectFault(SimFault::NoReply);
    // Written by the exchange thread and read by the test thread while both run, hence atomic.
    std::atomic<bool> answered{false};
    std::thread exchange([&] {
        std::uint8_t data[server_data::kSize];
        c.Data(data, nullptr, a);
        answered = true;
    });
    // The first request is the one sent when the slot opened, the second is the Data call of the
    // thread. Only after the second is the exchange known to be in flight, so the repairs below
    // really run beside it.
    ASSERT_TRUE(stalled.waitForRequests(2));
    port.listen();
    EXPECT_EQ(c.RepairConnection(a), 1);
    EXPECT_EQ(c.RepairConnection(b), 1);
    EXPECT_TRUE(WaitState(c, b, S::ssActive));
    // Still false after both repairs and the wait for slot b, which shows that none of them needed
    // the stalled exchange to finish.
    EXPECT_FALSE(answered);
    EXPECT_EQ(StateOf(c, a), S::ssActive);
    // Dropping the connection makes the blocked receive fail, so the join returns without waiting
    // out the 60 s.
    stalled.dropConnections();
    exchange.join();
}

TEST(Connect, ClosingASlotStopsItsConnectAtOnce) {
    SilentPort silent;
    ClientTimings t = TestTimings();
    t.ConnectTimeout = 60s;  // only cancellation can end it in time
    VrxClient c(platform::DefaultClock(), t);
    // The silent port neither accepts nor refuses, so the connect stays pending and the state read
    // below finds ssConnecting.
    const int slot = c.OpenServer(nullptr, "127.0.0.1", silent.port(), 1024, 0);
    EXPECT_EQ(StateOf(c, slot), S::ssConnecting);
    const auto start = std::chrono::steady_clock::now();
    c.RepairConnection(slot);  // restarts: the first connect is cancelled and joined
    c.CloseAll();
    // The span covers two cancelled connects, the one the repair replaces and the one CloseAll
    // stops. If either ran to its time-out, it would last at least 60 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(StateOf(c, slot), S::ssDisable);
}

TEST(Transport, ThreeTimedOutReceivesReconnectTheSlot) {
    VrxServerSim sim;
    VrxClient c(platform::DefaultClock(), ShortTimeouts());
    const int slot = OpenActive(c, sim);
    std::uint8_t data[server_data::kSize];

    // Exactly three requests go unanswered. The fourth Data call, after the reconnect, is served
    // normally and returns 1.
    sim.injectFault(SimFault::NoReply, 3);
    EXPECT_EQ(c.Data(data, nullptr, slot), -1);
    EXPECT_EQ(StateOf(c, slot), S::ssActive);  // a time-out is counted, the state stays
    EXPECT_EQ(c.Data(data, nullptr, slot), -1);
    EXPECT_EQ(sim.acceptedConnections(), 1u);
    EXPECT_EQ(c.Data(data, nullptr, slot), -1);  // the third failure reconnects
    // Waiting for the second accept first ties the ssActive wait that follows to the new
    // connection.
    EXPECT_TRUE(sim.waitForAccepted(2));
    ASSERT_TRUE(WaitState(c, slot, S::ssActive));
    EXPECT_EQ(c.Data(data, nullptr, slot), 1);
}

TEST(Transport, AServerThatClosesMidBlockFailsTheReceive) {
    VrxServerSim sim;
    VrxClient c(platform::DefaultClock(), TestTimings());
    const int slot = OpenActive(c, sim);
    std::uint8_t data[server_data::kSize];

    // Unlike a time-out, a connection closed by the server is not counted up to three: a single
    // failure puts the slot in ssDisconnect.
    sim.injectFault(SimFault::CloseMidBlock);
    EXPECT_EQ(c.Data(data, nullptr, slot), -1);
    EXPECT_EQ(StateOf(c, slot), S::ssDisconnect);

    c.RepairConnection(slot);
    ASSERT_TRUE(WaitState(c, slot, S::ssActive));
    EXPECT_EQ(c.Data(data, nullptr, slot), 1);
}

// A block cut off by the server: what arrived stays, the rest of the caller's buffer reads as
// zero.
TEST(Transport, ABlockCutShortLeavesTheRestZero) {
    VrxServerSim sim;
    const std::string block(1000, '\x5A');
    sim.setHandler(cmd::kGetActivePoint, [&](const SimRequest& q) {
        SimReply r = Echo(q);
        // param[0] of the reply header carries the block's length, here 1000.
        r.header.param[0] = static_cast<std::int32_t>(block.size());
        r.blocks.push_back(block);
        return r;
    });
    VrxClient c(platform::DefaultClock(), TestTimings());
    OpenActive(c, sim);
    // Three byte values tell the cases apart: 0x5A arrived from the server, 0 was cleared by the
    // client, and 0xAA was never touched.
    std::string buffer(block.size(), '\xAA');
    sim.injectFault(SimFault::CloseMidBlock);
    EXPECT_EQ(c.GetActivePoint(3, buffer.data(), static_cast<std::int32_t>(buffer.size())), -1);
    // The first byte that is not 0x5A gives the number of bytes that arrived. npos would mean the
    // whole block came through, and the test would prove nothing.
    const auto arrived = buffer.find_first_not_of('\x5A');
    ASSERT_NE(arrived, std::string::npos);
    EXPECT_GT(arrived, 0u);
    // If 400 bytes arrived, for example, the other 600 must all be zero; a single 0xAA left over
    // fails the comparison.
    EXPECT_EQ(buffer.substr(arrived), std::string(block.size() - arrived, '\0'));
}

TEST(Transport, SendingToAClosedConnectionDisconnectsWithoutASignal) {
    VrxServerSim sim;
    VrxClient c(platform::DefaultClock(), TestTimings());
    const int slot = OpenActive(c, sim);
    sim.dropConnections();
    // The first sends may still be taken by the system; once the reset is back they fail.
    std::lock_guard lock(c.ServerDM(slot)->ExchangeLock);
    // Writing to a reset socket raises SIGPIPE by default, which would end the whole test process.
    // Reaching the end of this test is therefore part of the check.
    EXPECT_TRUE(WaitUntil([&] {
        c.SendRequest(slot, platform::ByteString(80, 'x'));
        return c.ServerDM(slot)->State == S::ssDisconnect;
    }));
}

TEST(Transport, ReceivesTrickledRepliesWhole) {
    VrxServerSim sim;
    VrxClient c(platform::DefaultClock(), TestTimings());
    const int slot = OpenActive(c, sim);
    std::uint8_t data[server_data::kSize] = {};
    // Set after the slot has opened, so the values 100 and 199 can only come from the trickled
    // reply and not from the opening request.
    sim.setCameraRange(100, 199);
    sim.injectFault(SimFault::Trickle);
    EXPECT_EQ(c.Data(data, nullptr, slot), 1);
    // The camera range belongs to the slot's shared state, so it is read under the slot's
    // ExchangeLock.
    std::lock_guard lock(c.ServerDM(slot)->ExchangeLock);
    EXPECT_EQ(c.ServerDM(slot)->FirstCamera(), 100);
    EXPECT_EQ(c.ServerDM(slot)->LastCamera(), 199);
}

// The bandwidth window on a fake clock; a receive of 0 bytes runs the pacing step alone.
TEST(Pacing, TheWindowSetsTheArchiveDelay) {
    // The row names weigh the window's bytes against limit * 1024. 5000 ms over 8 requests is 625
    // ms each: the raise to 312 is half of that, and 500 less a quarter of it is 343.75, cut to
    // 343.
    struct Case {
        const char* name;
        std::int32_t limit;
        std::int64_t bytes;
        std::int32_t requests;
        std::int64_t elapsedMs;
        std::int32_t delayBefore;
        std::int32_t delayAfter;
        bool windowRestarts;
    };
    const std::int64_t kMiB = 1024 * 1024;  // the limit 1024 KB/s, in bytes
    const Case cases[] = {
        {"three times the limit raises", 1024, 3 * kMiB, 8, 5000, 0, 312, true},
        {"below the limit lowers", 1024, kMiB / 2, 8, 5000, 500, 343, true},
        {"never below zero", 1024, 0, 1, 5000, 100, 0, true},
        {"up to twice the limit keeps", 1024, 3 * kMiB / 2, 8, 5000, 100, 100, true},
        {"never above a second", 1024, 100 * kMiB, 1, 8000, 0, 1000, true},
        {"a short window waits", 1024, 3 * kMiB, 8, 3000, 0, 0, false},
        {"a window without receives waits", 1024, 3 * kMiB, 0, 5000, 0, 0, false},
        {"a limit below 1 counts as 1", 0, 3 * 1024, 8, 5000, 0, 312, true},
    };
    for (const auto& k : cases) {
        platform::ManualClock clock;
        VrxClient c(clock, TestTimings());
        // A refused connect sends no opening request, so the window holds nothing but the numbers
        // set below.
        RefusingPort port;
        const int slot = c.OpenServer(nullptr, "127.0.0.1", port.port(), k.limit, 0);
        std::lock_guard lock(c.ServerDM(slot)->ExchangeLock);
        TServerDM& s = *c.ServerDM(slot);
        s.WindowBytes = k.bytes;
        s.WindowRequests = k.requests;
        s.ArchiveDelay = k.delayBefore;
        clock.advance(std::chrono::milliseconds(k.elapsedMs));
        // A receive of 0 bytes succeeds with a null buffer and without a connection, which lets
        // the pacing step be tested without a server.
        EXPECT_TRUE(c.ReceiveBlock(slot, nullptr, 0)) << k.name;
        EXPECT_EQ(s.ArchiveDelay, k.delayAfter) << k.name;
        if (k.windowRestarts) {
            EXPECT_EQ(s.WindowStart, clock.steadyNow()) << k.name;
            EXPECT_EQ(s.WindowBytes, 0) << k.name;
            EXPECT_EQ(s.WindowRequests, 1) << k.name;  // this receive opens the new window
        } else {
            // A window that is too short or had no receives goes on: its bytes stay and only the
            // request count grows by one.
            EXPECT_EQ(s.WindowBytes, k.bytes) << k.name;
            EXPECT_EQ(s.WindowRequests, k.requests + 1) << k.name;
        }
    }
}

TEST(Pacing, TheLiveGateRefusesAboveTheLimit) {
    // The gate compares bytes per elapsed time with the limit in KB/s. 3 << 20 bytes in 2000 ms
    // are 1536 KB/s, above 1024 and refused; 1 << 20 bytes in the same time are 512 KB/s and pass.
    struct Case {
        std::int32_t limit;
        std::int64_t bytes;
        std::int64_t elapsedMs;
        bool allowed;
    };
    const Case cases[] = {
        {1, 1024, 1000, true},   // exactly the limit
        {1, 1025, 1000, false},  // just above it
        {1, 1 << 20, 0, true},   // no time has passed
        {1024, 3 << 20, 2000, false}, {1024, 1 << 20, 2000, true},
        {0, 1024, 1000, true},  // a limit below 1 counts as 1
        {0, 2048, 1000, false},
    };
    for (const auto& k : cases) {
        platform::ManualClock clock;
        VrxClient c(clock, TestTimings());
        RefusingPort port;
        const int slot = c.OpenServer(nullptr, "127.0.0.1", port.port(), k.limit, 0);
        std::lock_guard lock(c.ServerDM(slot)->ExchangeLock);
        c.ServerDM(slot)->WindowBytes = k.bytes;
        // The clock moves only after the slot is open, so the whole step counts as time of its
        // window.
        clock.advance(std::chrono::milliseconds(k.elapsedMs));
        EXPECT_EQ(c.LiveRequestAllowed(slot), k.allowed) << k.limit << " " << k.bytes;
    }
}

}  // namespace
}  // namespace vidlink::test
