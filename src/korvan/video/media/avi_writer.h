#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "korvan/video/media/media_types.h"

namespace korvan::media {

// Writes an AVI clip of Motion-JPEG frames, one frame a picture at a fixed frame time.
//
// Use: Open, AddFrame for every picture, Finish. The clip is written to a temporary file beside
// the target and renamed over it by Finish, so an existing file is replaced only by a complete
// clip and a failed or abandoned clip leaves no partial file behind.
//
// Errors: every call returns a MediaStatus. A failure abandons the clip: its temporary file is
// already gone and every further call repeats the first error until the next Open. Nothing
// throws.
// Threads: one thread at a time per writer; writers are independent.
class AviWriter {
  public:
    AviWriter();
    // Abandons an unfinished clip (its temporary file is removed).
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Starts a clip of frames of the given size, each shown for frameTime (40 ms: 25 frames a
    // second). Fails when the size is not valid, frameTime is not positive, the target is a
    // folder, the target's folder is not writable, or the encoder cannot be set up. Calling it
    // again abandons the clip in progress.
    MediaStatus Open(const std::filesystem::path& target, FrameSize size,
                     std::chrono::milliseconds frameTime = std::chrono::milliseconds(40));

    // Encodes one picture as the next frame, stretched to the clip's size when its own differs.
    // Fails when no clip is open, or encoding or writing fails. A picture that is not a valid
    // view is refused with an error and the clip goes on without it.
    MediaStatus AddFrame(const BgrPictureView& picture);

    // Completes the clip and moves it over the target. A clip without frames is still a valid
    // file. Fails when no clip is open or writing, closing or renaming fails.
    MediaStatus Finish();

    // Frames added to the clip in progress (or the last finished one).
    int FrameCount() const;

  private:
    struct Clip;
    std::unique_ptr<Clip> clip_;
    MediaStatus failure_;
    int frames_ = 0;
};

}  // namespace korvan::media
