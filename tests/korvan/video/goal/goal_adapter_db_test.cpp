// The GOAL adapter in a video system: servers from the test cluster, cameras from simulated
// GOAL servers, matched with dbo.Cameras; live controls, recording and the archive player.
#include "goal_adapter_fixture.h"

namespace korvan {
namespace {

using namespace goal_test;
using GoalAdapter = GoalAdapterTest;

// Rows for four servers are made, but only those of the GOAL system are read: one answers
// properly, one answers with a web page and one never answers. The two that fail must neither stop
// the refresh nor spoil the cameras of the first.
TEST_F(GoalAdapter, RefreshReadsEveryGoalServerAndMatchesItsCameras) {
    GoalServerSim html;
    SimAnswer page;
    // The body holds a live videosignal on purpose: the answer has to be turned down as a web
    // page, not because nothing in it looks like a source.
    page.contentType = "text/html";
    page.body = "<html><body><videosignal>true</videosignal></body></html>";
    html.setAnswer(goal::kEnumerationPath, page);
    vidlink::test::SilentPort silent;

    const std::string m1 = tag + "cam1~ItemMoniker!1";
    const std::string m2 = tag + "cam2~ItemMoniker!'2'";
    sim.setEnumeration({{goal::kCameraSourceClass, m1, "Gate 'A'"},
                        {goal::kArchiveSourceClass, tag + "arch~ItemMoniker!3", "Archive"},
                        {kOtherClass, tag + "mic~ItemMoniker!4", "Microphone"},
                        {goal::kCameraSourceClass, m2, tag + "Yard \"2\""}});
    // Known by its moniker under a name the operator gave it.
    auto known = test::db::Bind({Value(tag + "Gate (renamed)"), Value(m1)});
    // The row is inserted without a SERVER_ID, so finding it again rests on its Path alone.
    const int knownID = tables->admin()
                            .execute(
                                "INSERT INTO dbo.Cameras (CameraName, Path, Type) VALUES (?, ?, 2) "
                                "RETURNING ID_Camera",
                                known)
                            .tables.at(0)
                            .at(0, 0)
                            .asInt();
    // This row points at the same simulator port. Were it read as a GOAL server, the simulator
    // would count four requests below instead of two, and GetServers would hold four entries
    // instead of three.
    AddServerRow(tag + "vrx", sim.port(), 1);
    const int serverID = AddServerRow(tag + "goal", sim.port());
    AddServerRow(tag + "html", html.port());
    AddServerRow(tag + "silent", silent.port());

    auto vs = NewVideoSystem();
    // Once while the adapter is made, once more by the video system's Refresh.
    EXPECT_EQ(sim.requestCount("/enum/all"), 2u);
    EXPECT_EQ(html.requestCount("/enum/all"), 2u);
    // Of the four sources listed, only the two of the camera class become cameras; the archive and
    // the microphone do not.
    ASSERT_EQ(vs->GetCameras().Count(), 2);
    const auto& first = Camera(*vs, 0);
    EXPECT_EQ(first.Name, tag + "Gate (renamed)");
    EXPECT_EQ(first.ID, knownID);
    EXPECT_EQ(first.Moniker, m1);
    const auto& second = Camera(*vs, 1);
    EXPECT_EQ(second.Name, tag + "Yard \"2\"");
    EXPECT_EQ(second.Moniker, m2);
    ASSERT_GT(second.ID, 0);
    // Added once, by the first enumeration; the second found it by its moniker.
    auto p = test::db::Bind({Value(m2)});
    const auto rows = tables->admin().execute(
        "SELECT ID_Camera, SERVER_ID, Type, Number FROM dbo.Cameras WHERE Path = ?", p);
    ASSERT_EQ(rows.tables.at(0).rowCount(), 1u);
    EXPECT_EQ(rows.tables.at(0).at(0, 0).asInt(), second.ID);
    EXPECT_EQ(rows.tables.at(0).at(0, 1).asInt(), serverID);
    EXPECT_EQ(rows.tables.at(0).at(0, 2).asInt(), 2);
    EXPECT_EQ(rows.tables.at(0).at(0, 3).asInt(), -1);

    // The servers keep the order in which their rows were added, with the vrx row left out: 0 is
    // the simulator, 1 the text/html server, 2 the silent one.
    EXPECT_EQ(vs->GetServers().Count(), 3);
    EXPECT_EQ(vs->GetServers().GetItems(1)->Cameras.Count(), 0);  // text/html: no cameras
    EXPECT_EQ(vs->GetServers().GetItems(2)->Cameras.Count(), 0);
    // A server that gave no camera list leaves the whole set incomplete, even though the cameras
    // of the others are there to use.
    EXPECT_FALSE(vs->CamerasComplete());

    const auto log = LogEntries();
    EXPECT_NE(log.find("Error #0: add archive source\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Error #10: GOAL Server opened. IP=127.0.0.1\n"), std::string::npos);
    const std::string timeout = "Error #0: Ошибка подключения к серверу GOAL: Timeout was reached";
    const std::string url =
        "; URL=http://127.0.0.1:" + std::to_string(silent.port()) + "/enum/all\n";
    // The URL is searched for from the timeout message onwards, so an earlier line naming the same
    // address cannot satisfy the check. The port ties the message to the silent server.
    const auto at = log.find(timeout);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(url, at), std::string::npos) << log;
    // The text/html server logs nothing of its own.
    EXPECT_EQ(log.find(std::to_string(html.port())), std::string::npos) << log;

