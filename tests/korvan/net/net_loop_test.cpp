/*
 * Checks a running loop from outside: work is posted from the test thread, and its effects are
 * read after Sync has let the loop catch up. The first test covers task order, the thread that
 * tasks run on and the log entry for a thrown exception. The second moves a manual clock by hand,
 * so timer periods are met to the millisecond without waiting for real time.
 */
#include "korvan/net/net_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/paths.h"
#include "support/temp_folder.h"
#include "support/udp/loopback.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;

// Returns once the loop has finished a whole turn, timers included.
void Sync(NetLoop& loop) {
    // The promise is set while a turn is still going on, so a single wait could return before that
    // turn's timers; the second task is posted only once the first has run.
    for (int i = 0; i < 2; ++i) {
        std::promise<void> done;
        loop.Post([&] { done.set_value(); });
        done.get_future().wait();
    }
}

TEST(NetLoop, PostedTasksRunInOrderOnTheLoopThreadAndAThrowingOneIsLogged) {
    test::TempFolder folder;
    platform::SetDataFolder(folder.path());
    NetLoop loop("TestLoop");
    loop.Start();
    std::vector<int> order;
    std::atomic<bool> onLoop = true;
    for (int i = 0; i < 5; ++i)
        loop.Post([&, i] {
            onLoop = onLoop && loop.InLoopThread();
            order.push_back(i);
        });
    loop.Post([] { throw std::runtime_error("boom"); });
    loop.Post([&] { order.push_back(5); });
    Sync(loop);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(onLoop);
    EXPECT_FALSE(loop.InLoopThread());
    loop.Stop();
    platform::SetDataFolder({});

    std::ifstream log(folder.path() / "error.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("TestLoop: posted task raised: boom"), std::string::npos)
        << text.str();
}

TEST(NetLoop, TimersFollowTheirClockAndRestartFromNow) {
    platform::ManualClock clock;
    NetLoop loop("TimerLoop", clock);
    loop.Start();
    std::atomic<int> ticks = 0;
    const auto id = loop.AddTimer(
        100ms, [&] { ++ticks; }, true);
    // Added disabled; if it ever fired, the jump of 1000 would show in the next count.
    const auto off = loop.AddTimer(
        10ms, [&] { ticks += 1000; }, false);

    auto at = [&](std::chrono::milliseconds step) {
        clock.advance(step);
        loop.Wake();
        Sync(loop);
        return ticks.load();
    };
    EXPECT_EQ(at(99ms), 0);
    EXPECT_EQ(at(1ms), 1);
    EXPECT_EQ(at(60ms), 1);
    // 60 ms of the period are already used up, so without the restart the next 60 ms step would
    // bring a tick.
    loop.RestartTimer(id);  // the next tick is 100 ms from now
    EXPECT_EQ(at(60ms), 1);
    EXPECT_EQ(at(40ms), 2);
    EXPECT_EQ(at(100ms), 3);
    EXPECT_EQ(at(1000ms), 4);  // a late tick does not bring a burst
    loop.SetTimerEnabled(id, false);
    EXPECT_EQ(at(500ms), 4);
    loop.RemoveTimer(id);
    loop.RestartTimer(id);  // gone: nothing
    EXPECT_EQ(at(500ms), 4);
    EXPECT_FALSE(loop.TimerEnabled(off));
}

}  // namespace
}  // namespace korvan
