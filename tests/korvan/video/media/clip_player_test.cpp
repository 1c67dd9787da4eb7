/*
 * Runs ClipPlayer on fake time against a clip that the fixture writes anew for each test: 50
 * frames of 40 ms. The player sleeps through ManualSleeper, so the next frame in playback waits
 * until a test calls NextSleep, and frames arrive in Screen on the playback thread. A frame's
 * colour gives back its index, which lets a test compare the exact list of frames shown. After
 * moving the clock a test waits in WaitForFrames before it looks at the result, since the sink
 * runs on another thread.
 */
#include "korvan/video/media/clip_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "korvan/video/media/frame_grab.h"
#include "support/media/media_fixtures.h"
#include "support/temp_folder.h"

namespace {

using korvan::TkvsPicture;
using korvan::media::ClipPlayer;
using korvan::media::FrameSize;
using korvan::media::GrabFrame;
using namespace test::media;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr FrameSize kClipSize{432, 288};
constexpr int kFrames = 50;  // 2 s

struct Shown {
    int index;
    double position;
    FrameSize size;
};

// Collects what the player shows, on its playback thread.
class Screen {
  public:
    // The callback holds a plain pointer to this Screen, so the Screen must outlive the player
    // that got it.
    ClipPlayer::FrameSink Sink() {
        return [this](const TkvsPicture& frame, double position) {
            std::lock_guard lock(mutex_);
            shown_.push_back({ColourIndex(frame), position, {frame.Width, frame.Height}});
            changed_.notify_all();
        };
    }
    // The count runs from the start of the test, and frames that came before the call count too;
    // the 10 s are real time, a bound for when playback hangs.
    bool WaitForFrames(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return shown_.size() >= n; });
    }
    std::vector<Shown> Frames() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Shown> shown_;
};

class ClipPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(WriteColourClip(clip_, kFrames, kClipSize).ok()); }

    // Lets the sleep in progress end; its due time from the start of fake time.
    std::chrono::milliseconds NextSleep() {
        const auto due = sleeper_.AwaitSleep();
        if (!due) {
            ADD_FAILURE() << "playback does not sleep";
            return 0ms;
        }
        sleeper_.AdvanceTo(*due);
        return std::chrono::duration_cast<std::chrono::milliseconds>(*due - start_);
    }

    // The order counts: members use ones declared above them, and player_, declared last, is
    // destroyed first, while the screen and the sleeper it calls still exist.
    test::TempFolder folder_;
    const fs::path clip_ = folder_.path() / "clip.avi";
    platform::ManualClock clock_;
    const std::chrono::steady_clock::time_point start_ = clock_.steadyNow();
    ManualSleeper sleeper_{clock_};
    Screen screen_;
    ClipPlayer player_{screen_.Sink(), clock_, sleeper_};
};

TEST_F(ClipPlayerTest, OpensAClipOfTheWriter) {
    ASSERT_TRUE(player_.Open(clip_).ok());
    EXPECT_TRUE(player_.IsOpen());
    EXPECT_EQ(player_.Size(), kClipSize);
    EXPECT_DOUBLE_EQ(player_.Duration(), 2.0);
    EXPECT_EQ(player_.GetState(), ClipPlayer::State::Stopped);
    EXPECT_EQ(player_.Position(), 0.0);
    EXPECT_EQ(player_.Rate(), 1.0);
}

