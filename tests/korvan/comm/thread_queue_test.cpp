/*
 * Exercises the queues, the reader thread that empties them and the object list, mainly for order,
 * wake-up and ownership. Message counts its destructions in a counter owned by the test, which
 * shows who freed what and when. Handlers run on the reader's thread and pass values to a
 * Collector; the test blocks on that until enough have arrived, then calls WaitFor to stop and
 * join the reader before it looks at the final state.
 */
#include "korvan/comm/thread_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/paths.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;

// The counter is shared by the messages of a test and must outlive them, so tests declare it
// before the queue; without a counter the destruction goes unrecorded.
struct Message {
    explicit Message(int v, std::atomic<int>* freed = nullptr) : value(v), freedCounter(freed) {}
    ~Message() {
        if (freedCounter) ++*freedCounter;
    }
    int value;
    std::atomic<int>* freedCounter;
};

// Collects handled values; tests wait on it instead of sleeping.
class Collector {
  public:
    // Called on the reader's thread. The lock is released before the notification, so a woken test
    // does not run straight into a held mutex.
    void add(int v) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(v);
        }
        changed_.notify_all();
    }
    // Returns false when the time runs out first. The predicate is tested before waiting, so
    // values that arrived earlier are not missed.
    bool waitForCount(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return values_.size() >= n; });
    }
    // Hands out a copy taken under the lock, so the caller can compare it while a reader may still
    // be adding.
    std::vector<int> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> values_;
};

TEST(ThreadQueue, EmptyQueueGivesNothing) {
    TThreadQueue<Message> q;
    EXPECT_EQ(q.Pop(), nullptr);
    EXPECT_EQ(q.Peek(), nullptr);
    EXPECT_TRUE(q.AtLeast(0));
    EXPECT_FALSE(q.AtLeast(1));
}

TEST(ThreadQueue, FirstInFirstOutAndPeekKeepsHead) {
    TThreadQueue<Message> q;
    for (int i = 1; i <= 3; ++i) q.Push(std::make_unique<Message>(i));
    EXPECT_EQ(q.Count(), 3u);
    // Peek leaves the item owned by the queue; the Pop below hands out the same one.
    EXPECT_EQ(q.Peek()->value, 1);
    EXPECT_EQ(q.Pop()->value, 1);
    EXPECT_EQ(q.Pop()->value, 2);
    EXPECT_EQ(q.Lock().items().size(), 1u);
}

TEST(ThreadQueue, ItemsLeftAtDestructionAreFreed) {
    std::atomic<int> freed = 0;
    {
        // The inner scope ends the queue's life while the counter can still be read.
        TWaitableQueue<Message> q;
        q.Push(std::make_unique<Message>(1, &freed));
        q.Push(std::make_unique<Message>(2, &freed));
    }
    EXPECT_EQ(freed, 2);
}

// One wait precedes each Pop: with three items the event must be set three times, and the fourth
// wait must find it cleared. A reader relying on one wait per item would otherwise leave items
// behind.
TEST(WaitableQueue, PopRearmsEventWhileItemsRemain) {
    TWaitableQueue<Message> q;
    for (int i = 0; i < 3; ++i) q.Push(std::make_unique<Message>(i));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(q.WaitFor(0ms)) << i;
        EXPECT_EQ(q.Pop()->value, i);
    }
    EXPECT_FALSE(q.WaitFor(0ms));
}

