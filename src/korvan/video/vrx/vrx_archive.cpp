#include "korvan/video/vrx/vrx_archive.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvan/log/package_log.h"
#include "korvan/video/goal/jpeg_picture.h"
#include "korvan/video/vrx/archive_session.h"
#include "korvan/video/vrx/picture_bitmap.h"

namespace korvan {
namespace {

constexpr int kLogArchiveNotOpened = 361;
constexpr int kLogSessionNotOpened = 55;
constexpr double kSecondsPerDay = 86400.0;
// FILETIME of 1899-12-30, the day TDateTime counts from, and FILETIME units per day.
constexpr double kFileTimeAtZero = 94353120000000000.0;
constexpr double kFileTimePerDay = 864000000000.0;
// The clip starts this long before its event.
constexpr double kClipLead = 0.1 / kSecondsPerDay;
// The clip's end scan starts this many FILETIME units (0.1 ms) after the event.
constexpr TkvsFileTime kScanStartOffset = 1000;
// A longer gap between two pictures of the camera ends the clip.
constexpr double kClipGap = 5.0 / kSecondsPerDay;
constexpr int kSpeedStep = 100;   // ms
constexpr int kNormalDelay = 40;  // ms
// Long enough for any clip: the saver reads until its end and ignores stop requests.
constexpr auto kSaverWait = std::chrono::hours(24);

// A read of the next picture of any camera; Camera goes in as the last read's.
struct ArchiveRead {
    std::int32_t Camera = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    bool Next(vrx::TkvsVrxLibrary& Library, std::int32_t Value, std::uint8_t* Buffer,
              double& Time) {
        Width = 0;
        Height = 0;
        return Library.VrxClient_Window_Arch_ReadNextRGB(Value, &Camera, Buffer, &Width, &Height,
                                                         &Time) == 1;
    }
};

// Work on the session on a thread of its own, so that the caller's waits neither for the
// server nor for a reader left in its read. A task stopped before its turn does nothing.
class SessionTask final : public TkvsVrxWorker {
  public:
    SessionTask(TkvsVRXArchive::SessionWork Kind, std::function<void()> Work)
        : kind_(Kind), work_(std::move(Work)) {}
    // A seek only sets where the session reads next, and every later reader seeks or reopens
    // first; a close repeated is one close, and a reopen closes first.
    bool OverriddenBy(TkvsVRXArchive::SessionWork Later) const {
        return kind_ == TkvsVRXArchive::SessionWork::Seek ||
               Later != TkvsVRXArchive::SessionWork::Seek;
    }
    bool Closes() const { return kind_ == TkvsVRXArchive::SessionWork::Close; }

  protected:
    void Execute() override {
        if (!MyTerminated()) work_();
    }

  private:
    TkvsVRXArchive::SessionWork kind_;
    std::function<void()> work_;
};

}  // namespace

// Archive session 0 of one client and the workers queued on it, oldest first, whichever player
// queued them: each starts when the one before has ended (gone: it has ended).
class vrx::SessionLine {
  public:
    using SessionWork = TkvsVRXArchive::SessionWork;

    // The line of the client's session; it lives as long as the client, so that the next player
    // finds what a destroyed one left.
    static std::shared_ptr<SessionLine> Of(const std::shared_ptr<TkvsVrxLibrary>& Library) {
        static std::mutex mutex;
        static std::map<const TkvsVrxLibrary*,
                        std::pair<std::weak_ptr<TkvsVrxLibrary>, std::shared_ptr<SessionLine>>>
            lines;
        std::lock_guard lock(mutex);
        std::erase_if(lines, [](const auto& line) { return line.second.first.expired(); });
        auto& line = lines[Library.get()];
        if (!line.second) line = {Library, std::make_shared<SessionLine>()};
        return line.second;
    }

    // Starts a worker that reads the session once the one that used it before has ended.
    void Start(const std::shared_ptr<TkvsVrxWorker>& Worker) {
        std::lock_guard lock(mutex_);
        StartLocked(Worker);
    }

    // Work on the session on a thread of its own, after the worker that used it before; queued
    // work it overrides and that has not begun is dropped. Nothing is sent behind a close: a
    // seek would find nothing to read, a second close is the same close.
    void Run(SessionWork Kind, std::function<void()> Work) {
        std::lock_guard lock(mutex_);
        if (ClosingLocked()) return;
        DropLocked(Kind);
        StartLocked(std::make_shared<SessionTask>(Kind, std::move(Work)));
    }

    // Queued seeks and closes that Later overrides and that have not begun are never sent.
    void Drop(SessionWork Later) {
        std::lock_guard lock(mutex_);
        DropLocked(Later);
    }

    // A close is queued or running.
    bool Closing() const {
        std::lock_guard lock(mutex_);
        return ClosingLocked();
    }

    // Waits until every worker queued on the session has ended: seeks and closes as long as the
    // server takes, reads ReadBudget in all (what they took is taken off). False when a read
    // outlasted it.
    bool Wait(std::chrono::steady_clock::duration& ReadBudget) const {
        std::vector<std::shared_ptr<TkvsVrxWorker>> users;
        {
            std::lock_guard lock(mutex_);
            for (const auto& queued : users_)
                if (auto user = queued.lock()) users.push_back(std::move(user));
        }
        for (const auto& user : users)
            if (!user->WaitEnded(ReadBudget)) return false;
        return true;
    }

