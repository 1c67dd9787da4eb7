// Live pictures from the simulator: the two live requests, then decoded, copied and painted.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink_fixture.h"

namespace vidlink::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// KB/s: far above what the tests fetch.
constexpr std::int32_t kNoGate = 1 << 20;

// Takes the length explicitly, so zero bytes inside the data are kept and one byte more than was
// written can be included in a comparison. The buffer must hold at least n bytes.
std::string Str(const std::uint8_t* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Connects one client to one simulated server and checks what passes between them. The members
// build on each other from top to bottom: the client refers to the clock, and the slot is opened
// through the client and the simulator. The client is therefore also destroyed before the
// simulator and the clock it uses.
class Live : public ::testing::Test {
  protected:
    platform::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + 10h};
    VrxServerSim sim;
    VrxClient c{clock, TestTimings()};
    int slot = OpenActive(c, sim, kNoGate);
    // The number of connections the simulator should have accepted so far. A test that opens
    // another one on purpose must raise it, or InStep fails.
    std::size_t connections = 1;

    // Needs at least one recorded request. InStep sends a request of its own, so call this before
    // InStep when the live request is the one to look at.
    SimRequest Last() { return sim.requests().back(); }
    // The camera serves the reply that make() builds.
    void Serve(std::function<SimReply(const SimRequest&)> make) {
        // The handlers given here mostly capture locals of the test by reference, so those locals
        // must live as long as requests are still being made.
        sim.setHandler(cmd::kGetRealAJPG, std::move(make));
    }
    // Shows that the last reply was consumed to its end. Bytes left in the stream would be taken
    // for the start of the next reply, and a client that dropped the connection would have to
    // connect again. A further Data request must therefore succeed with the connection count
    // unchanged.
    bool InStep() {
        std::uint8_t data[server_data::kSize];
        return c.Data(data, nullptr, slot) == 1 && sim.acceptedConnections() == connections;
    }
};

