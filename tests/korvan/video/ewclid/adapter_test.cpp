// The Ewclid adapter on the in-process server: enumeration and matching with the camera rows,
// live video in the shared overlay, recording and its notifications, and every failure the
// server can answer with its log code and text.
#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "adapter_fixture.h"
#include "korvan/video/ewclid/ewclid_overlay.h"
#include "korvan/video/frame.h"
#include "korvan/video/template.h"
#include "korvan/video/video_wire.h"
#include "support/qt/qt_app.h"

namespace {

using namespace korvan;
using namespace korvan::ewclid;
using test::StubLabel;
using test::ewclid::EwclidAdapterTest;
using test::ewclid::FakeHardware;
using test::ewclid::WParams;

// Runs the user-interface thread's events until the condition holds (false after 10 s).
template <class Condition>
bool EventuallyOnUiThread(Condition condition) {
    // The steady clock keeps the ten seconds true even if the system time is changed while a test
    // runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline and before any event runs, so one that already
    // holds returns true at once and leaves the queue untouched.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The call returns when the queue is empty or after 10 ms, whichever comes first, so a
        // steady stream of events cannot keep the loop from looking at the condition and the
        // deadline again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Three sources meet two prepared rows, one for each way of matching: Gate is found by its path,
// Yard by its name, and Dock has no row at all. The end of the test counts the record-state
// registrations through a refresh and the release of the video system.
TEST_F(EwclidAdapterTest, EnumeratesServersAndMatchesCameraRows) {
    AddSources();
    FakeHardware card;
    card.name = "Capture card";
    card.driver = "bt878";
    card.channels = 4;
    card.busyChannels = {2};
    fake.AddHardware(local, card);
    // The stored name differs from the source's name on purpose, so only the path can tie this row
    // to Gate.
    const int kept = Scalar(
        "INSERT INTO dbo.Cameras (CameraName, Type, Path) VALUES (?, 0, ?) "
        "RETURNING ID_Camera",
        {tag + "Old gate name", PathOf("Gate")});
    // This row has no path, so only the name can match it. The path must then be written into the
    // row, which the query further down looks for.
    const int named = Scalar(
        "INSERT INTO dbo.Cameras (CameraName, Type) VALUES (?, 0) "
        "RETURNING ID_Camera",
        {tag + "Yard"});
    // The hardware and both rows have to be in place by now, because the servers and cameras
    // checked below are the ones found during the start.
    Start();
    ASSERT_TRUE(Subsystem());

    // The count is asserted, not just expected, because the next two lines index the list and cast
    // its items without a check.
    ASSERT_EQ(vs->GetServers().Count(), 2);
    auto* localServer = static_cast<TkvsEwclidServer*>(vs->GetServers().GetItems(0));
    auto* remote = static_cast<TkvsEwclidServer*>(vs->GetServers().GetItems(1));
    EXPECT_EQ(localServer->Name, local);
    EXPECT_EQ(localServer->ServerID, -1);
    ASSERT_TRUE(localServer->Hardware);
    ASSERT_EQ(localServer->Hardware->Count(), 1);
    const auto* device = localServer->Hardware->GetItem(0);
    EXPECT_EQ(device->Name, "Capture card");
    EXPECT_EQ(device->Driver, "bt878");
    EXPECT_EQ(device->ChannelCount, 4);
    // Channel 2 is the one marked busy on the fake card; channel 1 shows that the mark does not
    // spread to the card's other channels.
    EXPECT_TRUE(device->IsBusy(2));
    EXPECT_FALSE(device->IsBusy(1));
    // The card was added to the local server only. For the other server the hardware list itself
    // is absent, not merely empty, so code that uses it must test the pointer first.
    EXPECT_FALSE(remote->Hardware);

    ASSERT_EQ(vs->GetCameras().Count(), 3);
    EXPECT_EQ(Camera("Gate")->Path, PathOf("Gate"));
    EXPECT_EQ(Camera("Gate")->ID, kept);
    EXPECT_EQ(Camera("Yard")->ID, named);
    // Asks the database and not the camera object, so a path that was set in memory but never
    // stored would fail here.
    EXPECT_EQ(Scalar("SELECT count(*) FROM dbo.Cameras WHERE ID_Camera = ? AND Path = ?",
                     {named, PathOf("Yard")}),
              1);
    // No row was prepared for Dock, so a positive ID here means that it was given one of its own.
    EXPECT_GT(Camera("Dock")->ID, 0);
    EXPECT_EQ(Camera("Dock")->Server, remote);
    EXPECT_TRUE(Camera("Dock")->DataSource);
    EXPECT_TRUE(Camera("Dock")->ArchiveCtrl);
    EXPECT_TRUE(vs->CamerasComplete());

    // Every camera listens for record states until it is freed.
    EXPECT_EQ(fake.AdvisedSinks(PathOf("Gate")), 1);
    // A refresh must neither add a second registration beside the first nor lose the row's ID. A
    // count of 2 here would mean that each record report arrives twice.
    vs->Refresh();
    EXPECT_EQ(fake.AdvisedSinks(PathOf("Gate")), 1);
    EXPECT_EQ(Camera("Gate")->ID, kept);
    // Freeing the video system frees its cameras, and each must take back its registration;
    // otherwise the server would go on calling an object that is gone.
    vs.reset();
    EXPECT_EQ(fake.AdvisedSinks(PathOf("Gate")), 0);
}

// A source that refuses to open still has its camera in the list, with the data source and the
// archive control unset. Both are filled in later by a settings call, without a refresh.
TEST_F(EwclidAdapterTest, DataSourcesThatDoNotOpenLeaveTheirCamerasListed) {
    AddSources();
    // The failure is set before the start because the sources are opened there. The code is the
    // standard "access denied" result.
    fake.Fail("Manager.OpenDataSource", static_cast<HResult>(0x80070005u));
    Start();
    ASSERT_EQ(vs->GetCameras().Count(), 3);
    EXPECT_FALSE(Camera("Gate")->DataSource);
    EXPECT_FALSE(Camera("Gate")->ArchiveCtrl);
    // Record-state reports come through the enumerated item, not the data source.
    EXPECT_EQ(fake.AdvisedSinks(PathOf("Gate")), 1);
    // Reading the settings opens it once the server lets it.
    Camera("Gate")->GetVideoParams();
    // The first try ran while the failure was still in force: it must leave the pointer empty and
    // return normally. Only the try after the healing fills it.
    EXPECT_FALSE(Camera("Gate")->DataSource);
    fake.Heal("Manager.OpenDataSource");
    Camera("Gate")->GetVideoParams();
    EXPECT_TRUE(Camera("Gate")->DataSource);
    EXPECT_TRUE(Camera("Gate")->ArchiveCtrl);
}

// Two separate reasons for having no subsystem are tried in turn: a router that is missing at the
// start, and a set of switches that leaves the adapter out. In both cases the accessor returns
// null, which callers have to expect.
TEST_F(EwclidAdapterTest, WithoutTheServerOrPermissionTheAdapterIsDropped) {
    fake.SetRouterMissing(true);
    Start();
    EXPECT_EQ(vs->EwclidSubsystem(), nullptr);
    // The router is back before the second half, so its absence cannot be what makes the subsystem
    // null there.
    fake.SetRouterMissing(false);
    // The new system is fully built before the assignment frees the old one, so for a moment both
    // exist.
    vs = std::make_unique<TkvsVideoSystemW>(TVideoSwitches{false, false, true, false}, *provider,
                                            factory);
    EXPECT_EQ(vs->EwclidSubsystem(), nullptr);
}

// Follows three cameras through one grid. Two are shown side by side, then Gate moves to a free
// frame, and at last Dock takes over Yard's frame. After each move the camera, the frame and the
// server's window count have to agree.
TEST_F(EwclidAdapterTest, LiveVideoIsPlacedInTheOverlayByPercentage) {
    AddSources();
    Start();
    auto& grid = ShowGrid();
    Camera("Gate")->ShowVideo(FrameOf(grid, 0));
    Camera("Yard")->ShowVideo(FrameOf(grid, 1));

    EXPECT_TRUE(fake.OverlayExists());
    const auto calls = fake.Calls();
    // Two cameras were shown but the overlay was created once: the second camera joins the
    // existing one. Its size of 672 x 576 is the base of the window positions below.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Overlay.CreateOverlay(672,576,961893977)"),
              1);
    EXPECT_EQ(fake.OverlayRect(), (ScreenRect{100, 50, 800, 650}));
    // This is a copy of the source's state at this moment. Later checks fetch the source again,
    // because the copy does not follow the camera to another frame.
    const auto gate = *fake.Source(PathOf("Gate"));
    // Positions are in overlay pixels, not screen pixels. Frame 0 starts a third of the way in and
    // is a third wide and high: 672 / 3 = 224 and 576 / 3 = 192.
    EXPECT_EQ((std::vector{gate.windowLeft, gate.windowTop, gate.windowWidth, gate.windowHeight}),
              (std::vector{224, 192, 224, 192}));
    const auto yard = *fake.Source(PathOf("Yard"));
    // Frame 1 starts in the middle and takes half of each side: 672 / 2 = 336 and 576 / 2 = 288.
    EXPECT_EQ((std::vector{yard.windowLeft, yard.windowTop, yard.windowWidth, yard.windowHeight}),
              (std::vector{336, 288, 336, 288}));
    EXPECT_EQ(gate.liveWindows, 1);

    auto& frame = FrameOf(grid, 0);
    EXPECT_EQ(frame.Camera(), Camera("Gate"));
    EXPECT_TRUE(Camera("Gate")->Showing);
    EXPECT_EQ(frame.Panel()->Color(), kColorGreen);
    EXPECT_FALSE(frame.RecordLabel()->Visible());

    // One camera is never in two frames: showing it elsewhere takes it out of the first.
    Camera("Gate")->ShowVideo(FrameOf(grid, 2));
    // Both directions of the link are checked: the old frame must forget the camera, and the new
    // one must name it.
    EXPECT_EQ(FrameOf(grid, 0).Camera(), nullptr);
    EXPECT_EQ(FrameOf(grid, 2).Camera(), Camera("Gate"));
    // Still one window and not two: the move must not leave the window of the first frame running.
    // The left edge of 0 shows that the one that remains belongs to frame 2.
    EXPECT_EQ(fake.Source(PathOf("Gate"))->liveWindows, 1);
    EXPECT_EQ(fake.Source(PathOf("Gate"))->windowLeft, 0);

    // A camera dropped on a frame with another Ewclid camera takes the frame; the other one
    // no longer claims it.
    Camera("Dock")->ShowVideo(FrameOf(grid, 1));
    EXPECT_EQ(FrameOf(grid, 1).Camera(), Camera("Dock"));
    // The displaced camera has to lose its flag, its frame pointer and its live window together. A
    // frame pointer left behind would let a later hide of Yard clear the frame that Dock now
    // holds.
    EXPECT_FALSE(Camera("Yard")->Showing);
    EXPECT_EQ(Camera("Yard")->Frame, nullptr);
    EXPECT_EQ(fake.Source(PathOf("Yard"))->liveWindows, 0);
    // Moving and displacing cameras is normal use, so none of the steps above may leave an entry
    // in the log.
    EXPECT_EQ(LogEntries(), "");
}

// The overlay fails in two ways, by a creation call that returns an error and by an interface that
// is not offered. Either way the camera keeps the frame and the name label carries the failure, so
// the user sees which camera it is.
TEST_F(EwclidAdapterTest, AnOverlayThatCannotBeCreatedShowsTheNameWithTheFailure) {
    AddSources();
    Start();
    vs->SetOptions(TkvsVideoOptions{true, kColorBlack, "Sans", 8, kColorBlack});
    auto& grid = ShowGrid();
    fake.Fail("Overlay.CreateOverlay");
    Camera("Gate")->ShowVideo(FrameOf(grid, 0));
    EXPECT_EQ(FrameOf(grid, 0).NameLabel()->Caption(), tag + "Gate - Error show overlay");
    EXPECT_TRUE(FrameOf(grid, 0).NameLabel()->Visible());
    // The camera counts as showing although no live window exists. The flag tells that it holds a
    // frame, not that video is running.
    EXPECT_TRUE(Camera("Gate")->Showing);
    EXPECT_EQ(fake.Source(PathOf("Gate"))->liveWindows, 0);
    // No code was passed to the failure above, and the fake then answers with 0x80004005, the
    // general failure. As a signed 32-bit number that is -2147467259.
    EXPECT_EQ(LogEntries(), "Error #600: Could not create overlay (error code: -2147467259)\n");

    ClearLog();
    // The creation failure is still in force, yet only #381 is logged: without the interface the
    // creation call is not reached.
    fake.Withhold(InterfaceId::VideoOverlay);
    Camera("Yard")->ShowVideo(FrameOf(grid, 1));
    EXPECT_EQ(LogEntries(), "Error #381: Error create IEwclidVideoOverlay\n");

    // A camera whose data source is not open: the frame tells of the overlay all the same.
    ClearLog();
    // With a working overlay a camera without a data source is refused the frame, as
    // HostCallsSurviveTheServersFaults shows. Here the overlay's failure is met first, so the
    // frame is taken and labelled.
    Camera("Dock")->DataSource.reset();
    Camera("Dock")->ShowVideo(FrameOf(grid, 2));
    EXPECT_EQ(FrameOf(grid, 2).NameLabel()->Caption(), tag + "Dock - Error show overlay");
    EXPECT_EQ(FrameOf(grid, 2).Camera(), Camera("Dock"));
    EXPECT_TRUE(Camera("Dock")->Showing);
    EXPECT_EQ(LogEntries(), "Error #381: Error create IEwclidVideoOverlay\n");
}

// The overlay is shared, so a camera's request to hide it counts only if no other camera is shown.
// The table covers the request with and without company, and the hide that does not ask for it.
TEST_F(EwclidAdapterTest, TheOverlayIsHiddenOnlyWithTheLastCameraAndWhenAsked) {
    AddSources();
    Start();
    struct Case {
        const char* name;
        bool secondShown;
        bool hideOverlay;
        bool overlayStays;
    };
    // The columns are: a second camera shown, hiding asked for, overlay left standing. The last
    // row asks for hiding, but Yard still needs the overlay, so it stays.
    for (const auto& c : {Case{"only camera, keep", false, false, true},
                          Case{"only camera, hide", false, true, false},
                          Case{"another shown, hide", true, true, true}}) {
        SCOPED_TRACE(c.name);
        auto& grid = ShowGrid();
        Camera("Gate")->ShowVideo(FrameOf(grid, 0));
        if (c.secondShown) Camera("Yard")->ShowVideo(FrameOf(grid, 1));
        // Drops the messages that showing the cameras caused, so that the list checked below holds
        // those of the hide alone.
        monitor->Take();
        Camera("Gate")->HideVideo(c.hideOverlay);
        EXPECT_EQ(fake.OverlayExists(), c.overlayStays);
        // The adapter's own flag is compared with the server's state; if the two drifted apart, a
        // later show would go by the wrong one.
        EXPECT_EQ(Subsystem()->Overlay->Shown, c.overlayStays);
        EXPECT_FALSE(Camera("Gate")->Showing);
        EXPECT_EQ(FrameOf(grid, 0).Camera(), nullptr);
        EXPECT_EQ(fake.Source(PathOf("Gate"))->liveWindows, 0);
        EXPECT_EQ(WParams(monitor->Take(), video_msg::kFrameChanged),
                  std::vector<std::uintptr_t>{0});
        // All rows run on one video system, so each has to clean up: the template goes first with
        // its frames, then the overlay, which the first and third rows leave standing.
        vs->SetCurrentTemplate(nullptr);
        Subsystem()->Overlay->Hide();
    }
}

// The server reports record states on a thread of its own, while labels and camera fields belong
// to the user-interface thread. The test follows a report through that hand-over, for a start, a
// stop and a camera freed in between.
TEST_F(EwclidAdapterTest, RecordStateReportsReachTheFrameOnTheUiThread) {
    // The application object has to exist before anything is posted, since its event processing is
    // what delivers the reports.
    test::QtApp();
    AddSources();
    Start();
    auto& grid = ShowGrid();
    auto* gate = Camera("Gate");
    gate->ShowVideo(FrameOf(grid, 0));
    auto* label = static_cast<StubLabel*>(FrameOf(grid, 0).RecordLabel());
    monitor->Take();
    const auto path = PathOf("Gate");

    // The thread is joined at once, so the report has been handed in completely before the next
    // line. That Recording is still false then proves that it was queued and not applied by the
    // reporting thread.
    std::thread([&] { fake.NotifyRecordState(path, true); }).join();
    EXPECT_FALSE(gate->Recording);  // not before the user-interface thread runs it
    ASSERT_TRUE(EventuallyOnUiThread([&] { return gate->Recording; }));
    EXPECT_EQ(label->Caption(), "R");
    EXPECT_TRUE(label->Visible());
    EXPECT_EQ(label->Style.Color, kColorRed);
    const auto messages = monitor->Take();
    // Guards the call to back(), which is undefined on an empty list. The last message is checked,
    // so others may come before it.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().message, video_msg::kRecordState);
    EXPECT_EQ(messages.back().wParam, 1u);
    // The message carries the camera's handle, which lets the receiver tell which camera the state
    // belongs to.
    EXPECT_EQ(messages.back().lParam, static_cast<std::intptr_t>(gate->Handle()));

    std::thread([&] { fake.NotifyRecordState(path, false); }).join();
    ASSERT_TRUE(EventuallyOnUiThread([&] { return !gate->Recording; }));
    EXPECT_EQ(label->Caption(), "");
    EXPECT_FALSE(label->Visible());
    EXPECT_EQ(WParams(monitor->Take(), video_msg::kRecordState), std::vector<std::uintptr_t>{0});

    // A report that arrives after its camera was freed finds nothing.
    std::thread([&] { fake.NotifyRecordState(path, true); }).join();
    // The report is already queued when the refresh frees its camera, and it runs only in
    // processEvents below. The pointer held in gate must not be used after this line.
    vs->Refresh();
    // Messages caused by the refresh itself are dropped, so what is left can only come from the
    // late report.
    monitor->Take();
    QCoreApplication::processEvents();
    EXPECT_TRUE(WParams(monitor->Take(), video_msg::kRecordState).empty());
}

// RecordCount is the state under test. Starting twice leaves it at 1, a single stop ends the
// record, surplus stops leave it at 0, and a failed start does not raise it.
TEST_F(EwclidAdapterTest, RecordsStartOnceAndStopWithTheLastRequest) {
    AddSources();
    // The start time is set on the server's side, so finding it in EventTime later shows that the
    // camera takes the server's time and not its own clock.
    fake.Edit(PathOf("Gate"),
              [](test::ewclid::FakeSource& s) { s.recordStart = 133000000000000000; });
    Start();
    auto& grid = ShowGrid();
    auto* gate = Camera("Gate");
    gate->ShowVideo(FrameOf(grid, 0));
    gate->StartRecord();
    gate->StartRecord();
    EXPECT_TRUE(gate->Recording);
    EXPECT_EQ(gate->EventTime, 133000000000000000u);
    EXPECT_TRUE(fake.Source(PathOf("Gate"))->recording);
    EXPECT_TRUE(FrameOf(grid, 0).RecordLabel()->Visible());
    // Two starts were asked for but one record runs. At a count of 2 the single stop below would
    // not end it.
    EXPECT_EQ(gate->RecordCount, 1);

    gate->StopRecord();
    EXPECT_FALSE(gate->Recording);
    EXPECT_FALSE(fake.Source(PathOf("Gate"))->recording);
    EXPECT_FALSE(FrameOf(grid, 0).RecordLabel()->Visible());
    // More stops than starts do not keep the next start from recording.
    gate->StopRecord();
    // The count stops at 0. If the second stop took it to -1, the next start would only bring it
    // back to 0.
    EXPECT_EQ(gate->RecordCount, 0);
    gate->StartRecord();
    EXPECT_TRUE(fake.Source(PathOf("Gate"))->recording);

    // A record that could not be started is not counted.
    gate->StopRecord();
    // The camera is idle again at this point, so the call really reaches the server and is refused
    // there.
    fake.Fail("ArchiveCtrl.StartRecord");
    gate->StartRecord();
    EXPECT_EQ(gate->RecordCount, 0);
    EXPECT_FALSE(gate->Recording);
}

// Each row makes one server call fail, runs the camera action that uses it and looks for the
// entry. Afterwards the same camera settings are read with whole interfaces withheld, which is
// logged differently.
TEST_F(EwclidAdapterTest, EveryFailingCallIsLoggedWithItsCodeAndText) {
    AddSources();
    Start();
    auto* gate = Camera("Gate");
    // Built once for all rows, since the path and name stay the same even when a refresh puts
    // another camera object in place.
    const std::string suffix = " \"" + PathOf("Gate") + "\" Name \"" + tag + "Gate\"";
    struct Case {
        const char* call;
        std::function<void()> action;
        std::string entry;
    };
    // These lambdas hold gate by reference and not by value, because the loop below assigns it
    // anew for each row.
    const auto archive = [&] { gate->GetArchiveParams(); };
    const auto transfer = [&] { gate->GetTransferParams(); };
    const Case cases[] = {
        {"PhotoCtrl2.TakePhoto", [&] { gate->MakeSnapshot(); },
         "Error #265: Error make snapshot. Camera:" + suffix},
        {"ArchiveCtrlEx.GetEncoders", archive,
         "Error #278: Error get encoders list for archive. Camera:" + suffix},
        {"ArchiveCtrlEx.GetEncoder", archive,
         "Error #279: Error get encoder for archive. Camera:" + suffix},
        {"ArchiveCtrlEx.GetQuality", archive,
         "Error #280: Error get quality for archive. Camera:" + suffix},
        {"ArchiveCtrlEx.GetFramePeriod", archive,
         "Error #281: Error get frame period for archive. Camera:" + suffix},
        {"ArchiveCtrlEx.GetDiskQuota", archive,
         "Error #282: Error get disk quota for archive. Camera:" + suffix},
        {"ArchiveCtrlEx.GetFileCutBoundary", archive,
         "Error #283: Error get file cut boundary for archive. Camera:" + suffix},
        {"ArchiveCtrlEx.GetArchivePath", archive,
         "Error #284: Error get video archive path. Camera:" + suffix},
        {"PhotoCtrlEx.GetArchivePath", archive,
         "Error #286: Error get photo archive path. Camera:" + suffix},
        {"Transmit.GetCodecs", transfer,
         "Error #288: Error get transfer codecs list. Camera:" + suffix},
        {"Transmit.GetCodec", transfer, "Error #289: Error get transfer codec. Camera:" + suffix},
        {"Transmit.GetFramePeriod", transfer,
         "Error #290: Error get transfer frame period. Camera:" + suffix},
        {"Transmit.GetQuality", transfer,
         "Error #291: Error get transfer codec quality. Camera:" + suffix},
        {"ArchiveCtrlEx.SetDiskQuota", [&] { gate->SetArcDiscQuota(512); },
         "Error #292: Error set disc quota. Camera:" + suffix + " Quota:512"},
        {"VideoWindow.SetPosition",
         [&] {
             // The row brings its own grid. Frame 0 gives the left and top of 224 and 192 that the
             // entry quotes.
             auto& grid = ShowGrid();
             gate->ShowVideo(FrameOf(grid, 0));
         },
         "Error #322: Error set position for video window. Left:224 Top:192"},
        {"VideoWindow.SetSize",
         [&] {
             // Frame 1 is used here for its size of 336 x 288, half of the overlay each way.
             auto& grid = ShowGrid();
             gate->ShowVideo(FrameOf(grid, 1));
         },
         "Error #323: Error set size for video window. Width:336 Height:288"},
        {"Browser.EnumServers", [&] { vs->Refresh(); }, "Error #378: Can't get EnumEwclidServers"},
        {"Manager.EnumDataSources", [&] { vs->Refresh(); }, "Error #379: Can't get EnumDataSrc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // The last rows run a refresh, which may replace the camera objects, so the pointer is
        // looked up again for every row.
        gate = Camera("Gate");
        ClearLog();
        fake.Fail(c.call);
        c.action();
        // Healed before the log is checked, so that a row that does not match cannot spoil the
        // rows after it.
        fake.Heal(c.call);
        // Searches and does not compare the whole log, because one failing call may bring other
        // entries with it. The line break at the end makes sure that the text is not just the
        // beginning of a longer entry.
        EXPECT_NE(LogEntries().find(c.entry + "\n"), std::string::npos) << LogEntries();
    }
    // An enumeration that failed does not prove that cameras are gone.
    EXPECT_FALSE(vs->CamerasComplete());
    // Only an enumeration that ran to its end sets the flag again, so a caller can rely on it
    // before treating an absent camera as gone.
    vs->Refresh();
    EXPECT_TRUE(vs->CamerasComplete());

    ClearLog();
    fake.Withhold(InterfaceId::VideoArchiveCtrlEx);
    fake.Withhold(InterfaceId::PhotoArchiveCtrlEx);
    fake.Withhold(InterfaceId::NetTransmitEx);
    vs->Refresh();
    Camera("Gate")->GetArchiveParams();
    Camera("Gate")->GetTransferParams();
    // Here the whole log is compared. The entries for single values, such as #278, must not
    // appear, so a missing interface is reported once and its calls are skipped.
    EXPECT_EQ(LogEntries(), "Error #285: Could not assigned VideoArchiveCtrl. Camera:" + suffix +
                                "\nError #287: Could not assigned PhotoArchiveCtrl. Camera:" +
                                suffix + "\nError #359: Error while get Ewclid transfer params\n");
}

// The host calls cameras from its drop and menu handlers: a data source that did not open, an
// interface the server withholds or a server call that throws is logged there, and the frame
// stays as it was.
TEST_F(EwclidAdapterTest, HostCallsSurviveTheServersFaults) {
    AddSources();
    Start();
    auto& grid = ShowGrid();
    // A server gone since the start: no overlay, and the frame says so.
    fake.SetRouterMissing(true);
    // In contrast to the rows below, a missing overlay does not refuse the frame: the camera takes
    // it and only the log tells of the failure.
    EXPECT_NO_THROW(Camera("Yard")->ShowVideo(FrameOf(grid, 1)));
    EXPECT_EQ(LogEntries(), "Error #381: Error create IEwclidVideoOverlay\n");
    EXPECT_EQ(FrameOf(grid, 1).Camera(), Camera("Yard"));
    fake.SetRouterMissing(false);

    // Yard now holds frame 0 with a working overlay. It is the occupant that every failing call in
    // the table has to leave alone.
    Camera("Yard")->ShowVideo(FrameOf(grid, 0));
    // These entries have a space after "Camera:", unlike the numbered ones in the test above, so
    // the two suffixes cannot be shared.
    const auto suffix = [&](const std::string& name) {
        return " Camera: \"" + PathOf(name) + "\" Name \"" + tag + name + "\"";
    };
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::function<void()> call;
        std::string entry;
    };
    const Case cases[] = {
        {"shown without an open data source", [&] { Camera("Gate")->DataSource.reset(); },
         [&] { Camera("Gate")->ShowVideo(FrameOf(grid, 0)); },
         "Error #0: Error show video." + suffix("Gate") +
             " (Interface not supported: IEVideoWindow)"},
        {"recorded without an open data source",
         [&] {
             // Both are dropped, so that the record cannot be started through an archive control
             // obtained earlier.
             Camera("Gate")->DataSource.reset();
             Camera("Gate")->ArchiveCtrl.reset();
         },
         [&] { Camera("Gate")->StartRecord(); },
         "Error #0: Error start record." + suffix("Gate") +
             " (Interface not supported: IEVideoArchiveCtrl)"},
        {"a record that cannot be followed", [&] { fake.Withhold(InterfaceId::VideoRecordHandle); },
         [&] { Camera("Dock")->StartRecord(); },
         "Error #0: Error start record." + suffix("Dock") +
             " (Interface not supported: IEVideoRecordHandle)"},
        {"shown without a video window interface", [&] { fake.Withhold(InterfaceId::VideoWindow); },
         [&] { Camera("Dock")->ShowVideo(FrameOf(grid, 0)); },
         "Error #0: Error show video." + suffix("Dock") +
             " (Interface not supported: IEVideoWindow)"},
    };
    // The order of the rows matters, because a withheld interface is not given back. The two Gate
    // rows run first, while the server still offers everything.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        c.fault();
        EXPECT_NO_THROW(c.call());
        EXPECT_EQ(LogEntries(), c.entry + "\n");
        EXPECT_EQ(FrameOf(grid, 0).Camera(), Camera("Yard"));
        EXPECT_TRUE(Camera("Yard")->Showing);
        // The video window interface is withheld in the last row, but Yard's window was made
        // before that and must go on running.
        EXPECT_EQ(fake.Source(PathOf("Yard"))->liveWindows, 1);
        EXPECT_FALSE(FrameOf(grid, 0).RecordLabel()->Visible());
    }
    for (const auto* name : {"Gate", "Dock"}) {
        EXPECT_FALSE(Camera(name)->Showing);
        EXPECT_EQ(Camera(name)->RecordCount, 0);
        // The row that cannot follow its record is the reason for this check: no record may be
        // left running on the server that no camera counts.
        EXPECT_FALSE(fake.Source(PathOf(name))->recording) << name;
    }

