// The Vrx archive player over a scripted archive: the speed rules, the clip's start and end,
// playback of one camera with one reader, photos, snapshots, and clips checked by ffprobe and
// ffmpeg's own decoder.

#include "korvan/video/vrx/vrx_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <random>
#include <thread>

#include "fake_vrx_archive.h"
#include "platform/datetime.h"
#include "support/media/media_fixtures.h"
#include "support/sanitizer.h"
#include "vrx_fixture.h"

namespace vrx_test {
namespace {

using korvan::TkvsVRXArchive;
using korvan::vrx::DateTimeToFileTime;

constexpr double kSecond = 1.0 / 86400;
constexpr int kCamera = 3;
constexpr int kOther = 5;

// 2026-12-17 12:00:00.050
const double kEvent = platform::EncodeDateTime({2026, 12, 17, 12, 0, 0, 50});

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
// ThreadSanitizer makes the players' own work several times slower: with every core busy it
// eats the plain build's margins. There the margins are wider; what the server takes is not.
constexpr int kMarginScale = ::test::kThreadSanitizer ? 3 : 1;
// The players of the bound's tests wait this long for a worker; no call may hold the window
// longer than the bound, however the server answers.
constexpr milliseconds kStopWait{100};
constexpr milliseconds kWindowBound = milliseconds(600) * kMarginScale;

// Runs a call as the window thread does and checks that it came back within the bound.
template <class Call>
void OnWindow(const char* name, Call call) {
    const auto start = Clock::now();
    call();
    EXPECT_LE(Clock::now() - start, kWindowBound) << name << " held the window";
}

// The host's image: pictures from the workers, and a picture of its own for snapshots.
class ArchiveImage : public korvan::TkvsPictureView {
  public:
    std::shared_ptr<korvan::TkvsPictureSink> PictureSink() override { return Sink; }
    korvan::TkvsPicture CurrentPicture() const override { return Shown; }
    int ClientWidth() const override { return 432; }
    int ClientHeight() const override { return 288; }

    std::shared_ptr<CollectingSink> Sink = std::make_shared<CollectingSink>();
    korvan::TkvsPicture Shown;
};

class VrxArchiveTest : public VrxFixture {
  protected:
    void SetUp() override {
        VrxFixture::SetUp();
        library = archive;
        env.Library = archive;
        vs = NewVideoSystem();
        camera = &AddCamera(AddServer(*vs), kCamera);
        player = dynamic_cast<TkvsVRXArchive*>(Adapter(*vs).Archive.get());
        ASSERT_NE(player, nullptr);
        player->EventTime = DateTimeToFileTime(kEvent);
        player->Camera = camera;
        player->Image = &image;
        player->NotifyWindow = &notify;
    }
    void TearDown() override {
        vs.reset();
        VrxFixture::TearDown();
    }
    // count pictures of the camera every step seconds from the event on, with a picture of
    // another camera between each two.
    void Record(int count, double step, double from = 0) {
        for (int i = 0; i < count; ++i) {
            const double t = kEvent + (from + i * step) * kSecond;
            archive->frames.push_back({kCamera, t, static_cast<std::uint8_t>(20 + i)});
            archive->frames.push_back({kOther, t + step / 2 * kSecond, 0xEE});
        }
    }
    // A player of its own on that server, for the camera of the event, showing into image.
    std::unique_ptr<TkvsVRXArchive> PlayerOn(std::shared_ptr<FakeVrxArchive> server,
                                             milliseconds stopWait, ArchiveImage& image,
                                             const std::string& photo) {
        auto p = std::make_unique<TkvsVRXArchive>(std::move(server),
                                                  TkvsVRXArchive::Settings{.StopWait = stopWait});
        p->EventTime = DateTimeToFileTime(kEvent);
        p->Camera = camera;
        p->Image = &image;
        p->FileName = (folder.path() / photo).string();
        return p;
    }
    // Waits until only `alive` workers are left, however their reads end.
    static bool WorkersEnded(int alive) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (korvan::TkvsVrxWorker::Alive() != alive) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    std::vector<platform::WindowMessage> ClipMessages() {
        std::vector<platform::WindowMessage> out;
        for (auto& m : notify.Take())
            if (m.message == korvan::video_msg::kClipSaved) out.push_back(m);
        return out;
    }

