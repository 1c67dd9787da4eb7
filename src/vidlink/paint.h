#pragma once

// Painting a picture in place of a window: a target takes the BGR picture and shows it
// stretched over its whole client area, as StretchDIBits with HALFTONE does on a window.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vidlink {

// A picture to paint: B, G, R per pixel, top row first, rows `Stride` bytes apart.
struct BgrView {
    const std::uint8_t* Pixels = nullptr;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::size_t Stride = 0;
};

// Rows of a device-independent bitmap: width * 3 bytes rounded up to 4.
inline std::size_t DibStride(std::int32_t width) {
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

class PaintTarget {
  public:
    virtual ~PaintTarget() = default;
    // Shows the picture stretched over the whole client area; the pixels are valid only during
    // the call. False when nothing was painted.
    virtual bool Paint(const BgrView& picture) = 0;
};

// Stretches src over a width x height area of dst: each target pixel is the rounded mean of
// the source pixels it covers, the nearest one when enlarging; 1:1 copies.
void StretchBgr(const BgrView& src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                std::size_t dstStride);

// A client area in memory, for programs without a display and for tests.
class BgrSurface final : public PaintTarget {
  public:
    BgrSurface(std::int32_t width, std::int32_t height);
    bool Paint(const BgrView& picture) override;

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    std::size_t Stride() const { return static_cast<std::size_t>(width_) * 3; }
    const std::vector<std::uint8_t>& Pixels() const { return pixels_; }
    int Paints() const { return paints_; }

  private:
    std::int32_t width_;
    std::int32_t height_;
    std::vector<std::uint8_t> pixels_;
    int paints_ = 0;
};

}  // namespace vidlink