    // The player's moniker ends in !9, while the archive source enumerated above is
    // "arch~ItemMoniker!3": the archive's moniker does not come from the camera enumeration.
    auto* goalArchive = dynamic_cast<TkvsGOALArchive*>(vs->GOALSubsystem()->Archive.get());
    ASSERT_NE(goalArchive, nullptr);
    EXPECT_EQ(goalArchive->ArchiveMoniker, tag + "archive~ItemMoniker!9");
    EXPECT_NE(log.find("Error #10: GOAL Archive Server created.\n"), std::string::npos);

    // Cleared first, so that what is read after the reset was logged by the destruction alone. The
    // closed and destroyed lines are matched as one string and must follow each other directly.
    ClearLog();
    vs.reset();
    const auto closing = LogEntries();
    EXPECT_NE(closing.find("Error #10: GOAL Server closed. IP=127.0.0.1\n"
                           "Error #10: GOAL Server destroyed. IP=127.0.0.1\n"),
              std::string::npos)
        << closing;
    EXPECT_NE(closing.find("Error #0: TkvsGOALSubsystem destroy finished\n"), std::string::npos);
}

// Whether a camera is local decides what hiding does to its control: a remote camera's is saved,
// closed and freed, a local one's moves to the record host and is used again at the next showing.
TEST_F(GoalAdapter, RemoteControlLivesWhileShownLocalOneKeepsRecording) {
    const std::string moniker = tag + "x&amp;y~ItemMoniker!z";
    auto vs = ShownVideoSystem({{moniker, "Remote"}});
    ASSERT_EQ(vs->GetCameras().Count(), 1);
    auto& camera = Camera(*vs, 0);
    // The control's moniker differs from the camera's in two ways: "&amp;" is decoded, and the
    // server's address goes in before "~ItemMoniker". The settings file is still named after the
    // moniker as enumerated, so the two must not be swapped.
    const auto fixed =
        tag + "x&yhost{http://127.0.0.1:" + std::to_string(sim.port()) + "}~ItemMoniker!z";
    EXPECT_EQ(camera.ControlMoniker(), fixed);
    EXPECT_EQ(camera.ConfigFile(), (setup.dataFolder() / MonikerToFileName(moniker)).string());
    EXPECT_FALSE(camera.ProcessRecord());

    camera.ShowVideo(Frame(*vs));
    EXPECT_TRUE(camera.Showing);
    EXPECT_EQ(Frame(*vs).Camera(), &camera);
    // The control sits 20 pixels inside the panel on each side, so both dimensions lose 40: a
    // 400x300 panel gives "bounds 20,20 360x260".
    const auto panel = Frame(*vs).Panel()->Bounds();
    const std::string bounds = "bounds 20,20 " + std::to_string(panel.Width - 40) + "x" +
                               std::to_string(panel.Height - 40);
    // The leading number tells which control was called, counted in order of creation. The whole
    // text is compared, so the order of the calls and the repeated open are part of what is
    // checked.
    EXPECT_EQ(controls.text(), "1 address 10.255.255.1\n1 parent panel\n1 " + bounds + "\n1 open " +
                                   fixed + "\n1 open " + fixed + "\n");
    controls.calls.clear();

    // Hidden, a remote camera's control goes, its settings kept.
    Frame(*vs).HideVideo(true);
    EXPECT_FALSE(camera.Showing);
    EXPECT_EQ(camera.LiveControl, nullptr);
    EXPECT_EQ(controls.alive, 0);
    // Saving has to come before close and free, while there is still an open control to take the
    // settings from.
    EXPECT_EQ(controls.text(), "1 save config " + camera.ConfigFile() + "\n1 close\n1 free\n");
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back().message, video_msg::kFrameChanged);
    controls.calls.clear();

