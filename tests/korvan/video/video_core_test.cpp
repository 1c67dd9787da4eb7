// The video system with stand-in adapters: construction, servers and cameras, Refresh.

#include <gtest/gtest.h>

#include "korvan/components/fake_plan_timer.h"
#include "korvan/video/video_system.h"
#include "stub_host.h"
#include "video_fixture.h"

namespace {

using namespace korvan;
using test::VideoFixture;

using VideoCore = VideoFixture;

// Each case builds a system from its switches and compares the subsystems it offers with the
// create and destroy lines the stubs journalled. Of the four switches, the second turns on Vrx and
// the fourth GOAL.
TEST_F(VideoCore, AdaptersAreCreatedInOrderAndADisabledEwclidIsDropped) {
    struct Case {
        const char* name;
        TVideoSwitches switches;
        // Goes into the stub's SetEnabled. With false, Ewclid is still created and then destroyed,
        // so its subsystem pointer is null although the journal holds both lines.
        bool ewclidEnables;
        bool wantVrx, wantEwclid, wantGOAL;
        std::vector<std::string> wantCreated;
    };
    const Case cases[] = {
        {"all",
         {true, true, true, true},
         true,
         true,
         true,
         true,
         {"create Vrx", "create Ewclid", "create GOAL"}},
        {"Ewclid not enabled",
         {true, true, true, true},
         false,
         true,
         false,
         true,
         {"create Vrx", "create Ewclid", "create GOAL", "destroy Ewclid"}},
        {"GOAL only", {false, false, false, true}, true, false, false, true, {"create GOAL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal is shared by all cases. Without this, the second case would also find the
        // create lines of the first.
        adapters.Journal.clear();
        adapters.Ewclid.SetEnabled = c.ewclidEnables;
        auto vs = NewVideoSystem(c.switches);
        EXPECT_EQ(vs->VrxSubsystem() != nullptr, c.wantVrx);
        EXPECT_EQ(vs->EwclidSubsystem() != nullptr, c.wantEwclid);
        EXPECT_EQ(vs->GOALSubsystem() != nullptr, c.wantGOAL);
        // Construction journals refresh lines too, so only the create and destroy lines are picked
        // out, in the order they came.
        std::vector<std::string> created;
        for (const auto& line : adapters.Journal)
            if (line.starts_with("create") || line.starts_with("destroy")) created.push_back(line);
        EXPECT_EQ(created, c.wantCreated);
    }
}

TEST_F(VideoCore, RefreshAsksEwclidVrxAndGOALAndListsTheirCamerasInServerOrder) {
    // The scripts must be filled before the system is built, because its construction already
    // reads the servers.
    adapters.Vrx.Servers = {{"vrx1", {{1, "door"}, {2, "hall"}}}};
    adapters.Ewclid.Servers = {{"ew1", {{3, "gate"}}}};
    adapters.GOAL.Servers = {{"goal1", {{4, "yard"}}}};
    auto vs = NewVideoSystem({true, true, true, true});

    // The test never calls Refresh itself, so these lines come from the constructor. Their order
    // differs from that of creation: Vrx is created first, but Ewclid is refreshed first.
    std::vector<std::string> refreshes;
    for (const auto& line : adapters.Journal)
        if (line.starts_with("refresh")) refreshes.push_back(line);
    EXPECT_EQ(refreshes,
              (std::vector<std::string>{"refresh Ewclid", "refresh Vrx", "refresh GOAL"}));

    // One Ewclid camera, two of Vrx and one of GOAL make 4. Index 0 is therefore "gate", 1 and 2
    // are the Vrx cameras, and 3 is "yard".
    ASSERT_EQ(vs->GetCameraCount(), 4);
    EXPECT_EQ(vs->GetCamera(0).Name, "gate");
    EXPECT_EQ(vs->GetCamera(3).Name, "yard");
    ASSERT_EQ(vs->GetServers().Count(), 3);
    EXPECT_EQ(vs->GetServers().GetItems(0)->Subsystem, vs->EwclidSubsystem());
    EXPECT_TRUE(vs->IsEwclidCamera(*vs->GetCameras().GetItems(0)));
    EXPECT_FALSE(vs->IsEwclidCamera(*vs->GetCameras().GetItems(1)));
}

TEST_F(VideoCore, GetCameraByReturnsTheLastMatch) {
    // Both the ID 7 and the name "door" occur twice, so a search that stopped at the first match
    // would give "door" for 7 and ID 7 for "door".
    adapters.Vrx.Servers = {{"vrx1", {{7, "door"}, {7, "hall"}, {8, "door"}}}};
    auto vs = NewVideoSystem({false, true, false, false});
    auto& cameras = vs->GetCameras();
    EXPECT_EQ(cameras.GetCameraBy(7)->Name, "hall");
    EXPECT_EQ(cameras.GetCameraBy("door")->ID, 8);
    // Names are compared with their case, and a miss gives null, as does an unknown ID.
    EXPECT_EQ(cameras.GetCameraBy("Door"), nullptr);
    EXPECT_EQ(cameras.GetCameraBy(99), nullptr);
    // This search gives an index and not a camera: ID 7 sits at 0 and 1, and the last one wins
    // here too.
    EXPECT_EQ(FindCameraByID(*vs, 7), 1);
}

TEST_F(VideoCore, ASecondRefreshReplacesEveryCameraAndHandlesStayUnique) {
    adapters.Vrx.Servers = {{"vrx1", {{1, "door"}}}};
    auto vs = NewVideoSystem({false, true, false, false});
    // The handle is kept by value, since the camera it came from is replaced by the refreshes
    // below.
    const TkvsCameraHandle first = vs->GetCameras().GetItems(0)->Handle();
    adapters.Vrx.Servers = {{"vrx1", {{1, "door"}, {2, "hall"}}}};
    // The adapter keeps its own copy of the script; give it the new one.
    static_cast<test::StubSubsystem*>(vs->VrxSubsystem())->Script() = adapters.Vrx;
    vs->Refresh();
    // The second call shows that the lists are rebuilt and not added to: the counts stay at two
    // cameras and one server.
    vs->Refresh();
    ASSERT_EQ(vs->GetCameraCount(), 2);
    // Camera 1 "door" is still in the script, but it came back under a new handle, so a handle
    // from before a refresh finds nothing.
    EXPECT_EQ(vs->GetCameras().GetCameraByHandle(first), nullptr);
    EXPECT_NE(vs->GetCameras().GetItems(0)->Handle(), vs->GetCameras().GetItems(1)->Handle());
    EXPECT_EQ(vs->GetServers().Count(), 1);
}

TEST_F(VideoCore, SetActiveOpensOrClosesOnlyOnAChange) {
    // A server without cameras is listed all the same.
    adapters.Vrx.Servers = {{"vrx1", {}}};
    auto vs = NewVideoSystem({false, true, false, false});
    TkvsServer& server = *vs->GetServers().GetItems(0);
    // Drops the lines of the construction, so that what follows shows only what SetActive causes.
    adapters.Journal.clear();
    server.SetActive(true);  // Open of the stub already set Active
    EXPECT_TRUE(adapters.Journal.empty());
    server.SetActive(false);
    // The stub's close leaves no line in the journal, so the Active field is what tells that it
    // happened.
    EXPECT_FALSE(server.Active);
    server.SetActive(true);
    // The whole journal is compared: one open for the change from inactive to active, and none for
    // the earlier call that changed nothing.
    EXPECT_EQ(adapters.Journal, std::vector<std::string>{"open vrx1"});
}

TEST_F(VideoCore, AdaptersFindTheTimersTheVideoSystemWasGivenOrTheDefault) {
    // Declared before withOwn, so the timers outlive the system that points to them.
    test::FakePlanTimers given, fallback;
    SetDefaultVideoTimers(&fallback);
    TkvsVideoSystemW withOwn({false, true, false, false}, provider, adapters.Factory, &given);
    EXPECT_EQ(withOwn.Timers(), &given);
    EXPECT_EQ(NewVideoSystem({false, true, false, false})->Timers(), &fallback);
    // The default is shared by the whole process and points to a local of this test, so it must be
    // cleared before fallback goes out of scope.
    SetDefaultVideoTimers(nullptr);
    EXPECT_EQ(NewVideoSystem({false, true, false, false})->Timers(), nullptr);
}

TEST_F(VideoCore, AFailingAdapterFailsTheConstruction) {
    // Vrx comes before GOAL in the creation order, so one adapter already exists when the
    // exception leaves the constructor.
    adapters.GOAL.ThrowInCreate = true;
    EXPECT_THROW(NewVideoSystem({false, true, false, true}), std::runtime_error);
}

}  // namespace

namespace {

using namespace korvan;

// An archive player that only posts.
class PostingArchive : public TkvsCustomArchive {
  public:
    // The overrides only satisfy the abstract base with fixed answers; PostClipSaved, which the
    // test calls, is inherited.
    bool GetVideo() override { return true; }
    bool GetPhoto() override { return false; }
    int OpenFile() override { return 0; }
    bool Play() override { return true; }
    bool Pause() override { return true; }
    bool Stop() override { return true; }
    bool ViewPicture() override { return false; }
    void CloseVideo() override {}
    platform::TDateTime GetCurrentTime() override { return 0; }
    bool ResizeVideo() override { return true; }
    bool SaveVideo(const std::string&) override { return true; }
    std::string MakeSnapshot() override { return {}; }
    bool SetPosition(platform::TDateTime) override { return true; }
    void SetFasterPlay() override {}
    void SetSlowerPlay() override {}
    void SetCurrentSpeed() override {}
    void GetVideoParams(platform::TDateTime&, platform::TDateTime&) override {}
};

TEST(VideoArchive, ASavedClipIsReportedToTheNotifyReceiverOnly) {
    PostingArchive archive;
    archive.PostClipSaved(false);  // no receiver: nothing happens
    test::RecordingTarget notify;
    archive.NotifyWindow = &notify;
    archive.PostClipSaved(false);
    archive.PostClipSaved(true);
    const auto posted = notify.Take();
    // Two messages for three calls: the one made before NotifyWindow was set is lost and not
    // delivered later.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, 0x605u);
    // The flag passed to PostClipSaved travels in wParam, false as 0 and true as 1.
    EXPECT_EQ(posted[0].wParam, 0u);
    EXPECT_EQ(posted[1].wParam, 1u);
    EXPECT_EQ(posted[1].lParam, 0);
}

}  // namespace
