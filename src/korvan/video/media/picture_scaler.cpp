/*
 * Wraps swscale for both directions between packed BGR and FFmpeg frames. FromBgr and ToBgr
 * describe source and target as Layouts and let Prepare build or reuse the context before
 * sws_scale does the conversion. from_ and to_ record what that context was made for, and they
 * count only while context_ is set.
 */
#include "korvan/video/media/picture_scaler.h"

namespace korvan::media {

namespace {

// Accurate rounding also keeps swscale off its shortcut from BGR to 4:2:0 of equal size, which
// ignores the full range of JPEG.
constexpr int kScaling = SWS_FAST_BILINEAR | SWS_ACCURATE_RND;

// The JPEG ("J") formats are the plain ones at full range; swscale wants them said that way.
AVPixelFormat WithoutJpegAlias(AVPixelFormat f, bool& fullRange) {
    switch (f) {
        case AV_PIX_FMT_YUVJ420P:
            fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            // fullRange is left as the caller set it, which in FrameLayout comes from the frame's
            // color_range.
            return f;
    }
}

}  // namespace

PictureScaler::Layout PictureScaler::FrameLayout(const AVFrame& frame) {
    Layout l{frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
             frame.color_range == AVCOL_RANGE_JPEG};
    l.format = WithoutJpegAlias(l.format, l.fullRange);
    return l;
}

bool PictureScaler::Prepare(const Layout& from, const Layout& to) {
    if (context_ && from == from_ && to == to_) return true;
    // sws_getCachedContext reuses or frees the context it is given, so ownership is released to it
    // first and taken back from its result.
    SwsContext* c =
        sws_getCachedContext(context_.release(), from.width, from.height, from.format, to.width,
                             to.height, to.format, kScaling, nullptr, nullptr, nullptr);
    context_.reset(c);
    if (!c) return false;
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // Both sides use the BT.601 coefficients and differ only in range. Brightness 0 and a contrast
    // and saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leave the levels unadjusted.
    sws_setColorspaceDetails(c, coefficients, from.fullRange ? 1 : 0, coefficients,
                             to.fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
    from_ = from;
    to_ = to;
    return true;
}

bool PictureScaler::FromBgr(const BgrPictureView& src, AVFrame& dst) {
    if (!src.Valid()) return false;
    const Layout from{src.size.width, src.size.height, AV_PIX_FMT_BGR24, true};
    if (!Prepare(from, FrameLayout(dst))) return false;
    const std::uint8_t* planes[1] = {src.pixels.data()};
    const int strides[1] = {src.size.width * 3};
    // sws_scale returns the height of the slice it wrote; anything but the full height counts as a
    // failure.
    return sws_scale(context_.get(), planes, strides, 0, src.size.height, dst.data, dst.linesize) ==
           dst.height;
}

bool PictureScaler::ToBgr(const AVFrame& src, FrameSize size, TkvsPicture& dst) {
    if (!size.Valid()) return false;
    const Layout to{size.width, size.height, AV_PIX_FMT_BGR24, true};
    if (!Prepare(FrameLayout(src), to)) return false;
    ResizePicture(dst, size);
    std::uint8_t* planes[1] = {dst.Bgr.data()};
    const int strides[1] = {size.width * 3};
    return sws_scale(context_.get(), src.data, src.linesize, 0, src.height, planes, strides) ==
           size.height;
}

}  // namespace korvan::media
