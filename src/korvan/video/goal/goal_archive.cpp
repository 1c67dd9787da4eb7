/*
 * Looks up the GOAL archive's moniker once, in the constructor, and otherwise keeps a player's
 * bookkeeping of clip start, position and speed with no video behind it. The clip start is derived
 * from EventTime, so EventTime must be set before GetPhoto, OpenFile or GetVideoParams runs. Stop
 * then puts Position back to that clip start. MakeSnapshot works from whatever picture Image holds
 * and does not depend on the archive server.
 */
#include "korvan/video/goal/goal_archive.h"

#include "korvan/log/package_log.h"
#include "korvan/video/goal/enumeration.h"
#include "korvan/video/goal/goal_adapter.h"
#include "korvan/video/goal/goal_protocol.h"
#include "korvan/video/goal/goal_text.h"
#include "korvan/video/goal/http_fetch.h"
#include "korvan/video/goal/jpeg_picture.h"
#include "korvan/video/video_system.h"

namespace korvan {
namespace {

constexpr double kMsPerDay = 86400000.0;
// FILETIME of 1899-12-30, the day TDateTime counts from, and FILETIME units per day.
constexpr double kFileTimeAtZero = 94353120000000000.0;
constexpr double kFileTimePerDay = 864000000000.0;
constexpr int kSpeedStep = 100;  // ms

// The time as it stands in the FILETIME (GOAL event times are UTC), without a time zone.
platform::TDateTime FileTimeToDateTime(TkvsFileTime Time) {
    // FILETIME counts 100 ns units and TDateTime counts days: 94353984000000000 lies one day past
    // the zero point and gives 1.0.
    return (static_cast<double>(Time) - kFileTimeAtZero) / kFileTimePerDay;
}

}  // namespace

TkvsGOALArchive::TkvsGOALArchive(TkvsGOALSubsystem& Owner) : Subsystem(&Owner) {
    const TkvsServer* last = nullptr;
    for (const auto& server : Owner.VideoSystem->GetServers())
        if (dynamic_cast<const TkvsGOALServer*>(server.get())) last = server.get();
    if (!last) return;
    const int port = Owner.Env().ArchivePort;
    // Built ahead of the try so that the handler has an address to log even when HttpUrl throws.
    std::string url = "http://" + last->IP + ":" + std::to_string(port) + goal::kEnumerationPath;
    try {
        url = goal::HttpUrl(last->IP, port, goal::kEnumerationPath);
        const auto response = goal::HttpGet(url, Owner.Env().EnumerationLimits);
        if (!goal::ContentTypeContains(response, goal::kEnumerationContentType)) return;
        if (auto moniker = goal::ReadArchiveMoniker(Utf8ToAnsi(response.body)))
            ArchiveMoniker = std::move(*moniker);
        LogError(10, "GOAL Archive Server created.");
    } catch (const std::exception& e) {
        LogError(0, goal::ConnectionErrorText(e.what(), url));
    }
}

platform::TDateTime TkvsGOALArchive::EventDateTime() const { return FileTimeToDateTime(EventTime); }

bool TkvsGOALArchive::GetPhoto() {
    ClipStart = EventDateTime() - 100 / kMsPerDay;
    return false;
}

int TkvsGOALArchive::OpenFile() {
    ClipStart = EventDateTime() - 100 / kMsPerDay;
    Position = ClipStart;
    return 0;
}

bool TkvsGOALArchive::Stop() {
    Position = ClipStart;
    return true;
}

bool TkvsGOALArchive::SaveVideo(const std::string& /*FileName*/) { return false; }

bool TkvsGOALArchive::SetPosition(platform::TDateTime Time) {
    Position = Time;
    return true;
}

void TkvsGOALArchive::SetFasterPlay() {
    // Delay is used up before the speed doubles: from Delay 100 and SpeedFactor 1, one call gives
    // Delay 0 and the next SpeedFactor 2. SetSlowerPlay takes the same steps back.
    if (Delay > 0)
        Delay -= kSpeedStep;
    else
        SpeedFactor *= 2;
}

void TkvsGOALArchive::SetSlowerPlay() {
    if (SpeedFactor < 2)
        Delay += kSpeedStep;
    else
        SpeedFactor /= 2;
}

void TkvsGOALArchive::SetCurrentSpeed() {
    SpeedFactor = 1;
    Delay = 0;
}

void TkvsGOALArchive::GetVideoParams(platform::TDateTime& Duration, platform::TDateTime& EndTime) {
    // This moves ClipStart too, so GetCurrentTime and a later Stop use the new value.
    ClipStart = EventDateTime() + 0.1 / kMsPerDay;
    EndTime = ClipStart;
    Duration = 0;
}

std::string TkvsGOALArchive::MakeSnapshot() {
    if (!Image) return {};
    const auto jpeg = goal::EncodeJpeg(Image->CurrentPicture());
    if (jpeg.empty()) return {};
    return snapshots_.Write(Position, ".jpg", jpeg);
}

}  // namespace korvan