    // A registration for record-state reports that throws leaves the camera without them.
    fake.Throw("ArchiveNotify.Advise");
    EXPECT_NO_THROW(vs->Refresh());
    ASSERT_NE(Camera("Gate"), nullptr);
    EXPECT_EQ(fake.AdvisedSinks(PathOf("Gate")), 0);
    EXPECT_NE(Camera("Gate")->DataSource, nullptr);
}

// Values set in the fake server are read into the camera, then the setters are checked by the
// exact calls they make. At the end the server refuses two values, which the camera must not take
// over.
TEST_F(EwclidAdapterTest, SettingsAreReadAndWrittenThroughTheServer) {
    AddSources();
    fake.Edit(PathOf("Gate"), [](test::ewclid::FakeSource& s) {
        s.params[VideoParam::Gain] = {40, kParamFlagAuto, {0, 100, 1, 50, 3}};
        s.params[VideoParam::Hue] = {7, kParamFlagManual, {-10, 10, 1, 0, 2}};
        s.archiveEncoders = {"MJPEG", "H264"};
        s.archiveEncoder = "H264";
        s.diskQuota = 2048;
        s.fragmentSize = 15;
        s.fragmentUnit = 2;
        s.transferCodecs = {"JPEG"};
        s.transferQuality = 0.75;
    });
    Start();
    auto* gate = Camera("Gate");
    gate->GetVideoParams();
    EXPECT_EQ(gate->VideoParams[VideoParam::Gain].Value, 40);
    EXPECT_EQ(gate->VideoParams[VideoParam::Hue].Range, (VideoParamRange{-10, 10, 1, 0, 2}));
    // The automatic flag is read from the parameter's flags, and it decides what the gain setter
    // sends further down.
    EXPECT_TRUE(gate->GainAuto);
    gate->GetArchiveParams();
    gate->GetTransferParams();
    EXPECT_EQ(gate->ArchiveEncoders, (std::vector<std::string>{"MJPEG", "H264"}));
    EXPECT_EQ(gate->ArchiveEncoder, "H264");
    EXPECT_EQ(gate->ArchiveDiskQuota, 2048);
    EXPECT_EQ(gate->FragmentSize, 15);
    EXPECT_EQ(gate->FragmentUnit, 2);
    EXPECT_EQ(gate->TransferQuality, 0.75);

    // The reads above made calls too; without this the comparison of the whole list would fail.
    fake.ClearCalls();
    EXPECT_TRUE(gate->SetBrightness(30));
    EXPECT_TRUE(gate->SetGain(60));
    // This sends nothing by itself. It changes the last argument of the next gain call, from 1
    // with 60 to 0 with 61.
    gate->SetFlagGainAuto(false);
    EXPECT_TRUE(gate->SetGain(61));
    // The unit is only kept here. The server takes size and unit in one call, so the unit has to
    // be set first: the pair arrives as (20,1).
    gate->SetFragmentUnit(1);
    EXPECT_TRUE(gate->SetFragmentSize(20));
    EXPECT_TRUE(gate->SetArcEncoder("MJPEG"));
    EXPECT_TRUE(gate->SetQuality(0.5));
    EXPECT_EQ(fake.Calls(),
              (std::vector<std::string>{
                  "Control.SetValue(0,30,2)", "Control.SetValue(9,60,1)",
                  "Control.SetValue(9,61,0)", "ArchiveCtrlEx.SetFileCutBoundary(20,1)",
                  "ArchiveCtrlEx.SetEncoder(MJPEG)", "Transmit.SetQuality(0.5)"}));
    EXPECT_EQ(fake.Source(PathOf("Gate"))->archiveEncoder, "MJPEG");

    // A refused value is not kept.
    fake.Fail("Transmit.SetFramePeriod");
    fake.Fail("Control.SetValue");
    EXPECT_FALSE(gate->SetFramePeriod(99));
    EXPECT_FALSE(gate->SetContrast(5));
    // Checks the camera's own fields, since a false return alone would not show whether the
    // refused number had been stored before the call.
    EXPECT_NE(gate->TransferFramePeriod, 99);
    EXPECT_NE(gate->VideoParams[VideoParam::Contrast].Value, 5);
}

