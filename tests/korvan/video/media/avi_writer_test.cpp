/*
 * Checks AviWriter from the outside: each test writes into a temporary folder of its own, then
 * examines the result through ffprobe and ffmpeg or by listing the folder and reading bytes. Calls
 * go in the order Open, AddFrame, Finish, and a clip that fails or is dropped before Finish leaves
 * no file of its own. A failed Open stays with the writer as its error, while a refused frame does
 * not stop the clip.
 */
#include "korvan/video/media/avi_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/media/media_fixtures.h"
#include "support/temp_folder.h"

namespace {

using korvan::TkvsPicture;
using korvan::media::AviWriter;
using korvan::media::FrameSize;
using korvan::media::ViewOf;
using namespace test::media;
namespace fs = std::filesystem;

constexpr FrameSize kClipSize{432, 288};

// Lists the direct entries in no fixed order, so callers compare the count or a single entry; a
// folder that does not exist makes the iterator throw.
std::vector<fs::path> FilesIn(const fs::path& folder) {
    return {fs::directory_iterator(folder), fs::directory_iterator()};
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first frame as FFmpeg's own decoder sees it, as BGR at the clip's size.
std::optional<std::string> FirstFrameBgr(const fs::path& clip) {
    // No scaling is asked for, so the length of the output also shows the clip's size: 432 * 288 *
    // 3 = 373248 bytes for one frame.
    return RunTool({"ffmpeg", "-v", "error", "-i", clip.string(), "-frames:v", "1", "-f",
                    "rawvideo", "-pix_fmt", "bgr24", "-"});
}

// Finds the pixel in tightly packed rows of three bytes, blue first: (216, 144) at width 432
// starts at byte (144 * 432 + 216) * 3 = 187272. The tolerance of 4 absorbs the loss of JPEG
// coding. The ASSERT leaves just this helper, before a read out of range; the calling test goes
// on.
void ExpectPixel(const std::string& bgr, int width, int x, int y, int b, int g, int r) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    ASSERT_LT(at + 2, bgr.size());
    EXPECT_NEAR(static_cast<std::uint8_t>(bgr[at]), b, 4) << "blue at " << x << "," << y;
    EXPECT_NEAR(static_cast<std::uint8_t>(bgr[at + 1]), g, 4) << "green at " << x << "," << y;
    EXPECT_NEAR(static_cast<std::uint8_t>(bgr[at + 2]), r, 4) << "red at " << x << "," << y;
}

TEST(AviWriter, WritesMotionJpegAt25FramesASecondOverAnExistingFile) {
    test::TempFolder folder;
    const fs::path clip = folder.path() / "clip.avi";
    std::ofstream(clip) << "an older file";

    ASSERT_TRUE(WriteColourClip(clip, 30, kClipSize).ok());

    // With -count_frames ffprobe decodes the stream, so nb_read_frames is the number of frames it
    // could read and not a figure from the file's header.
    const auto probe =
        RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                 "-show_entries", "stream=codec_name,width,height,r_frame_rate,nb_read_frames",
                 "-of", "default=noprint_wrappers=1", clip.string()});
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(*probe,
              "codec_name=mjpeg\nwidth=432\nheight=288\nr_frame_rate=25/1\nnb_read_frames=30\n");

    const auto bgr = FirstFrameBgr(clip);
    ASSERT_TRUE(bgr.has_value());
    ASSERT_EQ(bgr->size(), kClipSize.BgrBytes());
    const TkvsPicture first = ColourPicture(0, kClipSize);
    ExpectPixel(*bgr, 432, 216, 144, first.Bgr[0], first.Bgr[1], first.Bgr[2]);
    ExpectPixel(*bgr, 432, 0, 0, first.Bgr[0], first.Bgr[1], first.Bgr[2]);
    EXPECT_EQ(FilesIn(folder.path()).size(), 1u) << "no temporary file stays behind";
}

