// Archive sessions over two simulated servers with scripted archives: the merged time line,
// positioning, the reply checks, the pause before a read, and decoded archive pictures.

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "vidlink/vrx_archive_sim.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink_fixture.h"

namespace vidlink::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMillisecond = kSecond / 1000.0;
// 2024-05-06 10:00:00.
constexpr double kTen = 45418.0 + 10.0 / 24.0;
double At(int seconds) { return kTen + seconds * kSecond; }

std::int32_t Arch(int session, std::int32_t low) { return cmd::Archive(session, low); }

// Server A has cameras 0..15, server B 16..31; pictures alternate between them.
class Archive : public ::testing::Test {
  protected:
    Archive() {
        a.setCameraRange(0, 15);
        b.setCameraRange(16, 31);
        archiveA.serve(a);
        archiveB.serve(b);
    }
    ClientTimings RecordingTimings() {
        ClientTimings t = TestTimings();
        t.ArchivePause = [this](std::chrono::milliseconds d) {
            std::lock_guard lock(pauseMutex);
            pauses.push_back(d);
        };
        return t;
    }

    void Open() {
        ASSERT_EQ(OpenActive(c, a), 1);
        ASSERT_EQ(OpenActive(c, b), 2);
    }
    // Which server got the most recent request of a command, and the request.
    char Asked(std::int32_t command, std::size_t& countA, std::size_t& countB) {
        const auto na = a.requestCount(command), nb = b.requestCount(command);
        const char who = na > countA ? 'A' : nb > countB ? 'B' : '-';
        countA = na;
        countB = nb;
        return who;
    }

    // The archives outlive the simulators that call them.
    SimArchive archiveA{
        {{At(1), 2, "key-1", "delta-1"}, {At(3), 3, "key-3", ""}, {At(5), 2, "key-5", "delta-5"}},
        0};
    SimArchive archiveB{{{At(2), 17, "key-2", "d2"}, {At(4), 18, "key-4", "d4"}}, 16};
    VrxServerSim a, b;
    platform::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + 10h};
    std::mutex pauseMutex;
    std::vector<std::chrono::milliseconds> pauses;
    VrxClient c{clock, RecordingTimings()};
    Bytes mask = Bytes(kCameraCount, 1);
};

TEST_F(Archive, ReadsAlternateByTimeAndAnEndedServerDropsOut) {
    Open();
    EXPECT_EQ(c.Arch_Open(0), 1);
    EXPECT_EQ(a.requestCount(Arch(0, cmd::kArchOpen)), 1u);
    EXPECT_EQ(b.requestCount(Arch(0, cmd::kArchOpen)), 1u);
    ASSERT_EQ(c.Arch_FindData(0, At(0), true), 1);
    EXPECT_EQ(c.Arch_GetCurrent(0), At(1));

    struct Step {
        char server;
        std::int32_t camera;  // of the picture; -1: the server reported its end
        std::string picture;
        double position;  // the session's position after the read
    };
    const Step steps[] = {
        {'A', 2, "key-1", At(1)},  {'B', 17, "key-2", At(2)}, {'A', 3, "key-3", At(3)},
        {'B', 18, "key-4", At(4)}, {'B', -1, "", At(4)},      {'A', 2, "key-5", At(5)},
        {'A', -1, "", At(5)},
    };
    std::size_t na = 0, nb = 0;
    const std::int32_t readNext = Arch(0, cmd::kArchReadNext);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.picture + " from " + step.server);
        std::int32_t camera = -1, extra = 0, length = -1;
        TDateTime time = 0;
        std::vector<std::uint8_t> buffer(64, 0);
        ASSERT_EQ(c.Arch_ReadNext(0, 1, &camera, mask.data(), &extra, &time, buffer.data(),
                                  buffer.size(), &length),
                  1);
        EXPECT_EQ(Asked(readNext, na, nb), step.server);
        EXPECT_EQ(c.Arch_GetCurrent(0), step.position);
        if (step.camera < 0) {
            EXPECT_EQ(length, 0);
            EXPECT_EQ(time, 0.0);
            continue;
        }
        EXPECT_EQ(camera, step.camera);
        EXPECT_EQ(extra, 1);  // the server's Param4
        ASSERT_EQ(length, static_cast<std::int32_t>(step.picture.size()));
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), step.picture);
        EXPECT_GT(time, 0.0);
    }
    // Every server has reported its end: no request at all.
    std::int32_t length = 0;
    EXPECT_EQ(c.Arch_ReadNext(0, 1, nullptr, mask.data(), nullptr, nullptr, nullptr, 0, &length),
              -1);
    EXPECT_EQ(Asked(readNext, na, nb), '-');
    EXPECT_TRUE(pauses.empty());  // nothing was paced
}

