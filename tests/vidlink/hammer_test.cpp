// Many caller threads on two servers: every exchange runs alone and whole.

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "vidlink_fixture.h"

namespace vidlink::test {
namespace {

// Sixteen alarm records per poll, every byte of a poll the same, so that a reader who sees
// two different bytes in one record has seen half a write.
SimHandler Generations(std::int32_t first, std::atomic<int>& generation) {
    return [first, &generation](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.camera = first;
        r.header.recordCount = 16;
        const auto g = static_cast<char>(generation.fetch_add(1) % 250 + 1);
        r.blocks.push_back(std::string(16 * alarm_data::kSize, g));
        return r;
    };
}

TEST(Hammer, EightThreadsOnTwoServersNeverInterleave) {
    auto probe = std::make_shared<InFlightProbe>();
    std::atomic<int> generation{0};
    VrxServerSim a, b;
    a.shareProbe(probe);
    b.shareProbe(probe);
    a.setCameraRange(0, 15);
    b.setCameraRange(16, 31);
    a.setHandler(cmd::kWatchdog, Generations(0, generation));
    b.setHandler(cmd::kWatchdog, Generations(16, generation));

    ClientTimings t = FastTimings();
    t.SendTimeout = 5s;  // nothing here should time out, however slow the machine
    t.ReceiveTimeout = 5s;
    VrxClient c(platform::DefaultClock(), t);
    ASSERT_EQ(OpenActive(c, a), 1);
    ASSERT_EQ(OpenActive(c, b), 2);

    constexpr int kThreads = 8;
    constexpr int kRounds = 250;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            std::uint8_t data[server_data::kSize];
            std::uint8_t alarm[alarm_data::kSize];
            for (int round = 0; round < kRounds; ++round) {
                switch (i % 4) {
                    case 0:
                        if (c.Data(data, nullptr, i / 4 + 1) != 1) ++wrong;
                        break;
                    case 1: {
                        std::int32_t traffic = 0;
                        if (c.WD(&traffic) != 0) ++wrong;
                        break;
                    }
                    case 2:
                        for (int camera = 0; camera < 32; ++camera) {
                            if (c.GetAlarmInfo(camera, alarm) != 1) ++wrong;
                            for (auto byte : alarm) {
                                if (byte != alarm[0]) ++wrong;
                            }
                        }
                        break;
                    case 3:
                        if (c.SetExternalEvent((round * 7 + i) % 32, false, true, 1, 25) != 0)
                            ++wrong;
                        if (StateOf(c, i / 4 + 1) != TSocketState::ssActive) ++wrong;
                        c.RepairConnection(i / 4 + 1);  // active: must change nothing
                        break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(probe->overlaps, 0);
    EXPECT_EQ(a.malformedRequests() + b.malformedRequests(), 0u);
    EXPECT_EQ(a.acceptedConnections(), 1u);
    EXPECT_EQ(b.acceptedConnections(), 1u);
    // Two opening Data requests, then Data, two WD each and the events.
    EXPECT_EQ(a.requestCount() + b.requestCount(),
              2u + 2 * kRounds + 2 * 2 * kRounds + 2 * kRounds);
}

}  // namespace
}  // namespace vidlink::test