// One device goes through its whole life: created, renamed and deleted. Renaming and deleting are
// each also tried with the server refusing, and the camera must then stay as it was.
TEST_F(EwclidAdapterTest, DevicesAreCreatedRenamedAndDeleted) {
    AddSources();
    Start();
    auto* server = static_cast<TkvsEwclidServer*>(vs->GetServers().GetItems(0));
    // The path is fixed beforehand because the fake server, not the caller, names the source it
    // creates.
    fake.SetNextCreatedPath("\\\\" + local + "\\Video\\" + tag + "New");
    EXPECT_EQ(server->CreateDevice(tag + "New", "card0"), 1);
    auto* created = Camera("New");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->Server, server);
    EXPECT_TRUE(created->DataSource);
    EXPECT_EQ(fake.Source(created->Path)->device, "card0");

    EXPECT_TRUE(created->Rename(tag + "Renamed"));
    EXPECT_EQ(fake.Source(created->Path)->name, tag + "Renamed");
    fake.Fail("Config.SetDataSourceName");
    EXPECT_FALSE(created->Rename(tag + "Other"));
    EXPECT_EQ(created->Name, tag + "Renamed");
    // The renaming failure is still set, and creating fails with it: giving the name is part of
    // creating a device, and the result is 0 where success gives 1.
    EXPECT_EQ(server->CreateDevice(tag + "Never", "card1"), 0);
    fake.Heal("Config.SetDataSourceName");

    const int before = vs->GetCameras().Count();
    // The server is asked before the list is changed; otherwise a refused deletion would leave a
    // source running without a camera.
    fake.Fail("Config.DeleteDataSource");
    server->DeleteCamera(*created);
    EXPECT_EQ(vs->GetCameras().Count(), before);
    fake.Heal("Config.DeleteDataSource");
    // A copy, because the camera and its Path are gone after the deletion that follows.
    const auto path = created->Path;
    server->DeleteCamera(*created);
    EXPECT_EQ(vs->GetCameras().Count(), before - 1);
    EXPECT_FALSE(fake.Source(path));
    EXPECT_EQ(vs->GetCameras().GetCameraBy(tag + "Renamed"), nullptr);
}

}  // namespace