TEST_F(Archive, BackwardFromTheEndAndTiesGoToTheLowerSlot) {
    Open();
    ASSERT_EQ(c.Arch_FindData(0, At(9), false), 1);
    EXPECT_EQ(c.Arch_GetCurrent(0), At(5));
    // Until every server has reported its end; an end reads as an empty picture.
    std::string order;
    for (int i = 0; i < 10; ++i) {
        std::int32_t length = 0;
        std::vector<std::uint8_t> buffer(64);
        if (c.Arch_ReadPrev(0, 1, nullptr, mask.data(), nullptr, nullptr, buffer.data(),
                            buffer.size(), &length) != 1) {
            break;
        }
        order += std::string(buffer.begin(), buffer.begin() + length) + " ";
    }
    EXPECT_EQ(order, "key-5 key-4 key-3 key-2  key-1  ");
    EXPECT_EQ(a.requestCount(Arch(0, cmd::kArchReadPrev)), 4u);

    // Both servers answer a find with the same time: the lower slot is read first.
    const auto sameTime = [](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = 1;
        r.header.time = At(7);
        return r;
    };
    a.setHandler(Arch(1, cmd::kArchFindData), sameTime);
    b.setHandler(Arch(1, cmd::kArchFindData), sameTime);
    ASSERT_EQ(c.Arch_FindData(1, At(7), true), 1);
    std::int32_t length = 0;
    std::vector<std::uint8_t> buffer(64);
    ASSERT_EQ(c.Arch_ReadNext(1, 1, nullptr, mask.data(), nullptr, nullptr, buffer.data(),
                              buffer.size(), &length),
              1);
    EXPECT_EQ(a.requestCount(Arch(1, cmd::kArchReadNext)), 1u);
    EXPECT_EQ(b.requestCount(Arch(1, cmd::kArchReadNext)), 0u);
}

