/*
 * Tests the order, priorities, looping, stopping and shutdown of the sound queue with a player
 * that blocks instead of playing. The queue's worker calls FakePlayer::Play, which records the
 * file name and waits for a permit; meanwhile the test inspects the queue from its own thread and
 * then lets the file end. A non-looping queue gives up a file when it starts, while a looping one
 * keeps it, which explains the different Files() results. Tests first wait for a play to begin,
 * because the worker takes files in its own time.
 */
#include "korvan/components/sound_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/paths.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Upper bound for the waits, so a lost wake-up fails the test instead of hanging it.
constexpr auto kDeadline = 10s;

// Records what it plays; each play lasts until the test finishes it (or the queue stops).
class FakePlayer : public SoundPlayer {
  public:
    void Play(const std::string& file, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so WaitPlayed tells that a file has begun, not that it has
        // ended.
        played_.push_back(file);
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return freeRun_ || permits_ > 0; });
        // The stop is looked at first: a cancelled play counts as stopped and uses up no permit.
        if (stop.stop_requested()) {
            ++stopped_;
        } else if (!freeRun_) {
            --permits_;
        }
        ++finished_;
        changed_.notify_all();
    }

    // Lets the file being played end.
    void Finish() {
        std::lock_guard lock(mutex_);
        // Permits add up, so one given before a play begins lets that play end at once.
        ++permits_;
        changed_.notify_all();
    }
    void FreeRun() {
        std::lock_guard lock(mutex_);
        freeRun_ = true;
        changed_.notify_all();
    }
    bool WaitPlayed(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return played_.size() >= count; });
    }
    bool WaitFinished(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return finished_ >= count; });
    }
    Names Played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }
    int Stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

  private:
    mutable std::mutex mutex_;
    // The _any variant is needed for the wait that takes a stop_token, which also wakes when a
    // stop is requested.
    std::condition_variable_any changed_;
    Names played_;
    int permits_ = 0;
    int finished_ = 0;
    int stopped_ = 0;
    bool freeRun_ = false;
};

