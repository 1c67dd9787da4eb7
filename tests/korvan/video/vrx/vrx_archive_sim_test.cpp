// The Vrx archive player through libVidLink.so against the video server simulator's recorded
// archive: the clip's end over a pause with another camera between, the saved clip as ffprobe
// reads it, and clips that the archive ends early or that a refused picture cuts short.

#include "vidlink/vrx_archive_sim.h"

#include <fstream>

#include "korvan/video/vrx/vrx_archive.h"
#include "platform/datetime.h"
#include "support/media/media_fixtures.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink/vrx_server_sim.h"
#include "vrx_fixture.h"

namespace vrx_test {
namespace {

using korvan::vrx::DateTimeToFileTime;
using vidlink::test::SimFrame;
using vidlink::test::YccPicture;

constexpr double kSecond = 1.0 / 86400;
const double kEvent = platform::EncodeDateTime({2026, 12, 17, 12, 0, 0, 50});

class ArchiveOfTheSimulator : public VrxFixture {
  protected:
    void SetUp() override {
        VrxFixture::SetUp();
        env.Library = korvan::vrx::VidLinkLibrary();
        env.Sleep = [](milliseconds d) { std::this_thread::sleep_for(d); };
        env.ConnectPause = milliseconds(20);
        env.ConnectPolls = 200;
    }
    // The archive player of a new video system whose one server is the simulator, for its
    // camera 3, telling notify how clips went.
    korvan::TkvsCustomArchive& PlayerOn(vidlink::test::VrxServerSim& sim) {
        vs.reset();
        vs = NewVideoSystem();
        auto& server = AddServer(*vs);
        server.Port = sim.port();
        server.Open();
        EXPECT_EQ(server.State, korvan::vrx::TSocketState::ssActive);
        auto& player = *Adapter(*vs).Archive;
        player.Camera = &AddCamera(server, 3);
        player.NotifyWindow = &notify;
        return player;
    }
    void TearDown() override {
        vs.reset();
        VrxFixture::TearDown();
    }

    std::unique_ptr<OfflineVideoSystem> vs;
    test::RecordingTarget notify;
};

TEST_F(ArchiveOfTheSimulator, ClipEndAndSavedClip) {
    const std::string gate = vidlink::test::EncodeJpeg(YccPicture::Flat(176, 144, true, 200), 90);
    const std::string yard = vidlink::test::EncodeJpeg(YccPicture::Flat(176, 144, true, 40), 90);
    // Camera 3 every 2 s for 20 s, then after a 10 s pause; camera 2 between.
    std::vector<SimFrame> frames;
    for (int i = 0; i <= 10; ++i) {
        frames.push_back({kEvent + (2 * i) * kSecond, 3, gate, ""});
        frames.push_back({kEvent + (2 * i + 1) * kSecond, 2, yard, ""});
    }
    frames.push_back({kEvent + 30 * kSecond, 3, gate, ""});
    vidlink::test::SimArchive archive(frames, 0);
    vidlink::test::VrxServerSim sim;
    sim.setCameraRange(0, 7);
    archive.serve(sim);

    auto& archivePlayer = PlayerOn(sim);
    archivePlayer.EventTime = DateTimeToFileTime(kEvent);

    // This server gives each picture the time of the picture it delivers next (camera 2's, one
    // second later), so the camera's last picture before the pause reads as 21 s.
    double duration = 0, end = 0;
    archivePlayer.GetVideoParams(duration, end);
    EXPECT_NEAR(end, kEvent + 21 * kSecond, 1e-8);
    EXPECT_NEAR(duration / kSecond, 21, 0.01);

    ASSERT_EQ(archivePlayer.OpenFile(), 0);
    archivePlayer.EndTime = DateTimeToFileTime(kEvent + 10 * kSecond);
    const auto clip = folder.path() / "clip.avi";
    ASSERT_TRUE(archivePlayer.SaveVideo(clip.string()));
    archivePlayer.CloseVideo();
    const auto posted = notify.Take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].wParam, korvan::video_msg::kClipDone);
    const auto probe = test::media::RunTool(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "csv=p=0",
         clip.string()});
    ASSERT_TRUE(probe);
    // The pictures at 0 .. 8 s; the one at 10 s reads as 11 s, past the end.
    EXPECT_EQ(*probe, "mjpeg,432,288,25/1,5\n");
}

// The server has no picture after 2 s, before the clip's end: the clip is kept as far as it goes.
// A damaged picture the server sent is skipped and the clip goes on after it. A picture too large
// for the client's buffer is a failed read: the clip fails and the file that was there stays.
TEST_F(ArchiveOfTheSimulator, ClipsEndWithTheArchiveAndFailOnARefusedPicture) {
    const std::string gate = vidlink::test::EncodeJpeg(YccPicture::Flat(176, 144, true, 200), 90);
    const std::string tooLarge(300000, '\x55');  // beyond the client's 256000-byte buffer
    const std::string whole = vidlink::test::EncodeJpeg(YccPicture::Patches(176, 144, true, 2), 85);
    // Cut short with its end marker put back: sent whole, but it will not decode.
    const std::string damaged = whole.substr(0, whole.size() * 2 / 3) + "\xFF\xD9";
    struct Case {
        const char* name;
        const std::string& second;
        bool saved;
        int frames;
    };
    const Case cases[] = {
        {"the archive ends before the clip", gate, true, 3},
        {"a damaged picture half-way", damaged, true, 2},
        {"a picture too large half-way", tooLarge, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vidlink::test::SimArchive archive({{kEvent, 3, gate, ""},
                                           {kEvent + 1 * kSecond, 3, c.second, ""},
                                           {kEvent + 2 * kSecond, 3, gate, ""}},
                                          0);
        vidlink::test::VrxServerSim sim;
        sim.setCameraRange(0, 7);
        archive.serve(sim);
        auto& player = PlayerOn(sim);
        player.EventTime = DateTimeToFileTime(kEvent + 0.1 * kSecond);
        ASSERT_EQ(player.OpenFile(), 0);
        player.EndTime = DateTimeToFileTime(kEvent + 10 * kSecond);
        const auto clip = folder.path() / "clip.avi";
        std::ofstream(clip) << "older clip";

        EXPECT_EQ(player.SaveVideo(clip.string()), c.saved);
        player.CloseVideo();
        const auto posted = notify.Take();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].wParam,
                  c.saved ? korvan::video_msg::kClipDone : korvan::video_msg::kClipFailed);
        if (!c.saved) {
            EXPECT_EQ(ReadFile("clip.avi"), "older clip");
            continue;
        }
        const auto probe = test::media::RunTool(
            {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames", "-of", "csv=p=0", clip.string()});
        EXPECT_EQ(probe.value_or("no ffprobe"), std::to_string(c.frames) + "\n");
    }
}

}  // namespace
}  // namespace vrx_test
