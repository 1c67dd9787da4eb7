/*
 * Pulls the pictures of one source in a loop on a worker thread, and translates control monikers
 * to and from addresses and a configuration file. A LiveSource becomes a URL; each pass fetches
 * it, decodes the JPEG and posts the picture to the sink. The worker runs from Start until a stop,
 * or until an error when no retry pause is set. One stop token reaches the fetch, the decode and
 * the pauses, so Terminate followed by WaitFor ends the thread from any of them.
 */
#include "korvan/video/goal/live_video.h"

#include <charconv>
#include <condition_variable>
#include <mutex>

#include "korvan/log/package_log.h"
#include "korvan/video/goal/goal_adapter.h"
#include "korvan/video/goal/goal_protocol.h"
#include "korvan/video/goal/http_fetch.h"
#include "korvan/video/goal/jpeg_picture.h"
#include "korvan/video/video_system.h"
#include "platform/ini_file.h"

namespace korvan {
namespace goal {
namespace {

constexpr const char* kConfigSection = "LiveVideo";
constexpr const char* kConfigMoniker = "Moniker";

}  // namespace

std::string LivePictureUrl(const LiveSource& Source) {
    // The moniker is encoded as one segment, so a "/" inside it becomes "%2F" and does not split
    // the path.
    return HttpUrl(Source.Host, Source.Port,
                   "/" + EncodePathSegment(Source.Moniker) + kLivePictureTail, kLivePictureQuery);
}

// Reverses the insertion made by FixupMonikerForActiveX, but does not restore the XML references
// undone there.
std::optional<LiveSource> LiveSourceFromMoniker(const std::string& ControlMoniker) {
    static constexpr std::string_view kOpen = "host{http://";
    const auto at = ControlMoniker.find(kOpen);
    if (at == std::string::npos) return std::nullopt;
    const auto close = ControlMoniker.find('}', at);
    if (close == std::string::npos) return std::nullopt;
    const auto address = ControlMoniker.substr(at + kOpen.size(), close - at - kOpen.size());
    // The last colon separates the port; a colon at position 0 would mean an empty host.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    int port = 0;
    const auto digits = std::string_view(address).substr(colon + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The number must use up all the text after the colon: an empty port, "80x", 0 and 65536 are
    // all refused.
    if (ec != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535)
        return std::nullopt;
    // "x", a host part naming h and port 3107, then "~ItemMoniker1" yields host "h", port 3107 and
    // moniker "x~ItemMoniker1".
    return LiveSource{address.substr(0, colon), port,
                      ControlMoniker.substr(0, at) + ControlMoniker.substr(close + 1)};
}

std::string ReadControlConfig(const std::string& FileName) {
    const auto ini = platform::IniFile::Load(FileName);
    const auto moniker = ini.value(kConfigSection, kConfigMoniker);
    if (!moniker || moniker->empty())
        throw std::runtime_error("no source in the configuration " + FileName);
    return *moniker;
}

void WriteControlConfig(const std::string& FileName, const std::string& ControlMoniker) {
    // An INI value ends with its line, so a moniker containing a break could not be read back
    // whole.
    if (ControlMoniker.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error("a moniker with a line break cannot be kept in " + FileName);
    std::error_code reason;
    const bool saved = platform::IniFile::Update(
        FileName,
        [&](platform::IniFile& ini) {
            ini = {};  // the file holds this source alone
            return ini.writeString(kConfigSection, kConfigMoniker, ControlMoniker);
        },
        reason);
    // The reason may be unset; the message then names only the file.
    if (!saved)
        throw std::runtime_error("cannot write " + FileName +
                                 (reason ? ": " + reason.message() : std::string()));
}

}  // namespace goal

namespace {

// Gives nullopt for an unknown ID, a camera of another system or one without a server; Execute
// then finishes without fetching.
std::optional<goal::LiveSource> SourceOf(int CameraID, TkvsVideoSystem& VideoSystem) {
    const auto* camera =
        dynamic_cast<const TkvsGOALCamera*>(VideoSystem.GetCameras().GetCameraBy(CameraID));
    if (!camera || !camera->Server) return std::nullopt;
    return goal::LiveSource{camera->Server->IP, camera->Server->Port, camera->Moniker};
}

// Waits for the time or the stop request; true when stopped.
bool Pause(const std::stop_token& stop, std::chrono::milliseconds d) {
    // Nothing notifies this local condition variable and the predicate stays false, so a spurious
    // wake-up does not cut the wait short. Only the elapsed time or the stop token ends it, and
    // the final check tells which.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return cv.wait_for(lock, stop, d, [] { return false; }) || stop.stop_requested();
}

}  // namespace

TViewGOALVideo::TViewGOALVideo(int ID, TkvsVideoSystem& VideoSystem,
                               std::shared_ptr<TkvsPictureSink> Window)
    : CameraID(ID), source_(SourceOf(ID, VideoSystem)), window_(std::move(Window)) {}

TViewGOALVideo::TViewGOALVideo(std::optional<goal::LiveSource> Source,
                               std::shared_ptr<TkvsPictureSink> Window, goal::LiveTiming Timing)
    : CameraID(-1), source_(std::move(Source)), window_(std::move(Window)), timing_(Timing) {}

// The worker uses the members through this, so it has to be joined before they are destroyed.
TViewGOALVideo::~TViewGOALVideo() {
    Terminate();
    WaitFor();
}

void TViewGOALVideo::Start() {
    // A worker that has already ended still counts as started until WaitFor has joined it.
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { Execute(std::move(stop)); });
}

// Before Start there is no stop state, so the call has no effect and is not remembered.
void TViewGOALVideo::Terminate() { thread_.request_stop(); }

void TViewGOALVideo::WaitFor() {
    // The check allows repeated calls, such as an explicit one followed by the destructor's.
    if (thread_.joinable()) thread_.join();
}

// Two levels of handling: the inner one deals with a single request and may retry, the outer one
// catches what fails before the loop, such as a host that HttpUrl rejects. An exception leaving
// the thread function would end the process.
void TViewGOALVideo::Execute(std::stop_token Stop) {
    try {
        if (source_) {
            const auto url = goal::LivePictureUrl(*source_);
            goal::HttpLimits limits;
            // Set to the same value as the total, since the default connect limit is longer than a
            // whole fetch may take here.
            limits.connectTimeout = timing_.fetchTimeout;
            limits.totalTimeout = timing_.fetchTimeout;
            limits.maxBody = goal::kMaxPictureBytes;
            while (!Stop.stop_requested()) {
                try {
                    const auto response = goal::HttpGet(url, limits, Stop);
                    // Another content type is not an error: the loop pauses and asks again, even
                    // when no retry pause is set. A body that claims to be JPEG but fails to
                    // decode throws instead.
                    if (!goal::ContentTypeContains(response, goal::kPictureContentType)) {
                        LogError(0, "Connecting to video source .... Failed! ContentType = " +
                                        response.contentType + ".");
                        if (Pause(Stop, timing_.noPicturePause)) break;
                        continue;
                    }
                    platform::JpegVerdict verdict{};
                    auto picture = goal::DecodeJpeg(response.body, Stop, &verdict);
                    if (!picture)
                        throw std::runtime_error(
                            verdict == platform::JpegVerdict::NotJpeg
                                ? "the answer is not a JPEG picture"
                                : "the picture is refused: " +
                                      std::string(platform::Describe(verdict)));
                    if (window_) window_->PostPicture(std::move(*picture));
                    // Counts decoded pictures, also when no sink was given.
                    ++pictures_;
                    if (Pause(Stop, timing_.picturePause)) break;
                } catch (const std::exception& e) {
                    // A stop during a fetch or decode arrives here as an exception; it is expected
                    // and so not logged.
                    if (Stop.stop_requested()) break;
                    LogError(0, std::string("Error in TViewGOALVideo.Execute LOOP: ") + e.what());
                    // Without a retry pause the first failure ends the loop; with one, only a stop
                    // during the pause does.
                    if (!timing_.retryAfterError || Pause(Stop, *timing_.retryAfterError)) break;
                }
            }
        }
    } catch (const std::exception& e) {
        LogError(0, std::string("Exception in TViewGOALVideo.Execute: ") + e.what());
    }
    // Reached after a stop, a missing source and a logged error alike. The thread may still be
    // returning at this point, so it must be joined all the same.
    finished_ = true;
}

}  // namespace korvan