// The reply carries 100 key bytes, 50 delta bytes and 10 extra bytes. Key and delta land in one
// buffer without a gap, at 0..99 and 100..149, while the extra block goes to a buffer of its own.
TEST_F(Live, GetRealAJPGPlacesTheDeltaBehindTheKey) {
    const std::string key(100, 'K'), delta(50, 'D'), extra(10, 'E');
    Serve([&](const SimRequest& q) {
        SimReply r = LiveReply(q, key, delta, extra, 45418.25);
        r.header.param[4] = 11;
        r.header.param[5] = 22;
        r.header.param[6] = 33;
        return r;
    });
    std::vector<std::uint8_t> data(300, 0xAA);
    char extraBuffer[10] = {};
    // The lengths start at -7, which no reply can produce, so a length that was not written can be
    // told from one that was.
    std::int32_t deltaLength = -7, jpegLength = -7, i1 = 0, i2 = 0, i3 = 0;
    // The time goes both ways: 45418.0 is sent in the request header, and 45418.25 from the reply
    // header replaces it.
    TDateTime time = 45418.0;
    ASSERT_EQ(c.GetRealAJPG(4, &time, data.data(), 300, &deltaLength, &jpegLength, extraBuffer, 10,
                            &i1, &i2, &i3),
              1);
    const auto q = Last();
    EXPECT_EQ(q.header.command, 0xF2);
    EXPECT_EQ(q.header.camera, 4);
    EXPECT_EQ(q.header.time, 45418.0);
    EXPECT_EQ(q.header.totalSize, 80);
    EXPECT_EQ(jpegLength, 100);
    EXPECT_EQ(deltaLength, 50);
    // 151 bytes are 100 of key, 50 of delta and one of the original fill, which shows that writing
    // stopped right behind the delta.
    EXPECT_EQ(Str(data.data(), 151), key + delta + "\xAA");
    EXPECT_EQ(std::string(extraBuffer, 10), extra);
    EXPECT_EQ((std::vector<int>{i1, i2, i3}), (std::vector<int>{11, 22, 33}));
    EXPECT_EQ(time, 45418.25);

    // A key alone leaves the caller's delta length; a third block that does not fit is dropped.
    Serve([&](const SimRequest& q) { return LiveReply(q, key, "", std::string(20, 'x'), 45419); });
    // Set back by hand, because the first call left 50 here and the next check needs to see that
    // nothing is written.
    deltaLength = -7;
    ASSERT_EQ(c.GetRealAJPG(4, &time, data.data(), 300, &deltaLength, &jpegLength, extraBuffer, 10,
                            nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(deltaLength, -7);
    EXPECT_EQ(jpegLength, 100);
    // The 20 bytes offered do not fit into 10, so the buffer still shows the ten bytes of the
    // first call rather than the first half of the new block.
    EXPECT_EQ(std::string(extraBuffer, 10), extra);
    EXPECT_EQ(time, 45419.0);
    EXPECT_TRUE(InStep());
}

TEST_F(Live, GetRealAJPGRefusesWhatItCannotHold) {
    Serve([](const SimRequest& q) {
        return LiveReply(q, std::string(100, 'K'), std::string(50, 'D'), "", 45419);
    });
    std::vector<std::uint8_t> data(200, 0xAA);
    std::int32_t deltaLength = 0, jpegLength = 0;
    TDateTime time = 1;
    // Key and delta need 150 bytes together, so 149 is too small by exactly one. The refusal
    // covers the whole reply: picture bytes, length and time all stay as they were.
    EXPECT_EQ(c.GetRealAJPG(4, &time, data.data(), 149, &deltaLength, &jpegLength, nullptr, 0,
                            nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(data, Bytes(200, 0xAA));
    EXPECT_EQ(jpegLength, 0);
    EXPECT_EQ(time, 1.0);
    // The refused reply must still have been read off the connection, or this request would meet
    // its remains.
    EXPECT_TRUE(InStep());

    // A reply to another command counts as done, with nothing written.
    sim.injectFault(SimFault::WrongCommand);
    EXPECT_EQ(c.GetRealAJPG(4, &time, data.data(), 200, &deltaLength, &jpegLength, nullptr, 0,
                            nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(jpegLength, 0);
    EXPECT_EQ(time, 1.0);
    EXPECT_TRUE(InStep());

    // No server has the camera: nothing is sent.
    const auto sent = sim.requestCount();
    EXPECT_EQ(c.GetRealAJPG(16, &time, data.data(), 200, &deltaLength, &jpegLength, nullptr, 0,
                            nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(sim.requestCount(), sent);
}

// The rate is the number of bytes received divided by the time passed on the manual clock, so
// advancing the clock alone decides whether a live request may go out. Both kinds of live request
// have to respect the limit.
TEST(LiveGate, ARequestOverTheBandwidthIsRefusedBeforeItIsSent) {
    platform::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 5 / 6}};
    VrxServerSim sim;
    VrxClient c{clock, TestTimings()};
    const int slot = c.OpenServer(nullptr, "127.0.0.1", sim.port(), 1, 0);  // 1 KB/s
    ASSERT_TRUE(WaitState(c, slot, TSocketState::ssActive));
    std::uint8_t data[server_data::kSize];
    ASSERT_EQ(c.Data(data, nullptr, slot), 1);  // 232 bytes received at once
    std::uint8_t picture[16];
    std::int32_t d = 0, j = 0;
    clock.advance(100ms);  // 2320 bytes per second
    EXPECT_EQ(c.GetRealAJPG(0, nullptr, picture, 16, &d, &j, nullptr, 0, nullptr, nullptr, nullptr),
              -1);
    std::int32_t count = 0;
    EXPECT_EQ(c.GetRealSerialAJPG(slot, &count, nullptr, picture, 16), -1);
    // The one request is the Data call above. Both refused calls returned before anything reached
    // the simulator.
    EXPECT_EQ(sim.requestCount(), 1u);
    // This adds to the first advance: the same 232 bytes now spread over 300 ms, which brings the
    // rate below the limit.
    clock.advance(200ms);  // 773 bytes per second
    EXPECT_EQ(c.GetRealAJPG(0, nullptr, picture, 16, &d, &j, nullptr, 0, nullptr, nullptr, nullptr),
              1);
}

// Two records out; the reply overwrites them and sends each camera's blocks in the order of
// the sizes at 36, 40, 20 and 16.
TEST_F(Live, GetRealSerialAJPGReadsTheBlocksOfEveryCamera) {
    // Reconnects with 77 as an extra argument, which has to come back in param[1] of the request.
    // The simulator has then accepted two connections, hence the new value for InStep.
    c.CloseAll();
    slot = OpenActive(c, sim, kNoGate, 77);
    connections = 2;
    // Two records of 48 bytes each. The first announces blocks of 3, 2 and 1 bytes, the second one
    // of 4 bytes, so the ten block bytes split into AAA, BB, C and DDDD. The size -5 must count as
    // no block and must not move the reading position.
    std::string replyRecords(2 * 48, '\0');
    PutLe32(replyRecords, 36, 3);
    PutLe32(replyRecords, 20, 2);
    PutLe32(replyRecords, 16, 1);
    PutLe32(replyRecords, 48 + 40, 4);
    PutLe32(replyRecords, 48 + 16, -5);  // no block
    std::int32_t listEnd = 0, cameras = 2;
    std::string tail;  // sent after the two records
    // The handler reads listEnd, cameras and tail by reference, so the later parts of the test
    // change the reply just by assigning to them.
    sim.setHandler(cmd::kGetRealSerialAJPG, [&](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.camera = cameras;
        r.header.param[0] = static_cast<std::int32_t>(replyRecords.size() + tail.size());
        r.header.param[1] = listEnd;
        r.blocks = {replyRecords + tail, "AAABBCDDDD"};
        return r;
    });

    // Filled with r, so that the request body can be recognised and a record the reply failed to
    // overwrite would show.
    std::string records(2 * 48, 'r');
    std::vector<std::uint8_t> data(20, 0xAA);
    std::int32_t count = 2;
    ASSERT_EQ(c.GetRealSerialAJPG(slot, &count, reinterpret_cast<std::uint8_t*>(records.data()),
                                  data.data(), 20),
              1);
    const auto q = Last();
    EXPECT_EQ(q.header.command, 0xF3);
    EXPECT_EQ(q.header.camera, 2);
    EXPECT_EQ(q.header.param[0], 96);
    EXPECT_EQ(q.header.param[1], 77);
    EXPECT_EQ(q.header.time, platform::ToTDateTime(clock.wallNow()));
    EXPECT_EQ(q.body, std::string(96, 'r'));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(records, replyRecords);
    // Ten block bytes for both cameras together, then one byte of the fill to show where writing
    // ended.
    EXPECT_EQ(Str(data.data(), 11), "AAABBCDDDD\xAA");

    // More cameras than records, more record bytes than sent, and the end of the list.
    cameras = 5;
    // The reply now holds 126 record bytes for the caller's 96. The surplus 30 must be skipped,
    // not copied past the records and not mistaken for picture data.
    tail = std::string(30, 't');
    listEnd = -1;
    ASSERT_EQ(c.GetRealSerialAJPG(slot, &count, reinterpret_cast<std::uint8_t*>(records.data()),
                                  data.data(), 20),
              1);
    EXPECT_EQ(count, 2);
    std::string ended = replyRecords;
    // An end mark of -1 in the reply clears the number at offset 20 of the first record; every
    // other byte is expected exactly as sent.
    PutLe32(ended, 20, 0);
    EXPECT_EQ(records, ended);
    EXPECT_TRUE(InStep());

    // Blocks beyond the caller's buffer are refused and drained.
    count = 2;
    // The blocks add up to ten bytes, one more than the nine offered.
    EXPECT_EQ(c.GetRealSerialAJPG(slot, &count, reinterpret_cast<std::uint8_t*>(records.data()),
                                  data.data(), 9),
              -1);
    EXPECT_TRUE(InStep());

    // No records in the reply: failure, and the end mark still lands in the first record.
    sim.setHandler(cmd::kGetRealSerialAJPG, [](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[1] = -1;
        return r;
    });
    records = std::string(96, 'r');
    count = 2;
    EXPECT_EQ(c.GetRealSerialAJPG(slot, &count, reinterpret_cast<std::uint8_t*>(records.data()),
                                  data.data(), 20),
              -1);
    EXPECT_EQ(count, 0);
    // Offsets 16..19 keep their fill and 20..23 become zero, so only the one number is written.
    EXPECT_EQ(records.substr(16, 8), std::string("rrrr\0\0\0\0", 8));
    // This count is refused and left as given, unlike the failed reply above, which sets the count
    // to 0.
    count = 1025;
    EXPECT_EQ(c.GetRealSerialAJPG(slot, &count, reinterpret_cast<std::uint8_t*>(records.data()),
                                  data.data(), 20),
              -1);
    EXPECT_EQ(count, 1025);
}

class Window : public Live {
  protected:
    // Decodes what the server sent, the way the export must.
    Bytes Expected(const std::string& key, const std::string& delta, std::int32_t& w,
                   std::int32_t& h) {
        PictureDecoder d;
        const auto span = [](const std::string& s) {
            return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        };
        // EXPECT and not ASSERT, because the ASSERT macros can only be used in functions that
        // return void.
        EXPECT_TRUE(d.DecodeFrameToBgr(span(key), span(delta), w, h));
        // Copied out, since the picture belongs to the local decoder and is gone when the function
        // returns. Rows follow each other without padding.
        return Bytes(d.BgrPicture(), d.BgrPicture() + static_cast<std::size_t>(w) * h * 3);
    }
};

TEST_F(Window, GetRealRGBDeliversTheDecodedPicture) {
    const YccPicture target = YccPicture::Patches(704, 576, true, 1);
    const std::string key = EncodeJpeg(YccPicture::Patches(704, 576, true, 0), 85);
    // The picture has 88 by 72 blocks of 8 pixels, so these three are the first, one near the
    // middle and the very last.
    const std::string delta = BlockDelta(target, {{0, 0}, {40, 30}, {87, 71}}, 3, 90);
    Serve([&](const SimRequest& q) { return LiveReply(q, key, delta, "", 45420.5); });
    std::int32_t ew = 0, eh = 0;
    const Bytes want = Expected(key, delta, ew, eh);

    std::vector<std::uint8_t> buffer(picture::kBufSize, 0xAA);
    std::int32_t w = 0, h = 0;
    TDateTime time = 45420.0;
    ASSERT_TRUE(c.Window_GetRealRGB(7, buffer.data(), picture::kBufSize, &w, &h, &time));
    EXPECT_EQ(w, 704);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(time, 45420.5);
    EXPECT_EQ(Last().header.time, 45420.0);
    const std::size_t n = 704 * 576 * 3;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()));
    // The buffer is larger than the picture. Every byte behind width * height * 3 must still hold
    // the fill.
    EXPECT_EQ(std::count(buffer.begin() + n, buffer.end(), 0xAA),
              static_cast<std::ptrdiff_t>(buffer.size() - n));

    // A buffer too small for the picture gets nothing.
    std::vector<std::uint8_t> small(1000, 0xAA);
    EXPECT_FALSE(c.Window_GetRealRGB(7, small.data(), 1000, &w, &h, &time));
    EXPECT_EQ(small, Bytes(1000, 0xAA));
}

TEST_F(Window, BrokenPicturesAreNotDelivered) {
    const std::string good = EncodeJpeg(YccPicture::Patches(176, 144, true), 85);
    struct Case {
        const char* name;
        std::string key;
        std::string delta;
        bool shown;
    };
    const Case cases[] = {
        {"good", good, "", true},
        {"truncated", good.substr(0, good.size() - 200), "", false},
        {"no key, delta only", "", std::string(100, 'd'), false},
        {"64 wide", EncodeJpeg(YccPicture::Flat(64, 144, true, 50), 85), "", false},
        {"corrupt delta: key shown", good, std::string("\xF3\xC9\xFF\xFF\xFF\x7F", 6), true},
        {"nothing at all", "", "", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Serve([&](const SimRequest& q) { return LiveReply(q, k.key, k.delta); });
        std::vector<std::uint8_t> buffer(picture::kBufSize);
        std::int32_t w = 0, h = 0;
        // A damaged key fails the call and leaves width and height at 0, while a damaged delta
        // only costs the update: the key is still delivered. The time pointer may be null.
        EXPECT_EQ(c.Window_GetRealRGB(1, buffer.data(), buffer.size(), &w, &h, nullptr), k.shown);
        EXPECT_EQ(w, k.shown ? 176 : 0);
    }
    EXPECT_TRUE(InStep());
}

TEST_F(Window, PutRealCamPaintsThePictureAsItIs) {
    // 701 pixels: rows of 2103 bytes are repacked to 2104 for painting.
    const std::string key = EncodeJpeg(YccPicture::Patches(701, 120, true, 2), 85);
    Serve([&](const SimRequest& q) { return LiveReply(q, key, "", "", 45421); });
    std::int32_t w = 0, h = 0;
    const Bytes want = Expected(key, "", w, h);

    BgrSurface surface(701, 120);
    TDateTime time = 0;
    ASSERT_TRUE(c.Window_PutRealCam(&surface, 2, &time));
    // Equal to the unpadded rows, so the padding byte used for painting must not reach the
    // surface.
    EXPECT_EQ(surface.Pixels(), want);
    EXPECT_EQ(time, 45421.0);

    // At half the size only the fact of a single paint is checked, not the scaled pixels.
    BgrSurface half(350, 60);
    ASSERT_TRUE(c.Window_PutRealCam(&half, 2, &time));
    EXPECT_EQ(half.Paints(), 1);
    EXPECT_FALSE(c.Window_PutRealCam(nullptr, 2, &time));
}

TEST(Stereo, RedFromOneCameraGreenAndBlueFromTheOther) {
    VrxServerSim sim;
    VrxClient c(platform::DefaultClock(), TestTimings());
    ASSERT_EQ(OpenActive(c, sim, kNoGate), 1);
    const YccPicture a = YccPicture::Flat(96, 80, true, 120, 90, 200);
    const YccPicture b = YccPicture::Flat(96, 80, true, 60, 180, 70);
    std::map<int, std::string> keys = {{1, EncodeJpeg(a, 100)},
                                       {2, EncodeJpeg(b, 100)},
                                       {3, EncodeJpeg(YccPicture::Flat(96, 88, true, 60), 100)}};
    sim.setHandler(cmd::kGetRealAJPG, [&](const SimRequest& q) {
        return LiveReply(q, keys.at(q.header.camera), "", "", 45500 + q.header.camera);
    });
    // Fetches one camera alone and returns its first pixel as blue, green, red. The pictures are
    // flat, so this pixel stands for the whole picture.
    auto colourOf = [&](int camera) {
        std::vector<std::uint8_t> buffer(picture::kBufSize);
        std::int32_t w = 0, h = 0;
        EXPECT_TRUE(c.Window_GetRealRGB(camera, buffer.data(), buffer.size(), &w, &h, nullptr));
        return Bytes(buffer.begin(), buffer.begin() + 3);
    };
    const Bytes pa = colourOf(1), pb = colourOf(2);

    BgrSurface surface(96, 80);
    ASSERT_TRUE(c.Window_PutRealStereoCam(&surface, 1, 2, 45400.0));
    const auto& px = surface.Pixels();
    // In blue, green, red order the first two values come from camera 2 and the third from camera
    // 1. Comparing the first and the last pixel is enough for flat pictures.
    EXPECT_EQ(Bytes(px.begin(), px.begin() + 3), (Bytes{pb[0], pb[1], pa[2]}));
    EXPECT_EQ(Bytes(px.end() - 3, px.end()), (Bytes{pb[0], pb[1], pa[2]}));
    const auto requests = sim.requests();
    // Each camera gets its own request, and both must carry the caller's time so that the two
    // halves belong together.
    EXPECT_EQ(requests[requests.size() - 2].header.time, 45400.0);
    EXPECT_EQ(requests.back().header.time, 45400.0);

    BgrSurface untouched(96, 80);
    EXPECT_FALSE(c.Window_PutRealStereoCam(&untouched, 1, 3, 45400.0));  // 88 rows against 80
    // A failed pair must not leave the picture of one camera on the surface, so no paint at all is
    // allowed.
    EXPECT_EQ(untouched.Paints(), 0);
    EXPECT_FALSE(c.Window_PutRealStereoCam(&untouched, 1, 40, 45400.0));  // nobody serves 40
    EXPECT_EQ(untouched.Paints(), 0);
}

}  // namespace
}  // namespace vidlink::test