TEST_F(Archive, FindDataAndGetInfoOverEveryServer) {
    // No active slot: nothing is asked, and the position goes to the end of the direction.
    EXPECT_EQ(c.Arch_FindData(0, At(0), true), -1);
    EXPECT_EQ(c.Arch_GetCurrent(0), kFarTime);
    EXPECT_EQ(c.Arch_FindData(0, At(0), false), -1);
    EXPECT_EQ(c.Arch_GetCurrent(0), 0.0);
    TDateTime first = 1, last = 1;
    EXPECT_EQ(c.Arch_GetInfo(0, &first, &last), 0);
    EXPECT_EQ(first, kFarTime);
    EXPECT_EQ(last, 0.0);
    EXPECT_EQ(c.Arch_Open(0), 0);
    EXPECT_EQ(c.Arch_Close(0), 0);

    Open();
    // Each server is asked with the bounds as they stand after the servers before it.
    ASSERT_EQ(c.Arch_GetInfo(2, &first, &last), 1);
    EXPECT_EQ(first, At(1));
    EXPECT_EQ(last, At(5));
    const auto infoA = a.requests().back().header, infoB = b.requests().back().header;
    EXPECT_EQ(infoA.command, 0x311);
    EXPECT_EQ(std::make_pair(infoA.firstTime, infoA.lastTime), std::make_pair(kFarTime, 0.0));
    EXPECT_EQ(std::make_pair(infoB.firstTime, infoB.lastTime), std::make_pair(At(1), At(5)));

    // Mixed answers: A finds 10:00:05, B answers 0 with a time of its own nearer to the time
    // asked; the result is A's, the position B's.
    const double asked = At(4) + 0.4 * kSecond, answered = At(4) + 0.5 * kSecond;
    b.setHandler(Arch(0, cmd::kArchFindData), [&](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = 0;
        r.header.time = answered;
        return r;
    });
    ASSERT_EQ(c.Arch_FindData(0, asked, true), 1);
    EXPECT_EQ(c.Arch_GetCurrent(0), answered);
    const auto find = a.requests().back().header;
    EXPECT_EQ(find.command, 0x112);
    EXPECT_EQ(find.time, asked);
    EXPECT_EQ(find.param[1], 1);

    // A server that fails during the find is out of the reads until the next find.
    archiveB.serve(b);
    a.injectFault(SimFault::WrongCommand);
    ASSERT_EQ(c.Arch_FindData(0, At(0), true), 1);
    EXPECT_EQ(c.Arch_GetCurrent(0), At(2));
    for (int i = 0; i < 2; ++i) {
        std::int32_t length = 0;
        std::vector<std::uint8_t> buffer(64);
        EXPECT_EQ(c.Arch_ReadNext(0, 1, nullptr, mask.data(), nullptr, nullptr, buffer.data(),
                                  buffer.size(), &length),
                  1);
    }
    EXPECT_EQ(a.requestCount(Arch(0, cmd::kArchReadNext)), 0u);
    EXPECT_EQ(b.requestCount(Arch(0, cmd::kArchReadNext)), 2u);

    // Open needs an accepting answer; close any reply header.
    a.setHandler(Arch(0, cmd::kArchOpen), [](const SimRequest& q) { return Echo(q); });
    b.injectFault(SimFault::WrongCommand);
    EXPECT_EQ(c.Arch_Open(0), 0);
    b.injectFault(SimFault::WrongCommand);
    EXPECT_EQ(c.Arch_Close(0), 1);
}

TEST_F(Archive, ASessionOutsideZeroToTwoAsksNobody) {
    Open();
    const auto before = a.requestCount() + b.requestCount();
    TDateTime t = 0;
    std::int32_t n = 0;
    for (std::int32_t s : {-1, 3, 0x7FFFFFFF}) {
        EXPECT_EQ(c.Arch_Open(s), 0);
        EXPECT_EQ(c.Arch_Close(s), 0);
        EXPECT_EQ(c.Arch_GetInfo(s, &t, &t), 0);
        EXPECT_EQ(c.Arch_FindData(s, At(0), true), -1);
        EXPECT_EQ(c.Arch_GetCurrent(s), 0.0);
        EXPECT_EQ(c.Arch_ReadNext(s, 1, &n, mask.data(), &n, &t, nullptr, 0, &n), -1);
        EXPECT_EQ(
            c.Arch_ReadPrevAJPG(s, 1, &n, mask.data(), &n, &t, nullptr, 0, &n, nullptr, 0, &n), -1);
    }
    EXPECT_EQ(a.requestCount() + b.requestCount(), before);
}