    // Shown again: a new control, opened from the settings.
    camera.ShowVideo(Frame(*vs));
    // made counts the controls ever created and alive those not yet freed, so a reused control
    // leaves made unchanged.
    EXPECT_EQ(controls.made, 2);
    EXPECT_NE(controls.text().find("2 open config " + camera.ConfigFile()), std::string::npos)
        << controls.text();
    EXPECT_EQ(controls.text().find("2 open 1"), std::string::npos);

    // A local camera's control stays, unseen, on the record host.
    LocalHost(*vs).Address = "127.0.0.1";
    // The answer follows the host's present address: the same camera turns local without a refresh
    // or a new control.
    EXPECT_TRUE(camera.ProcessRecord());
    camera.HideVideo(true);
    ASSERT_NE(camera.LiveControl, nullptr);
    EXPECT_EQ(controls.alive, 1);
    EXPECT_NE(controls.text().find("2 parent host"), std::string::npos);
    camera.ShowVideo(Frame(*vs));
    EXPECT_EQ(controls.made, 2);  // the same control again

    // The control kept on the record host has to go with the video system too.
    vs.reset();
    EXPECT_EQ(controls.alive, 0);
}

// A control is made only if the camera is local and the host is showing, and is kept only if it
// opens. Each condition is failed in turn around the one call that succeeds.
TEST_F(GoalAdapter, TryCreateAxKeepsOnlyLocalCamerasOnAShowingHost) {
    auto vs = ShownVideoSystem({{tag + "a~ItemMoniker!1", "A"}});
    auto& camera = Camera(*vs, 0);
    RecordHostControl recordHost;

    camera.TryCreateAx(&recordHost);  // remote: nothing
    EXPECT_EQ(controls.made, 0);

    LocalHost(*vs).Name = "127.0.0.1";  // the server's IP names this computer
    recordHost.showing = false;
    ClearLog();
    camera.TryCreateAx(&recordHost);
    EXPECT_EQ(controls.made, 0);
    EXPECT_EQ(camera.RecordHost, nullptr);
    // The open call is logged although no control was made, so this line alone does not prove that
    // a control exists.
    EXPECT_NE(LogEntries().find("Error #-1: AxLiveVideo.Open(" + camera.ControlMoniker() + ");"),
              std::string::npos);

    recordHost.showing = true;
    camera.TryCreateAx(&recordHost);
    EXPECT_EQ(camera.RecordHost, &recordHost);
    // Nothing was called on a control before this, so the list is complete: unlike ShowVideo, no
    // bounds are set and the source is opened once.
    EXPECT_EQ(controls.text(),
              "1 address 10.255.255.1\n1 parent host\n1 open " + camera.ControlMoniker() + "\n");

    controls.failOpen = true;
    // The control opened above is dropped first, so that the next call has to make a new one and
    // meet the failure.
    camera.FreeAx();
    EXPECT_EQ(controls.alive, 0);
    ClearLog();
    camera.TryCreateAx(&recordHost);
    // A control that fails to open is freed, not kept: LiveControl stays null and none is left
    // alive.
    EXPECT_EQ(camera.LiveControl, nullptr);
    EXPECT_EQ(controls.alive, 0);
    EXPECT_NE(LogEntries().find("Error in AxLiveVideo.Open Message: \"no such source\""),
              std::string::npos)
        << LogEntries();
}