TEST(AviWriter, StretchesPicturesOfAnotherSizeAndRefusesBrokenOnes) {
    test::TempFolder folder;
    const fs::path clip = folder.path() / "stretched.avi";
    // Left half red, right half blue, at a live picture's size.
    TkvsPicture picture;
    korvan::media::ResizePicture(picture, {704, 576});
    for (int y = 0; y < 576; ++y) {
        for (int x = 0; x < 704; ++x) {
            std::uint8_t* p = &picture.Bgr[(static_cast<std::size_t>(y) * 704 + x) * 3];
            // The edge at x = 352 of 704 lands at 216 of 432 after the stretch, so the samples
            // below at x = 100 and 330 lie well inside the red and the blue half.
            p[0] = x < 352 ? 0 : 255;
            p[2] = x < 352 ? 255 : 0;
        }
    }
    AviWriter writer;
    ASSERT_TRUE(writer.Open(clip, kClipSize).ok());
    ASSERT_TRUE(writer.AddFrame(ViewOf(picture)).ok());
    // Both bad frames must be turned down without harm to the clip: 100 bytes are far fewer than
    // the 704 * 576 * 3 = 1216512 such a picture needs, and a width of 0 has no pixels. FrameCount
    // then covers the two good frames alone.
    const std::vector<std::uint8_t> tooShort(100);
    EXPECT_FALSE(writer.AddFrame({tooShort, {704, 576}}).ok());
    EXPECT_FALSE(writer.AddFrame({picture.Bgr, {0, 576}}).ok());
    ASSERT_TRUE(writer.AddFrame(ViewOf(picture)).ok()) << "the clip goes on";
    ASSERT_TRUE(writer.Finish().ok());
    EXPECT_EQ(writer.FrameCount(), 2);

    const auto bgr = FirstFrameBgr(clip);
    ASSERT_TRUE(bgr.has_value());
    ASSERT_EQ(bgr->size(), kClipSize.BgrBytes());
    ExpectPixel(*bgr, 432, 100, 144, 0, 0, 255);
    ExpectPixel(*bgr, 432, 330, 144, 255, 0, 0);
}

TEST(AviWriter, RefusesUnwritableTargetsAndBadSettings) {
    test::TempFolder folder;
    fs::create_directory(folder.path() / "a folder");
    struct Case {
        const char* what;
        fs::path target;
        FrameSize size;
        std::chrono::milliseconds frameTime;
        const char* error;
    };
    const Case cases[] = {
        {"missing folder", folder.path() / "missing" / "clip.avi", kClipSize,
         std::chrono::milliseconds(40), "No such file or directory"},
        {"target is a folder", folder.path() / "a folder", kClipSize, std::chrono::milliseconds(40),
         "it is a folder"},
        {"system folder", "/proc/clip.avi", kClipSize, std::chrono::milliseconds(40),
         "cannot write \"/proc/clip.avi\""},
        {"empty size",
         folder.path() / "clip.avi",
         {0, 288},
         std::chrono::milliseconds(40),
         "frame size 0x288 refused"},
        {"huge size",
         folder.path() / "clip.avi",
         {100000, 288},
         std::chrono::milliseconds(40),
         "refused"},
        {"no frame time", folder.path() / "clip.avi", kClipSize, std::chrono::milliseconds(0),
         "frame time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AviWriter writer;
        const auto opened = writer.Open(c.target, c.size, c.frameTime);
        ASSERT_FALSE(opened.ok());
        EXPECT_NE(opened.error.find(c.error), std::string::npos) << opened.error;
        // Every later call repeats the first error.
        EXPECT_EQ(writer.AddFrame(ViewOf(ColourPicture(0, kClipSize))).error, opened.error);
        EXPECT_EQ(writer.Finish().error, opened.error);
    }
    EXPECT_EQ(FilesIn(folder.path()).size(), 1u) << "only the folder made above";
}

// A write that fails part-way (here the file-size limit, as a full disk would) leaves neither a
// partial clip nor a damaged older file.
TEST(AviWriter, FailedWriteRemovesThePartialClipAndKeepsTheOlderFile) {
    test::TempFolder folder;
    const fs::path clip = folder.path() / "clip.avi";
    std::ofstream(clip) << "an older file";

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default; ignored, it lets the
    // write fail with an error the writer can report.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    AviWriter writer;
    // From here until the limit and the handler are put back there is no ASSERT: it would return
    // at once and leave the limit on the whole test process.
    korvan::media::MediaStatus status = writer.Open(clip, kClipSize);
    for (int i = 0; i < 200 && status.ok(); ++i) {
        status = writer.AddFrame(ViewOf(ColourPicture(i % 60, kClipSize)));
    }
    // Buffered data may reach the disk late, so the failure may first show up in Finish.
    if (status.ok()) status = writer.Finish();

    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);

    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error.find(clip.string()), std::string::npos) << status.error;
    EXPECT_EQ(FilesIn(folder.path()), std::vector<fs::path>{clip});
    EXPECT_EQ(ReadAll(clip), "an older file");
}

TEST(AviWriter, AbandonedClipLeavesNothing) {
    test::TempFolder folder;
    {
        // The writer goes out of scope without Finish, so its destructor has to remove what Open
        // and AddFrame put on disk.
        AviWriter writer;
        ASSERT_TRUE(writer.Open(folder.path() / "clip.avi", kClipSize).ok());
        ASSERT_TRUE(writer.AddFrame(ViewOf(ColourPicture(1, kClipSize))).ok());
    }
    EXPECT_TRUE(FilesIn(folder.path()).empty());
}

}  // namespace
