// Live pictures pulled from the simulator by the worker: pictures reach the sink, answers that
// are not pictures, failed requests, and stopping in the middle of a slow answer.
#include "korvan/video/goal/live_video.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "goal/goal_server_sim.h"
#include "picture_sink.h"
#include "platform/paths.h"
#include "support/jpeg_variants.h"
#include "support/sanitizer.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using ::goal::test::CollectingSink;
using ::goal::test::GoalServerSim;
using ::goal::test::SimAnswer;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class GoalLiveVideo : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetDataFolder(folder.path()); }
    void TearDown() override { platform::SetDataFolder({}); }

    std::string Log() const {
        std::ifstream in(folder.path() / "error.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    goal::LiveSource Source(const std::string& moniker) const {
        return {"127.0.0.1", sim.port(), moniker};
    }
    static goal::LiveTiming Quick() {
        goal::LiveTiming t;
        t.fetchTimeout = milliseconds(2000);
        t.noPicturePause = milliseconds(5);
        t.picturePause = milliseconds(5);
        return t;
    }
    std::string Target(const std::string& moniker) const { return "/" + moniker + "/video?jpeg"; }

    test::TempFolder folder;
    GoalServerSim sim;
    std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
};

TEST_F(GoalLiveVideo, PicturesReachTheSinkUntilTerminated) {
    const std::string moniker = "cam 1/../?x#~ItemMoniker!Ж";
    sim.setPicture(moniker, ::goal::test::SolidJpeg(64, 48, 200, 40, 10));
    TViewGOALVideo worker(Source(moniker), sink, Quick());
    worker.Start();
    ASSERT_TRUE(sink->WaitFor(3));
    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_GE(worker.Pictures(), 3u);
    const auto picture = sink->Last();
    ASSERT_EQ(picture.Width, 64);
    ASSERT_EQ(picture.Height, 48);
    ASSERT_EQ(picture.Bgr.size(), picture.ExpectedSize());
    EXPECT_NEAR(picture.Bgr[0], 10, 3);  // blue
    EXPECT_NEAR(picture.Bgr[1], 40, 3);
    EXPECT_NEAR(picture.Bgr[2], 200, 3);
    // Every request asked for that one source, its moniker intact.
    for (const auto& r : sim.requests()) EXPECT_EQ(r, Target(moniker));
}

TEST_F(GoalLiveVideo, AnswersThatAreNotPicturesAreLoggedAndAskedAgain) {
    SimAnswer text;
    text.contentType = "text/plain";
    text.body = "starting";
    sim.setAnswer(Target("m"), text);
    TViewGOALVideo worker(Source("m"), sink, Quick());
    worker.Start();
    ASSERT_TRUE(sim.waitForRequests(Target("m"), 3));
    worker.Terminate();
    worker.WaitFor();
    EXPECT_EQ(sink->Count(), 0u);
    EXPECT_NE(Log().find("Error #0: Connecting to video source .... Failed! ContentType = "
                         "text/plain."),
              std::string::npos)
        << Log();
}

TEST_F(GoalLiveVideo, AFailedRequestEndsTheLoopUnlessARetryIsAsked) {
    const struct {
        const char* what;
        SimAnswer answer;
        const char* logged;
    } cases[] = {
        {"missing source", SimAnswer{404, "text/plain", "no"},
         "Error in TViewGOALVideo.Execute LOOP: HTTP status 404"},
        {"broken picture", SimAnswer{200, "image/jpeg", "not a jpeg"},
         "Error in TViewGOALVideo.Execute LOOP: the answer is not a JPEG picture"},
    };
    for (const auto& c : cases) {
        sim.setAnswer(Target(c.what), c.answer);
        TViewGOALVideo once(Source(c.what), sink, Quick());
        once.Start();
        once.WaitFor();  // ends by itself
        EXPECT_EQ(sim.requestCount(Target(c.what)), 1u) << c.what;
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();

        auto timing = Quick();
        timing.retryAfterError = milliseconds(5);
        TViewGOALVideo again(Source(c.what), sink, timing);
        again.Start();
        EXPECT_TRUE(sim.waitForRequests(Target(c.what), 4)) << c.what;
        again.Terminate();
        again.WaitFor();
    }
    EXPECT_EQ(sink->Count(), 0u);
}

TEST_F(GoalLiveVideo, TerminateEndsASlowAnswerAtOnce) {
    SimAnswer slow = ::goal::test::JpegAnswer(::goal::test::SolidJpeg(8, 8, 0, 0, 0));
    slow.delay = std::chrono::seconds(60);
    sim.setAnswer(Target("slow"), slow);
    auto timing = Quick();
    timing.fetchTimeout = std::chrono::seconds(120);
    TViewGOALVideo worker(Source("slow"), sink, timing);
    worker.Start();
    ASSERT_TRUE(sim.waitForRequests(Target("slow"), 1));
    const auto start = steady_clock::now();
    worker.Terminate();
    worker.WaitFor();
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Log().find("LOOP"), std::string::npos) << Log();
}