TEST_F(ClipPlayerTest, SeeksToTheNearestFrameWithinTheClip) {
    ASSERT_TRUE(player_.Open(clip_).ok());
    // A position divided by 0.04 s gives the frame: 0.41 is 10.25 and goes to 10, 0.43 is 10.75
    // and goes to 11. Halves go to the even frame here, 12.5 to 12 and 13.5 to 14. Times outside
    // the clip end at frame 0 or 49. The last case leaves the player at 0 for the NaN check.
    const struct {
        double asked;
        int frame;
    } cases[] = {{0.41, 10}, {0.43, 11}, {0.50, 12}, {0.54, 14}, {1.0, 25},
                 {-1.0, 0},  {1.96, 49}, {99.0, 49}, {0.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_TRUE(player_.Seek(c.asked).ok());
        EXPECT_NEAR(player_.Position(), c.frame * 0.04, 1e-9);
        TkvsPicture grabbed;
        ASSERT_TRUE(GrabFrame(clip_, player_.Position(), kClipSize, grabbed).ok());
        EXPECT_EQ(ColourIndex(grabbed), c.frame);
    }
    EXPECT_FALSE(player_.Seek(std::numeric_limits<double>::quiet_NaN()).ok());
    EXPECT_NEAR(player_.Position(), 0.0, 1e-9) << "a refused seek moves nothing";
}

TEST_F(ClipPlayerTest, PlaysAtTheRateOnFakeTime) {
    ASSERT_TRUE(player_.Open(clip_).ok());
    ASSERT_TRUE(player_.SetRate(2.0).ok());
    ASSERT_TRUE(player_.Play().ok());
    ASSERT_TRUE(screen_.WaitForFrames(1));  // the first frame at once
    // At rate 2 a 40 ms frame lasts 20 ms, so frames 1 and 2 are due at 20 and 40 ms; the pause
    // then finds frame 2, at 2 * 0.04 = 0.08 s.
    EXPECT_EQ(NextSleep(), 20ms);
    EXPECT_EQ(NextSleep(), 40ms);
    ASSERT_TRUE(screen_.WaitForFrames(3));
    ASSERT_TRUE(player_.Pause().ok());
    EXPECT_EQ(player_.GetState(), ClipPlayer::State::Paused);
    EXPECT_NEAR(player_.Position(), 0.08, 1e-9);

    // Resumed slower: the frame on screen is not shown again, the next one comes 80 ms later.
    ASSERT_TRUE(player_.SetRate(0.5).ok());
    ASSERT_TRUE(player_.Play().ok());
    EXPECT_EQ(NextSleep(), 40ms + 80ms);
    ASSERT_TRUE(screen_.WaitForFrames(4));

    // A rate change while playing holds from the next frame.
    ASSERT_TRUE(player_.SetRate(1.0).ok());
    // Frame 3 came at 120 ms; at rate 1 the next is due 40 ms later, not the 80 ms of the old
    // rate.
    EXPECT_EQ(NextSleep(), 120ms + 40ms);
    ASSERT_TRUE(screen_.WaitForFrames(5));

    // A seek while playing goes on from there at once.
    ASSERT_TRUE(player_.Seek(1.0).ok());
    ASSERT_TRUE(screen_.WaitForFrames(6));
    // Frame 25 is up already, so 24 sleeps bring frames 26 to 49 and the total to 6 + 24 = 30.
    for (int i = 26; i < kFrames; ++i) NextSleep();
    ASSERT_TRUE(screen_.WaitForFrames(6 + kFrames - 26));
    EXPECT_EQ(player_.GetState(), ClipPlayer::State::Playing) << "at the end, as a media graph";
    EXPECT_NEAR(player_.Position(), 1.96, 1e-9);
    ASSERT_TRUE(player_.Stop().ok());
    EXPECT_EQ(player_.GetState(), ClipPlayer::State::Stopped);

    std::vector<int> indexes;
    for (const Shown& s : screen_.Frames()) {
        EXPECT_EQ(s.size, kClipSize);
        EXPECT_NEAR(s.position, s.index * 0.04, 1e-9);
        indexes.push_back(s.index);
    }
    std::vector<int> expected{0, 1, 2, 3, 4};
    for (int i = 25; i < kFrames; ++i) expected.push_back(i);
    EXPECT_EQ(indexes, expected);
}

TEST_F(ClipPlayerTest, PausedShowsTheFrameAtThePosition) {
    ASSERT_TRUE(player_.Open(clip_).ok());
    ASSERT_TRUE(player_.Pause().ok());
    ASSERT_TRUE(screen_.WaitForFrames(1));
    ASSERT_TRUE(player_.Seek(1.0).ok());
    ASSERT_TRUE(screen_.WaitForFrames(2));
    EXPECT_EQ(player_.GetState(), ClipPlayer::State::Paused);
    ASSERT_TRUE(player_.Play().ok());
    EXPECT_EQ(NextSleep(), 40ms) << "the frame on screen is not shown again";
    ASSERT_TRUE(screen_.WaitForFrames(3));
    ASSERT_TRUE(player_.Stop().ok());
    // A seek while stopped shows nothing; the Pause after it brings up frame 0.4 / 0.04 = 10, and
    // the second Pause adds no frame.
    ASSERT_TRUE(player_.Seek(0.4).ok());
    ASSERT_TRUE(player_.Pause().ok());
    ASSERT_TRUE(screen_.WaitForFrames(4));
    ASSERT_TRUE(player_.Pause().ok());
    player_.Close();

    std::vector<int> indexes;
    for (const Shown& s : screen_.Frames()) indexes.push_back(s.index);
    EXPECT_EQ(indexes, (std::vector<int>{0, 25, 26, 10}));
}

TEST_F(ClipPlayerTest, RefusesWhatItCannotDo) {
    EXPECT_EQ(player_.Play().error, "no clip is open");
    EXPECT_FALSE(player_.Seek(1).ok());
    EXPECT_FALSE(player_.Pause().ok());
    for (double rate : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(player_.SetRate(rate).ok()) << rate;
    }
    EXPECT_EQ(player_.Rate(), 1.0);

    const fs::path missing = folder_.path() / "missing.avi";
    const auto opened = player_.Open(missing);
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error.find(missing.string()), std::string::npos) << opened.error;
    EXPECT_FALSE(player_.IsOpen());

    const fs::path notAClip = folder_.path() / "notes.avi";
    std::ofstream(notAClip) << "not a clip at all";
    EXPECT_FALSE(player_.Open(notAClip).ok());
    EXPECT_EQ(player_.Size(), FrameSize{});

    TkvsPicture grabbed;
    EXPECT_FALSE(GrabFrame(missing, 0, kClipSize, grabbed).ok());
    // The clip itself exists here, so the refusal comes from the empty size; after both failures
    // the output picture is still empty.
    EXPECT_FALSE(GrabFrame(clip_, 0, {0, 0}, grabbed).ok());
    EXPECT_TRUE(grabbed.Bgr.empty());
}

