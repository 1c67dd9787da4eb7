// The Ewclid archive player: a camera's clip and photo copied from the server's archive, and a
// real clip (written by the media layer) opened, sought, rate-stepped, snapshotted and saved;
// damaged clips found by fuzzing.
#include <sys/stat.h>

#include <QBuffer>
#include <QImage>
#include <atomic>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include "adapter_fixture.h"
#include "korvan/video/ewclid/ewclid_archive.h"
#include "korvan/video/media/avi_writer.h"
#include "korvan/video/media/clip_player.h"
#include "korvan/video/video_wire.h"
#include "support/file_size_limit.h"
#include "support/media/media_fixtures.h"
#include "support/temp_folder.h"

namespace {

using namespace korvan;
using namespace korvan::ewclid;
using test::ewclid::EwclidAdapterTest;

// File times count 100 ns steps from 1601, so a millisecond is 10000 of them and this value has no
// remainder.
constexpr std::uint64_t kEvent = 133500000000000000;  // a whole millisecond
// One day is 864000000000 steps, and 109205 days lie between 1601 and 30 December 1899, day 0 of a
// TDateTime. The result is about 45308.889, which is 17 January 2024, 21:20.
constexpr double kEventDate = 133500000000000000.0 / 864000000000.0 - 109205.0;
// The last millisecond a file time holds, as a date.
constexpr std::uint64_t kLastFileTime = std::numeric_limits<std::uint64_t>::max();
// The remainder is taken off in whole numbers before the conversion, since a double of this size
// can no longer hold the last digits.
constexpr double kLastDate =
    static_cast<double>(kLastFileTime - kLastFileTime % 10000) / 864000000000.0 - 109205.0;

// Where the archive's video goes: counts the pictures that arrive.
class CountingView : public TkvsPictureView {
  public:
    class Sink : public TkvsPictureSink {
      public:
        // Empty pictures are not counted, so a count above 0 means that image data really arrived.
        void PostPicture(TkvsPicture Picture) override {
            if (!Picture.Empty()) ++pictures;
        }
        // Atomic, so that the test can read the count while the player posts pictures from another
        // thread.
        std::atomic<int> pictures = 0;
    };
    // Shared ownership lets a player that still holds the sink post to it without depending on the
    // view's lifetime.
    std::shared_ptr<TkvsPictureSink> PictureSink() override { return sink; }
    TkvsPicture CurrentPicture() const override { return {}; }
    int ClientWidth() const override { return 640; }
    int ClientHeight() const override { return 480; }

    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
};

// Binary mode keeps each byte as it is, which the comparisons with the clip need. A file that is
// missing or empty gives an empty string, so a test that expects an absent file has to ask for
// that separately.
std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The set sorts the names, because a directory is listed in no fixed order. A folder with two
// files reads "event.avi;made.avi;", and a stray temporary file would show up in the comparison.
std::string FilesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    std::string out;
    for (const auto& n : names) out += n + ";";
    return out;
}

// Waits up to ten seconds for something another thread does. It runs no Qt events, so a condition
// that depends on the user-interface thread's queue would never come true here.
template <class Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::yield();
    return true;
}

class EwclidArchiveTest : public EwclidAdapterTest {
  protected:
    void SetUp() override {
        EwclidAdapterTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for here before anything is built on it.
        if (IsSkipped() || HasFatalFailure()) return;
        // 5 s of colour-coded frames, 10 a second.
        korvan::media::AviWriter writer;
        ASSERT_TRUE(writer.Open(clipFile, {160, 120}, std::chrono::milliseconds(100)).ok());
        // The picture's colour is its frame number. At ten frames a second the picture at 3 s is
        // number 30, which is how the snapshot test recognises the right frame.
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(
                writer.AddFrame(korvan::media::ViewOf(test::media::ColourPicture(i, {160, 120})))
                    .ok());
        // The writer has to finish the file before it is read back; the bytes kept in memory are
        // what the fake server hands out as a record.
        ASSERT_TRUE(writer.Finish().ok());
        clip = ReadAll(clipFile);
        AddSources();
    }