// The read sends the mask bytes of the chosen server's cameras only; a server whose cameras do
// not fit the mask is not asked.
TEST_F(Archive, TheMaskSliceOfTheChosenServer) {
    Open();
    mask.assign(kCameraCount, 0);
    mask[17] = 1;
    mask[30] = 7;
    mask[2] = 1;
    ASSERT_EQ(c.Arch_FindData(0, At(2), true), 1);  // B is first with 10:00:02
    std::int32_t camera = 99, extra = 41, length = 0;
    std::vector<std::uint8_t> buffer(64);
    ASSERT_EQ(c.Arch_ReadNext(0, 5, &camera, mask.data(), &extra, nullptr, buffer.data(),
                              buffer.size(), &length),
              1);
    const auto q = b.requests().back();
    EXPECT_EQ(q.header.command, 0x113);
    EXPECT_EQ(q.header.param[0], 16);  // camera count
    EXPECT_EQ(q.header.param[1], 5);   // value
    EXPECT_EQ(q.header.param[2], 99);  // camera as the caller had it
    EXPECT_EQ(q.header.param[3], 41);  // extra as the caller had it
    EXPECT_EQ(q.body,
              std::string("\0\x01", 2) + std::string(12, '\0') + "\x07" + std::string(1, '\0'));
    EXPECT_EQ(camera, 17);
    EXPECT_EQ(extra, 42);

    // Cameras 1020..1030 cannot be cut from 1024 entries.
    b.setCameraRange(1020, 1030);
    std::uint8_t data[server_data::kSize];
    ASSERT_EQ(c.Data(data, nullptr, 2), 1);
    a.setHandler(Arch(0, cmd::kArchFindData), [](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = -1;  // nothing here: A stays at the far end
        return r;
    });
    ASSERT_EQ(c.Arch_FindData(0, At(2), true), 1);
    const auto sent = b.requestCount();
    EXPECT_EQ(c.Arch_ReadNext(0, 1, &camera, mask.data(), &extra, nullptr, buffer.data(),
                              buffer.size(), &length),
              -1);
    EXPECT_EQ(b.requestCount(), sent);
    EXPECT_EQ(c.Arch_ReadNext(0, 1, &camera, nullptr, &extra, nullptr, buffer.data(), buffer.size(),
                              &length),
              -1);
}

// Each case: one read reply from A as the server sends it, and what the read gives. Nothing of
// a refused reply is stored, the slot stays in step, and A is asked again next time.
TEST_F(Archive, ReadRepliesAreCheckedBeforeTheyAreUsed) {
    Open();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::int32_t key, delta;  // announced sizes; the bytes follow
        double time;
        SimFault fault;
        bool reconnects;
    };
    const Case cases[] = {
        {"a key larger than its buffer", 65, 0, At(3), SimFault::None, false},
        {"a delta larger than its buffer", 10, 33, At(3), SimFault::None, false},
        {"a time that is no number", 10, 10, nan, SimFault::None, false},
        {"an infinite time", 10, 10, inf, SimFault::None, false},
        {"a time before the epoch", 10, 10, -2.0, SimFault::None, false},
        {"another command", 10, 10, At(3), SimFault::WrongCommand, false},
        {"a length beyond reason", 1 << 30, 0, At(3), SimFault::None, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(c.Arch_FindData(0, At(0), true), 1);
        a.setHandler(Arch(0, cmd::kArchReadNextAJPG), [&](const SimRequest& q) {
            SimReply r = Echo(q);
            r.header.param[0] = 1;
            r.header.param[2] = 9;
            r.header.param[5] = k.key;
            r.header.param[4] = k.delta;
            r.header.time = k.time;
            if (k.key < 1000) r.blocks = {std::string(k.key, 'k'), std::string(k.delta, 'd')};
            return r;
        });
        if (k.fault != SimFault::None) a.injectFault(k.fault);
        const auto accepted = a.acceptedConnections();
        std::vector<std::uint8_t> key(64, 0xAA), delta(32, 0xAA);
        std::int32_t camera = 1, keyLength = -5, deltaLength = -5;
        TDateTime time = 1;
        EXPECT_EQ(
            c.Arch_ReadNextAJPG(0, 1, &camera, mask.data(), nullptr, &time, delta.data(),
                                delta.size(), &deltaLength, key.data(), key.size(), &keyLength),
            -1);
        EXPECT_EQ(std::make_pair(keyLength, deltaLength), std::make_pair(-5, -5));
        EXPECT_EQ(camera, 1);
        EXPECT_EQ(time, 1.0);
        EXPECT_EQ(key, Bytes(64, 0xAA));
        {
            std::lock_guard lock(c.ServerDM(1)->ExchangeLock);
            EXPECT_EQ(c.ServerDM(1)->NextFrameTime[0], At(1));
            EXPECT_TRUE(c.ServerDM(1)->HasFrames[0]);
        }
        archiveA.serve(a);
        if (k.reconnects) {
            EXPECT_TRUE(a.waitForAccepted(accepted + 1));
            EXPECT_TRUE(WaitState(c, 1, TSocketState::ssActive));
        } else {
            EXPECT_EQ(a.acceptedConnections(), accepted);
        }
        // A is asked again and delivers.
        EXPECT_EQ(
            c.Arch_ReadNextAJPG(0, 1, &camera, mask.data(), nullptr, &time, delta.data(),
                                delta.size(), &deltaLength, key.data(), key.size(), &keyLength),
            1);
        EXPECT_EQ(camera, 2);
    }

    // A find whose time is no time leaves that server out.
    a.setHandler(Arch(0, cmd::kArchFindData), [&](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = 5;
        r.header.time = nan;
        return r;
    });
    EXPECT_EQ(c.Arch_FindData(0, At(0), true), 1);  // B's answer
    EXPECT_EQ(c.Arch_GetCurrent(0), At(2));
}

