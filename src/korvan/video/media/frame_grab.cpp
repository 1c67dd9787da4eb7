/*
 * Grabs one frame by taking a decoder of its own through open, seek, next and conversion,
 * returning at the first step that fails.
 */
#include "korvan/video/media/frame_grab.h"

#include <string>

#include "korvan/video/media/clip_decoder.h"
#include "korvan/video/media/error_text.h"

namespace korvan::media {

MediaStatus GrabFrame(const std::filesystem::path& clip, double seconds, FrameSize size,
                      TkvsPicture& out) {
    if (!size.Valid()) {
        return SizeRefused(size, clip);
    }
    ClipDecoder decoder;
    if (MediaStatus s = decoder.Open(clip); !s.ok()) return s;
    if (MediaStatus s = decoder.Seek(seconds); !s.ok()) return s;
    if (decoder.Next() != ClipDecoder::Step::Frame) return MediaStatus::Failed(decoder.Error());
    // Converted into a local picture first, because ToBgr may already have changed its target when
    // it fails.
    TkvsPicture picture;
    if (!decoder.ToBgr(size, picture)) {
        return MediaStatus::Failed("cannot convert a frame of " + Quoted(clip));
    }
    out = std::move(picture);
    return MediaStatus::Ok();
}

}  // namespace korvan::media