TEST_F(ClipPlayerTest, GrabsAFrameAtARequestedSize) {
    TkvsPicture grabbed;
    // 1.02 s is 25.5 frames and goes to the even 26, as in the seek cases; the picture is
    // stretched from 432x288 to 672x576.
    ASSERT_TRUE(GrabFrame(clip_, 1.02, {672, 576}, grabbed).ok());
    EXPECT_EQ((FrameSize{grabbed.Width, grabbed.Height}), (FrameSize{672, 576}));
    EXPECT_EQ(grabbed.Bgr.size(), 672u * 576u * 3u);
    EXPECT_EQ(ColourIndex(grabbed), 26);
}

TEST_F(ClipPlayerTest, ClosesWhilePlaying) {
    ASSERT_TRUE(player_.Open(clip_).ok());
    ASSERT_TRUE(player_.Play().ok());
    ASSERT_TRUE(screen_.WaitForFrames(1));
    // Fake time is not advanced after this, so Close must itself break the sleep that playback is
    // in.
    ASSERT_TRUE(sleeper_.AwaitSleep().has_value());
    player_.Close();
    EXPECT_FALSE(player_.IsOpen());
    EXPECT_EQ(player_.GetState(), ClipPlayer::State::Stopped);
    EXPECT_EQ(screen_.Frames().size(), 1u);
}

}  // namespace