// Follows one camera through a remote attempt, a recording with a snapshot inside it, a snapshot
// on its own and one without a control. The calls and the log are compared whole at the end, so a
// step that should do nothing must also leave no trace there.
TEST_F(GoalAdapter, RecordHistory) {
    auto vs = ShownVideoSystem({{tag + "r~ItemMoniker!1", "Rec"}});
    auto& camera = Camera(*vs, 0);
    const auto& label = *Frame(*vs).RecordLabel();
    const auto handle = static_cast<std::intptr_t>(camera.Handle());
    // Keeps only the record state messages, as pairs: wParam is 1 for started and 0 for stopped,
    // lParam is the camera's handle.
    const auto recordMessages = [&] {
        std::vector<std::pair<std::uintptr_t, std::intptr_t>> out;
        for (const auto& m : Messages())
            if (m.message == video_msg::kRecordState) out.emplace_back(m.wParam, m.lParam);
        return out;
    };

    // Remote: no control records, so no recording is reported.
    camera.ShowVideo(Frame(*vs));
    camera.StartRecord();
    camera.StopRecord();
    EXPECT_FALSE(camera.Recording);
    EXPECT_TRUE(recordMessages().empty());
    EXPECT_FALSE(label.Visible());
    EXPECT_EQ(controls.text().find("record"), std::string::npos);

    LocalHost(*vs).Address = "127.0.0.1";
    controls.calls.clear();
    ClearLog();
    // Read before StartRecord, yet EventTime can be compared for equality, since the test's clock
    // moves only when advanced.
    const auto started = platform::ToFileTime(clock.wallNow());
    camera.StartRecord();
    camera.StartRecord();  // already open: nothing
    EXPECT_TRUE(camera.Recording);
    EXPECT_EQ(camera.EventTime, started);
    EXPECT_TRUE(label.Visible());
    EXPECT_EQ(label.Caption(), "R");

    // A snapshot while recording leaves the recording on.
    clock.advance(milliseconds(5000));
    camera.MakeSnapshot();
    // FILETIME counts units of 100 ns, so 5000 ms are 50,000,000 of them.
    EXPECT_EQ(camera.EventTime, started + 50000000u);
    EXPECT_TRUE(camera.LiveControl->Record_());

    camera.StopRecord();
    EXPECT_FALSE(camera.Recording);
    EXPECT_FALSE(label.Visible());
    // One pair for the one recording: neither the second StartRecord nor the snapshot taken
    // meanwhile reports anything.
    EXPECT_EQ(recordMessages(),
              (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{{1, handle}, {0, handle}}));

    // A snapshot of its own: half a second of recording.
    clock.advance(milliseconds(1000));
    camera.MakeSnapshot();
    EXPECT_EQ(slept, milliseconds(500));
    // 5000 ms and 1000 ms make 60,000,000 units; the half second of recording is not added to the
    // event's time.
    EXPECT_EQ(camera.EventTime, started + 60000000u);
    // The first on and off belong to StartRecord and StopRecord, the second to the snapshot on its
    // own. The snapshot during the recording switches nothing, or it would have ended it.
    EXPECT_EQ(controls.text(), "1 record on\n1 record off\n1 record on\n1 record off\n");
    // Record_ is logged as an automation boolean, where true is -1, while Recording is logged as
    // 1.
    EXPECT_EQ(LogEntries(),
              "Error #-1: StartRecord: before AxAxLiveVideoRec.Record_ := true\n"
              "Error #-1: StartRecord: AxLiveVideo.Record_ = -1\n"
              "Error #-1: StartRecord: Recording = 1\n"
              "Error #-1: StopRecord: before AxLiveVideo.Record_ := false\n"
              "Error #-1: StopRecord: AxLiveVideo.Record_ = 0\n"
              "Error #-1: StopRecord: Recording = 0\n"
              "Error #-1: MakeSnapshot Start rec: AxLiveVideo.Record_ = -1\n"
              "Error #-1: MakeSnapshot End rec: AxLiveVideo.Record_ = 0\n");

    // Without a control there is no snapshot, and the last one's time stays.
    camera.FreeAx();
    ClearLog();
    clock.advance(milliseconds(1000));
    camera.MakeSnapshot();
    EXPECT_EQ(camera.EventTime, started + 60000000u);
    EXPECT_NE(LogEntries().find("MakeSnapshot: AxLiveVideo not assigned;"), std::string::npos);
}