// The costliest picture the bounds let through (the most scans over the largest picture, with
// padding enough to pay for them) decodes for seconds; a close in the middle of it comes at once.
TEST_F(GoalLiveVideo, TerminateEndsADecodeAtOnce) {
    ::test::FlatProgressive costly{8192, 8192, 1, 3};
    costly.paddingBeforeEnd = std::size_t{4400} << 10;
    sim.setPicture("costly", ::test::FlatProgressiveJpeg(costly));
    // The fetch of the 4.4 MB answer is not what is measured: it has the time a sanitized build
    // on a busy machine needs.
    auto timing = Quick();
    timing.fetchTimeout = std::chrono::seconds(20);
    TViewGOALVideo worker(Source("costly"), sink, timing);
    worker.Start();
    // The answer is in the worker's hands: the decode is under way.
    ASSERT_TRUE(sim.waitForDelivered(Target("costly"), 1));
    const auto start = steady_clock::now();
    worker.Terminate();
    worker.WaitFor();
    const auto took = steady_clock::now() - start;
    // The stop is looked at before every block row of a scan and every row group of the 200 MB
    // picture, none of which is touched before its rows come: what is left is giving back the
    // 128 MB of coefficients, at most 0.1 s here with four copies on two cores of a busy machine.
    // The sanitizers make that slower: up to 0.25 s under AddressSanitizer, and 2.7 s under
    // ThreadSanitizer, which takes up to 0.7 s even for a block the scans have not touched yet.
    const auto bound = ::test::kThreadSanitizer    ? milliseconds(5000)
                       : ::test::kAddressSanitizer ? milliseconds(2000)
                                                   : milliseconds(500);
    std::cout << "close during the decode: " << std::chrono::duration<double>(took).count()
              << " s\n";
    EXPECT_LT(took, bound);
    EXPECT_EQ(sink->Count(), 0u);
    EXPECT_EQ(Log().find("LOOP"), std::string::npos) << Log();
}

TEST_F(GoalLiveVideo, WithoutASourceNothingRuns) {
    TViewGOALVideo worker(std::nullopt, sink);
    worker.Start();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_TRUE(sim.requests().empty());
}

TEST(GoalLiveSource, ControlMonikersNameTheirServer) {
    const struct {
        const char* moniker;
        std::optional<goal::LiveSource> source;
    } cases[] = {
        {"x&yhost{http://10.0.0.5:80}~ItemMoniker!z",
         goal::LiveSource{"10.0.0.5", 80, "x&y~ItemMoniker!z"}},
        {"host{http://cam-host:3106}~ItemMoniker",
         goal::LiveSource{"cam-host", 3106, "~ItemMoniker"}},
        {"x~ItemMoniker!z", std::nullopt},
        {"host{http://h}~I", std::nullopt},
        {"host{http://h:0}~I", std::nullopt},
        {"host{http://h:99999}~I", std::nullopt},
        {"host{http://h:80x}~I", std::nullopt},
        {"host{http://:80}~I", std::nullopt},
        {"host{http://h:80~I", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = goal::LiveSourceFromMoniker(c.moniker);
        ASSERT_EQ(s.has_value(), c.source.has_value()) << c.moniker;
        if (!s) continue;
        EXPECT_EQ(s->Host, c.source->Host);
        EXPECT_EQ(s->Port, c.source->Port);
        EXPECT_EQ(s->Moniker, c.source->Moniker);
    }
}

TEST(GoalLiveSource, ConfigurationFilesKeepTheMoniker) {
    test::TempFolder folder;
    const auto file = (folder.path() / "78.ini").string();
    EXPECT_THROW(goal::ReadControlConfig(file), std::runtime_error);
    goal::WriteControlConfig(file, "a=b;[c]host{http://h:1}~ItemMoniker!'x'");
    EXPECT_EQ(goal::ReadControlConfig(file), "a=b;[c]host{http://h:1}~ItemMoniker!'x'");
    EXPECT_THROW(goal::WriteControlConfig(file, "a\n[LiveVideo]\nMoniker=evil"),
                 std::runtime_error);
    EXPECT_EQ(goal::ReadControlConfig(file), "a=b;[c]host{http://h:1}~ItemMoniker!'x'");

    // A configuration that cannot be read is not written over, and the failure says why.
    const auto unreadable = folder.path() / "79.ini";
    std::filesystem::create_directory(unreadable);
    try {
        goal::WriteControlConfig(unreadable.string(), "a=b;host{http://h:1}");
        ADD_FAILURE() << "written over";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "cannot write " + unreadable.string() + ": Is a directory");
    }
}

}  // namespace
}  // namespace korvan