TEST(ReaderThread, DrainsEveryQueuedItemInOrderAndFreesIt) {
    std::atomic<int> freed = 0;
    TWaitableQueue<Message> q;
    Collector seen;
    for (int i = 0; i < 3; ++i) q.Push(std::make_unique<Message>(i, &freed));
    TReaderThread<Message> reader([&](Message& m) { seen.add(m.value); }, &q);
    ASSERT_TRUE(seen.waitForCount(3));
    // The handler reports a value before its message is freed, so the third count may still be
    // pending here; joining the reader settles it before freed is read.
    reader.WaitFor();
    EXPECT_EQ(seen.values(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(freed, 3);
}

TEST(ReaderThread, WithoutHandlerEndsAtOnceAndLeavesQueue) {
    TWaitableQueue<Message> q;
    q.Push(std::make_unique<Message>(7));
    TReaderThread<Message> reader(nullptr, &q);
    reader.WaitFor();
    EXPECT_EQ(q.Count(), 1u);
}

TEST(ReaderThread, ThrowingHandlerIsLoggedAndReaderGoesOn) {
    test::TempFolder folder;
    platform::SetDataFolder(folder.path());
    // Declared after the folder and so destroyed before it: the data folder is reset while the
    // directory still exists, even when an ASSERT leaves the test early.
    struct Reset {
        ~Reset() { platform::SetDataFolder({}); }
    } reset;
    std::atomic<int> freed = 0;
    TWaitableQueue<Message> q;
    Collector seen;
    TReaderThread<Message> reader(
        [&](Message& m) {
            // Recorded before the throw, so the failing message counts towards the three awaited
            // below.
            seen.add(m.value);
            if (m.value == 1) throw std::runtime_error("handler failure");
        },
        &q);
    for (int i = 1; i <= 3; ++i) q.Push(std::make_unique<Message>(i, &freed));
    ASSERT_TRUE(seen.waitForCount(3));
    reader.WaitFor();
    EXPECT_EQ(freed, 3);
    std::ifstream in(folder.path() / "error.log");
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(log.find("Error #0: TReaderThread: handler raised: handler failure"),
              std::string::npos)
        << log;
    // One line in total: the two messages after the failure were handled without an error.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(ReaderThread, TerminateWakesAnIdleReaderAtOnce) {
    TWaitableQueue<Message> q;
    Collector seen;
    // A wait far longer than the bound below (and within the test's time-out): only the stop
    // request can end it in time.
    constexpr auto kIdleWait = std::chrono::seconds(60);
    TReaderThread<Message> reader([&](Message& m) { seen.add(m.value); }, &q, kIdleWait);
    q.Push(std::make_unique<Message>(1));
    ASSERT_TRUE(seen.waitForCount(1));  // running, and now idle in its wait
    const auto start = std::chrono::steady_clock::now();
    reader.WaitFor();
    // The bound lies far from the 60 second wait, so a slow machine passes while a reader that
    // sleeps its wait out does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ReaderThread, ManyProducersLoseNothing) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 500;
    TWaitableQueue<Message> q;
    std::atomic<long> sum = 0;
    Collector seen;
    TReaderThread<Message> reader(
        [&](Message& m) {
            // Added before the value is reported, so once 2000 values are counted the sum is
            // complete.
            sum += m.value;
            seen.add(m.value);
        },
        &q);
    {
        // The jthreads join at the end of this block, so the pushes are done before the wait
        // begins.
        std::vector<std::jthread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&q] {
                for (int i = 1; i <= kPerProducer; ++i) q.Push(std::make_unique<Message>(i));
            });
    }
    ASSERT_TRUE(seen.waitForCount(kProducers * kPerProducer));
    // 4 * (500 * 501 / 2) = 501000; a lost item would lower it.
    EXPECT_EQ(sum, kProducers * (kPerProducer * (kPerProducer + 1) / 2));
}

TEST(ThreadObjectList, OwnsItemsUnlessToldOtherwise) {
    std::atomic<int> freed = 0;
    auto* kept = new Message(1, &freed);
    {
        TThreadObjectList<Message> owning;
        owning.Add(new Message(2, &freed));
        auto* removed = new Message(3, &freed);
        owning.Add(removed);
        // Remove frees the item at once in an owning list, hence freed is 1 here. The end of the
        // scope frees message 2 and makes it 2, while the borrowing list leaves kept to the test.
        owning.Remove(removed);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(owning.LockList().items().size(), 1u);
        TThreadObjectList<Message> borrowing(false);
        borrowing.Add(kept);
    }
    EXPECT_EQ(freed, 2);
    delete kept;
}

}  // namespace
}  // namespace korvan