// Polls state that the player's condition variable does not announce, such as the queue's
// Waiting().
template <class Pred>
bool Eventually(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

class SoundQueue : public ::testing::Test {
  protected:
    // The content only makes the file exist; the fake player never opens it.
    std::string File(const std::string& name) {
        const auto path = (folder.path() / name).string();
        std::ofstream(path) << "RIFF";
        return path;
    }
    std::string Missing(const std::string& name) { return (folder.path() / name).string(); }
    // Both are checked because after Abort or Stop, Playing() is already false while the player
    // still holds the file.
    bool Idle() {
        return Eventually([&] { return queue.Waiting() && !queue.Playing(); });
    }

    // Members are destroyed in reverse order, so the queue goes first, while its player and the
    // folder still exist.
    test::TempFolder folder;
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    TSoundQueue queue{player};
};

TEST_F(SoundQueue, PairsAreQueuedCountTimes) {
    const auto a = File("a.wav");
    const auto b = File("b.wav");
    queue.Play2FilesEx(a, b, 0, 1);
    EXPECT_TRUE(queue.Files().empty());
    EXPECT_EQ(queue.Prior(), 0);

    // Two rounds make a, b, a, b. The worker takes the first a, which leaves b, a, b.
    queue.Play2FilesEx(a, b, 2, 4);
    ASSERT_TRUE(player->WaitPlayed(1));
    // The file being played has left a non-looping queue, and with it its priority.
    EXPECT_EQ(queue.Files(), (Names{b, a, b}));
    EXPECT_TRUE(queue.Playing());
    EXPECT_EQ(queue.Prior(), 0);
    EXPECT_FALSE(queue.Loop());

    player->FreeRun();
    ASSERT_TRUE(player->WaitPlayed(4));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(player->Played(), (Names{a, b, a, b}));
    EXPECT_TRUE(queue.Files().empty());
}

TEST_F(SoundQueue, AnExistingFileIsEnoughMissingOnesChangeNothing) {
    const auto a = File("a.wav");
    const auto gone = Missing("gone.wav");
    // A count of -1 loops. The empty second name adds no entry, and a stays listed while it plays.
    queue.Play2FilesEx(a, "", -1, 5);
    ASSERT_TRUE(player->WaitPlayed(1));

    // Priority 9 would beat 5, but with neither file on disk the call leaves files, priority and
    // looping as they were.
    queue.Play2FilesEx(gone, Missing("also-gone.wav"), 1, 9);
    EXPECT_EQ(queue.Files(), (Names{a}));
    EXPECT_EQ(queue.Prior(), 5);
    EXPECT_TRUE(queue.Loop());

    // One existing file of the pair queues both names.
    queue.Play2FilesEx(gone, a, 1, 5);
    EXPECT_EQ(queue.Files(), (Names{gone, a}));
}

TEST_F(SoundQueue, LoopKeepsItsPriorityUntilReplacedByEqualOrHigher) {
    const auto alarm1 = File("alarm1.wav");
    const auto alarm2 = File("alarm2.wav");
    const auto door = File("door.wav");
    const auto event = File("event.wav");

    queue.Play2FilesEx(alarm1, alarm2, -1, 5);
    EXPECT_TRUE(queue.Loop());
    ASSERT_TRUE(player->WaitPlayed(1));
    queue.Play2FilesEx(door, event, 1, 3);
    EXPECT_EQ(queue.Files(), (Names{alarm1, alarm2}));
    EXPECT_EQ(queue.Prior(), 5);

    // One permit ends one file, so the third start shows the loop going from alarm2 back to
    // alarm1.
    player->Finish();
    ASSERT_TRUE(player->WaitPlayed(2));
    player->Finish();
    ASSERT_TRUE(player->WaitPlayed(3));
    EXPECT_EQ(player->Played(), (Names{alarm1, alarm2, alarm1}));

    // Replaced while alarm1 plays: the new queue starts from its own first file.
    queue.Play2FilesEx(door, event, 1, 5);
    EXPECT_FALSE(queue.Loop());
    EXPECT_EQ(queue.Files(), (Names{door, event}));
    player->FreeRun();
    // Three earlier plays plus door and event make five; alarm1 ends normally before door starts.
    ASSERT_TRUE(player->WaitPlayed(5));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(player->Played(), (Names{alarm1, alarm2, alarm1, door, event}));
    EXPECT_EQ(queue.Prior(), 0);
}

TEST_F(SoundQueue, AStartedPairNoLongerProtectsItself) {
    const auto a = File("a.wav");
    const auto b = File("b.wav");
    const auto c = File("c.wav");
    queue.Play2FilesEx(a, b, 1, 5);
    ASSERT_TRUE(player->WaitPlayed(1));
    // Priority 5 went when a started, so even priority 0 replaces the waiting b, which is then
    // never played.
    queue.Play2FilesEx(c, "", 1, 0);
    EXPECT_EQ(queue.Files(), (Names{c}));
    player->FreeRun();
    ASSERT_TRUE(player->WaitPlayed(2));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(player->Played(), (Names{a, c}));
}

TEST_F(SoundQueue, AbortEmptiesTheQueueWithoutCuttingTheSound) {
    const auto a = File("a.wav");
    const auto b = File("b.wav");
    queue.Play2FilesEx(a, b, -1, 7);
    ASSERT_TRUE(player->WaitPlayed(1));
    // Files, Playing() and the priority are reset at once, although the player still holds a.
    // Stopped() staying 0 below shows that its stop token was not triggered.
    queue.Abort();
    EXPECT_TRUE(queue.Files().empty());
    EXPECT_FALSE(queue.Playing());
    EXPECT_EQ(queue.Prior(), 0);
    player->Finish();
    ASSERT_TRUE(player->WaitFinished(1));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(player->Stopped(), 0);

    // The looping flag stays; the next file goes on from the start of the new queue.
    queue.AddFile(b);
    ASSERT_TRUE(player->WaitPlayed(2));
    EXPECT_EQ(player->Played(), (Names{a, b}));
}

TEST_F(SoundQueue, StopHoldsTheWorkerUntilTheNextFile) {
    const auto a = File("a.wav");
    const auto b = File("b.wav");
    const auto c = File("c.wav");
    queue.Play2FilesEx(a, b, -1, 6);
    ASSERT_TRUE(player->WaitPlayed(1));
    queue.Stop();
    EXPECT_FALSE(queue.Playing());
    player->Finish();
    ASSERT_TRUE(Eventually([&] { return queue.Waiting(); }));
    EXPECT_EQ(player->Played(), (Names{a}));
    EXPECT_EQ(queue.Files(), (Names{a, b}));
    EXPECT_EQ(queue.Prior(), 6);

    // c starts the worker again but joins at the end: the next file played is b, the one after the
    // file that was playing when Stop was called.
    queue.AddFile(c);
    ASSERT_TRUE(player->WaitPlayed(2));
    EXPECT_EQ(player->Played(), (Names{a, b}));
    EXPECT_TRUE(queue.Playing());
}

TEST_F(SoundQueue, EventsSurroundEachFile) {
    const auto a = File("a.wav");
    std::mutex m;
    Names events;
    // The handlers are called while the worker runs, so the mutex guards the list they share with
    // the test.
    queue.SetOnPlayStart([&](TSoundQueue&) {
        std::lock_guard lock(m);
        events.push_back("start");
    });
    queue.SetOnPlayDone([&](TSoundQueue&) {
        std::lock_guard lock(m);
        events.push_back("done");
        throw std::runtime_error("handler failure is logged, not fatal");
    });
    player->FreeRun();
    queue.AddFile(a);
    queue.AddFile(a);
    ASSERT_TRUE(player->WaitFinished(2));
    // The handlers refer to m and events, which die before the fixture's queue, so the worker must
    // be idle before the test returns.
    ASSERT_TRUE(Idle());
    std::lock_guard lock(m);
    EXPECT_EQ(events, (Names{"start", "done", "start", "done"}));
}

// A host's player that fails on a file: the failure is logged and the queue plays on.
TEST(SoundQueuePlayer, AThrowingPlayerDoesNotEndTheWorker) {
    struct ThrowingPlayer : FakePlayer {
        void Play(const std::string& file, std::stop_token stop) override {
            FakePlayer::Play(file, stop);
            // Thrown after the base call, so the failed file is already recorded and counted as
            // finished.
            if (file.ends_with("bad.wav")) throw std::runtime_error("device gone");
        }
    };
    test::TempFolder folder;
    platform::SetDataFolder(folder.path());
    auto player = std::make_shared<ThrowingPlayer>();
    player->FreeRun();
    {
        TSoundQueue queue(player);
        // Neither file is created on disk; AddFile queues the names all the same.
        const auto bad = (folder.path() / "bad.wav").string();
        const auto good = (folder.path() / "good.wav").string();
        queue.AddFile(bad);
        queue.AddFile(good);
        ASSERT_TRUE(player->WaitFinished(2));
        EXPECT_EQ(player->Played(), (Names{bad, good}));
    }
    // The queue ended with the scope above, so its worker can no longer log when the data folder
    // is reset.
    platform::SetDataFolder({});
    std::ifstream log(folder.path() / "error.log");
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find("TSoundQueue player: device gone"), std::string::npos) << text;
}