// A server placed at an end of the time line (found nothing in the other direction) is read
// first; its position comes from the reply, one millisecond before (after) it.
TEST_F(Archive, SeparateReadsCorrectAnUnknownPosition) {
    Open();
    // Every find here finds nothing (-1): both servers stay in at the end of the direction,
    // and A, the lower slot, is read first.
    struct Case {
        const char* name;
        bool findForward;
        double findAt;
        bool separate;
        bool readForward;
        double position;
    };
    const Case cases[] = {
        {"forward after a backward find before every picture", false, At(1) - kSecond / 2, true,
         true, At(3) - kMillisecond},
        {"backward after a forward find beyond every picture", true, At(5) + kSecond / 2, true,
         false, At(3) + kMillisecond},
        {"the plain read keeps the end", false, At(1) - kSecond / 2, false, true, 0.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(c.Arch_FindData(0, k.findAt, k.findForward), -1);
        std::vector<std::uint8_t> key(64), delta(64);
        std::int32_t keyLength = 0, deltaLength = 0;
        TDateTime time = 0;
        if (k.separate) {
            auto read =
                k.readForward ? &VrxClient::Arch_ReadNextAJPG : &VrxClient::Arch_ReadPrevAJPG;
            ASSERT_EQ((c.*read)(0, 1, nullptr, mask.data(), nullptr, &time, delta.data(), 64,
                                &deltaLength, key.data(), 64, &keyLength),
                      1);
        } else {
            ASSERT_EQ(c.Arch_ReadNext(0, 1, nullptr, mask.data(), nullptr, &time, key.data(), 64,
                                      &keyLength),
                      1);
        }
        EXPECT_DOUBLE_EQ(c.Arch_GetCurrent(0), k.position);
        EXPECT_GT(keyLength, 0);
    }
    // The separate read puts key and delta each in its own buffer.
    ASSERT_EQ(c.Arch_FindData(0, At(0), true), 1);
    std::vector<std::uint8_t> key(64, 0), delta(64, 0);
    std::int32_t keyLength = 0, deltaLength = 0;
    TDateTime time = 0;
    ASSERT_EQ(c.Arch_ReadNextAJPG(0, 1, nullptr, mask.data(), nullptr, &time, delta.data(), 64,
                                  &deltaLength, key.data(), 64, &keyLength),
              1);
    EXPECT_EQ(std::string(key.begin(), key.begin() + keyLength), "key-1");
    EXPECT_EQ(std::string(delta.begin(), delta.begin() + deltaLength), "delta-1");
    EXPECT_EQ(time, At(3));  // the reply's time: where A goes on
}

// The pause before a read holds no lock: another thread's request to the same server goes
// through meanwhile.
TEST(ArchivePause, ThePauseDoesNotHoldTheLock) {
    SimArchive archive{{{At(1), 2, "key-1", ""}}, 0};
    VrxServerSim sim;
    archive.serve(sim);

    std::mutex m;
    std::condition_variable cv;
    bool pausing = false, released = false, endedByRelease = false;
    std::chrono::milliseconds asked{0};
    ClientTimings t = TestTimings();
    t.ArchivePause = [&](std::chrono::milliseconds d) {
        std::unique_lock lock(m);
        asked = d;
        pausing = true;
        cv.notify_all();
        endedByRelease = cv.wait_for(lock, 10s, [&] { return released; });
    };
    // Fake time: the pacing window never closes, so nothing but the test sets the delay.
    platform::ManualClock clock;
    VrxClient c(clock, t);
    const int slot = OpenActive(c, sim);
    ASSERT_EQ(c.Arch_FindData(0, At(0), true), 1);
    { c.ServerDM(slot)->ArchiveDelay = 250; }

    Bytes mask(kCameraCount, 1), buffer(64);
    std::int32_t length = 0;
    std::int32_t result = 0;
    std::thread reader([&] {
        result = c.Arch_ReadNext(0, 1, nullptr, mask.data(), nullptr, nullptr, buffer.data(),
                                 buffer.size(), &length);
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return pausing; }));
    }
    std::uint8_t data[server_data::kSize];
    EXPECT_EQ(c.Data(data, nullptr, slot), 1);  // the lock is free during the pause
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    reader.join();
    EXPECT_TRUE(endedByRelease);
    EXPECT_EQ(asked, 250ms);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(length, 5);
    const auto requests = sim.requests();
    EXPECT_EQ(requests[requests.size() - 2].header.command, cmd::kData);
    EXPECT_EQ(requests.back().header.command, Arch(0, cmd::kArchReadNext));
}

