#include "korvan/video/ewclid/ewclid_archive.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cmath>
#include <filesystem>
#include <limits>

#include "korvan/log/package_log.h"
#include "korvan/video/ewclid/ewclid_camera.h"
#include "korvan/video/ewclid/ewclid_codes.h"
#include "korvan/video/ewclid/record_copy.h"
#include "korvan/video/media/clip_player.h"
#include "korvan/video/media/frame_grab.h"
#include "platform/datetime.h"

namespace korvan {

using namespace ewclid;
using platform::TDateTime;

namespace {

constexpr double kFileTimePerDay = 864000000000.0;
constexpr double kFileTimePerSecond = 10000000.0;
constexpr std::uint64_t kFileTimePerMs = 10000;
constexpr FileTime kLastFileTime = std::numeric_limits<FileTime>::max();
constexpr double kDaysFrom1601To1899 = 109205.0;  // FILETIME's epoch to TDateTime's
constexpr int kSnapshotWidth = 672;
constexpr int kSnapshotHeight = 576;
// A clip's header may claim far longer than its frames last (thousands of years for a clip of
// one frame). A claim this far past the end of the last frame (its time plus one frame) is not
// taken.
constexpr double kLengthPastLastFrame = 1.0;  // s

// The clip's length as its frames cover it: the header's, or the last frame's time when the
// header claims far more. Found by a seek to the claimed end, which lands on the last frame;
// the player is left at the start, as Open left it.
double CoveredLength(media::ClipPlayer& player) {
    const double claimed = player.Duration();
    if (!player.Seek(claimed).ok()) return claimed;
    const double last = player.Position();
    (void)player.Seek(0);
    return claimed > last + player.FrameDuration() + kLengthPastLastFrame ? last : claimed;
}

// The same UTC calendar time, to the millisecond as a SYSTEMTIME carries it.
TDateTime FileTimeToDateTime(std::uint64_t fileTime) {
    return static_cast<double>(fileTime - fileTime % kFileTimePerMs) / kFileTimePerDay -
           kDaysFrom1601To1899;
}

// Kept within what a file time holds: a clip's header or the host may give any time.
std::uint64_t DateTimeToFileTime(TDateTime time) {
    const double ms = std::nearbyint((time + kDaysFrom1601To1899) * 86400000.0);
    if (!(ms > 0)) return 0;
    if (ms >= static_cast<double>(kLastFileTime / kFileTimePerMs)) return kLastFileTime;
    return static_cast<std::uint64_t>(ms) * kFileTimePerMs;
}

// The file time that many seconds after start, never before it and at most the last one a file
// time holds: a clip's header may claim any length and its packets any stamp.
FileTime FileTimeAfter(FileTime start, double seconds) {
    const double units = std::nearbyint(seconds * kFileTimePerSecond);
    if (!(units > 0)) return start;
    if (units >= static_cast<double>(kLastFileTime)) return kLastFileTime;
    const auto after = static_cast<FileTime>(units);
    return after > kLastFileTime - start ? kLastFileTime : start + after;
}

QByteArray BmpOf(const TkvsPicture& picture) {
    const QImage image(picture.Bgr.data(), picture.Width, picture.Height, picture.Width * 3,
                       QImage::Format_BGR888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "BMP")) return {};
    return bytes;
}

}  // namespace

TkvsEwclidArchive::TkvsEwclidArchive() = default;

TkvsEwclidArchive::~TkvsEwclidArchive() { CloseVideo(); }

bool TkvsEwclidArchive::GetVideo() { return FetchRecord(RecordKind::Video); }

bool TkvsEwclidArchive::GetPhoto() { return FetchRecord(RecordKind::Photo); }

std::shared_ptr<RecordEnum> TkvsEwclidArchive::EnumRecords(TkvsEwclidCamera& Camera,
                                                           RecordKind Kind) {
    const FileTime from = EventTime;
    const FileTime to = EventTime + kRecordSpan;
    if (!Camera.DataSource && !Camera.OpenDataSource()) {
        LogError(kLogOpenSourceFailed, "Error open data source with path \"" + Camera.Name + "\"");
        return nullptr;
    }
    std::shared_ptr<RecordEnum> records;
    HResult result = kFail;
    if (Kind == RecordKind::Video) {
        if (const auto view = Query<IEVideoArchiveView>(Camera.DataSource))
            result = view->EnumRecords(from, to, records);
    } else if (const auto view = Query<IEPhotoArchiveView>(Camera.DataSource)) {
        result = view->EnumRecords(from, to, records);
    }
    if (!Succeeded(result) || !records) {
        LogError(kLogEnumRecordsFailed,
                 "Error enum record in video archive. Camera:" + Camera.Name);
        return nullptr;
    }
    return records;
}

