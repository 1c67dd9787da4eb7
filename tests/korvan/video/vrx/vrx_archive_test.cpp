// The Vrx archive player over a scripted archive: the speed rules, the clip's start and end,
// playback of one camera with one reader, photos, snapshots, and clips checked by ffprobe and
// ffmpeg's own decoder.

#include "korvan/video/vrx/vrx_archive.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "fake_vrx_archive.h"
#include "platform/datetime.h"
#include "support/media/media_fixtures.h"
#include "vrx_fixture.h"

namespace vrx_test {
namespace {

using korvan::TkvsVRXArchive;
using korvan::vrx::DateTimeToFileTime;

constexpr double kSecond = 1.0 / 86400;
constexpr int kCamera = 3;
constexpr int kOther = 5;

// 2026-12-17 12:00:00.050
const double kEvent = platform::EncodeDateTime({2026, 12, 17, 12, 0, 0, 50});

// The host's image: pictures from the workers, and a picture of its own for snapshots.
class ArchiveImage : public korvan::TkvsPictureView {
  public:
    std::shared_ptr<korvan::TkvsPictureSink> PictureSink() override { return Sink; }
    korvan::TkvsPicture CurrentPicture() const override { return Shown; }
    int ClientWidth() const override { return 432; }
    int ClientHeight() const override { return 288; }

    std::shared_ptr<CollectingSink> Sink = std::make_shared<CollectingSink>();
    korvan::TkvsPicture Shown;
};

class VrxArchiveTest : public VrxFixture {
  protected:
    void SetUp() override {
        VrxFixture::SetUp();
        library = archive;
        env.Library = archive;
        vs = NewVideoSystem();
        camera = &AddCamera(AddServer(*vs), kCamera);
        player = dynamic_cast<TkvsVRXArchive*>(Adapter(*vs).Archive.get());
        ASSERT_NE(player, nullptr);
        player->EventTime = DateTimeToFileTime(kEvent);
        player->Camera = camera;
        player->Image = &image;
        player->NotifyWindow = &notify;
    }
    void TearDown() override {
        vs.reset();
        VrxFixture::TearDown();
    }
    // count pictures of the camera every step seconds from the event on, with a picture of
    // another camera between each two.
    void Record(int count, double step, double from = 0) {
        for (int i = 0; i < count; ++i) {
            const double t = kEvent + (from + i * step) * kSecond;
            archive->frames.push_back({kCamera, t, static_cast<std::uint8_t>(20 + i)});
            archive->frames.push_back({kOther, t + step / 2 * kSecond, 0xEE});
        }
    }
    // Waits until only `alive` workers are left, however their reads end.
    static bool WorkersEnded(int alive) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (korvan::TkvsVrxWorker::Alive() != alive) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    std::vector<platform::WindowMessage> ClipMessages() {
        std::vector<platform::WindowMessage> out;
        for (auto& m : notify.Take())
            if (m.message == korvan::video_msg::kClipSaved) out.push_back(m);
        return out;
    }

