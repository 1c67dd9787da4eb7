#pragma once

// The playback worker of the Vrx archive player: seeks archive session 0 forward to a start time,
// reads on from there and hands the pictures of one camera to the player's image, pausing
// between reads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "korvan/video/picture.h"
#include "korvan/video/vrx/vrx_lib.h"
#include "korvan/video/vrx/worker_control.h"
#include "platform/export.h"

namespace korvan {

class KV_EXPORT TVRXViewArchive final : public TkvsVrxWorker {
  public:
    // Image may be null; a Camera of -1 shows nothing.
    TVRXViewArchive(std::shared_ptr<vrx::TkvsVrxLibrary> Library,
                    std::shared_ptr<TkvsPictureSink> Image, int Camera, double StartTime, int Step,
                    int Delay);

    const int Camera;
    // The time the last read left (the start time before the first).
    double CurrentTime() const { return currentTime_.load(); }
    // Takes effect from the next read.
    void SetSpeed(int Step, int Delay);
    // Instead of playing on: ends once it has shown a picture of its camera, after MaxReads
    // reads, or when asked to stop.
    void ShowOnePicture(int MaxReads) { oneShotReads_ = MaxReads; }
    std::uint64_t Pictures() const { return pictures_.load(); }

  protected:
    void Execute() override;

  private:
    std::shared_ptr<vrx::TkvsVrxLibrary> library_;
    std::shared_ptr<TkvsPictureSink> image_;
    std::atomic<double> currentTime_;
    std::atomic<int> step_;
    std::atomic<int> delay_;
    int oneShotReads_ = 0;
    std::atomic<std::uint64_t> pictures_{0};
};

}  // namespace korvan