// A local control that reads back False has recorded nothing: the host hears of no recording
// and no snapshot, and a later request tries again.
TEST_F(GoalAdapter, AControlThatCannotRecordReportsNoRecording) {
    auto vs = ShownVideoSystem({{tag + "n~ItemMoniker!1", "NoRec"}});
    auto& camera = Camera(*vs, 0);
    LocalHost(*vs).Address = "127.0.0.1";
    controls.cannotRecord = true;
    camera.ShowVideo(Frame(*vs));
    // Taken before the clock moves on, so a snapshot that wrongly stored its time would show as a
    // difference of one second.
    const auto before = camera.EventTime;
    clock.advance(milliseconds(1000));
    ClearLog();

    camera.StartRecord();
    EXPECT_FALSE(camera.Recording);
    EXPECT_EQ(camera.RecordCount, 0);
    EXPECT_FALSE(Frame(*vs).RecordLabel()->Visible());
    for (const auto& m : Messages()) EXPECT_NE(m.message, video_msg::kRecordState);
    EXPECT_NE(LogEntries().find("StartRecord: AxLiveVideo cannot record;"), std::string::npos);
    EXPECT_EQ(LogEntries().find("Recording = 1"), std::string::npos) << LogEntries();

    camera.MakeSnapshot();
    EXPECT_EQ(camera.EventTime, before);

    // The same control is asked again: the earlier failure is not remembered, and RecordCount
    // counts only the recording that took hold.
    controls.cannotRecord = false;
    camera.StartRecord();
    EXPECT_TRUE(camera.Recording);
    EXPECT_EQ(camera.RecordCount, 1);
}

TEST_F(GoalAdapter, LiveWorkerFindsItsCameraByID) {
    const std::string moniker = tag + "live 1~ItemMoniker!'1'";
    auto vs = ShownVideoSystem({{moniker, "Live"}});
    // The picture is stored under the exact moniker, so the space and the quotes in it have to
    // survive the worker's request.
    sim.setPicture(moniker, ::goal::test::SolidJpeg(32, 24, 0, 255, 0));
    auto sink = std::make_shared<::goal::test::CollectingSink>();
    // Declared after vs and therefore destroyed before it, so the worker does not outlive the
    // video system it was given.
    TViewGOALVideo worker(Camera(*vs, 0).ID, *vs, sink);
    EXPECT_EQ(worker.CameraID, Camera(*vs, 0).ID);
    worker.Start();
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->Last().Width, 32);

    TViewGOALVideo unknown(-12345, *vs, sink);
    unknown.Start();
    // Returns only because a worker whose ID matches no camera ends by itself; one that kept
    // trying would hang the test here.
    unknown.WaitFor();
    EXPECT_TRUE(unknown.Finished());
}

TEST_F(GoalAdapter, ArchivePlayerLocatesTheArchiveAndRefusesPlayback) {
    auto vs = ShownVideoSystem({{tag + "p~ItemMoniker!1", "P"}});
    // A cast to a reference throws if the archive is of another type, which fails the test before
    // the player is used.
    auto& player = dynamic_cast<TkvsGOALArchive&>(*vs->GOALSubsystem()->Archive);
    EXPECT_EQ(player.ArchiveMoniker, tag + "archive~ItemMoniker!9");
    EXPECT_TRUE(player.GetVideo());

    player.SetFasterPlay();
    EXPECT_EQ(player.SpeedFactor, 2);
    player.SetCurrentSpeed();
    player.SetSlowerPlay();
    // Slowing down from normal speed adds a delay of 100 and leaves the factor at 1. The next
    // faster step takes that delay away again.
    EXPECT_EQ(player.Delay, 100);
    EXPECT_EQ(player.SpeedFactor, 1);
    player.SetFasterPlay();
    EXPECT_EQ(player.Delay, 0);

    // 2024-03-05 14:30:00 UTC as FILETIME.
    player.EventTime = 133541226000000000u;
    const double event = platform::EncodeDateTime({2024, 3, 5, 14, 30, 0, 0, 3});
    EXPECT_EQ(player.OpenFile(), 0);
    // Positions are in days, so 0.1 / 86400 is a tenth of a second: playback starts that long
    // before the event. The tolerance of 1e-9 days is under 0.1 ms.
    EXPECT_NEAR(player.Position, event - 0.1 / 86400, 1e-9);
    EXPECT_FALSE(player.GetPhoto());
    EXPECT_NEAR(player.ClipStart, event - 0.1 / 86400, 1e-9);
    EXPECT_FALSE(player.Play());
    EXPECT_FALSE(player.ViewPicture());
    EXPECT_FALSE(player.SaveVideo("clip.avi"));
    // A refused save must not leave an empty file behind. The path is relative, so a clip.avi
    // already in the working directory would fail this check.
    EXPECT_FALSE(std::filesystem::exists("clip.avi"));
    EXPECT_EQ(player.MakeSnapshot(), "");  // no image to take it from
}

}  // namespace
}  // namespace korvan