    std::shared_ptr<FakeVrxArchive> archive = std::make_shared<FakeVrxArchive>();
    std::unique_ptr<OfflineVideoSystem> vs;
    korvan::TkvsVRXCamera* camera = nullptr;
    TkvsVRXArchive* player = nullptr;
    ArchiveImage image;
    test::RecordingTarget notify;
};

TEST_F(VrxArchiveTest, SpeedRules) {
    struct Case {
        std::string steps;  // F faster, S slower, C current
        int speedFactor;
        int delay;
    };
    const std::vector<Case> cases = {
        {"F", 2, 40},  {"SS", 1, 240}, {"SSF", 1, 140}, {"FFS", 2, 40},
        {"FS", 1, 40}, {"S", 1, 140},  {"SFF", 2, 40},  {"FFC", 1, 40},
    };
    for (const auto& c : cases) {
        player->SetCurrentSpeed();
        for (char s : c.steps) {
            if (s == 'F') player->SetFasterPlay();
            if (s == 'S') player->SetSlowerPlay();
            if (s == 'C') player->SetCurrentSpeed();
        }
        EXPECT_EQ(player->SpeedFactor, c.speedFactor) << c.steps;
        EXPECT_EQ(player->Delay, c.delay) << c.steps;
    }
}

TEST_F(VrxArchiveTest, OpenFileStartsTheClipBeforeTheEvent) {
    EXPECT_EQ(player->OpenFile(), 0);
    const auto start = platform::DecodeDateTime(player->ClipStart);
    EXPECT_EQ((std::vector{start.hour, start.minute, start.second, start.millisecond}),
              (std::vector{11, 59, 59, 950}));
    EXPECT_DOUBLE_EQ(player->Position, player->ClipStart);
    EXPECT_EQ(archive->Journal(), std::vector<std::string>{"ArchOpen 0"});
    EXPECT_DOUBLE_EQ(player->GetCurrentTime(), player->ClipStart);

    archive->archOpenResult = 0;
    EXPECT_EQ(player->OpenFile(), 1);
    EXPECT_EQ(LogEntries(), "Error #361: Can't open VRX archive\n");
}

TEST_F(VrxArchiveTest, VideoParamsEndAtTheFirstLongPause) {
    Record(11, 2);     // 0 .. 20 s, 2 s apart
    Record(3, 2, 30);  // after a 10 s pause
    double duration = -1, end = -1;
    player->GetVideoParams(duration, end);
    EXPECT_NEAR(end, kEvent + 20 * kSecond, 1e-9);
    EXPECT_NEAR(duration / kSecond, 20, 0.001);
    EXPECT_NEAR(player->ClipStart, kEvent + 0.0001 * kSecond, 1e-10);
    for (auto v : archive->Values()) EXPECT_EQ(v, 5);
    EXPECT_EQ(archive->Journal(), (std::vector<std::string>{"ArchClose 0", "ArchOpen 0",
                                                            "FindData 0 1", "ArchClose 0"}));

    // To the end of the archive: the time the failed read left.
    archive->frames.resize(22);
    player->GetVideoParams(duration, end);
    EXPECT_NEAR(end, archive->frames.back().time, 1e-9);

    archive->archOpenResult = 0;
    duration = end = -1;
    player->GetVideoParams(duration, end);
    EXPECT_EQ(duration, -1);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(LogEntries(), "Error #55: VrxClient_Arch_Open(0) = 0\n");
}

TEST_F(VrxArchiveTest, PlaybackShowsOneCameraWithOneReader) {
    Record(200, 0.04);
    player->OpenFile();
    const int alive = korvan::TkvsVrxWorker::Alive();
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(image.Sink->WaitFor(3));
    EXPECT_EQ(korvan::TkvsVrxWorker::Alive(), alive + 1);
    // Every picture shown is the camera's, in order.
    EXPECT_NE(image.Sink->Last().Bgr.at(0), 0xEE);
    EXPECT_EQ(image.Sink->Last().Width, 8);

    // A faster speed reaches the running worker's reads.
    archive->ForgetReads();
    player->SetFasterPlay();
    archive->ForgetReads();
    ASSERT_TRUE(archive->WaitReads(2));
    EXPECT_EQ(archive->Values().back(), 2);
    EXPECT_EQ(archive->Readers(), 1u);

    ASSERT_TRUE(player->Pause());
    EXPECT_EQ(player->Playback, nullptr);
    EXPECT_GT(player->Position, player->ClipStart);
    EXPECT_DOUBLE_EQ(archive->Finds().back(), player->Position);
    EXPECT_EQ(archive->Overlaps(), 0);
    EXPECT_EQ(korvan::TkvsVrxWorker::Alive(), alive);

    // Paused without a worker: the seek goes to the stored position.
    player->SetPosition(kEvent + 3 * kSecond);
    ASSERT_TRUE(player->Pause());
    EXPECT_DOUBLE_EQ(archive->Finds().back(), kEvent + 3 * kSecond);

    player->Stop();
    EXPECT_DOUBLE_EQ(player->Position, player->ClipStart);
    // The other camera's number went back in as the next read's camera.
    const auto passed = archive->CamerasPassed();
    EXPECT_NE(std::find(passed.begin(), passed.end(), kOther), passed.end());
}

TEST_F(VrxArchiveTest, ViewPictureShowsThePictureAtTheClipStart) {
    Record(5, 1);
    player->OpenFile();
    EXPECT_TRUE(player->ViewPicture());
    ASSERT_TRUE(image.Sink->WaitFor(1));
    EXPECT_EQ(image.Sink->Last().Bgr.at(0), 20);
    player->Image = nullptr;
    EXPECT_FALSE(player->ViewPicture());
}

// An archive without a picture of the camera, read slowly: the scan is asked to stop after the
// wait, is false, and the next reader of the session starts only after it.
TEST_F(VrxArchiveTest, ViewPictureWithoutAPictureIsFalseAndLeavesNoReader) {
    for (int i = 0; i < 2000; ++i) archive->frames.push_back({kOther, kEvent + i * kSecond, 0xEE});
    archive->readTime = 1;
    player->OpenFile();
    EXPECT_FALSE(player->ViewPicture());
    EXPECT_EQ(image.Sink->Count(), 0u);
    const int reads = archive->Reads();
    EXPECT_GT(reads, 0);
    archive->readTime = 0;
    player->Play();
    ASSERT_TRUE(archive->WaitReads(reads + 5));
    player->Stop();
    EXPECT_EQ(archive->Overlaps(), 0);
}

// A server that stalls in a read of the playback: no call of the window waits for that read,
// no other call on the session starts while it lasts, and the later readers run one after the
// other once it has returned. The calls that need the session's answer fail, saying why, and
// leave their outputs as they were.
TEST_F(VrxArchiveTest, AStalledReadHoldsUpNeitherTheWindowNorASecondReader) {
    struct Case {
        const char* name;
        std::function<void(TkvsVRXArchive&)> then;
        bool playsOn;                // a new playback reads once the stalled read has returned
        const char* says = nullptr;  // the call that fails for want of the session, saying why
    };
    const Case cases[] = {
        {"ViewPicture", [](TkvsVRXArchive& p) { EXPECT_FALSE(p.ViewPicture()); }, false},
        {"Pause, Play", [](TkvsVRXArchive& p) { p.Pause(), p.Play(); }, true},
        {"Stop, ViewPicture twice, Play",
         [](TkvsVRXArchive& p) { p.Stop(), p.ViewPicture(), p.ViewPicture(), p.Play(); }, true},
        {"GetPhoto",
         [](TkvsVRXArchive& p) {
             EXPECT_FALSE(p.GetPhoto());
             EXPECT_FALSE(std::filesystem::exists(p.FileName));
         },
         false, "GetPhoto"},
        {"Stop, OpenFile",
         [](TkvsVRXArchive& p) {
             p.Stop();
             EXPECT_EQ(p.OpenFile(), 1);
         },
         false, "OpenFile"},
        {"GetVideoParams",
         [](TkvsVRXArchive& p) {
             double duration = -1, end = -1;
             const double clipStart = p.ClipStart;
             p.GetVideoParams(duration, end);
             EXPECT_EQ(duration, -1);
             EXPECT_EQ(end, -1);
             EXPECT_EQ(p.ClipStart, clipStart);
         },
         false, "GetVideoParams"},
        // Last: the close that follows the stalled read ends the journal.
        {"SetPosition, Pause, CloseVideo",
         [](TkvsVRXArchive& p) { p.SetPosition(kEvent), p.Pause(), p.CloseVideo(); }, false},
    };
    player->FileName = (folder.path() / "photo.bmp").string();
    Record(20, 0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player->OpenFile();
        ClearLog();
        const int alive = korvan::TkvsVrxWorker::Alive();
        const auto calls = archive->Journal().size();
        archive->ForgetReads();
        archive->Hold();
        player->Play();
        ASSERT_TRUE(archive->WaitBlocked(1));

        auto window = std::async(std::launch::async, [&] { c.then(*player); });
        const bool returned =
            window.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Only the stalled read is on the session, and nothing else was asked of it.
        EXPECT_EQ(archive->InFlight(), 1);
        EXPECT_EQ(archive->Journal().size(), calls + 1);  // the playback's seek
        archive->Release();
        window.wait();
        EXPECT_TRUE(returned);
        if (c.says) {
            EXPECT_NE(LogEntries().find(c.says + std::string(": the archive is still busy")),
                      std::string::npos)
                << LogEntries();
        }

        if (c.playsOn) {
            EXPECT_TRUE(archive->WaitReads(2));
            EXPECT_EQ(archive->Readers(), 2u);
        }
        player->Stop();
        ASSERT_TRUE(WorkersEnded(alive));
        EXPECT_EQ(archive->Overlaps(), 0);
    }
    // The close waited for the stalled read.
    EXPECT_EQ(archive->Journal().back(), "ArchClose 0");
}

TEST_F(VrxArchiveTest, PhotoIsTheCamerasFirstPictureAsBmp) {
    archive->frames.push_back({kOther, kEvent - 0.2 * kSecond, 0x11});
    archive->frames.push_back({kOther, kEvent, 0x22});
    archive->frames.push_back({kCamera, kEvent + 0.5 * kSecond, 0x33, 16, 8});
    archive->frames.push_back({kCamera, kEvent + 1 * kSecond, 0x44, 16, 8});
    player->FileName = (folder.path() / "photo.bmp").string();
    // A playing worker is stopped before the session is reopened.
    player->OpenFile();
    player->Play();
    ASSERT_TRUE(archive->WaitReads(1));
    ASSERT_TRUE(player->GetPhoto());
    EXPECT_EQ(player->Playback, nullptr);
    EXPECT_EQ(archive->Overlaps(), 0);
    const auto bmp = ReadFile("photo.bmp");
    ASSERT_EQ(bmp.size(), 54u + 16 * 8 * 3);
    EXPECT_EQ(static_cast<std::uint8_t>(bmp[54]), 0x33);
    EXPECT_NEAR(archive->Finds().back(), kEvent - 0.1 * kSecond, 1e-10);

    player->FileName = (folder.path() / "missing" / "photo.bmp").string();
    EXPECT_FALSE(player->GetPhoto());
    player->Camera = nullptr;
    EXPECT_FALSE(player->GetPhoto());
}

TEST_F(VrxArchiveTest, SnapshotsAreUniqueJpegsInAPrivateFolder) {
    player->Position = platform::EncodeDateTime({2009, 3, 5, 7, 8, 9, 10});
    EXPECT_EQ(player->MakeSnapshot(), "");  // nothing shown yet
    image.Shown = test::media::ColourPicture(1, {64, 48});
    const auto first = player->MakeSnapshot();
    const auto second = player->MakeSnapshot();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(std::filesystem::path(first).filename(), "20090305070809010.jpg");
    EXPECT_EQ(std::filesystem::path(second).filename(), "20090305070809010-1.jpg");
    struct stat st {};
    ASSERT_EQ(::stat(std::filesystem::path(first).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(first, std::ios::binary);
    EXPECT_EQ(in.get(), 0xFF);
    EXPECT_EQ(in.get(), 0xD8);
    test::media::RemoveSnapshotFolder(std::filesystem::path(first).parent_path());
}

TEST_F(VrxArchiveTest, SavedClipIsMjpegAt25FramesASecond) {
    Record(30, 0.04);
    archive->frames.push_back({kCamera, kEvent + 5 * kSecond, 0x99});  // past the end
    player->OpenFile();
    player->Play();
    player->EndTime = DateTimeToFileTime(kEvent + 1.18 * kSecond);
    const auto clip = folder.path() / "clip.avi";
    ASSERT_TRUE(player->SaveVideo(clip.string()));
    EXPECT_EQ(player->Playback, nullptr);
    EXPECT_EQ(player->Saver, nullptr);
    EXPECT_DOUBLE_EQ(player->ClipEnd, kEvent + 1.18 * kSecond);
    for (auto c : archive->CamerasPassed()) EXPECT_EQ(c, -1);
    const auto messages = ClipMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, korvan::video_msg::kClipDone);

    const auto probe = test::media::RunTool(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "csv=p=0",
         clip.string()});
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, "mjpeg,432,288,25/1,30\n");
    // The first frame, as ffmpeg decodes it: the camera's first picture (fill 20).
    const auto raw =
        test::media::RunTool({"ffmpeg", "-v", "error", "-i", clip.string(), "-frames:v", "1", "-f",
                              "rawvideo", "-pix_fmt", "bgr24", "-"});
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), 432u * 288 * 3);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(static_cast<std::uint8_t>((*raw)[(144 * 432 + 216) * 3 + channel]), 20, 3);
}

TEST_F(VrxArchiveTest, UnwritableClipPostsFailure) {
    Record(3, 0.04);
    player->OpenFile();
    player->EndTime = DateTimeToFileTime(kEvent + 1 * kSecond);
    EXPECT_FALSE(player->SaveVideo((folder.path() / "missing" / "clip.avi").string()));
    const auto messages = ClipMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, korvan::video_msg::kClipFailed);
    EXPECT_NE(LogEntries().find("Error #0: Exception in TSaveToFile.Execute:"), std::string::npos);
}

}  // namespace
}  // namespace vrx_test
