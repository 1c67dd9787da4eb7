// The clip-saving worker over a scripted archive: a clip is done when it reached its end or the
// archive had no more pictures, and failed when a read fails before; a failed clip leaves the
// older file as it was.
#include "korvan/video/vrx/save_to_file.h"

#include <chrono>
#include <cstring>

#include "fake_vrx_library.h"
#include "korvan/video/video_fixture.h"
#include "support/media/media_fixtures.h"

namespace vrx_test {
namespace {

constexpr double kSecond = 1.0 / 86400;
constexpr double kFrom = 46000.5;
constexpr double kTo = kFrom + 1 * kSecond;
constexpr int kCamera = 3;

// Reads as the video client gives them: 1 with a picture, 0 without one (none left, or one that
// did not decode), -1 when the read failed (the connection lost, a picture too large for the
// buffer); the time moves only with a picture the server sent (kNone: none).
class ScriptedArchive : public FakeVrxLibrary {
  public:
    struct Read {
        std::int32_t result;
        double time;
    };
    static constexpr double kNone = -1;
    explicit ScriptedArchive(std::vector<Read> reads) : reads_(std::move(reads)) {}

    std::int32_t VrxClient_Arch_FindData(std::int32_t, double, bool) override { return 1; }
    std::int32_t VrxClient_Window_Arch_ReadNextRGB(std::int32_t, std::int32_t* Camera, void* Buffer,
                                                   std::int32_t* Width, std::int32_t* Height,
                                                   double* Time) override {
        if (next_ >= reads_.size()) return -1;
        const auto& read = reads_[next_++];
        if (read.time != kNone) *Time = read.time;
        if (read.result != 1) return read.result;
        *Camera = kCamera;
        *Width = 8;
        *Height = 4;
        std::memset(Buffer, 0x50, 8 * 4 * 3);
        return 1;
    }

  private:
    std::vector<Read> reads_;
    std::size_t next_ = 0;
};

class SaveToFileTest : public test::VideoFixture {};

TEST_F(SaveToFileTest, AClipCutShortByAFailedReadFails) {
    struct Case {
        const char* name;
        std::vector<ScriptedArchive::Read> reads;
        bool failed;
        int frames;
    };
    const double half = kFrom + 0.5 * kSecond;
    constexpr double kNone = ScriptedArchive::kNone;
    const Case cases[] = {
        {"the archive ends with the clip",
         {{1, kFrom}, {1, half}, {1, kTo}, {-1, kNone}},
         false,
         3},
        {"a picture past the end", {{1, kFrom}, {1, half}, {1, kTo + kSecond}}, false, 2},
        {"the archive has no more pictures", {{1, kFrom}, {1, kTo}, {0, kNone}}, false, 2},
        {"the archive ends before the clip's end", {{1, kFrom}, {1, half}, {0, kNone}}, false, 2},
        {"a picture that did not decode half-way",
         {{1, kFrom}, {0, half}, {1, kTo}, {0, kNone}},
         false,
         2},
        {"a picture that did not decode past the end",
         {{1, kFrom}, {0, kTo + kSecond}, {1, kTo}},
         false,
         1},
        {"a read fails half-way", {{1, kFrom}, {1, half}, {-1, kNone}}, true, 2},
        {"a picture too large half-way", {{1, kFrom}, {-1, kNone}, {1, kTo}}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clip = folder.path() / "clip.avi";
        std::ofstream(clip) << "older clip";
        ClearLog();
        auto saver = std::make_shared<korvan::TSaveToFile>(
            std::make_shared<ScriptedArchive>(c.reads), kCamera, kFrom, kTo, clip);
        saver->Start();
        ASSERT_TRUE(korvan::TkvsVrxWorker::Stop(saver, std::chrono::seconds(20)));
        EXPECT_EQ(saver->Failed(), c.failed);
        EXPECT_EQ(saver->Frames(), c.frames);
        if (c.failed) {
            EXPECT_EQ(ReadFile("clip.avi"), "older clip");
            EXPECT_NE(LogEntries().find("Exception in TSaveToFile.Execute:"), std::string::npos);
            continue;
        }
        const auto probe = test::media::RunTool(
            {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", clip.string()});
        EXPECT_EQ(probe.value_or("no ffprobe"), "mjpeg,432,288," + std::to_string(c.frames) + "\n");
    }
}

}  // namespace
}  // namespace vrx_test
