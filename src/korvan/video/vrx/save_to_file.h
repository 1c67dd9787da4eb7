#pragma once

// The clip-saving worker of the Vrx archive player: reads archive session 0 forward from one
// time to another and writes one camera's pictures as an AVI clip of 432 x 288 at 40 ms a
// frame. It does not look at stop requests; its owner waits for it to end. The archive having
// no more pictures ends the clip, and a picture that did not decode is skipped; the clip fails
// when the writer fails or a read fails before the clip's end.

#include <atomic>
#include <filesystem>
#include <memory>

#include "korvan/video/media/avi_writer.h"
#include "korvan/video/media/media_types.h"
#include "korvan/video/vrx/vrx_lib.h"
#include "korvan/video/vrx/worker_control.h"
#include "platform/export.h"

namespace korvan {

class TkvsArchivePicture;

inline constexpr media::FrameSize kVrxClipSize{432, 288};
inline constexpr std::chrono::milliseconds kVrxClipFrameTime{40};

class KV_EXPORT TSaveToFile final : public TkvsVrxWorker {
  public:
    TSaveToFile(std::shared_ptr<vrx::TkvsVrxLibrary> Library, int Camera, double FromTime,
                double ToTime, std::filesystem::path FileName);

    const int Camera;
    const double FromTime;
    const double ToTime;
    const std::filesystem::path FileName;

    // After the end: whether the clip could not be written whole.
    bool Failed() const { return failed_.load(); }
    int Frames() const { return frames_.load(); }

  protected:
    void Execute() override;

  private:
    // Reads and adds the pictures; false after a failure that was logged.
    bool WriteFrames(TkvsArchivePicture& Picture, media::AviWriter& Writer);

    std::shared_ptr<vrx::TkvsVrxLibrary> library_;
    std::atomic<bool> failed_{true};
    std::atomic<int> frames_{0};
};

}  // namespace korvan
