#pragma once

// The live view of one shown Vrx camera: fetches its newest picture every 40 ms through the
// adapter, decoded straight into a picture buffer of its own, and hands each buffer to the
// frame's panel, queued; the buffer comes back for a later picture when the panel lets it go.

#include <atomic>
#include <chrono>
#include <memory>

#include "korvan/video/picture.h"
#include "korvan/video/vrx/picture_bitmap.h"
#include "korvan/video/vrx/worker_control.h"
#include "platform/export.h"

namespace korvan {

class TkvsVrxPictureSource;

class KV_EXPORT TViewVRXVideo final : public TkvsVrxWorker {
  public:
    TViewVRXVideo(int Index, int Camera, std::shared_ptr<TkvsVrxPictureSource> Source,
                  std::shared_ptr<TkvsPictureSink> Window, double StartTime,
                  std::chrono::milliseconds Pause);

    const int Index;
    const int Camera;
    // The time of the last picture fetched (the start time before the first).
    double LastTime() const { return lastTime_.load(); }
    std::uint64_t Pictures() const { return pictures_.load(); }
    const TkvsPictureBuffers& Buffers() const { return *buffers_; }

  protected:
    void Execute() override;

  private:
    // Hands on a picture fetched into one of the buffers.
    void Show(std::shared_ptr<std::uint8_t> Picture, int Width, int Height);

    std::shared_ptr<TkvsVrxPictureSource> source_;
    std::shared_ptr<TkvsPictureSink> window_;
    std::chrono::milliseconds pause_;
    std::atomic<double> lastTime_;
    std::atomic<std::uint64_t> pictures_{0};
    const std::shared_ptr<TkvsPictureBuffers> buffers_ = std::make_shared<TkvsPictureBuffers>();
};

}  // namespace korvan