// Real pictures through the archive window exports: key and delta decoded as the live path
// decodes them, forward and backward over both servers.
class ArchiveWindow : public ::testing::Test {
  protected:
    struct Picture {
        double time;
        std::int32_t camera;
        std::string key, delta;
    };

    ArchiveWindow() {
        a.setCameraRange(0, 15);
        b.setCameraRange(16, 31);
        const YccPicture baseA = YccPicture::Patches(176, 144, true, 1);
        const YccPicture baseB = YccPicture::Patches(352, 288, true, 2);
        const std::string keyA = EncodeJpeg(baseA, 85), keyB = EncodeJpeg(baseB, 85);
        pictures = {
            {At(1), 3, keyA, ""},
            {At(2), 20, keyB,
             BlockDelta(YccPicture::Patches(352, 288, true, 5), {{0, 0}, {43, 35}}, 2, 90)},
            {At(3), 3, keyA, BlockDelta(YccPicture::Patches(176, 144, true, 6), {{5, 5}}, 1, 90)},
            {At(4), 20, keyB, ""},
        };
        std::vector<SimFrame> fa, fb;
        for (const auto& p : pictures) {
            (p.camera < 16 ? fa : fb).push_back({p.time, p.camera, p.key, p.delta});
        }
        archiveA = std::make_unique<SimArchive>(fa, 0);
        archiveB = std::make_unique<SimArchive>(fb, 16);
        archiveA->serve(a);
        archiveB->serve(b);
        EXPECT_EQ(OpenActive(c, a), 1);
        EXPECT_EQ(OpenActive(c, b), 2);
    }

    Bytes Expected(const Picture& p, std::int32_t& w, std::int32_t& h) {
        const auto span = [](const std::string& s) {
            return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        };
        EXPECT_TRUE(reference.DecodeFrameToBgr(span(p.key), span(p.delta), w, h));
        return Bytes(reference.BgrPicture(),
                     reference.BgrPicture() + static_cast<std::size_t>(w) * h * 3);
    }

    PictureDecoder reference;  // decodes what the client should deliver
    std::unique_ptr<SimArchive> archiveA, archiveB;
    VrxServerSim a, b;
    std::vector<Picture> pictures;
    VrxClient c{platform::DefaultClock(), TestTimings()};
};

