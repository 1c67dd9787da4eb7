/*
 * Plays one camera's pictures from the archive session. The worker makes its picture memory, seeks
 * to the start time, then reads picture after picture, posting a copy of each that belongs to its
 * camera. The owner steers it through atomics: step and delay go in, current time and picture
 * count come out. The one-shot limit is a plain int that is read once before the loop, so it must
 * be set before the worker starts.
 */
#include "korvan/video/vrx/view_archive.h"

#include <system_error>

#include "korvan/log/package_log.h"
#include "korvan/video/vrx/archive_picture.h"
#include "korvan/video/vrx/archive_session.h"

namespace korvan {

TVRXViewArchive::TVRXViewArchive(std::shared_ptr<vrx::TkvsVrxLibrary> Library,
                                 std::shared_ptr<TkvsPictureSink> Image, int CameraNumber,
                                 double StartTime, int Step, int Delay)
    : Camera(CameraNumber),
      library_(std::move(Library)),
      image_(std::move(Image)),
      currentTime_(StartTime),
      step_(Step),
      delay_(Delay) {}

// The loop loads the step just before a read and the delay after it, so a change made during a
// read already applies to the pause that follows.
void TVRXViewArchive::SetSpeed(int Step, int Delay) {
    step_ = Step;
    delay_ = Delay;
}

void TVRXViewArchive::Execute() {
    try {
        std::unique_ptr<TkvsArchivePicture> picture;
        try {
            picture = std::make_unique<TkvsArchivePicture>();
        } catch (const std::system_error& e) {
            LogError(e.code().value(), "GetlastError() after CreateFileMapping");
            return;
        }
        // Seeks here rather than on the owner's thread: the session may still be busy with a
        // reader that was left in its read, and the seek waits for the server.
        if (MyTerminated()) return;
        library_->VrxClient_Arch_FindData(vrx::kArchiveSession, currentTime_.load(), true);
        const bool oneShot = oneShotReads_ > 0;
        std::int32_t camera = 0;
        // With a limit of 5, the loop ends after the first picture taken or after 5 reads,
        // counting reads that brought another camera's picture or none. Without a limit it runs
        // until stopped or an error.
        for (int reads = 0;
             !MyTerminated() && (!oneShot || (reads < oneShotReads_ && pictures_ == 0)); ++reads) {
            try {
                std::int32_t width = 0;
                std::int32_t height = 0;
                double time = currentTime_.load();
                std::int32_t read = 0;
                {
                    ReadScope reading(*this);
                    read = library_->VrxClient_Window_Arch_ReadNextRGB(
                        step_.load(), &camera, picture->Buffer(), &width, &height, &time);
                }
                // Stored whatever the read returned, so the position also follows pictures that
                // are not shown.
                currentTime_ = time;
                if (read == 1 && camera == Camera &&
                    picture->Take(width, height, "TVRXViewArchive.Execute: PrepareBitmap failed")) {
                    // Posts an owning copy, because the next picture overwrites the bitmap's
                    // memory.
                    if (image_) image_->PostPicture(picture->Picture());
                    ++pictures_;
                }
            } catch (const std::exception& e) {
                LogError(0, std::string("Error in TVRXViewArchive.Execute LOOP: ") + e.what());
                break;
            }
            if (!oneShot && Pause(std::chrono::milliseconds(delay_.load()))) break;
        }
    } catch (const std::exception& e) {
        LogError(0, std::string("Exception in TVRXViewArchive.Execute: ") + e.what());
    }
}

}  // namespace korvan
