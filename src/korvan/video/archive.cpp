/*
 * Posts the outcome of saving a clip to the archive's NotifyWindow, if one is set.
 */
#include "korvan/video/archive.h"

#include "korvan/video/video_wire.h"

namespace korvan {

void TkvsCustomArchive::PostClipSaved(bool Failed) const {
    if (NotifyWindow == nullptr) return;
    NotifyWindow->post(
        {video_msg::kClipSaved, Failed ? video_msg::kClipFailed : video_msg::kClipDone, 0});
}

}  // namespace korvan