    std::shared_ptr<FakeVrxArchive> archive = std::make_shared<FakeVrxArchive>();
    std::unique_ptr<OfflineVideoSystem> vs;
    korvan::TkvsVRXCamera* camera = nullptr;
    TkvsVRXArchive* player = nullptr;
    ArchiveImage image;
    test::RecordingTarget notify;
};

TEST_F(VrxArchiveTest, SpeedRules) {
    struct Case {
        std::string steps;  // F faster, S slower, C current
        int speedFactor;
        int delay;
    };
    const std::vector<Case> cases = {
        {"F", 2, 40},  {"SS", 1, 240}, {"SSF", 1, 140}, {"FFS", 2, 40},
        {"FS", 1, 40}, {"S", 1, 140},  {"SFF", 2, 40},  {"FFC", 1, 40},
    };
    for (const auto& c : cases) {
        player->SetCurrentSpeed();
        for (char s : c.steps) {
            if (s == 'F') player->SetFasterPlay();
            if (s == 'S') player->SetSlowerPlay();
            if (s == 'C') player->SetCurrentSpeed();
        }
        EXPECT_EQ(player->SpeedFactor, c.speedFactor) << c.steps;
        EXPECT_EQ(player->Delay, c.delay) << c.steps;
    }
}

TEST_F(VrxArchiveTest, OpenFileStartsTheClipBeforeTheEvent) {
    EXPECT_EQ(player->OpenFile(), 0);
    const auto start = platform::DecodeDateTime(player->ClipStart);
    EXPECT_EQ((std::vector{start.hour, start.minute, start.second, start.millisecond}),
              (std::vector{11, 59, 59, 950}));
    EXPECT_DOUBLE_EQ(player->Position, player->ClipStart);
    EXPECT_EQ(archive->Journal(), std::vector<std::string>{"ArchOpen 0"});
    EXPECT_DOUBLE_EQ(player->GetCurrentTime(), player->ClipStart);

    archive->archOpenResult = 0;
    EXPECT_EQ(player->OpenFile(), 1);
    EXPECT_EQ(LogEntries(), "Error #361: Can't open VRX archive\n");
}

TEST_F(VrxArchiveTest, VideoParamsEndAtTheFirstLongPause) {
    Record(11, 2);     // 0 .. 20 s, 2 s apart
    Record(3, 2, 30);  // after a 10 s pause
    double duration = -1, end = -1;
    player->GetVideoParams(duration, end);
    EXPECT_NEAR(end, kEvent + 20 * kSecond, 1e-9);
    EXPECT_NEAR(duration / kSecond, 20, 0.001);
    EXPECT_NEAR(player->ClipStart, kEvent + 0.0001 * kSecond, 1e-10);
    for (auto v : archive->Values()) EXPECT_EQ(v, 5);
    EXPECT_EQ(archive->Journal(), (std::vector<std::string>{"ArchClose 0", "ArchOpen 0",
                                                            "FindData 0 1", "ArchClose 0"}));

    // To the end of the archive: the time the failed read left.
    archive->frames.resize(22);
    player->GetVideoParams(duration, end);
    EXPECT_NEAR(end, archive->frames.back().time, 1e-9);

    archive->archOpenResult = 0;
    duration = end = -1;
    player->GetVideoParams(duration, end);
    EXPECT_EQ(duration, -1);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(LogEntries(), "Error #55: VrxClient_Arch_Open(0) = 0\n");
}

TEST_F(VrxArchiveTest, PlaybackShowsOneCameraWithOneReader) {
    Record(200, 0.04);
    player->OpenFile();
    const int alive = korvan::TkvsVrxWorker::Alive();
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(image.Sink->WaitFor(3));
    EXPECT_EQ(korvan::TkvsVrxWorker::Alive(), alive + 1);
    // Every picture shown is the camera's, in order.
    EXPECT_NE(image.Sink->Last().Bgr.at(0), 0xEE);
    EXPECT_EQ(image.Sink->Last().Width, 8);

    // A faster speed reaches the running worker's reads.
    archive->ForgetReads();
    player->SetFasterPlay();
    archive->ForgetReads();
    ASSERT_TRUE(archive->WaitReads(2));
    EXPECT_EQ(archive->Values().back(), 2);
    EXPECT_EQ(archive->Readers(), 1u);

    // The seeks of Pause run after the window's call.
    auto finds = archive->Finds().size();
    ASSERT_TRUE(player->Pause());
    EXPECT_EQ(player->Playback, nullptr);
    EXPECT_GT(player->Position, player->ClipStart);
    ASSERT_TRUE(archive->WaitFinds(++finds));
    EXPECT_DOUBLE_EQ(archive->Finds().back(), player->Position);
    EXPECT_EQ(archive->Overlaps(), 0);
    EXPECT_TRUE(WorkersEnded(alive));

    // Paused without a worker: the seek goes to the stored position.
    player->SetPosition(kEvent + 3 * kSecond);
    ASSERT_TRUE(player->Pause());
    ASSERT_TRUE(archive->WaitFinds(++finds));
    EXPECT_DOUBLE_EQ(archive->Finds().back(), kEvent + 3 * kSecond);

    player->Stop();
    EXPECT_DOUBLE_EQ(player->Position, player->ClipStart);
    // The other camera's number went back in as the next read's camera.
    const auto passed = archive->CamerasPassed();
    EXPECT_NE(std::find(passed.begin(), passed.end(), kOther), passed.end());
}

TEST_F(VrxArchiveTest, ViewPictureShowsThePictureAtTheClipStart) {
    Record(5, 1);
    player->OpenFile();
    EXPECT_TRUE(player->ViewPicture());
    ASSERT_TRUE(image.Sink->WaitFor(1));
    EXPECT_EQ(image.Sink->Last().Bgr.at(0), 20);
    player->Image = nullptr;
    EXPECT_FALSE(player->ViewPicture());
}

// A player closed and destroyed while its close is still with the server, or while a read
// stalls before its close: the destructor waits for neither, and nothing of it reaches the next
// player's session. The close with the server comes before the next player's open, which waits
// for it; the close behind the stalled read is dropped by the next player's OpenFile (which
// fails for the read, as it would for its own) and is sent once the read returns when no player
// comes: the session is not left open.
TEST_F(VrxArchiveTest, NothingOfADestroyedPlayerReachesTheNextPlayersSession) {
    Record(5, 1);
    const int alive = korvan::TkvsVrxWorker::Alive();
    ArchiveImage first, second;
    const auto destroy = [](std::unique_ptr<TkvsVRXArchive>& player) {
        const auto start = Clock::now();
        player.reset();
        EXPECT_LE(Clock::now() - start, kWindowBound) << "the destructor waited";
    };
    const auto stallThenClose = [&] {
        auto closing = PlayerOn(archive, kStopWait, first, "first.bmp");
        EXPECT_EQ(closing->OpenFile(), 0);
        archive->Hold();
        closing->Play();
        EXPECT_TRUE(archive->WaitBlocked(1));
        closing->CloseVideo();
        destroy(closing);
    };
    {
        SCOPED_TRACE("a close with the server");
        auto closing = PlayerOn(archive, milliseconds(2000), first, "first.bmp");
        ASSERT_EQ(closing->OpenFile(), 0);
        archive->nextSeekOrCloseTime = 1000;
        closing->CloseVideo();
        while (archive->InFlight() == 0) std::this_thread::yield();
        destroy(closing);
        auto next = PlayerOn(archive, milliseconds(2000), second, "second.bmp");
        ASSERT_EQ(next->OpenFile(), 0);
        const auto journal = archive->Journal();
        ASSERT_GE(journal.size(), 2u);
        EXPECT_EQ(journal[journal.size() - 2], "ArchClose 0");
        EXPECT_EQ(journal.back(), "ArchOpen 0");
        EXPECT_EQ(archive->Overlaps(), 0);
    }
    {
        SCOPED_TRACE("a read stalled before the close, then the next player");
        stallThenClose();
        auto next = PlayerOn(archive, kStopWait, second, "second.bmp");
        const auto stalled = archive->Journal().size();
        EXPECT_EQ(next->OpenFile(), 1);
        EXPECT_NE(LogEntries().find("OpenFile: the archive is still busy"), std::string::npos);
        archive->Release();
        ASSERT_TRUE(WorkersEnded(alive));
        EXPECT_EQ(archive->Journal().size(), stalled) << archive->Journal().back();
        ASSERT_EQ(next->OpenFile(), 0);
        next.reset();
        ASSERT_TRUE(WorkersEnded(alive));
        EXPECT_EQ(archive->Journal().back(), "ArchOpen 0");
        EXPECT_EQ(archive->Overlaps(), 0);
    }
    {
        SCOPED_TRACE("a read stalled before the close, and no next player");
        stallThenClose();
        archive->Release();
        ASSERT_TRUE(WorkersEnded(alive));
        EXPECT_EQ(archive->Journal().back(), "ArchClose 0");
        EXPECT_EQ(archive->Overlaps(), 0);
    }
}

// An archive without a picture of the camera, read slowly: the scan is asked to stop after the
// wait, is false, and the next reader of the session starts only after it.
TEST_F(VrxArchiveTest, ViewPictureWithoutAPictureIsFalseAndLeavesNoReader) {
    for (int i = 0; i < 2000; ++i) archive->frames.push_back({kOther, kEvent + i * kSecond, 0xEE});
    archive->readTime = 1;
    player->OpenFile();
    EXPECT_FALSE(player->ViewPicture());
    EXPECT_EQ(image.Sink->Count(), 0u);
    const int reads = archive->Reads();
    EXPECT_GT(reads, 0);
    archive->readTime = 0;
    player->Play();
    ASSERT_TRUE(archive->WaitReads(reads + 5));
    player->Stop();
    EXPECT_EQ(archive->Overlaps(), 0);
}

// A server that stalls in a read of the playback: no call of the window waits for that read
// longer than the bound, no other call on the session starts while it lasts, and the later
// readers run one after the other once it has returned. The calls that need the session's answer
// fail, saying why, and leave their outputs as they were.
TEST_F(VrxArchiveTest, AStalledReadHoldsUpNeitherTheWindowNorASecondReader) {
    struct Case {
        const char* name;
        std::function<void(TkvsVRXArchive&)> then;
        bool playsOn;                // a new playback reads once the stalled read has returned
        const char* says = nullptr;  // the call that fails for want of the session, saying why
    };
    const Case cases[] = {
        {"ViewPicture",
         [](TkvsVRXArchive& p) { OnWindow("ViewPicture", [&] { EXPECT_FALSE(p.ViewPicture()); }); },
         false},
        {"Pause, Play",
         [](TkvsVRXArchive& p) {
             OnWindow("Pause", [&] { p.Pause(); });
             OnWindow("Play", [&] { p.Play(); });
         },
         true},
        {"Stop, ViewPicture twice, Play",
         [](TkvsVRXArchive& p) {
             OnWindow("Stop", [&] { p.Stop(); });
             OnWindow("ViewPicture", [&] { p.ViewPicture(); });
             OnWindow("ViewPicture", [&] { p.ViewPicture(); });
             OnWindow("Play", [&] { p.Play(); });
         },
         true},
        {"GetPhoto",
         [](TkvsVRXArchive& p) {
             OnWindow("GetPhoto", [&] { EXPECT_FALSE(p.GetPhoto()); });
             EXPECT_FALSE(std::filesystem::exists(p.FileName));
         },
         false, "GetPhoto"},
        {"Stop, OpenFile",
         [](TkvsVRXArchive& p) {
             OnWindow("Stop", [&] { p.Stop(); });
             OnWindow("OpenFile", [&] { EXPECT_EQ(p.OpenFile(), 1); });
         },
         false, "OpenFile"},
        {"GetVideoParams",
         [](TkvsVRXArchive& p) {
             double duration = -1, end = -1;
             const double clipStart = p.ClipStart;
             OnWindow("GetVideoParams", [&] { p.GetVideoParams(duration, end); });
             EXPECT_EQ(duration, -1);
             EXPECT_EQ(end, -1);
             EXPECT_EQ(p.ClipStart, clipStart);
         },
         false, "GetVideoParams"},
        // Last: the close that follows the stalled read ends the journal.
        {"SetPosition, Pause, CloseVideo",
         [](TkvsVRXArchive& p) {
             OnWindow("SetPosition", [&] { p.SetPosition(kEvent); });
             OnWindow("Pause", [&] { p.Pause(); });
             OnWindow("CloseVideo", [&] { p.CloseVideo(); });
         },
         false},
    };
    // A short wait for workers, so that the bound holds with room to spare on a loaded machine.
    const auto own = PlayerOn(archive, kStopWait, image, "photo.bmp");
    Record(20, 0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        own->OpenFile();
        ClearLog();
        const int alive = korvan::TkvsVrxWorker::Alive();
        const auto calls = archive->Journal().size();
        archive->ForgetReads();
        archive->Hold();
        own->Play();
        ASSERT_TRUE(archive->WaitBlocked(1));

        // Each call checks its own bound; the row is not waited for beyond them all.
        auto window = std::async(std::launch::async, [&] { c.then(*own); });
        const bool returned = window.wait_for(4 * kWindowBound) == std::future_status::ready;
        // Only the stalled read is on the session, and nothing else was asked of it.
        EXPECT_EQ(archive->InFlight(), 1);
        EXPECT_EQ(archive->Journal().size(), calls + 1);  // the playback's seek
        archive->Release();
        window.wait();
        EXPECT_TRUE(returned);
        if (c.says) {
            EXPECT_NE(LogEntries().find(c.says + std::string(": the archive is still busy")),
                      std::string::npos)
                << LogEntries();
        }

        if (c.playsOn) {
            EXPECT_TRUE(archive->WaitReads(2));
            EXPECT_EQ(archive->Readers(), 2u);
        }
        own->Stop();
        ASSERT_TRUE(WorkersEnded(alive));
        EXPECT_EQ(archive->Overlaps(), 0);
    }
    // The close waited for the stalled read.
    EXPECT_EQ(archive->Journal().back(), "ArchClose 0");
}

// Every call of the player against every server and state of the session, each cell with a
// player and server of its own: the cells of the healthy server one after the other, those of
// the stalled server at once, those of the slow server at once, and those with a slow seek or
// close running when the call comes at once. The window's calls hold it at most the bound; the
// calls that need the session (the three whose result is the server's answer, and ViewPicture)
// wait besides for the seek or close running before them as long as the server takes, and for a
// reader left in its read at most the bound (the result calls until they return or make their
// own first call); they succeed whenever no read is stalled, but for ViewPicture behind a close,
// which reads nothing and waits for nothing; no two calls on a session overlap, the running seek
// or close comes before the call's own and a close after it last, and what the window's calls
// left to the session is done.
TEST_F(VrxArchiveTest, EveryCallKeepsItsBoundOnEveryServerInEveryState) {
    enum class Server { Healthy, Slow, Stalled };
    enum class State { Idle, Playing, ReaderLeft, SeekQueued, CloseQueued };
    struct Call {
        const char* name;
        bool window;  // otherwise its result is the server's answer
        bool needsSession;
        std::function<bool(TkvsVRXArchive&)> run;
    };
    const Call calls[] = {
        {"Play", true, false, [](TkvsVRXArchive& p) { return p.Play(); }},
        {"Pause", true, false, [](TkvsVRXArchive& p) { return p.Pause(); }},
        {"Stop", true, false, [](TkvsVRXArchive& p) { return p.Stop(); }},
        {"SetPosition", true, false, [](TkvsVRXArchive& p) { return p.SetPosition(kEvent); }},
        {"ViewPicture", true, true, [](TkvsVRXArchive& p) { return p.ViewPicture(); }},
        {"CloseVideo", true, false, [](TkvsVRXArchive& p) { return p.CloseVideo(), true; }},
        {"OpenFile", false, true, [](TkvsVRXArchive& p) { return p.OpenFile() == 0; }},
        {"GetPhoto", false, true, [](TkvsVRXArchive& p) { return p.GetPhoto(); }},
        {"GetVideoParams", false, true,
         [](TkvsVRXArchive& p) {
             double duration = -1, end = -1;
             p.GetVideoParams(duration, end);
             return duration >= 0;
         }},
    };
    // Seeks, reads and closes of the slow server: past the bound of the plain build.
    constexpr milliseconds kSlowServer{800};
    // How long the seek or close queued before a call takes, on a server that answers: less
    // than, about and more than the bound.
    constexpr milliseconds kQueuedWork[] = {milliseconds(300), milliseconds(600),
                                            milliseconds(800)};
    // The players of those cells wait less than the shortest for a reader, so that a call that
    // took the seek or close for a reader would fail.
    constexpr milliseconds kQueuedCellsStopWait{200};
    // How long a call may stay out before the stalled server is let go all the same.
    constexpr auto kGiveUp = std::chrono::seconds(3);
    const auto waitUntil = [](auto condition, Clock::duration most) {
        const auto deadline = Clock::now() + most;
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return true;
    };

    struct Cell {
        Server server;
        State state;
        const Call* call;
        milliseconds queued{0};  // the seek or close queued before the call
        std::string name;
        std::shared_ptr<FakeVrxArchive> archive = std::make_shared<FakeVrxArchive>();
        ArchiveImage image;
        std::unique_ptr<TkvsVRXArchive> player;
        Clock::duration held{};
        bool ok = false;
        bool playedOn = false;
        std::size_t journalBefore = 0;  // the session's calls before the queued work and the call
    };
    std::vector<std::unique_ptr<Cell>> cells;
    const auto addCell = [&](Server server, State state, const Call& call, milliseconds queued) {
        auto cell = std::make_unique<Cell>();
        cell->server = server;
        cell->state = state;
        cell->call = &call;
        cell->queued = queued;
        const std::string ms = std::to_string(queued.count()) + " ms ";
        cell->name = std::string(call.name) + " on a " +
                     (server == Server::Healthy ? "healthy"
                      : server == Server::Slow  ? "slow"
                                                : "stalled") +
                     " server, " +
                     (state == State::Idle         ? "nothing pending"
                      : state == State::Playing    ? "a playback running"
                      : state == State::ReaderLeft ? "a reader left in its read"
                      : state == State::SeekQueued ? "a seek of " + ms + "queued"
                                                   : "a close of " + ms + "queued");
        cell->archive->frames.push_back({kCamera, kEvent + 0.5 * kSecond, 20});
        if (server == Server::Slow) {
            cell->archive->readTime = static_cast<int>(kSlowServer.count());
            cell->archive->seekTime = static_cast<int>(kSlowServer.count());
        }
        // On the healthy server no call has to wait for a worker to run out of time: a long wait
        // shows any that waits for the server, and a loaded machine cannot make one run out.
        const milliseconds stopWait = queued.count() > 0          ? kQueuedCellsStopWait
                                      : server == Server::Healthy ? milliseconds(5000)
                                                                  : kStopWait;
        cell->player = PlayerOn(cell->archive, stopWait, cell->image,
                                "photo" + std::to_string(cells.size()) + ".bmp");
        cells.push_back(std::move(cell));
    };
    for (auto server : {Server::Healthy, Server::Slow, Server::Stalled})
        for (auto state : {State::Idle, State::Playing, State::ReaderLeft})
            for (const auto& call : calls) addCell(server, state, call, milliseconds(0));
    for (auto state : {State::SeekQueued, State::CloseQueued})
        for (auto queued : kQueuedWork)
            for (const auto& call : calls)
                if (call.needsSession) addCell(Server::Healthy, state, call, queued);
    const int alive = korvan::TkvsVrxWorker::Alive();

    const auto runCell = [&](Cell& c) {
        auto& p = *c.player;
        auto& server = *c.archive;
        p.OpenFile();
        if (c.server == Server::Stalled) server.Hold();
        if (c.state != State::Idle) {
            p.Play();
            // In a read (or the slow server's seek).
            if (c.server == Server::Stalled) {
                server.WaitBlocked(1);
            } else {
                waitUntil(
                    [&] {
                        return c.server == Server::Healthy ? server.Reads() > 0
                                                           : server.InFlight() > 0;
                    },
                    std::chrono::seconds(10));
            }
            if (c.state == State::ReaderLeft) p.Stop();
        }
        c.journalBefore = server.Journal().size();
        if (c.queued.count() > 0) {
            server.nextSeekOrCloseTime = static_cast<int>(c.queued.count());
            if (c.state == State::SeekQueued) p.Pause();
            if (c.state == State::CloseQueued) p.CloseVideo();
            // Begun: a call drops queued work that its own overrides.
            waitUntil(
                [&] { return server.InFlight() > 0 || server.Journal().size() > c.journalBefore; },
                std::chrono::seconds(10));
        }
        std::promise<std::thread::id> caller;
        auto callerId = caller.get_future();
        std::atomic<bool> returned{false};
        auto done = std::async(std::launch::async, [&] {
            caller.set_value(std::this_thread::get_id());
            const auto start = Clock::now();
            const bool ok = c.call->run(p);
            returned = true;
            return std::tuple(ok, start, Clock::now());
        });
        const auto id = callerId.get();
        // The server's own answer to a call is no wait for a reader.
        waitUntil([&] { return returned || (!c.call->window && server.FirstCallOf(id)); }, kGiveUp);
        const auto firstCall = server.FirstCallOf(id);
        server.Release();
        const auto [ok, start, end] = done.get();
        c.ok = ok;
        c.held = (!c.call->window && firstCall ? std::min(*firstCall, end) : end) - start;
        // Then the player is closed, which has to come last.
        if (c.queued.count() > 0) p.CloseVideo();
        if (std::string(c.call->name) == "Play") {
            c.playedOn = waitUntil([&] { return p.Playback && p.Playback->Pictures() > 0; },
                                   std::chrono::seconds(10));
            p.Stop();
        }
    };
    const auto runAtOnce = [&](auto select) {
        std::vector<std::thread> row;
        for (auto& cell : cells)
            if (select(*cell)) row.emplace_back(runCell, std::ref(*cell));
        for (auto& t : row) t.join();
    };
    for (auto& cell : cells)
        if (cell->server == Server::Healthy && cell->queued.count() == 0) runCell(*cell);
    for (auto server : {Server::Stalled, Server::Slow})
        runAtOnce([&](const Cell& c) { return c.server == server; });
    // A call that waited for queued work, finding no read, has nothing to say.
    ClearLog();
    runAtOnce([](const Cell& c) { return c.queued.count() > 0; });
    EXPECT_EQ(LogEntries(), "");
    for (const auto& c : cells) {
        SCOPED_TRACE(c->name);
        const std::string_view call = c->call->name;
        // Besides the bound: the seek or close before the call, as long as the server takes.
        const bool waitsForPlaybacksSeek = c->server == Server::Slow && c->state != State::Idle;
        const bool viewBehindAClose = call == "ViewPicture" && c->state == State::CloseQueued;
        const milliseconds waitsFor = !c->call->needsSession || viewBehindAClose ? milliseconds(0)
                                      : waitsForPlaybacksSeek                    ? kSlowServer
                                                                                 : c->queued;
        EXPECT_LE(c->held, kWindowBound + waitsFor);
        // A slow read outlasts the wait for a reader left in it: either answer may come then.
        const bool stalledRead = c->server == Server::Stalled && c->state != State::Idle;
        const bool slowRead = c->server == Server::Slow && c->state != State::Idle;
        if (!c->call->window && !slowRead) {
            EXPECT_EQ(c->ok, !stalledRead);
        }
        if (call == "ViewPicture") {
            EXPECT_EQ(c->ok, c->server == Server::Healthy && !viewBehindAClose);
            if (c->ok) {
                EXPECT_GT(c->image.Sink->Count(), 0u);
            }
        }
        if (call == "Play") {
            EXPECT_TRUE(c->playedOn);
        }
    }
    // What the window's calls left to the session is done once every worker has ended.
    ASSERT_TRUE(WorkersEnded(alive));
    for (const auto& c : cells) {
        SCOPED_TRACE(c->name);
        const std::string_view call = c->call->name;
        EXPECT_EQ(c->archive->Overlaps(), 0);
        if (call == "Pause") {
            EXPECT_DOUBLE_EQ(c->archive->Finds().back(), c->player->Position);
        }
        if (call == "CloseVideo") {
            EXPECT_EQ(c->archive->Journal().back(), "ArchClose 0");
        }
        if (c->queued.count() > 0) {
            // The queued seek or close, then the call's own, and the close last (the queued
            // one, when nothing came after it).
            const auto journal = c->archive->Journal();
            const bool callsItself = call != "ViewPicture" || c->state != State::CloseQueued;
            EXPECT_GE(journal.size(), c->journalBefore + (callsItself ? 3 : 1));
            if (journal.size() > c->journalBefore) {
                EXPECT_EQ(journal[c->journalBefore],
                          c->state == State::SeekQueued ? "FindData 0 1" : "ArchClose 0");
            }
            EXPECT_EQ(journal.back(), "ArchClose 0");
        }
    }
}

// A server that fails every seek and close only when the library's time-out has run (here
// kTimeOut), and a user who clicks on while the window is free: rounds of CloseVideo and Pause,
// Pause at ten positions, CloseVideo ten times, and random clicks; then OpenFile, ViewPicture, or
// the player destroyed and a new one opening the session. OpenFile, which opens the session
// afresh, drops every seek and close queued that has not begun and waits only for the one
// running: one time-out at most. ViewPicture drops the queued seeks and waits for the one running
// and its own read; behind a close it reads nothing and waits for nothing. The destructor waits
// for nothing: the next player's OpenFile waits for the one running, the destroyed player's
// included. Nothing is sent behind a close, so nothing follows a close but a new open.
TEST_F(VrxArchiveTest, QueuedClicksCostTheNextOpenOneTimeOutAtMost) {
    constexpr milliseconds kTimeOut{1000};
    constexpr milliseconds kOwnRequests = milliseconds(300) * kMarginScale;
    enum class Click { Pause, CloseVideo, Stop };
    enum class Then { OpenFile, ViewPicture, NextPlayer };
    struct Row {
        std::string name;
        std::vector<Click> clicks;
        Then then;
        std::shared_ptr<FakeVrxArchive> archive = std::make_shared<FakeVrxArchive>();
        ArchiveImage image;
        std::unique_ptr<TkvsVRXArchive> player;
        Clock::duration held{};      // by the call after the clicks, or the destructor
        Clock::duration nextOpen{};  // the next player's OpenFile
        bool viewed = false;
        std::size_t before = 0;            // the journal's entries before the first click
        std::vector<std::string> journal;  // from the first click on, once every worker ended
        std::size_t atReturn = 0;          // of them when the call returned
    };
    std::vector<std::unique_ptr<Row>> rows;
    const auto addRows = [&](const std::string& name, const std::vector<Click>& clicks) {
        for (const auto then : {Then::OpenFile, Then::ViewPicture, Then::NextPlayer}) {
            auto row = std::make_unique<Row>();
            row->name = name + (then == Then::OpenFile      ? ", OpenFile"
                                : then == Then::ViewPicture ? ", ViewPicture"
                                                            : ", the player destroyed");
            row->clicks = clicks;
            row->then = then;
            row->player = PlayerOn(row->archive, kStopWait, row->image,
                                   "photo" + std::to_string(rows.size()) + ".bmp");
            rows.push_back(std::move(row));
        }
    };
    for (int rounds : {1, 3, 10}) {
        std::vector<Click> clicks;
        for (int i = 0; i < rounds; ++i)
            clicks.insert(clicks.end(), {Click::CloseVideo, Click::Pause});
        addRows("(CloseVideo, Pause) x" + std::to_string(rounds), clicks);
    }
    addRows("Pause x10", std::vector<Click>(10, Click::Pause));
    addRows("CloseVideo x10", std::vector<Click>(10, Click::CloseVideo));
    std::vector<Click> pausesThenCloses(5, Click::Pause);
    pausesThenCloses.insert(pausesThenCloses.end(), 5, Click::CloseVideo);
    addRows("Pause x5, CloseVideo x5", pausesThenCloses);
    constexpr std::uint32_t kSeed = 20261218;
    std::mt19937 random(kSeed);
    for (int run = 0; run < 8; ++run) {
        std::vector<Click> clicks(std::uniform_int_distribution<int>(1, 12)(random));
        for (auto& click : clicks) click = static_cast<Click>(random() % 3);
        addRows("random run " + std::to_string(run) + " of seed " + std::to_string(kSeed), clicks);
    }
    const int alive = korvan::TkvsVrxWorker::Alive();

    // Every click comes while the first seek or close is with the server, however slowly the
    // clicks of all rows at once are made; then each row's call.
    std::latch clicked(static_cast<std::ptrdiff_t>(rows.size()));
    const auto runRow = [&](Row& row) {
        auto& p = *row.player;
        row.archive->frames.push_back({kCamera, kEvent + 0.5 * kSecond, 20});
        EXPECT_EQ(p.OpenFile(), 0);
        row.before = row.archive->Journal().size();
        row.archive->seekTime = static_cast<int>(kTimeOut.count());
        row.archive->HoldSeeksAndCloses();
        int position = 0;
        for (const auto click : row.clicks) {
            if (click == Click::Pause) {
                p.SetPosition(kEvent + ++position * kSecond);
                p.Pause();
            }
            if (click == Click::CloseVideo) p.CloseVideo();
            if (click == Click::Stop) p.Stop();
        }
        clicked.arrive_and_wait();
        row.archive->ReleaseSeeksAndCloses();
        const auto start = Clock::now();
        switch (row.then) {
            case Then::OpenFile:
                EXPECT_EQ(p.OpenFile(), 0);
                break;
            case Then::ViewPicture:
                row.viewed = p.ViewPicture();
                break;
            case Then::NextPlayer:
                row.player.reset();
                break;
        }
        row.held = Clock::now() - start;
        if (row.then == Then::NextPlayer) {
            row.player = PlayerOn(row.archive, kStopWait, row.image, "next.bmp");
            const auto opening = Clock::now();
            EXPECT_EQ(row.player->OpenFile(), 0);
            row.nextOpen = Clock::now() - opening;
        }
        row.atReturn = row.archive->Journal().size() - row.before;
    };
    std::vector<std::thread> windows;
    for (auto& row : rows) windows.emplace_back(runRow, std::ref(*row));
    for (auto& window : windows) window.join();
    // What was left in line comes after the calls, or never.
    ASSERT_TRUE(WorkersEnded(alive));
    for (auto& row : rows) {
        const auto journal = row->archive->Journal();
        row->journal.assign(journal.begin() + static_cast<std::ptrdiff_t>(row->before),
                            journal.end());
    }

    for (const auto& row : rows) {
        SCOPED_TRACE(row->name + ": " + ::testing::PrintToString(row->journal));
        const auto& journal = row->journal;
        const bool closeClicked =
            std::count(row->clicks.begin(), row->clicks.end(), Click::CloseVideo) > 0;
        switch (row->then) {
            case Then::OpenFile:
                EXPECT_LE(row->held, kTimeOut + kOwnRequests);
                break;
            case Then::ViewPicture:
                // Its own seek is as slow as the others: the read's bound ends its wait.
                EXPECT_LE(row->held, (closeClicked ? milliseconds(0) : kTimeOut) + kOwnRequests);
                if (closeClicked) {
                    EXPECT_FALSE(row->viewed);
                }
                break;
            case Then::NextPlayer:
                EXPECT_LE(row->held, kOwnRequests);
                EXPECT_LE(row->nextOpen, kTimeOut + kOwnRequests);
                break;
        }
        // The work that was running, when one was, then the open or ViewPicture's seek, or the
        // close left in line; a close is followed by nothing but an open.
        EXPECT_LE(journal.size(), 2u);
        for (std::size_t i = 0; i + 1 < journal.size(); ++i)
            if (journal[i] == "ArchClose 0") {
                EXPECT_EQ(journal[i + 1], "ArchOpen 0");
            }
        if (row->then != Then::ViewPicture) {
            ASSERT_FALSE(journal.empty());
            EXPECT_EQ(journal.back(), "ArchOpen 0");
            EXPECT_EQ(row->atReturn, journal.size());
        } else if (closeClicked) {
            ASSERT_FALSE(journal.empty());
            EXPECT_EQ(journal.back(), "ArchClose 0");
        }
        EXPECT_EQ(row->archive->Overlaps(), 0);
    }
}

// Pause and CloseVideo after CloseVideo while the close is still with the server: a seek on a
// session on its way to be closed is not sent, nor a second close.
TEST_F(VrxArchiveTest, NothingIsSentBehindAClose) {
    Record(3, 0.5);
    const int alive = korvan::TkvsVrxWorker::Alive();
    ASSERT_EQ(player->OpenFile(), 0);
    archive->seekTime = 200;
    player->CloseVideo();
    player->Pause();
    player->CloseVideo();
    ASSERT_TRUE(WorkersEnded(alive));
    EXPECT_EQ(archive->Journal(), (std::vector<std::string>{"ArchOpen 0", "ArchClose 0"}));
}

TEST_F(VrxArchiveTest, PhotoIsTheCamerasFirstPictureAsBmp) {
    archive->frames.push_back({kOther, kEvent - 0.2 * kSecond, 0x11});
    archive->frames.push_back({kOther, kEvent, 0x22});
    archive->frames.push_back({kCamera, kEvent + 0.5 * kSecond, 0x33, 16, 8});
    archive->frames.push_back({kCamera, kEvent + 1 * kSecond, 0x44, 16, 8});
    player->FileName = (folder.path() / "photo.bmp").string();
    // A playing worker is stopped before the session is reopened.
    player->OpenFile();
    player->Play();
    ASSERT_TRUE(archive->WaitReads(1));
    ASSERT_TRUE(player->GetPhoto());
    EXPECT_EQ(player->Playback, nullptr);
    EXPECT_EQ(archive->Overlaps(), 0);
    const auto bmp = ReadFile("photo.bmp");
    ASSERT_EQ(bmp.size(), 54u + 16 * 8 * 3);
    EXPECT_EQ(static_cast<std::uint8_t>(bmp[54]), 0x33);
    EXPECT_NEAR(archive->Finds().back(), kEvent - 0.1 * kSecond, 1e-10);

    player->FileName = (folder.path() / "missing" / "photo.bmp").string();
    EXPECT_FALSE(player->GetPhoto());
    player->Camera = nullptr;
    EXPECT_FALSE(player->GetPhoto());
}

TEST_F(VrxArchiveTest, SnapshotsAreUniqueJpegsInAPrivateFolder) {
    player->Position = platform::EncodeDateTime({2009, 3, 5, 7, 8, 9, 10});
    EXPECT_EQ(player->MakeSnapshot(), "");  // nothing shown yet
    image.Shown = test::media::ColourPicture(1, {64, 48});
    const auto first = player->MakeSnapshot();
    const auto second = player->MakeSnapshot();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(std::filesystem::path(first).filename(), "20090305070809010.jpg");
    EXPECT_EQ(std::filesystem::path(second).filename(), "20090305070809010-1.jpg");
    struct stat st {};
    ASSERT_EQ(::stat(std::filesystem::path(first).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(first, std::ios::binary);
    EXPECT_EQ(in.get(), 0xFF);
    EXPECT_EQ(in.get(), 0xD8);
    test::media::RemoveSnapshotFolder(std::filesystem::path(first).parent_path());
}

TEST_F(VrxArchiveTest, SavedClipIsMjpegAt25FramesASecond) {
    Record(30, 0.04);
    archive->frames.push_back({kCamera, kEvent + 5 * kSecond, 0x99});  // past the end
    player->OpenFile();
    player->Play();
    player->EndTime = DateTimeToFileTime(kEvent + 1.18 * kSecond);
    const auto clip = folder.path() / "clip.avi";
    ASSERT_TRUE(player->SaveVideo(clip.string()));
    EXPECT_EQ(player->Playback, nullptr);
    EXPECT_EQ(player->Saver, nullptr);
    EXPECT_DOUBLE_EQ(player->ClipEnd, kEvent + 1.18 * kSecond);
    // The saver's reads come after any of the stopped playback's, each passing -1.
    const auto passed = archive->CamerasPassed();
    const auto saver = std::find(passed.begin(), passed.end(), -1);
    EXPECT_NE(saver, passed.end());
    EXPECT_TRUE(std::all_of(saver, passed.end(), [](int c) { return c == -1; }))
        << ::testing::PrintToString(passed);
    const auto messages = ClipMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, korvan::video_msg::kClipDone);

    const auto probe = test::media::RunTool(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "csv=p=0",
         clip.string()});
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, "mjpeg,432,288,25/1,30\n");
    // The first frame, as ffmpeg decodes it: the camera's first picture (fill 20).
    const auto raw =
        test::media::RunTool({"ffmpeg", "-v", "error", "-i", clip.string(), "-frames:v", "1", "-f",
                              "rawvideo", "-pix_fmt", "bgr24", "-"});
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), 432u * 288 * 3);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(static_cast<std::uint8_t>((*raw)[(144 * 432 + 216) * 3 + channel]), 20, 3);
}

TEST_F(VrxArchiveTest, UnwritableClipPostsFailure) {
    Record(3, 0.04);
    player->OpenFile();
    player->EndTime = DateTimeToFileTime(kEvent + 1 * kSecond);
    EXPECT_FALSE(player->SaveVideo((folder.path() / "missing" / "clip.avi").string()));
    const auto messages = ClipMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, korvan::video_msg::kClipFailed);
    EXPECT_NE(LogEntries().find("Error #0: Exception in TSaveToFile.Execute:"), std::string::npos);
}

}  // namespace
}  // namespace vrx_test