bool TkvsEwclidArchive::FetchRecord(RecordKind Kind) {
    auto* camera = dynamic_cast<TkvsEwclidCamera*>(Camera);
    if (!camera) return false;
    const auto records = EnumRecords(*camera, Kind);
    if (!records) return false;
    Record.reset();
    if (records->Next(Record) != kOk || !Record) return false;
    std::error_code ec;
    if (std::filesystem::exists(FileName, ec)) return true;
    std::shared_ptr<IEwclidStream> stream;
    if (!Succeeded(Record->GetStream(stream)) || !stream) return false;
    if (Kind == RecordKind::Video) return CopyRecordToFile(*stream, FileName);
    std::string reason;
    if (SaveRecordPhotoAsBmp(*stream, FileName, &reason)) return true;
    if (!reason.empty())
        LogError(kLogPhotoRefused, "Photo not saved \"" + FileName + "\": " + reason);
    return false;
}

// --- playing the clip file -------------------------------------------------------------------

int TkvsEwclidArchive::OpenFile() {
    std::error_code ec;
    if (!std::filesystem::exists(FileName, ec)) {
        LogError(kLogClipMissing,
                 "Can't open video file \"" + FileName + "\" because it not exists");
        return 2;
    }
    CloseVideo();
    std::shared_ptr<TkvsPictureSink> sink = VideoWindow ? VideoWindow->PictureSink() : nullptr;
    auto player = std::make_unique<media::ClipPlayer>(
        [sink, shown = shown_](const TkvsPicture& frame, double) {
            if (sink && *shown) sink->PostPicture(frame);
        });
    if (!player->Open(FileName).ok()) {
        LogError(kLogRenderFailed, "Error render file \"" + FileName + "\"");
        return 2;
    }
    length_ = CoveredLength(*player);
    Player = std::move(player);
    ResizeVideo();
    return 0;
}

bool TkvsEwclidArchive::Play() {
    if (!Show([this] { return Player->Play(); })) {
        LogError(kLogPlayFailed, "FMediaControl.run = false");
        return false;
    }
    return true;
}

bool TkvsEwclidArchive::Pause() {
    return Show([this] { return Player->Pause(); });
}

template <class Control>
bool TkvsEwclidArchive::Show(Control control) {
    if (!Player) return false;
    // Shown before the call: its first frame may be on its way at once.
    const bool wasShown = shown_->exchange(true);
    if (control().ok()) return true;
    *shown_ = wasShown;
    return false;
}

bool TkvsEwclidArchive::Stop() {
    if (!Player) return false;
    (void)Player->Seek(0);
    const bool stopped = Player->Stop().ok();
    *shown_ = false;
    return stopped;
}

void TkvsEwclidArchive::CloseVideo() {
    if (!Player) return;
    (void)Player->Stop();
    (void)Player->Seek(0);
    *shown_ = false;
    Player.reset();
}

TDateTime TkvsEwclidArchive::GetCurrentTime() {
    if (!Player) return 0;
    return FileTimeToDateTime(FileTimeAfter(EventTime, Player->Position()));
}

bool TkvsEwclidArchive::ResizeVideo() {
    // The picture view stretches every frame over its client area.
    return VideoWindow != nullptr && Player != nullptr;
}

bool TkvsEwclidArchive::SaveVideo(const std::string& Target) {
    const bool copied = CopyFileTo(FileName, Target);
    PostClipSaved(!copied);
    return copied;
}

std::string TkvsEwclidArchive::MakeSnapshot() {
    Pause();
    const auto time = GetCurrentTime();
    TkvsPicture frame;
    const bool grabbed =
        Player && media::GrabFrame(FileName, Player->Position(),
                                   media::FrameSize{kSnapshotWidth, kSnapshotHeight}, frame)
                      .ok();
    std::string written;
    if (grabbed) {
        const auto bmp = BmpOf(frame);
        if (!bmp.isEmpty())
            written = snapshots_.Write(time, ".bmp",
                                       {bmp.constData(), static_cast<std::size_t>(bmp.size())});
    }
    Play();
    return written;
}

bool TkvsEwclidArchive::SetPosition(TDateTime Time) {
    if (!Player) return false;
    const double units =
        static_cast<double>(DateTimeToFileTime(Time)) - static_cast<double>(EventTime);
    return Player->Seek(std::nearbyint(units / kFileTimePerSecond)).ok();
}

void TkvsEwclidArchive::StepRate(int Delta) {
    if (!Player) return;
    const long steps = std::lround(Player->Rate() / kRateStep) + Delta;
    if (steps <= 0) return;
    (void)Player->SetRate(static_cast<double>(steps) * kRateStep);
}

void TkvsEwclidArchive::SetFasterPlay() { StepRate(1); }

void TkvsEwclidArchive::SetSlowerPlay() { StepRate(-1); }

void TkvsEwclidArchive::SetCurrentSpeed() {
    if (Player) (void)Player->SetRate(1.0);
}

void TkvsEwclidArchive::GetVideoParams(TDateTime& Duration, TDateTime& EndTime) {
    const FileTime end = FileTimeAfter(EventTime, Player ? length_ : 0);
    Duration = static_cast<double>(end - EventTime) / kFileTimePerDay;
    EndTime = FileTimeToDateTime(end);
}

}  // namespace korvan
