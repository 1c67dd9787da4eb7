// Many caller threads on two servers: every exchange with a server runs alone and whole.

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "vidlink/vrx_pictures.h"
#include "vidlink_fixture.h"

namespace vidlink::test {
namespace {

// Sixteen alarm records per poll, every byte of a poll the same, so that a reader who sees
// two different bytes in one record has seen half a write.
SimHandler Generations(std::int32_t first, std::atomic<int>& generation) {
    // The counter is captured by reference and shared by both servers' handlers, so it must
    // outlive them. Counting modulo 250 and adding 1 keeps the fill byte between 1 and 250: count
    // 249 gives 250, count 250 gives 1 again.
    return [first, &generation](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.camera = first;
        r.header.recordCount = 16;
        const auto g = static_cast<char>(generation.fetch_add(1) % 250 + 1);
        r.blocks.push_back(std::string(16 * alarm_data::kSize, g));
        return r;
    };
}

// The eight threads share four roles: i % 4 picks the role and i / 4 + 1 the slot. Threads 0 and 4
// both call Data, on slots 1 and 2.
TEST(Hammer, EightThreadsOnTwoServersNeverInterleave) {
    std::atomic<int> generation{0};
    TwoServers servers(16);
    VrxServerSim& a = servers.a;
    VrxServerSim& b = servers.b;
    // The first server reports cameras 0 to 15 and the second 16 to 31, so together they cover the
    // 32 cameras read below.
    a.setHandler(cmd::kWatchdog, Generations(0, generation));
    b.setHandler(cmd::kWatchdog, Generations(16, generation));

    VrxClient c(platform::DefaultClock(), TestTimings());
    // The open order matters, because the threads compute slot numbers 1 and 2 from their index.
    ASSERT_EQ(OpenActive(c, a), 1);
    ASSERT_EQ(OpenActive(c, b), 2);

    // Two threads per role fix the request total checked at the end: 2 + 500 Data + 1000 from WD,
    // which polls both servers, + 500 events = 2002. Alarm reads, state reads and repairs add
    // none.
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
                        // 7 and 32 share no factor, so the camera number runs through all 32 and
                        // the events alternate between the servers. Thread 3 starts with cameras
                        // 3, 10 and 17.
                        if (c.SetExternalEvent((round * 7 + i) % 32, false, true, 1, 25) != 0)
                            ++wrong;
                        if (StateOf(c, i / 4 + 1) != TSocketState::ssActive) ++wrong;
                        c.RepairConnection(i / 4 + 1);  // active: must change nothing
                        break;
                }
            }
        });
    }
    // All threads must be done before the counters are compared.
    for (auto& th : threads) th.join();

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(servers.Overlaps(), 0);
    EXPECT_EQ(a.malformedRequests() + b.malformedRequests(), 0u);
    EXPECT_EQ(a.acceptedConnections(), 1u);
    EXPECT_EQ(b.acceptedConnections(), 1u);
    // Two opening Data requests, then Data, two WD each and the events.
    EXPECT_EQ(a.requestCount() + b.requestCount(),
              2u + 2 * kRounds + 2 * 2 * kRounds + 2 * kRounds);
}

// Live pictures of 32 cameras, each its own colour, fetched, decoded and painted by eight
// threads at once: every picture must come out whole and of the camera asked for.
TEST(Hammer, PicturesOfManyCamerasNeverMix) {
    // Each camera's picture is first fetched by one thread alone and kept as the reference; the
    // parallel fetches must then match it byte for byte.
    TwoServers servers(16);
    VrxServerSim& a = servers.a;
    VrxServerSim& b = servers.b;
    std::vector<std::string> keys;
    for (int camera = 0; camera < 32; ++camera) {
        // Brightness rises by 6 per camera, from 30 to 216 for camera 31, which still fits a byte.
        // The two colour values shift by 1 per camera as well.
        const auto y = static_cast<std::uint8_t>(30 + camera * 6);
        YccPicture p = YccPicture::Flat(176, 144, true, y, static_cast<std::uint8_t>(90 + camera),
                                        static_cast<std::uint8_t>(170 - camera));
        p.Fill(0, 0, 16, 16, 255 - y);  // a corner that a half-painted picture would lack
        keys.push_back(EncodeJpeg(p, 90));
    }
    const SimHandler live = [&keys](const SimRequest& q) {
        // The pictures are all encoded before the handlers are installed and are only read
        // afterwards, so both servers can share them without a lock.
        return LiveReply(q, keys.at(static_cast<std::size_t>(q.header.camera)));
    };
    a.setHandler(cmd::kGetRealAJPG, live);
    b.setHandler(cmd::kGetRealAJPG, live);

    VrxClient c(platform::DefaultClock(), TestTimings());
    // The high bandwidth limit keeps the live gate from refusing requests that come in quick
    // succession.
    ASSERT_EQ(OpenActive(c, a, 1 << 20), 1);
    ASSERT_EQ(OpenActive(c, b, 1 << 20), 2);

    constexpr std::size_t kBytes = 176 * 144 * 3;
    // Decoded by the same client as the later pictures, so the comparison can be exact and needs
    // no tolerance for JPEG loss.
    std::vector<std::vector<std::uint8_t>> want(32, std::vector<std::uint8_t>(kBytes));
    for (int camera = 0; camera < 32; ++camera) {
        std::int32_t w = 0, h = 0;
        ASSERT_TRUE(c.Window_GetRealRGB(camera, want[camera].data(), kBytes, &w, &h, nullptr));
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            std::vector<std::uint8_t> buffer(picture::kBufSize);
            // The surface has the pictures' own size, so nothing is scaled. It is kept between
            // rounds, and an incomplete paint would leave pixels of the previous camera.
            BgrSurface surface(176, 144);
            for (int round = 0; round < kRounds; ++round) {
                // Steps of 5 modulo 32 give each thread 25 different cameras in its 25 rounds, and
                // i * 3 makes the threads start at different ones.
                const int camera = (round * 5 + i * 3) % 32;
                bool ok;
                // Even threads fetch into a buffer and odd ones paint on a surface, so both paths
                // run at the same time.
                if (i % 2 == 0) {
                    std::int32_t w = 0, h = 0;
                    ok = c.Window_GetRealRGB(camera, buffer.data(), buffer.size(), &w, &h,
                                             nullptr) &&
                         std::equal(want[camera].begin(), want[camera].end(), buffer.begin());
                } else {
                    TDateTime time = 0;
                    ok = c.Window_PutRealCam(&surface, camera, &time) &&
                         surface.Pixels() == want[camera];
                }
                if (!ok) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(servers.Overlaps(), 0);
    // One connection per server for the whole run: no exchange failed in a way that made a slot
    // reconnect.
    EXPECT_EQ(a.acceptedConnections() + b.acceptedConnections(), 2u);
}

}  // namespace
}  // namespace vidlink::test
