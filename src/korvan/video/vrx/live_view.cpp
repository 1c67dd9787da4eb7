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

void TViewVRXVideo::Show(int Width, int Height) {
    if (!CheckPictureSize(Width, Height)) return;
    const auto* dib = Bitmap.Handle.get();
    if (!dib || dib->Width() != Width || dib->Height() != -Height) {
        auto made = CreateFrameDIB(nullptr, Mapping.get(), Width, -Height);
        if (!made) {
            LogError(0, "TViewVRXVideo.Execute: PrepareBitmap failed;");
            return;
        }
        Bitmap.Handle = std::move(made);
    }
    // The sink's copy is the only one: the next fetch overwrites the mapping.
    if (window_) window_->PostCopy(Bitmap.Handle->Bits(), Width, Height, lastTime_.load());
    ++pictures_;
}

void TViewVRXVideo::Execute() {
    try {
        double time = lastTime_.load();
        try {
            Mapping = std::make_unique<TkvsFileMapping>(BufSize);
        } catch (const std::system_error& e) {
            LogError(e.code().value(), "GetlastError() after CreateFileMapping");
            return;
        }
        while (!MyTerminated()) {
            try {
                int width = 0;
                int height = 0;
                // Straight into the mapping: the bitmap's pixels need no further copy.
                const bool fetched = source_->GetReal(Camera, Mapping->View(), width, height, time);
                if (MyTerminated()) break;
                if (fetched) {
                    lastTime_ = time;
                    Show(width, height);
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
    // Cleanup: the bitmap and the mapping go with the thread's end.
    ReleaseBitmap(Bitmap);
    Mapping.reset();
}

}  // namespace korvan