TEST_F(ArchiveWindow, PicturesForwardAndBackward) {
    ASSERT_TRUE(c.Window_BeginUseArch());
    // The delta changes the picture: what arrives is not the key alone.
    std::int32_t w = 0, h = 0;
    EXPECT_NE(Expected(pictures[1], w, h), Expected({0, 20, pictures[1].key, ""}, w, h));

    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        ASSERT_EQ(c.Arch_FindData(0, forward ? At(0) : At(9), forward), 1);
        std::vector<std::size_t> order = {0, 1, 2, 3};
        if (!forward) order = {3, 2, 1, 0};
        std::size_t next = 0;
        std::vector<std::uint8_t> buffer(picture::kBufSize);
        for (int reads = 0; reads < 10; ++reads) {
            std::fill(buffer.begin(), buffer.end(), 0xAA);
            std::int32_t camera = -1, width = 0, height = 0;
            TDateTime time = 0;
            const auto read =
                forward ? &VrxClient::Window_Arch_ReadNextRGB : &VrxClient::Window_Arch_ReadPrevRGB;
            const auto r =
                (c.*read)(5, &camera, buffer.data(), buffer.size(), &width, &height, &time);
            if (r == -1) break;    // every server has reported its end
            if (r == 0) continue;  // one server's end
            ASSERT_LT(next, order.size());
            const Picture& p = pictures[order[next++]];
            EXPECT_EQ(camera, p.camera);
            std::int32_t ew = 0, eh = 0;
            const Bytes want = Expected(p, ew, eh);
            EXPECT_EQ(std::make_pair(width, height), std::make_pair(ew, eh));
            EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()));
            EXPECT_EQ(buffer[want.size()], 0xAA);
            EXPECT_GT(time, 0.0);
        }
        EXPECT_EQ(next, order.size());
    }
    // Every picture was asked for in every camera, for any kind, with the caller's value.
    const auto q = b.requests().back().header;
    EXPECT_EQ(q.command, 0x124);
    EXPECT_EQ(q.param[1], 5);
    EXPECT_EQ(q.param[3], 0xFFFFFF);
    EXPECT_EQ(b.requests().back().body, std::string(16, '\x01'));
    EXPECT_EQ(c.Window_EndUseArch(), 1);
    EXPECT_EQ(a.requestCount(0x11F), 1u);
}

TEST_F(ArchiveWindow, PutArchCamPaintsOneCamera) {
    ASSERT_TRUE(c.Window_BeginUseArch());
    BgrSurface surface(352, 288);
    TDateTime time = At(0);
    // A is asked first (its next picture is earlier) and has nothing of camera 20.
    EXPECT_EQ(c.Window_PutArchCam(&surface, 20, true, true, &time), 0);
    EXPECT_EQ(surface.Paints(), 0);
    EXPECT_EQ(a.requests().back().body, std::string(16, '\0'));
    EXPECT_EQ(c.Window_PutArchCam(&surface, 20, true, false, &time), 1);
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(surface.Pixels(), Expected(pictures[1], w, h));
    EXPECT_EQ(time, At(4));
    const auto q = b.requests().back();
    EXPECT_EQ(q.header.command, 0x123);
    EXPECT_EQ(q.header.param[1], 1);
    EXPECT_EQ(q.header.param[2], 20);
    EXPECT_EQ(q.body, std::string(4, '\0') + "\x01" + std::string(11, '\0'));

    // Camera 1024: the session is still positioned, then the call fails.
    const auto finds = a.requestCount(0x112);
    time = At(0);
    EXPECT_EQ(c.Window_PutArchCam(&surface, 1024, true, true, &time), -1);
    EXPECT_EQ(a.requestCount(0x112), finds + 1);
    EXPECT_EQ(c.Window_PutArchCam(nullptr, 3, true, true, &time), -1);
}

TEST_F(ArchiveWindow, APictureThatDoesNotDecodeIsNoPicture) {
    a.setHandler(0x123, [](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = 1;
        r.header.param[5] = 30;
        r.header.time = At(3);
        r.blocks.push_back(std::string(30, 'j'));
        return r;
    });
    ASSERT_EQ(c.Arch_FindData(0, At(0), true), 1);
    std::vector<std::uint8_t> buffer(picture::kBufSize, 0xAA);
    std::int32_t camera = 0, w = 0, h = 0;
    EXPECT_EQ(c.Window_Arch_ReadNextRGB(1, &camera, buffer.data(), buffer.size(), &w, &h, nullptr),
              0);
    EXPECT_EQ(buffer[0], 0xAA);
    // No server left with pictures: the read fails.
    c.CloseAll();
    EXPECT_EQ(c.Window_Arch_ReadNextRGB(1, &camera, buffer.data(), buffer.size(), &w, &h, nullptr),
              -1);
}

}  // namespace
}  // namespace vidlink::test
