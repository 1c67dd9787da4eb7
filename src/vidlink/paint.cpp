/*
 * Scales a BGR picture to a target size by averaging boxes of source pixels, and keeps a surface
 * in memory that shows pictures this way. The surface's Paint turns down an unusable picture, has
 * StretchBgr overwrite its tightly packed pixels, and then counts the paint. StretchBgr keeps no
 * state and works on raw rows, so the caller must pass buffers that match the sizes and strides.
 */
#include "vidlink/paint.h"

#include <algorithm>
#include <cstring>

namespace vidlink {

void StretchBgr(const BgrView& src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                std::size_t dstStride) {
    if (!src.Pixels || !dst || src.Width <= 0 || src.Height <= 0 || width <= 0 || height <= 0) {
        return;
    }
    // 64 bits, so that products such as dy * sh cannot overflow.
    const auto sw = static_cast<std::int64_t>(src.Width);
    const auto sh = static_cast<std::int64_t>(src.Height);
    const auto row = static_cast<std::size_t>(width) * 3;
    if (sw == width && sh == height) {
        // Row by row because the strides may differ; padding in dst stays as it was.
        for (std::int64_t y = 0; y < sh; ++y) {
            std::memcpy(dst + static_cast<std::size_t>(y) * dstStride,
                        src.Pixels + static_cast<std::size_t>(y) * src.Stride, row);
        }
        return;
    }
    for (std::int64_t dy = 0; dy < height; ++dy) {
        const std::int64_t y0 = dy * sh / height;
        // Taking at least one row repeats rows when enlarging: 2 onto 4 reads 0, 0, 1, 1, while 5
        // onto 3 reads 0, then 1-2, then 3-4.
        const std::int64_t y1 = std::max(y0 + 1, (dy + 1) * sh / height);
        std::uint8_t* out = dst + static_cast<std::size_t>(dy) * dstStride;
        for (std::int64_t dx = 0; dx < width; ++dx) {
            const std::int64_t x0 = dx * sw / width;
            const std::int64_t x1 = std::max(x0 + 1, (dx + 1) * sw / width);
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::int64_t y = y0; y < y1; ++y) {
                const std::uint8_t* in = src.Pixels + static_cast<std::size_t>(y) * src.Stride +
                                         static_cast<std::size_t>(x0) * 3;
                for (std::int64_t x = x0; x < x1; ++x, in += 3) {
                    sum[0] += in[0];
                    sum[1] += in[1];
                    sum[2] += in[2];
                }
            }
            const auto n = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            // Adding n / 2 rounds to nearest: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
            for (int c = 0; c < 3; ++c) *out++ = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
}

// pixels_ is sized from the clamped members, which are declared before it; a negative side gives
// an empty surface.
BgrSurface::BgrSurface(std::int32_t width, std::int32_t height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3) {}

bool BgrSurface::Paint(const BgrView& picture) {
    if (!picture.Pixels || picture.Width <= 0 || picture.Height <= 0) return false;
    StretchBgr(picture, pixels_.data(), width_, height_, Stride());
    ++paints_;
    return true;
}

}  // namespace vidlink
