#pragma once

// Live pictures of a GOAL source pulled over HTTP, one JPEG after the other, on a worker thread
// of their own; each decoded picture is handed to a picture sink (queued to its view).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "korvan/video/picture.h"
#include "platform/export.h"

namespace korvan {

class TkvsVideoSystem;

namespace goal {

struct LiveSource {
    std::string Host;
    int Port = 0;
    std::string Moniker;
};

// http://host:port/<moniker, encoded as one segment>/video?jpeg
std::string LivePictureUrl(const LiveSource& Source);

// The source that a control moniker names: the server from its "host{http://<host>:<port>}"
// part, the moniker without that part. nullopt when it names no server.
std::optional<LiveSource> LiveSourceFromMoniker(const std::string& ControlMoniker);

// The live control's configuration file: the control moniker it shows. Reading throws
// std::runtime_error when the file holds none; writing throws when it cannot be written.
std::string ReadControlConfig(const std::string& FileName);
void WriteControlConfig(const std::string& FileName, const std::string& ControlMoniker);

struct LiveTiming {
    std::chrono::milliseconds fetchTimeout{500};
    std::chrono::milliseconds noPicturePause{250};  // after an answer that is not a JPEG
    std::chrono::milliseconds picturePause{30};     // between two pictures
    // A failed request ends the loop, unless a pause is given: then it tries again after it.
    std::optional<std::chrono::milliseconds> retryAfterError;
};

}  // namespace goal

class KV_EXPORT TViewGOALVideo {
  public:
    // The camera is looked up now, on the caller's thread; the worker keeps its own copy of
    // the address. Nothing runs before Start.
    TViewGOALVideo(int CameraID, TkvsVideoSystem& VideoSystem,
                   std::shared_ptr<TkvsPictureSink> Window);
    TViewGOALVideo(std::optional<goal::LiveSource> Source, std::shared_ptr<TkvsPictureSink> Window,
                   goal::LiveTiming Timing = {});
    // Terminates and waits.
    ~TViewGOALVideo();
    TViewGOALVideo(const TViewGOALVideo&) = delete;
    TViewGOALVideo& operator=(const TViewGOALVideo&) = delete;

    const int CameraID;

    void Start();
    // Sets the stop event: a fetch under way and any pause end at once.
    void Terminate();
    void WaitFor();
    bool Finished() const { return finished_; }
    // Pictures handed to the sink so far.
    std::uint64_t Pictures() const { return pictures_; }

  private:
    void Execute(std::stop_token Stop);

    std::optional<goal::LiveSource> source_;
    std::shared_ptr<TkvsPictureSink> window_;
    goal::LiveTiming timing_;
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> pictures_{0};
    std::jthread thread_;
};

}  // namespace korvan
