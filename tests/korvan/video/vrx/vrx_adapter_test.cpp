// The Vrx adapter over the scripted client: opening servers, the watchdog, records and
// snapshots, the no-signal label, and the live workers' hand-over and stop.

#include <limits>
#include <thread>

#include "vrx_fixture.h"

namespace vrx_test {
namespace {

using korvan::TkvsVrxWorker;
namespace msg = korvan::video_msg;

// The client's script for one server.Open() and what must come of it; slept is the total of the
// pauses between polls, not real time spent.
struct OpenCase {
    const char* name;
    std::int32_t openResult;
    std::deque<std::int32_t> states;
    std::int32_t finalState;
    std::string log;
    int dataCalls;
    milliseconds slept;
};

// With two scripted ssConnecting answers the third poll reads ssActive, and only then does
// VrxClient_Data go out. A server that stays in ssNetError uses up all its polls, 24 s of pauses,
// and is still logged as opened but gets no VrxClient_Data. Without a free slot there is no pause
// and no log line.
TEST_F(VrxFixture, OpeningAServerPollsItsStateAndLogsEachStep) {
    const std::vector<OpenCase> cases = {
        {"active after the second poll",
         7,
         {VRX_SS_CONNECTING, VRX_SS_CONNECTING},
         VRX_SS_ACTIVE,
         "Error #10: VRX Server connection in progress: # 7; int: 1; Server state is ssConnecting\n"
         "Error #10: VRX Server connection in progress: # 7; int: 3; Server state is ssActive\n"
         "Error #10: VRX Server opened. # 7; int: 3; Server state is ssActive\n"
         "Error #10: VrxClient_Data executed RetCode = 1\n",
         1,
         milliseconds(6000)},
        {"stays in network error",
         3,
         {},
         VRX_SS_NET_ERROR,
         "",  // checked by count below
         0,
         milliseconds(24000)},
        {"no free slot", -1, {}, VRX_SS_ACTIVE, "", 0, milliseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        // The library is shared by the cases, so its journal and script are set anew for each.
        library->ClearCalls();
        slept = {};
        library->openResult = c.openResult;
        library->states = c.states;
        library->finalState = c.finalState;
        auto vs = NewVideoSystem();
        // Drops what creating the video system logged, because the whole log is compared below.
        ClearLog();
        auto& server = AddServer(*vs);
        AddCamera(server, 1);
        server.Open();
        // Slot takes the client's answer as it is, -1 included.
        EXPECT_EQ(server.Slot, c.openResult);
        EXPECT_EQ(library->Calls("OpenServer"),
                  std::vector<std::string>{"OpenServer 127.0.0.1 5000 1024 0"});
        EXPECT_EQ(library->Calls("Data").size(), static_cast<std::size_t>(c.dataCalls));
        if (c.dataCalls) {
            // The operator name goes out as eight blanks, the full width the fake reads.
            EXPECT_EQ(library->Calls("Data")[0], "Data [        ] 7");
        }
        EXPECT_EQ(slept, c.slept);
        // The camera stays in the server's list even when the opening failed.
        EXPECT_EQ(server.Cameras.Count(), 1);
        const auto log = LogEntries();
        if (c.finalState == VRX_SS_NET_ERROR) {
            std::string progress;
            // Eleven progress lines come before the final one, which is too long to spell out in
            // the case table.
            for (int i = 0; i < 11; ++i)
                progress +=
                    "Error #10: VRX Server connection in progress: # 3; int: 4; Server state is "
                    "ssNetError\n";
            EXPECT_EQ(log, progress +
                               "Error #10: VRX Server opened. # 3; int: 4; Server state is "
                               "ssNetError\n");
        } else {
            EXPECT_EQ(log, c.log);
        }
    }
}

TEST_F(VrxFixture, WatchdogLogsAFailedServerAndRunsEveryThreeSeconds) {
    auto vs = NewVideoSystem();
    ClearLog();
    EXPECT_FALSE(Adapter(*vs).WD());
    // The temporary lock lives to the end of the full expression, so the assignment after the
    // comma still runs under the mutex. The other one-line script changes in these tests rely on
    // the same rule.
    library->Lock(), library->wdResult = 1;
    // Stopping one millisecond short and then adding it pins the period to 3000 ms: at 2999
    // nothing may be logged.
    timers.Advance(milliseconds(2999));
    EXPECT_EQ(LogEntries(), "");
    timers.Advance(milliseconds(1));
    EXPECT_EQ(LogEntries(), "Error #12: VRXClient_WD returned true - ALARM on SERVER\n");
    vs.reset();
    // The connections are closed with the video system even though no server was added here.
    EXPECT_FALSE(library->Calls("CloseAll").empty());
}

// One run of start and stop steps on a single camera. durations can be shorter than steps, because
// a step that changes nothing sends no request; posts holds 1 for a record that began and 0 for
// one that ended.
struct RecordCase {
    const char* name;
    std::deque<std::int32_t> results;  // of the server, in order
    bool pictures;
    std::vector<const char*> steps;       // "start" / "stop"
    std::vector<std::int32_t> durations;  // the event requests that went out
    int count;
    bool recording;
    std::vector<std::uintptr_t> posts;  // wParams of 0x603
    std::string log;
};

// A second start sends nothing and is not counted, so one stop ends the record. A start that the
// server refuses leaves the count at 0. One that is accepted but finds no picture time is taken
// back with a stop request. A refused stop keeps the count at 1 and the camera recording, so that
// a later stop can try again.
TEST_F(VrxFixture, RecordRequestsKeepTheCountInStepWithTheServer) {
    // The largest 32-bit duration asks for a record without an end; a duration of 0 asks the
    // server to stop.
    const std::int32_t kStart = 0x7FFFFFFF;
    const std::vector<RecordCase> cases = {
        {"two starts, one stop",
         {},
         true,
         {"start", "start", "stop"},
         {kStart, 0},
         0,
         false,
         {1, 0},
         ""},
        {"no server answered", {-1}, true, {"start"}, {kStart}, 0, false, {}, ""},
        {"refused", {0}, true, {"start"}, {kStart}, 0, false, {}, ""},
        {"accepted without a picture time",
         {1, 1},
         false,
         {"start"},
         {kStart, 0},
         0,
         false,
         {},
         "Error #401: Can't start VRX record\n"},
        {"stop refused, then accepted",
         {1, 0, 1},
         true,
         {"start", "stop", "stop"},
         {kStart, 0, 0},
         0,
         false,
         {1, 0},
         ""},
        {"stop refused", {1, -1}, true, {"start", "stop"}, {kStart, 0}, 1, true, {1}, ""},
        {"stop without a record", {}, true, {"stop", "stop"}, {}, 0, false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The lock must be gone before the video system is used, because the client calls take
            // the same mutex.
            auto lock = library->Lock();
            library->eventResults = c.results;
            library->pictures = c.pictures;
        }
        auto vs = NewVideoSystem();
        auto& camera = AddCamera(AddServer(*vs), 5);
        library->ClearCalls();
        ClearLog();
        // Drops earlier messages so that the posts checked below come from the steps alone.
        Posted(0), messages.clear();
        // The std::string copy makes == compare the text; on the const char* entries it would
        // compare addresses.
        for (const std::string step : c.steps)
            step == "start" ? camera.StartRecord() : camera.StopRecord();
        std::vector<std::string> expected;
        for (auto d : c.durations)
            expected.push_back("SetExternalEvent 5 0 1 " + std::to_string(d) + " 25");
        EXPECT_EQ(library->Calls("SetExternalEvent"), expected);
        EXPECT_EQ(camera.RecordCount, c.count);
        EXPECT_EQ(camera.Recording, c.recording);
        std::vector<std::uintptr_t> posts;
        for (auto& m : Posted(msg::kRecordState)) {
            posts.push_back(m.wParam);
            // lParam tells the receiver which camera the message is about.
            EXPECT_EQ(static_cast<korvan::TkvsCameraHandle>(m.lParam), camera.Handle());
        }
        EXPECT_EQ(posts, c.posts);
        EXPECT_EQ(LogEntries(), c.log);
        // An empty script accepts every request, so the stop that follows can end the record the
        // last case step left running.
        library->Lock(), library->eventResults.clear();
        camera.StopRecord();
    }
}

// Freeing the servers stops every camera's record while the connections are still open: a stop
// that went out after the close would be lost, and the server would go on recording.
TEST_F(VrxFixture, RecordsAreStoppedBeforeTheConnectionsClose) {
    auto vs = NewVideoSystem();
    AddCamera(AddServer(*vs), 1).StartRecord();
    auto& server = AddServer(*vs);
    AddCamera(server, 9).StartRecord();
    // Camera 10 never records, so no stop request may go out for it.
    AddCamera(server, 10);
    library->ClearCalls();
    vs.reset();
    const auto calls = library->Calls();
    // Guards the iterator range and the index below, which would run past a shorter journal.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(calls.begin(), calls.begin() + 2),
        (std::vector<std::string>{"SetExternalEvent 1 0 1 0 25", "SetExternalEvent 9 0 1 0 25"}));
    EXPECT_EQ(calls[2], "CloseAll");
}

TEST_F(VrxFixture, SnapshotTakesThePictureTimeOrReportsTheFailure) {
    auto vs = NewVideoSystem();
    auto& camera = AddCamera(AddServer(*vs), 9);
    ClearLog();
    library->picture.time = 45000.25;  // 2023-03-13 06:00
    camera.MakeSnapshot();
    // A duration of 1 marks a snapshot, apart from the 0 that stops a record and the maximum that
    // starts one.
    EXPECT_EQ(library->Calls("SetExternalEvent"),
              std::vector<std::string>{"SetExternalEvent 9 0 1 1 25"});
    EXPECT_EQ(camera.EventTime, korvan::vrx::DateTimeToFileTime(45000.25));
    // Day 0 of the double is 1899-12-30, which lies 109205 days after the FILETIME epoch of
    // 1601-01-01; a day has 86400 * 10^7 = 864000000000 ticks of 100 ns.
    EXPECT_EQ(korvan::vrx::DateTimeToFileTime(0.0), 109205ull * 864000000000ull);
    // Any double converts to a FILETIME within its range.
    const double kInfinity = std::numeric_limits<double>::infinity();
    // Casting a double outside the integer's range is undefined in C++, so the ends are pinned:
    // NaN and anything at or below -109205 days give 0, and values too large give the maximum.
    for (const auto& [time, fileTime] : std::vector<std::pair<double, std::uint64_t>>{
             {std::numeric_limits<double>::quiet_NaN(), 0},
             {-kInfinity, 0},
             {-1e300, 0},
             {-109205.0, 0},
             {kInfinity, UINT64_MAX},
             {1e300, UINT64_MAX},
         }) {
        SCOPED_TRACE(time);
        EXPECT_EQ(korvan::vrx::DateTimeToFileTime(time), fileTime);
    }
    EXPECT_EQ(LogEntries(), "");

    const auto before = camera.EventTime;
    // Two different failures with the same outcome. First the server refuses the request; that
    // answer is then used up, so the second request is accepted but no picture comes to give a
    // time. Both must leave EventTime alone.
    library->Lock(), library->eventResults = {0};
    camera.MakeSnapshot();
    library->Lock(), library->pictures = false;
    camera.MakeSnapshot();
    EXPECT_EQ(camera.EventTime, before);
    EXPECT_EQ(LogEntries(), "Error #400: Can't make snapshot\nError #400: Can't make snapshot\n");
}

// The label has two users, the record mark and the signal warning. The warning wins while both
// apply, and the mark must come back afterwards without a new StartRecord.
TEST_F(VrxFixture, NoSignalShowsOnTheLabelAndRecordReturnsWhenItClears) {
    auto vs = NewVideoSystem();
    auto& camera = AddCamera(AddServer(*vs), 3);
    auto& frame = ShownFrame(*vs);
    camera.ShowVideo(frame);
    auto& label = *frame.RecordLabel();
    camera.StartRecord();
    EXPECT_EQ(label.Caption(), "R");

    library->Lock(), library->noSignal[3] = true;
    timers.Advance(milliseconds(1000));  // the camera's alarm timer
    EXPECT_EQ(label.Caption(), "NO SIGNAL");
    EXPECT_TRUE(label.Visible());
    library->Lock(), library->noSignal[3] = false;
    // Called directly instead of moving the clock on by another period.
    camera.OnCamInfoTimer();
    EXPECT_EQ(label.Caption(), "R");
    EXPECT_TRUE(label.Visible());
    camera.StopRecord();
    // With the signal back and no record left, the label has nothing to show.
    EXPECT_FALSE(label.Visible());

    library->Lock(), library->noSignal[3] = true;
    camera.OnCamInfoTimer();
    // Hiding clears the label although the signal is still missing, so the frame is clean for the
    // next camera.
    camera.HideVideo(true);
    EXPECT_FALSE(label.Visible());
    EXPECT_EQ(label.Caption(), "");

    // Shown without signal: no worker; the record's time is fetched instead.
    const int fetches = library->Fetches();
    camera.ShowVideo(frame);
    EXPECT_EQ(camera.LiveView, nullptr);
    camera.StartRecord();
    EXPECT_TRUE(camera.Recording);
    EXPECT_GT(library->Fetches(), fetches);
    EXPECT_EQ(label.Caption(), "NO SIGNAL");

    // The signal comes back while the camera is hidden: shown again, it gets its worker.
    camera.HideVideo(true);
    // No alarm timer runs between this change and ShowVideo, so showing the camera has to find out
    // the signal state for itself.
    library->Lock(), library->noSignal[3] = false;
    camera.ShowVideo(frame);
    EXPECT_NE(camera.LiveView, nullptr);
    // The record went on while the camera was hidden, so its mark returns with the picture.
    EXPECT_EQ(label.Caption(), "R");
    camera.HideVideo(true);
    camera.StopRecord();

    // And the other way round: lost while hidden, shown with the label and without a worker.
    library->Lock(), library->noSignal[3] = true;
    camera.ShowVideo(frame);
    EXPECT_EQ(camera.LiveView, nullptr);
    EXPECT_EQ(label.Caption(), "NO SIGNAL");
    EXPECT_TRUE(label.Visible());
}

TEST_F(VrxFixture, CameraNumbersOutsideTheClientsRangeAreNotPassedOn) {
    auto vs = NewVideoSystem();
    auto& server = AddServer(*vs);
    auto& frame = ShownFrame(*vs);
    // Values on both sides of the range: one negative, and two too high.
    for (int number : {-1, 1024, 70000}) {
        SCOPED_TRACE(number);
        auto& camera = AddCamera(server, number);
        library->ClearCalls();
        camera.ShowVideo(frame);
        EXPECT_EQ(camera.LiveView, nullptr);
        camera.OnCamInfoTimer();
        camera.StartRecord();
        camera.MakeSnapshot();
        camera.HideVideo(true);
        // The journal holds no live fetches, so this covers the other calls only; the list of
        // fetched cameras is checked after the loop.
        EXPECT_EQ(library->Calls(), std::vector<std::string>{});
        EXPECT_FALSE(camera.Recording);
        int w = 0, h = 0;
        double t = 0;
        std::vector<std::uint8_t> buffer(korvan::BufSize);
        // The direct path past the camera object must refuse the number too.
        EXPECT_FALSE(Adapter(*vs).VRX_GetReal(number, buffer.data(), w, h, t));
    }
    // ClearCalls does not empty this list, so one check here covers all three numbers.
    EXPECT_EQ(library->FetchedCameras(), std::vector<int>{});
}

TEST_F(VrxFixture, LivePicturesReachThePanelAndANewSizeMakesANewPicture) {
    auto vs = NewVideoSystem();
    auto& camera = AddCamera(AddServer(*vs), 2);
    auto& frame = ShownFrame(*vs);
    camera.ShowVideo(frame);
    ASSERT_NE(camera.LiveView, nullptr);
    auto& sink = SinkOf(frame);
    ASSERT_TRUE(sink.WaitFor(2));
    {
        // The worker reads these fields under the same mutex, so it sees either the old picture or
        // the new one, never a mix.
        auto lock = library->Lock();
        library->picture = {16, 10, 0x99, 45001.0};
    }
    // Two more, because one picture fetched before the change may still be on its way to the sink;
    // the second is sure to have the new size.
    ASSERT_TRUE(sink.WaitFor(sink.Count() + 2));
    const auto last = sink.Last();
    EXPECT_EQ(last.Width, 16);
    EXPECT_EQ(last.Height, 10);
    EXPECT_EQ(last.Bgr, std::vector<std::uint8_t>(16 * 10 * 3, 0x99));
    EXPECT_DOUBLE_EQ(camera.LiveView->LastTime(), 45001.0);

    // Too large for a picture buffer: refused and logged, the last picture stays.
    {
        auto lock = library->Lock();
        library->picture = {1280, 1024, 0x11, 45002.0};
    }
    // The loop below lets the worker run on through refused fetches, none of which may add to this
    // count.
    const auto shown = sink.Count();
    while (library->Fetches() < 50) std::this_thread::yield();
    // Only messages from here on count towards the single kFrameChanged expected after hiding.
    Posted(0), messages.clear();
    camera.HideVideo(true);
    EXPECT_EQ(sink.Count(), shown);
    // The size in the message comes from the refused fetch itself, which sets Width and Height
    // before it returns 0.
    EXPECT_NE(LogEntries().find("Error #0: UpdateBitmap - wrong parameters: w=1280, h=1024"),
              std::string::npos);
    EXPECT_EQ(Posted(msg::kFrameChanged).size(), 1u);
}

TEST_F(VrxFixture, HidingWhileAFetchIsBlockedReturnsAndTheWorkerEndsWhenItReturns) {
    // Limits how long hiding waits for the worker; the fetch is held for longer than that, so the
    // wait must run out.
    env.StopWait = milliseconds(20);
    auto vs = NewVideoSystem();
    auto& camera = AddCamera(AddServer(*vs), 4);
    auto& frame = ShownFrame(*vs);
    // The count of workers is static, so the test compares against where it started and not
    // against zero.
    const int alive = TkvsVrxWorker::Alive();
    // Held before the camera is shown, so that the worker's very first fetch blocks.
    library->Hold();
    camera.ShowVideo(frame);
    ASSERT_TRUE(library->WaitBlocked(1));
    camera.HideVideo(true);
    EXPECT_EQ(camera.LiveView, nullptr);
    EXPECT_FALSE(camera.Showing);
    EXPECT_EQ(TkvsVrxWorker::Alive(), alive + 1);  // still inside the fetch
    // The video system goes away with the worker still inside the fetch, so from here on the
    // worker may depend on nothing that the system owned.
    vs.reset();
    library->Release();
    while (TkvsVrxWorker::Alive() != alive) std::this_thread::yield();
    // Fetches go on as before.
    std::vector<std::uint8_t> buffer(korvan::BufSize);
    // A fresh source on the same library and camera shows that the abandoned fetch left nothing
    // locked behind.
    korvan::TkvsVrxPictureSource source(library);
    int w = 0, h = 0;
    double t = 0;
    EXPECT_TRUE(source.GetReal(4, buffer.data(), w, h, t));
}

// Hiding a template whose server stalls asks every worker first and waits once for all of
// them, not once for each in turn.
TEST_F(VrxFixture, HidingATemplateOfStalledCamerasWaitsOnceForAll) {
    // Four frames of a quarter each, so that four cameras can be shown at once.
    WriteFile("templates.xml",
              "<templates><template name=\"Quad\">"
              "<frame l=\"0\" t=\"0\" w=\"50\" h=\"50\"/><frame l=\"50\" t=\"0\" w=\"50\" "
              "h=\"50\"/><frame l=\"0\" t=\"50\" w=\"50\" h=\"50\"/>"
              "<frame l=\"50\" t=\"50\" w=\"50\" h=\"50\"/></template></templates>");
    env.StopWait = milliseconds(250);
    auto vs = NewVideoSystem();
    auto& server = AddServer(*vs);
    auto* quad = vs->Templates()->GetTemplateBy("Quad");
    ASSERT_NE(quad, nullptr);
    quad->SetHostControl(&hostControl);
    vs->SetCurrentTemplate(quad);
    const int alive = TkvsVrxWorker::Alive();
    library->Hold();
    for (int i = 0; i < 4; ++i) AddCamera(server, i).ShowVideo(*quad->Frames.GetItem(i));
    // All four must be inside a fetch before the clock starts; a worker that was not yet held
    // could end at once and shorten the wait.
    ASSERT_TRUE(library->WaitBlocked(4));

    const auto start = std::chrono::steady_clock::now();
    vs->SetCurrentTemplate(nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    // One wait of 250 ms; one for each camera would be 1 s.
    EXPECT_LT(took, 3 * env.StopWait);
    // The lower limit shows that hiding really waited for the workers before giving up on them.
    EXPECT_GE(took, env.StopWait);
    EXPECT_EQ(TkvsVrxWorker::Alive(), alive + 4);  // left to end when their fetches return
    library->Release();
    while (TkvsVrxWorker::Alive() != alive) std::this_thread::yield();
}

TEST_F(VrxFixture, FiftyShowHideCyclesLeaveNoWorker) {
    auto vs = NewVideoSystem();
    auto& server = AddServer(*vs);
    auto& a = AddCamera(server, 1);
    auto& b = AddCamera(server, 2);
    auto& frame = ShownFrame(*vs);
    const int alive = TkvsVrxWorker::Alive();
    for (int i = 0; i < 50; ++i) {
        a.ShowVideo(frame);
        // Every other round also records, so the frame is taken from a camera with a record
        // running as well as from one without.
        if (i % 2) a.StartRecord();
        b.ShowVideo(frame);  // takes the frame: a is hidden
        EXPECT_FALSE(a.Showing);
        EXPECT_EQ(frame.Camera(), &b);
        b.HideVideo(true);
        // Runs in each round; in the even ones there is no record, and the count must not drop
        // below 0.
        a.StopRecord();
    }
    // Checked without waiting: nothing holds the fetches here, so each worker must have ended by
    // the time its camera was hidden.
    EXPECT_EQ(TkvsVrxWorker::Alive(), alive);
    EXPECT_EQ(a.RecordCount, 0);
}

}  // namespace
}  // namespace vrx_test