  private:
    void StartLocked(const std::shared_ptr<TkvsVrxWorker>& Worker) {
        // Workers end in the order they were queued: the ended ones are in front.
        while (!users_.empty()) {
            const auto user = users_.front().lock();
            if (user && !user->Finished()) break;
            users_.pop_front();
        }
        Worker->Start(users_.empty() ? nullptr : users_.back().lock());
        users_.push_back(Worker);
    }
    void DropLocked(SessionWork Later) {
        // Clicks queued on a server that fails only at its time-out would each cost the next
        // call one. A task that has begun runs to its end whatever is asked of it.
        for (const auto& queued : users_) {
            const auto task = std::dynamic_pointer_cast<SessionTask>(queued.lock());
            if (task && task->OverriddenBy(Later)) task->MyTerminate();
        }
    }
    bool ClosingLocked() const {
        return std::any_of(users_.begin(), users_.end(), [](const auto& queued) {
            const auto task = std::dynamic_pointer_cast<SessionTask>(queued.lock());
            return task && task->Closes() && !task->MyTerminated() && !task->Finished();
        });
    }

    mutable std::mutex mutex_;
    std::deque<std::weak_ptr<TkvsVrxWorker>> users_;
};

platform::TDateTime vrx::FileTimeToDateTime(TkvsFileTime Time) {
    return (static_cast<double>(Time) - kFileTimeAtZero) / kFileTimePerDay;
}

TkvsVRXArchive::TkvsVRXArchive(std::shared_ptr<vrx::TkvsVrxLibrary> Library, Settings Settings)
    : library_(std::move(Library)),
      session_(vrx::SessionLine::Of(library_)),
      settings_(std::move(Settings)),
      snapshots_(settings_.TempFolder) {}

// Nothing is waited for: a close still on its way stays in the client's line, so it comes
// before anything of the next player, whose reopen drops it when it has not begun. A seek is of
// no use now.
TkvsVRXArchive::~TkvsVRXArchive() {
    LetPlaybackGo();
    session_->Drop(SessionWork::Seek);
}

platform::TDateTime TkvsVRXArchive::EventDateTime() const {
    return vrx::FileTimeToDateTime(EventTime);
}

void TkvsVRXArchive::StopPlayback() {
    if (!Playback) return;
    TkvsVrxWorker::Stop(Playback, settings_.StopWait);
    Playback.reset();
}

void TkvsVRXArchive::LetPlaybackGo() {
    TkvsVrxWorker::Stop(Playback, std::chrono::milliseconds(0));
    Playback.reset();
}

std::optional<std::chrono::steady_clock::duration> TkvsVRXArchive::TakeSession(const char* Call,
                                                                               SessionWork Does) {
    LetPlaybackGo();
    session_->Drop(Does);
    std::chrono::steady_clock::duration readBudget = settings_.StopWait;
    if (session_->Wait(readBudget)) return readBudget;
    LogError(0, std::string(Call) + ": the archive is still busy with a read after " +
                    std::to_string(settings_.StopWait.count()) + " ms");
    return std::nullopt;
}

bool TkvsVRXArchive::ReopenSession() {
    library_->VrxClient_Arch_Close(vrx::kArchiveSession);
    if (library_->VrxClient_Arch_Open(vrx::kArchiveSession) != 0) return true;
    LogError(kLogSessionNotOpened, "VrxClient_Arch_Open(0) = 0");
    return false;
}

bool TkvsVRXArchive::GetPhoto() {
    if (!Camera) return false;
    if (!TakeSession("GetPhoto", SessionWork::Reopen) || !ReopenSession()) return false;
    ClipStart = EventDateTime() - kClipLead;
    bool saved = false;
    if (library_->VrxClient_Arch_FindData(vrx::kArchiveSession, ClipStart, true) == 1) {
        std::vector<std::uint8_t> buffer(BufSize);
        ArchiveRead read;
        for (int reads = 0; reads < settings_.MaxScanReads; ++reads) {
            double time = ClipStart;
            if (!read.Next(*library_, vrx::kReadEveryPicture, buffer.data(), time)) break;
            if (read.Camera != Camera->Number) continue;
            saved = SaveBitmapToFile(buffer.data(), read.Width, read.Height, FileName);
            if (!saved) LogError(0, "GetPhoto: cannot write " + FileName);
            break;
        }
    }
    library_->VrxClient_Arch_Close(vrx::kArchiveSession);
    return saved;
}

int TkvsVRXArchive::OpenFile() {
    ClipStart = EventDateTime() - kClipLead;
    Position = ClipStart;
    if (TakeSession("OpenFile", SessionWork::Reopen) &&
        library_->VrxClient_Arch_Open(vrx::kArchiveSession) != 0)
        return 0;
    LogError(kLogArchiveNotOpened, "Can't open VRX archive");
    return 1;
}

bool TkvsVRXArchive::Play() {
    StopPlayback();
    std::shared_ptr<TkvsPictureSink> image;
    int camera = -1;
    if (Image && Camera) {
        image = Image->PictureSink();
        camera = Camera->Number;
    }
    Playback = std::make_shared<TVRXViewArchive>(library_, std::move(image), camera, Position,
                                                 SpeedFactor, Delay);
    // The worker seeks to Position before its first read.
    session_->Start(Playback);
    return true;
}

bool TkvsVRXArchive::Pause() {
    if (Playback) {
        Position = Playback->CurrentTime();
        StopPlayback();
    }
    session_->Run(SessionWork::Seek, [library = library_, position = Position] {
        library->VrxClient_Arch_FindData(vrx::kArchiveSession, position, true);
    });
    return true;
}

bool TkvsVRXArchive::Stop() {
    Position = ClipStart;
    StopPlayback();
    return true;
}

bool TkvsVRXArchive::ViewPicture() {
    // Nothing to show, or a picture read behind a close would find the session closed.
    if (!Image || !Camera || session_->Closing()) {
        LetPlaybackGo();
        return false;
    }
    // Reads StopWait in all, the playback's and this worker's, whose seek counts as its read. A
    // worker still in its read then is left to end by itself; the next user of the session
    // starts after it.
    const auto readBudget = TakeSession("ViewPicture", SessionWork::Seek);
    if (!readBudget) return false;
    auto worker = std::make_shared<TVRXViewArchive>(library_, Image->PictureSink(), Camera->Number,
                                                    ClipStart, SpeedFactor, Delay);
    worker->ShowOnePicture(settings_.MaxScanReads);
    session_->Start(worker);
    worker->WaitEnded(std::chrono::steady_clock::now() + *readBudget);
    TkvsVrxWorker::Stop(worker, std::chrono::milliseconds(0));
    return worker->Pictures() > 0;
}

void TkvsVRXArchive::CloseVideo() {
    StopPlayback();
    session_->Run(SessionWork::Close,
                  [library = library_] { library->VrxClient_Arch_Close(vrx::kArchiveSession); });
}

platform::TDateTime TkvsVRXArchive::GetCurrentTime() {
    return Playback ? Playback->CurrentTime() : ClipStart;
}

bool TkvsVRXArchive::SaveVideo(const std::string& File) {
    Stop();
    ClipEnd = vrx::FileTimeToDateTime(EndTime);
    Saver = std::make_shared<TSaveToFile>(library_, Camera ? Camera->Number : -1, ClipStart,
                                          ClipEnd, File);
    session_->Start(Saver);
    // The saver ignores the stop request: this waits for the clip's end.
    TkvsVrxWorker::Stop(Saver, kSaverWait);
    const bool failed = Saver->Failed();
    Saver.reset();
    PostClipSaved(failed);
    return !failed;
}

std::string TkvsVRXArchive::MakeSnapshot() {
    if (!Image) return {};
    const auto jpeg = goal::EncodeJpeg(Image->CurrentPicture());
    if (jpeg.empty()) return {};
    return snapshots_.Write(Position, ".jpg", jpeg);
}

bool TkvsVRXArchive::SetPosition(platform::TDateTime Time) {
    Position = Time;
    StopPlayback();
    return true;
}

void TkvsVRXArchive::PassSpeed() {
    if (Playback) Playback->SetSpeed(SpeedFactor, Delay);
}

void TkvsVRXArchive::SetFasterPlay() {
    if (Delay > kNormalDelay)
        Delay -= kSpeedStep;
    else if (SpeedFactor <= INT_MAX / 2)
        SpeedFactor *= 2;
    PassSpeed();
}

void TkvsVRXArchive::SetSlowerPlay() {
    if (SpeedFactor < 2)
        Delay += kSpeedStep;
    else
        SpeedFactor /= 2;
    PassSpeed();
}

void TkvsVRXArchive::SetCurrentSpeed() {
    SpeedFactor = 1;
    Delay = kNormalDelay;
    PassSpeed();
}

void TkvsVRXArchive::GetVideoParams(platform::TDateTime& Duration, platform::TDateTime& End) {
    if (!Camera) return;
    if (!TakeSession("GetVideoParams", SessionWork::Reopen) || !ReopenSession()) return;
    End = 0;
    ClipStart = vrx::FileTimeToDateTime(EventTime + kScanStartOffset);
    if (library_->VrxClient_Arch_FindData(vrx::kArchiveSession, ClipStart, true) == 1) {
        std::vector<std::uint8_t> buffer(BufSize);
        ArchiveRead read;
        double last = ClipStart;
        double time = ClipStart;
        End = last;
        for (int reads = 0; reads < settings_.MaxScanReads; ++reads) {
            if (!read.Next(*library_, vrx::kReadScan, buffer.data(), time)) {
                End = time;
                break;
            }
            if (read.Camera != Camera->Number) continue;
            if (time - last > kClipGap) {
                End = last;
                break;
            }
            last = time;
            End = last;
        }
        Duration = End - ClipStart;
    }
    library_->VrxClient_Arch_Close(vrx::kArchiveSession);
}

}  // namespace korvan