    // Points the subsystem's single archive at a camera and a file, and therefore needs Start to
    // have run. Each call returns the same object, so an earlier reference follows the newest
    // camera and file name.
    TkvsEwclidArchive& Archive(const std::string& camera, const std::string& file) {
        auto& archive = static_cast<TkvsEwclidArchive&>(*Subsystem()->Archive);
        archive.Camera = Camera(camera);
        archive.EventTime = kEvent;
        archive.FileName = (work.path() / file).string();
        archive.VideoWindow = &view;
        archive.NotifyWindow = &notified;
        return archive;
    }

    test::TempFolder work;
    // Declared after the folder because its initial value uses the folder's path, and members are
    // built in the order of declaration.
    std::filesystem::path clipFile = work.path() / "made.avi";
    std::string clip;
    CountingView view;
    test::RecordingTarget notified;
};

// Takes one clip through the whole life of the player: copied, opened, played, sought, stepped in
// speed, photographed, saved and closed. The steps build on each other, as the position and rate
// left by one are the starting point of the next.
TEST_F(EwclidArchiveTest, TheEventsClipIsCopiedOnceAndPlayed) {
    fake.Edit(PathOf("Gate"), [&](test::ewclid::FakeSource& s) {
        // With 10000000 steps to the second, the record runs from 1 s before the event to 4 s
        // after it.
        s.videoRecords = {{kEvent - 10000000, kEvent + 40000000, clip}};
    });
    Start();
    auto& archive = Archive("Gate", "event.avi");
    fake.ClearCalls();
    ASSERT_TRUE(archive.GetVideo());
    const auto calls = fake.Calls();
    // The search covers the 5 s from the event on: 50000000 steps of 100 ns. It is the first call,
    // so the camera's data source was already open.
    EXPECT_EQ(calls.front(), "VideoArchiveView.EnumRecords(" + PathOf("Gate") + "," +
                                 std::to_string(kEvent) + "," + std::to_string(kEvent + 50000000) +
                                 ")");
    EXPECT_EQ(ReadAll(archive.FileName), clip);
    // Already there: looked up, not copied again.
    fake.ClearCalls();
    ASSERT_TRUE(archive.GetVideo());
    // The last call is still the search for the record. Reading its data would have added calls
    // after it.
    EXPECT_EQ(fake.Calls().back(), "RecordEnum.Next()");

    ASSERT_EQ(archive.OpenFile(), 0);
    ASSERT_TRUE(archive.Play());
    EXPECT_TRUE(Eventually([&] { return view.sink->pictures > 0; }));
    EXPECT_TRUE(archive.ResizeVideo());

    // Positions are whole seconds after the event.
    EXPECT_TRUE(archive.SetPosition(kEventDate + 2.4 / 86400));
    EXPECT_EQ(archive.Player->Position(), 2.0);
    EXPECT_TRUE(archive.SetPosition(kEventDate + 2.6 / 86400));
    EXPECT_EQ(archive.Player->Position(), 3.0);
    // The tolerance of 1e-9 days is just under a tenth of a millisecond and allows for rounding in
    // the date.
    EXPECT_NEAR(archive.GetCurrentTime(), kEventDate + 3.0 / 86400, 1e-9);

    // The rate moves in whole steps of 0.2 and never reaches 0.
    archive.SetFasterPlay();
    // Written as 6 * 0.2 on purpose: as doubles this is not equal to 1.2. The rate has to be
    // worked out from a count of steps, not by adding 0.2 again and again.
    EXPECT_EQ(archive.Player->Rate(), 6 * 0.2);
    // Ten steps down from step 6 would end at -4; the rate stays at step 1, which is 0.2.
    for (int i = 0; i < 10; ++i) archive.SetSlowerPlay();
    EXPECT_EQ(archive.Player->Rate(), 0.2);
    archive.SetCurrentSpeed();
    EXPECT_EQ(archive.Player->Rate(), 1.0);

    platform::TDateTime duration = 0, end = 0;
    archive.GetVideoParams(duration, end);
    EXPECT_NEAR(duration * 86400, 5.0, 1e-6);
    EXPECT_NEAR(end, kEventDate + 5.0 / 86400, 1e-9);

    // Snapshots: 672 x 576 BMP files of names of their own, also at the same position.
    std::string shots[2];
    // Both passes photograph the same position, so the second one finds its name taken and has to
    // choose another.
    for (auto& shot : shots) {
        ASSERT_TRUE(archive.Pause());
        ASSERT_TRUE(archive.SetPosition(kEventDate + 3.0 / 86400));
        shot = archive.MakeSnapshot();
        ASSERT_FALSE(shot.empty());
    }
    const auto& first = shots[0];
    const auto& second = shots[1];
    // Named to the millisecond, zero-padded, in a folder of this user's own.
    EXPECT_EQ(std::filesystem::path(first).filename(), "20240117212003000.bmp");
    EXPECT_EQ(std::filesystem::path(second).filename(), "20240117212003000-1.bmp");
    const auto snapshots = std::filesystem::path(first).parent_path();
    EXPECT_EQ(std::filesystem::path(second).parent_path(), snapshots);
    EXPECT_NE(snapshots, std::filesystem::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(::stat(snapshots.c_str(), &st), 0);
    // The mask removes the file type bits. What is left must let the owner in and nobody else,
    // since the snapshots show camera pictures.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An outside tool reads the file, so a mistake shared by the writer and our own reader would
    // still be noticed. If the tool is missing, the replacement text makes the comparison fail
    // with a clear reason.
    const auto probe =
        test::media::RunTool({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,width,height", "-of", "csv=p=0", first});
    EXPECT_EQ(probe.value_or("no ffprobe"), "bmp,672,576\n");
    const auto shot = QImage(QString::fromStdString(first)).convertToFormat(QImage::Format_BGR888);
    TkvsPicture pixels;
    korvan::media::ResizePicture(pixels, {shot.width(), shot.height()});
    // Copied row by row because QImage may pad its rows to a multiple of four bytes, while the
    // picture's rows follow each other directly.
    for (int y = 0; y < shot.height(); ++y)
        std::memcpy(pixels.Bgr.data() + y * shot.width() * 3, shot.constScanLine(y),
                    static_cast<std::size_t>(shot.width()) * 3);
    EXPECT_NEAR(test::media::ColourIndex(pixels), 30, 1);  // the frame at 3 s, after JPEG
    test::media::RemoveSnapshotFolder(snapshots);

    // Saved byte for byte, then 0x605 (0); a target that cannot be written gives 0x605 (1).
    const auto saved = work.path() / "saved.avi";
    EXPECT_TRUE(archive.SaveVideo(saved.string()));
    EXPECT_EQ(ReadAll(saved), clip);
    // The parent folder does not exist, so the target cannot be created.
    EXPECT_FALSE(archive.SaveVideo((work.path() / "missing" / "x.avi").string()));
    EXPECT_EQ(test::ewclid::WParams(notified.Take(), video_msg::kClipSaved),
              (std::vector<std::uintptr_t>{0, 1}));

    EXPECT_TRUE(archive.Stop());
    // Stopping goes back to the start but keeps the clip open; only CloseVideo releases the
    // player, and the current time is then 0.
    EXPECT_EQ(archive.Player->Position(), 0.0);
    archive.CloseVideo();
    EXPECT_FALSE(archive.Player);
    EXPECT_EQ(archive.GetCurrentTime(), 0.0);
}

// One good photo is followed by a table of failures. Each has to return false, throw nothing and
// leave exactly the expected log, which is empty when there is simply no record.
TEST_F(EwclidArchiveTest, PhotosAreSavedAsBitmapsAndFailuresEndTheOperation) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    fake.Edit(PathOf("Gate"), [&](test::ewclid::FakeSource& s) {
        s.photoRecords = {{kEvent, kEvent, jpeg.toStdString()}};
    });
    fake.Edit(PathOf("Yard"), [&](test::ewclid::FakeSource& s) {
        s.photoRecords = {{kEvent, kEvent, "neither JPEG nor bitmap"}};
    });
    Start();
    auto& archive = Archive("Gate", "photo.bmp");
    ASSERT_TRUE(archive.GetPhoto());
    EXPECT_EQ(QImage(QString::fromStdString(archive.FileName)).size(), QSize(64, 48));
    // The record is a JPEG picture, but the file begins with "BM", the mark of a bitmap: the photo
    // was converted and not just copied.
    EXPECT_EQ(ReadAll(archive.FileName).substr(0, 2), "BM");

    struct Case {
        const char* name;
        std::function<bool()> action;
        std::string entry;
    };
    const Case cases[] = {
        {"photo of another kind", [&] { return Archive("Yard", "yard.bmp").GetPhoto(); },
         "Error #0: Photo not saved \"" + (work.path() / "yard.bmp").string() +
             "\": the photo is neither a JPEG picture nor a bitmap\n"},
        {"no record", [&] { return Archive("Dock", "dock.avi").GetVideo(); }, ""},
        {"enumeration fails",
         [&] {
             // Set and healed within the row, with the result kept in between, so that the failure
             // does not reach the rows after it.
             fake.Fail("VideoArchiveView.EnumRecords");
             const bool r = Archive("Gate", "gate.avi").GetVideo();
             fake.Heal("VideoArchiveView.EnumRecords");
             return r;
         },
         "Error #276: Error enum record in video archive. Camera:" + tag + "Gate\n"},
        {"data source cannot be opened",
         [&] {
             // The start has already opened this source. Dropping it forces GetVideo to open it
             // again, which is the call that fails.
             Camera("Dock")->DataSource.reset();
             fake.Fail("Manager.OpenDataSource");
             const bool r = Archive("Dock", "dock.avi").GetVideo();
             fake.Heal("Manager.OpenDataSource");
             return r;
         },
         "Error #277: Error open data source with path \"" + tag + "Dock\"\n"},
        {"clip missing", [&] { return Archive("Gate", "none.avi").OpenFile() == 0; },
         "Error #218: Can't open video file \"" + (work.path() / "none.avi").string() +
             "\" because it not exists\n"},
        {"not a clip",
         [&] {
             // The temporary stream is closed at the end of this statement, so the text is on disk
             // before the clip is opened.
             std::ofstream(work.path() / "text.avi") << "not a clip";
             return Archive("Gate", "text.avi").OpenFile() == 0;
         },
         "Error #219: Error render file \"" + (work.path() / "text.avi").string() + "\"\n"},
        {"play without a clip", [&] { return Archive("Gate", "none.avi").Play(); },
         "Error #380: FMediaControl.run = false\n"},
        {"opening the data source throws",
         [&] {
             Camera("Dock")->DataSource.reset();
             // The same situation as the earlier row, but with an exception in place of an error
             // code. Both must end in the same log entry.
             fake.Throw("Manager.OpenDataSource");
             const bool r = Archive("Dock", "dock.avi").GetVideo();
             fake.Heal("Manager.OpenDataSource");
             return r;
         },
         "Error #277: Error open data source with path \"" + tag + "Dock\"\n"},
        {"no archive view",
         [&] {
             // The interface is not given back, so this row has to stay the last one that needs
             // the archive view.
             fake.Withhold(InterfaceId::VideoArchiveView);
             return Archive("Gate", "gate.avi").GetVideo();
         },
         "Error #276: Error enum record in video archive. Camera:" + tag + "Gate\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        // Starts as true so that an action that throws, and so never assigns it, also fails the
        // check for false.
        bool result = true;
        EXPECT_NO_THROW(result = c.action());
        EXPECT_FALSE(result);
        EXPECT_EQ(LogEntries(), c.entry);
    }
    // A failed operation may not leave a file behind, as it would look like a finished photo or
    // clip.
    EXPECT_FALSE(std::filesystem::exists(work.path() / "yard.bmp"));
    EXPECT_FALSE(std::filesystem::exists(work.path() / "dock.avi"));
}

// Two records break off halfway: Gate's holds fewer bytes than the size it states, and Yard's
// states no size but fails while being read. Neither may leave a file, because a clip that is
// already there is not copied again.
TEST_F(EwclidArchiveTest, RecordsThatEndEarlyOrFailLeaveNoClip) {
    const auto size = static_cast<std::uint64_t>(clip.size());
    fake.Edit(PathOf("Gate"), [&](test::ewclid::FakeSource& s) {
        s.videoRecords = {{kEvent, kEvent + 40000000, clip.substr(0, size / 2), size}};
    });
    fake.Edit(PathOf("Yard"), [&](test::ewclid::FakeSource& s) {
        s.videoRecords = {{kEvent, kEvent + 40000000, clip, std::nullopt, size / 2}};
    });
    Start();
    EXPECT_FALSE(Archive("Gate", "gate.avi").GetVideo());
    EXPECT_FALSE(Archive("Yard", "yard.avi").GetVideo());
    // The whole folder is compared, so a partial copy under a temporary name would be noticed as
    // well.
    EXPECT_EQ(FilesIn(work.path()), "made.avi;");
    // Nothing half-written stands in the way of the next try.
    fake.Edit(PathOf("Gate"), [&](test::ewclid::FakeSource& s) {
        s.videoRecords = {{kEvent, kEvent + 40000000, clip}};
    });
    auto& archive = Archive("Gate", "gate.avi");
    ASSERT_TRUE(archive.GetVideo());
    EXPECT_EQ(ReadAll(archive.FileName), clip);
    // Opening the clip shows that the second try produced a playable file and not only equal
    // bytes.
    EXPECT_EQ(archive.OpenFile(), 0);
}

// A save that runs out of room must keep what the target held before. The second half calls two
// operations that have no effect and checks each place where one could show.
TEST_F(EwclidArchiveTest, AFailedSaveKeepsTheOlderFileAndTheExtraOperationsDoNothing) {
    fake.Edit(PathOf("Gate"), [&](test::ewclid::FakeSource& s) {
        s.videoRecords = {{kEvent, kEvent + 40000000, clip}};
    });
    Start();
    auto& archive = Archive("Gate", "event.avi");
    ASSERT_TRUE(archive.GetVideo());
    ASSERT_EQ(archive.OpenFile(), 0);
    const auto target = work.path() / "saved.avi";
    std::ofstream(target) << "older clip";
    // The clip has to be larger than the limit below, or the save would succeed and the test would
    // prove nothing.
    ASSERT_GT(clip.size(), 4096u);
    {
        // The limit holds until the end of this block, so the files can be read and listed
        // normally afterwards.
        test::FileSizeLimit full(4096);
        EXPECT_FALSE(archive.SaveVideo(target.string()));
    }
    EXPECT_EQ(ReadAll(target), "older clip");
    // Three names and no fourth: the unfinished copy has been removed.
    EXPECT_EQ(FilesIn(work.path()), "event.avi;made.avi;saved.avi;");
    EXPECT_EQ(test::ewclid::WParams(notified.Take(), video_msg::kClipSaved),
              std::vector<std::uintptr_t>{1});

    fake.ClearCalls();
    // Kept for comparison, because moving the player would be an effect that neither the server's
    // calls nor the messages show.
    const double position = archive.Player->Position();
    archive.GetVideoStartTime();
    archive.SaveToFile();
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_TRUE(notified.Take().empty());
    EXPECT_EQ(archive.Player->Position(), position);
    EXPECT_EQ(FilesIn(work.path()), "event.avi;made.avi;saved.avi;");
}

// A whole clip's length is its header's, however slowly it was recorded: the last frame lasts
// one frame time past its start. Time-lapse archives keep a picture for minutes; clips of ours
// and of ffmpeg alike.
TEST_F(EwclidArchiveTest, WholeClipsKeepTheirLengthAtAnyFrameRate) {
    Start();
    // The file name is only a placeholder; the loop sets the real one for each clip before opening
    // it.
    auto& archive = Archive("Gate", "rates");
    struct Case {
        int frames;
        int frameMs;
    };
    std::vector<Case> cases = {{3, 2000}, {2, 5000}, {1, 3000}, {12, 40}, {5, 61000}};
    // Adds twelve cases to the five above, up to frames that last five minutes, each as a single
    // frame and as three.
    for (int seconds : {30, 60, 61, 90, 120, 300})
        for (int frames : {1, 3}) cases.push_back({frames, seconds * 1000});
    // The names carry the maker, the frames and the frame time, as in "ours-3x2000ms.avi", so no
    // two clips collide and a failing one can be recognised.
    const auto fileOf = [&](const char* maker, const Case& c) {
        return work.path() / (std::string(maker) + "-" + std::to_string(c.frames) + "x" +
                              std::to_string(c.frameMs) + "ms.avi");
    };
    // Ours through the media layer's writer; ffmpeg's all in one run, one input of the clip's
    // length a clip.
    for (const auto& c : cases) {
        korvan::media::AviWriter writer;
        ASSERT_TRUE(
            writer.Open(fileOf("ours", c), {16, 16}, std::chrono::milliseconds(c.frameMs)).ok());
        for (int i = 0; i < c.frames; ++i)
            ASSERT_TRUE(
                writer.AddFrame(korvan::media::ViewOf(test::media::ColourPicture(i, {16, 16})))
                    .ok());
        ASSERT_TRUE(writer.Finish().ok());
    }
    std::vector<std::string> ffmpeg = {"ffmpeg", "-v", "error", "-y"};
    // The rate is given as a fraction to stay exact: frames of 61000 ms become 1000/61000 pictures
    // a second, and five of them last 305000 ms.
    for (const auto& c : cases)
        ffmpeg.insert(ffmpeg.end(), {"-f", "lavfi", "-i",
                                     "color=c=blue:s=16x16:r=1000/" + std::to_string(c.frameMs) +
                                         ":d=" + std::to_string(c.frames * c.frameMs) + "ms"});
    // Output number i takes input number i, so this loop must go through the cases in the same
    // order as the one above.
    for (std::size_t i = 0; i < cases.size(); ++i)
        ffmpeg.insert(ffmpeg.end(), {"-map", std::to_string(i), "-c:v", "mjpeg", "-pix_fmt",
                                     "yuvj420p", fileOf("ffmpeg", cases[i]).string()});
    ASSERT_TRUE(test::media::RunTool(ffmpeg)) << "ffmpeg with the lavfi colour source is needed";

    for (const char* maker : {"ours", "ffmpeg"}) {
        for (const auto& c : cases) {
            const auto file = fileOf(maker, c);
            SCOPED_TRACE(file.filename().string());
            archive.FileName = file.string();
            // The clip before it is still open; opening the next one has to replace it without a
            // call to CloseVideo.
            ASSERT_EQ(archive.OpenFile(), 0);
            platform::TDateTime duration = 0, end = 0;
            archive.GetVideoParams(duration, end);
            const double seconds = c.frames * c.frameMs / 1000.0;
            EXPECT_NEAR(duration * 86400, seconds, 1e-6);
            EXPECT_NEAR(end, kEventDate + seconds / 86400, 1e-9);
        }
    }
    archive.CloseVideo();
}

// Clips from fuzzing: times a file time cannot hold, and packets stamped out of order.
TEST_F(EwclidArchiveTest, DamagedClipsGiveTimesAFileTimeHolds) {
    Start();
    auto& archive = Archive("Gate", "damaged");
    // One-frame clips whose header claims frames of 2^32 - 1 s: 2^32 - 1 of them, or the one.
    const auto longHeader = [&](const std::string& name, std::uint32_t frames) {
        const auto file = work.path() / (name + ".avi");
        EXPECT_TRUE(test::media::WriteColourClip(file, 1, {16, 16}).ok());
        auto bytes = ReadAll(file);
        // The offsets below count from this mark: four bytes of name, four of size, then the
        // fields of the stream header.
        const auto strh = bytes.find("strh");
        if (strh == std::string::npos) {
            // An ASSERT cannot be used in a lambda that returns a value, so the failure is
            // recorded and the file returned unchanged.
            ADD_FAILURE() << "no stream header in " << file;
            return file;
        }
        const auto put = [&](std::size_t at, std::uint32_t v) {
            // The file stores numbers with the lowest byte first, whatever the order on the
            // machine that runs the test.
            for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
        };
        // A frame lasts scale divided by rate, which makes 4294967295 s here.
        put(strh + 28, 0xFFFFFFFF);  // scale
        put(strh + 32, 1);           // rate
        put(strh + 40, frames);      // length
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    };
    const std::filesystem::path longHeaders[] = {longHeader("long-header", 0xFFFFFFFF),
                                                 longHeader("long-frame", 1)};
    // Four frames re-stamped by ffmpeg (in milliseconds): the last 10^13 s on; the first 0.6 s
    // after the others.
    const auto restamped = [&](const std::string& name, const std::string& stamps) {
        // The pictures are copied without encoding them again, so only the time stamps differ from
        // a good clip.
        const auto source = work.path() / (name + ".avi");
        const auto file = work.path() / (name + ".mkv");
        EXPECT_TRUE(test::media::WriteColourClip(source, 4, {16, 16}).ok());
        EXPECT_TRUE(
            test::media::RunTool({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-c",
                                  "copy", "-bsf:v", "setts=" + stamps, file.string()}))
            << "ffmpeg with the setts filter is needed";
        return file;
    };
    // N counts from 0, so N = 3 is the fourth and last frame.
    const auto farFrame = restamped("far", "ts='if(eq(N,3),PTS+10000000000000000,PTS)'");
    const auto outOfOrder = restamped("out-of-order", "pts='if(eq(N,0),PTS+600,PTS)'");

    platform::TDateTime duration = 0, end = 0;
    for (const auto& file : longHeaders) {
        SCOPED_TRACE(file.filename().string());
        archive.FileName = file.string();
        ASSERT_EQ(archive.OpenFile(), 0);
        archive.GetVideoParams(duration, end);
        // Its one frame covers no time that can be told.
        EXPECT_EQ(duration, 0);
        EXPECT_NEAR(end, kEventDate, 1e-9);
    }

    archive.FileName = farFrame.string();
    ASSERT_EQ(archive.OpenFile(), 0);
    // 10^13 s is more than a file time can hold, which is about 1.8 * 10^12 s.
    EXPECT_TRUE(archive.SetPosition(kEventDate + 1e13 / 86400));
    EXPECT_GT(archive.Player->Position(), 1e12);
    // The player keeps the real position, and only the date made from it is held at the last
    // millisecond. The comparison is exact, since the limit is a fixed value.
    EXPECT_EQ(archive.GetCurrentTime(), kLastDate);

    // Played through: the last frame, stamped before the first, is still at or after the start.
    archive.FileName = outOfOrder.string();
    ASSERT_EQ(archive.OpenFile(), 0);
    ASSERT_TRUE(archive.Play());
    // Four pictures mean that the last frame has been reached, which is the one stamped before the
    // first.
    EXPECT_TRUE(Eventually([&] { return view.sink->pictures >= 4; }));
    // Measured from the first frame's stamp the position would be negative, so it is held at 0.
    EXPECT_EQ(archive.Player->Position(), 0.0);
    archive.CloseVideo();
}

}  // namespace
