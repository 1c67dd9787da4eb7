// A server that holds its replies: the requests of other servers go on meanwhile, those of its
// own slot wait their turn, and repairs and states never wait.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vidlink/exchange.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink_fixture.h"

namespace vidlink::test {
namespace {

// Wraps a handler so that its replies wait until the gate opens. Shared with the simulator's
// threads, which may still leave the handler after the test let go of it.
class ReplyGate {
  public:
    static std::shared_ptr<ReplyGate> Make() { return std::make_shared<ReplyGate>(); }

    static SimHandler Holding(const std::shared_ptr<ReplyGate>& gate, SimHandler inner) {
        return [gate, inner](const SimRequest& q) {
            std::unique_lock lock(gate->mutex_);
            ++gate->held_;
            gate->changed_.notify_all();
            gate->changed_.wait(lock, [&] { return gate->open_; });
            lock.unlock();
            return inner ? inner(q) : Echo(q);
        };
    }

    bool WaitHeld(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return held_ >= n; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool open_ = false;
};

// Opens the gate when the test ends, also on a failed assertion, so that no thread is left
// waiting inside the simulator.
struct OpenAtEnd {
    std::shared_ptr<ReplyGate> gate;
    ~OpenAtEnd() { gate->Open(); }
};

// The reply carries Duration back as its result, so that each caller can tell its own.
SimReply EchoDuration(const SimRequest& q) {
    SimReply r = Echo(q);
    r.header.param[0] = q.header.param[2];
    return r;
}

class StalledServer : public ::testing::Test {
  protected:
    // a serves cameras 0..7 and holds its replies; b serves 8..15 and answers at once.
    StalledServer() {
        a.setCameraRange(0, 7);
        b.setCameraRange(8, 15);
        key = EncodeJpeg(YccPicture::Flat(176, 144, true, 120, 90, 170), 90);
        const SimHandler live = [this](const SimRequest& q) { return LiveReply(q, key); };
        b.setHandler(cmd::kGetRealAJPG, live);
        b.setHandler(cmd::kSetExternalEvent, EchoDuration);
        slotA = OpenActive(c, a, 1 << 20);
        slotB = OpenActive(c, b, 1 << 20);
        a.setHandler(cmd::kGetRealAJPG, ReplyGate::Holding(gate, live));
        a.setHandler(cmd::kSetExternalEvent, ReplyGate::Holding(gate, EchoDuration));
    }

    std::shared_ptr<ReplyGate> gate = ReplyGate::Make();
    VrxServerSim a, b;
    VrxClient c{platform::DefaultClock(), TestTimings()};
    OpenAtEnd opener{gate};
    std::string key;
    int slotA = 0, slotB = 0;
};

TEST_F(StalledServer, TheOtherServersRequestsGoOnMeanwhile) {
    std::atomic<bool> answered{false};
    bool shown = false;
    std::thread stalled([&] {
        std::vector<std::uint8_t> picture(picture::kBufSize);
        std::int32_t w = 0, h = 0;
        shown = c.Window_GetRealRGB(3, picture.data(), picture.size(), &w, &h, nullptr);
        answered = true;
    });
    ASSERT_TRUE(gate->WaitHeld(1));
    // The poll of every server waits for a, the first slot, and holds nothing else meanwhile.
    std::atomic<bool> polled{false};
    std::int32_t traffic = 0, failures = 1;
    std::thread poll([&] {
        failures = c.WD(&traffic);
        polled = true;
    });

    // Everything routed to b returns while a's exchange is in flight. A wait on the stalled
    // slot would last until a's receive time-out, and a's picture would then be lost.
    std::vector<std::uint8_t> picture(picture::kBufSize);
    std::int32_t w = 0, h = 0;
    EXPECT_TRUE(c.Window_GetRealRGB(9, picture.data(), picture.size(), &w, &h, nullptr));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(176, 144));
    std::uint8_t data[server_data::kSize];
    EXPECT_EQ(c.Data(data, nullptr, slotB), 1);
    EXPECT_EQ(c.SetExternalEvent(12, false, true, 7, 25), 7);
    char name[64] = {};
    std::int32_t length = 0;
    EXPECT_EQ(c.ReadCamName(slotB, 9, name, sizeof name, &length), 1);
    EXPECT_EQ(StateOf(c, slotA), TSocketState::ssActive);
    EXPECT_EQ(c.RepairConnection(slotA), 1);
    EXPECT_FALSE(answered);