TEST(SoundQueueLifetime, DestructionCancelsTheCurrentSound) {
    test::TempFolder folder;
    const auto a = (folder.path() / "a.wav").string();
    std::ofstream(a) << "RIFF";
    auto player = std::make_shared<FakePlayer>();
    {
        TSoundQueue queue(player);
        queue.Play2FilesEx(a, a, -1, 1);
        ASSERT_TRUE(player->WaitPlayed(1));
    }
    // Read straight after the scope, so the destructor must have waited for the worker to leave
    // Play. The single play shows that the loop did not start its file again.
    EXPECT_EQ(player->Stopped(), 1);
    EXPECT_EQ(player->Played().size(), 1u);
}

// New queues land while the worker takes files; the last queue must play whole, in order.
TEST(SoundQueueStress, TheLastQueuePlaysWhole) {
    test::TempFolder folder;
    constexpr int kQueues = 300;
    std::vector<std::string> files;
    for (int i = 0; i < kQueues * 2; ++i) {
        files.push_back((folder.path() / (std::to_string(i) + ".wav")).string());
        std::ofstream(files.back()) << "RIFF";
    }
    auto player = std::make_shared<FakePlayer>();
    player->FreeRun();
    TSoundQueue queue(player);
    for (int i = 0; i < kQueues; ++i) {
        // With priority 0, a new pair may replace what is left of the one before, so earlier pairs
        // can be cut short or skipped.
        queue.Play2FilesEx(files[2 * i], files[2 * i + 1], 1, 0);
        if (i % 3 == 0) std::this_thread::yield();
    }
    const auto& first = files[2 * kQueues - 2];
    const auto& second = files[2 * kQueues - 1];
    // File names are unique, so 599.wav can only come from the last pair, and 598.wav must stand
    // right before it.
    ASSERT_TRUE(Eventually([&] {
        const auto played = player->Played();
        return played.size() >= 2 && played.back() == second;
    }));
    const auto played = player->Played();
    EXPECT_EQ(played[played.size() - 2], first);
    ASSERT_TRUE(Eventually([&] { return queue.Waiting() && !queue.Playing(); }));
}

}  // namespace
}  // namespace korvan
