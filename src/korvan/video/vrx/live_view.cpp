/*
 * Runs the fetch loop of a live worker. Each round takes a buffer from the pool, lets the source
 * decode the camera's picture into it, checks the size and posts the buffer itself to the window.
 * The last picture's time is handed to the next fetch and kept in an atomic, so other threads can
 * read it. An exception in a round is logged and ends the worker.
 */
#include "korvan/video/vrx/live_view.h"

#include <cerrno>
#include <system_error>

#include "korvan/log/package_log.h"
#include "korvan/video/vrx/vrx_adapter.h"

namespace korvan {

TViewVRXVideo::TViewVRXVideo(int WorkerIndex, int CameraNumber,
                             std::shared_ptr<TkvsVrxPictureSource> Source,
                             std::shared_ptr<TkvsPictureSink> Window, double StartTime,
                             std::chrono::milliseconds Pause)
    : Index(WorkerIndex),
      Camera(CameraNumber),
      source_(std::move(Source)),
      window_(std::move(Window)),
      pause_(Pause),
      lastTime_(StartTime) {}

// Execute stores lastTime_ before calling this, because the picture is posted with that time.
// Pictures of an accepted size count even when there is no window.
void TViewVRXVideo::Show(std::shared_ptr<std::uint8_t> Picture, int Width, int Height) {
    if (!CheckPictureSize(Width, Height)) return;
    if (window_) window_->PostShared(std::move(Picture), Width, Height, lastTime_.load());
    ++pictures_;
}

void TViewVRXVideo::Execute() {
    try {
        double time = lastTime_.load();
        while (!MyTerminated()) {
            std::shared_ptr<std::uint8_t> picture;
            try {
                picture = buffers_->Take();
            } catch (const std::system_error& e) {
                LogError(e.code().value(), "GetlastError() after CreateFileMapping");
                break;
            }
            try {
                int width = 0;
                int height = 0;
                // Straight into the buffer that is handed on: no further copy.
                const bool fetched = source_->GetReal(Camera, picture.get(), width, height, time);
                // A stop asked for during the fetch drops the picture unposted; its buffer goes
                // back to the pool with the pointer.
                if (MyTerminated()) break;
                if (fetched) {
                    lastTime_ = time;
                    Show(std::move(picture), width, height);
                } else if (width != 0 || height != 0) {
                    // Called for its log line alone; 0 x 0 means no picture came and is passed
                    // over silently.
                    CheckPictureSize(width, height);  // the client names a picture too large
                }
            } catch (const std::exception& e) {
                LogError(0, std::string("Error in TViewVRXVideo.Execute LOOP: ") + e.what());
                break;
            }
            if (Pause(pause_)) break;
        }
    } catch (const std::exception& e) {
        LogError(0, std::string("Exception in TViewVRXVideo.Execute: ") + e.what());
    }
    // Cleanup: buffers still shown go when the panel lets them go; free ones with the worker.
}

}  // namespace korvan