    gate->Open();
    stalled.join();
    EXPECT_TRUE(shown);
    poll.join();
    EXPECT_TRUE(polled);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(b.requestCount(cmd::kWatchdog), 1u);
    EXPECT_EQ(a.acceptedConnections() + b.acceptedConnections(), 2u);
}

TEST_F(StalledServer, RequestsToTheStalledSlotWaitTheirTurn) {
    // Two callers on a: the second goes out only after the first reply came, so each caller
    // gets its own answer and the server sees them one after the other.
    std::int32_t first = 0, second = 0;
    std::thread one([&] { first = c.SetExternalEvent(2, false, true, 111, 25); });
    ASSERT_TRUE(gate->WaitHeld(1));
    std::thread two([&] { second = c.SetExternalEvent(5, false, true, 222, 25); });
    // b answers meanwhile, which also gives the second caller time to queue up behind the first.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(c.SetExternalEvent(9, false, true, i, 25), i);
    EXPECT_EQ(a.requestCount(cmd::kSetExternalEvent), 1u);

    gate->Open();
    one.join();
    two.join();
    EXPECT_EQ(first, 111);
    EXPECT_EQ(second, 222);
    std::vector<std::int32_t> order;
    for (const auto& q : a.requests()) {
        if (q.header.command == cmd::kSetExternalEvent) order.push_back(q.header.param[2]);
    }
    EXPECT_EQ(order, (std::vector<std::int32_t>{111, 222}));
    EXPECT_EQ(a.malformedRequests(), 0u);
}

// Requests of one server, of every server and of the archive's time line from six threads at
// once: each ends (no two locks are ever waited for the other way round) and each server sees
// its requests one at a time.
TEST(LockOrder, RequestsOverEveryServerBesideSingleOnesAllEnd) {
    TwoServers servers(8);
    VrxServerSim& a = servers.a;
    VrxServerSim& b = servers.b;
    VrxClient c(platform::DefaultClock(), TestTimings());
    ASSERT_EQ(OpenActive(c, a), 1);
    ASSERT_EQ(OpenActive(c, b), 2);

    constexpr int kRounds = 100;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            std::vector<std::uint8_t> mask(kCameraCount, 1), buffer(1024);
            std::uint8_t data[server_data::kSize];
            const std::uint8_t blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            for (int round = 0; round < kRounds; ++round) {
                std::int32_t traffic = 0, length = 0;
                TDateTime first = 0, last = 0;
                switch (i) {
                    case 0:
                        if (c.WD(&traffic) != 0) ++wrong;
                        break;
                    case 1:
                        if (c.OperatorAns(blanks, true, round) != 1) ++wrong;
                        break;
                    case 2:
                        if (c.Arch_FindData(0, 45000, true) != 0) ++wrong;
                        c.Arch_ReadNext(0, 1, nullptr, mask.data(), nullptr, nullptr, buffer.data(),
                                        static_cast<std::int64_t>(buffer.size()), &length);
                        break;
                    case 3:
                        if (c.Arch_GetInfo(0, &first, &last) != 1) ++wrong;
                        break;
                    default:
                        if (c.Data(data, nullptr, i - 3) != 1) ++wrong;
                        if (c.SetExternalEvent(round % 16, false, true, 1, 25) != 0) ++wrong;
                        break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(servers.Overlaps(), 0);
    EXPECT_EQ(a.malformedRequests() + b.malformedRequests(), 0u);
    EXPECT_EQ(a.acceptedConnections() + b.acceptedConnections(), 2u);
}

// Whether the thread sleeps in the kernel (here: waits for a lock).
bool Sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    return end != std::string::npos && text.compare(end + 1, 3, " S ") == 0;
}

// Slot 1 serves a; closed and opened again, it serves b, a server of the same cameras.
class ReopenedSlot : public ::testing::Test {
  protected:
    void SetUp() override {
        a.setHandler(cmd::kSetExternalEvent, EchoDuration);
        b.setHandler(cmd::kSetExternalEvent, EchoDuration);
        ASSERT_EQ(OpenActive(c, a), 1);
    }

    VrxServerSim a, b;
    VrxClient c{platform::DefaultClock(), TestTimings()};
};

// A request that waited for its slot while the slot was closed and opened again is not sent to
// whichever server the slot now serves: it fails as if its own server had gone.
TEST_F(ReopenedSlot, ARequestThatWaitedForItIsNotSent) {
    TServerDM& dm = *c.ServerDM(1);

    // Closed and opened again: a new number for the slot.
    const auto before = dm.Generation.load();
    c.CloseAll();
    ASSERT_EQ(OpenActive(c, b), 1);
    EXPECT_NE(dm.Generation.load(), before);

    // The test holds the slot as an exchange in flight would, while a request for it waits;
    // meanwhile the slot is opened again (its number changes, it stays active).
    std::atomic<pid_t> tid{0};
    std::int32_t result = 0;
    std::thread waiting;
    {
        std::lock_guard held(dm.ExchangeLock);
        waiting = std::thread([&] {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            result = c.SetExternalEvent(3, false, true, 7, 25);
        });
        ASSERT_TRUE(WaitUntil([&] { return tid != 0 && Sleeping(tid); }));
        ++dm.Generation;
    }
    waiting.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(b.requestCount(cmd::kSetExternalEvent), 0u);
    // The next request goes to the server the slot now serves.
    EXPECT_EQ(c.SetExternalEvent(3, false, true, 8, 25), 8);
}

// A request routed to a slot before the slot was closed and opened again for another server of
// the same cameras is not sent there, however late it takes the slot.
TEST_F(ReopenedSlot, ARequestRoutedBeforeItWasOpenedAgainIsNotSent) {
    const SlotRoute route = c.RouteByCamera(3);
    ASSERT_EQ(route.Slot, 1);

    c.CloseAll();
    ASSERT_EQ(OpenActive(c, b), 1);
    {
        Exchange ex(c, route, cmd::kSetExternalEvent);
        EXPECT_FALSE(ex);
        EXPECT_FALSE(ex.Send());
    }
    EXPECT_EQ(b.requestCount(cmd::kSetExternalEvent), 0u);
    // Routed afresh, a request goes to the server the slot now serves.
    EXPECT_EQ(c.SetExternalEvent(3, false, true, 8, 25), 8);
}

}  // namespace
}  // namespace vidlink::test
