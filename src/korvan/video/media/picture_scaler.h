#pragma once

#include "korvan/video/media/ffmpeg_handles.h"
#include "korvan/video/media/media_types.h"

namespace korvan::media {

// Converts between BGR pictures and FFmpeg frames, stretching to the target's size. The scaling
// context is kept while sizes, formats and ranges stay the same, so a run of equal pictures
// pays for it once. One instance per thread.
class PictureScaler {
  public:
    // src into dst, whose size, format and buffers are already set (full-range YUV for JPEG).
    bool FromBgr(const BgrPictureView& src, AVFrame& dst);
    // A decoded frame into dst at the given size.
    bool ToBgr(const AVFrame& src, FrameSize size, TkvsPicture& dst);

  private:
    struct Layout {
        int width = 0;
        int height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        bool fullRange = false;
        bool operator==(const Layout&) const = default;
    };
    static Layout FrameLayout(const AVFrame& frame);
    bool Prepare(const Layout& from, const Layout& to);

    ffmpeg::Scaler context_;
    Layout from_, to_;
};

}  // namespace korvan::media
