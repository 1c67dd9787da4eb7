// JPEG decoding with libturbojpeg: grey pictures straight into the target, colour pictures as
// their Y, Cb and Cr planes (no colour conversion, no upsampling), then packed into Y0 Cb Y1
// Cr pixel pairs, or converted through the colour tables in the same pass when nothing is
// going to patch the picture.

#include <turbojpeg.h>

#include <array>

#include "vidlink/picture.h"

namespace vidlink {

namespace {

// One plane of the largest picture; 4:4:4 chroma planes are as large as the Y plane.
constexpr std::size_t kPlaneCapacity = std::size_t{picture::kMaxWidth} * picture::kMaxHeight;

struct Planes {
    std::array<unsigned char*, 3> plane{};
    std::array<int, 3> stride{};
    std::size_t across = 1;  // pixels per chroma sample
    std::size_t down = 1;    // rows per chroma row
};

// Pixel pairs as the packed picture holds them.
struct PackedOut {
    std::uint8_t* at;
    void Pair(int y0, int cb, int y1, int cr) {
        at[0] = static_cast<std::uint8_t>(y0);
        at[1] = static_cast<std::uint8_t>(cb);
        at[2] = static_cast<std::uint8_t>(y1);
        at[3] = static_cast<std::uint8_t>(cr);
        at += 4;
    }
    void Lone(int y, int cb) {
        at[0] = static_cast<std::uint8_t>(y);
        at[1] = static_cast<std::uint8_t>(cb);
        at += 2;
    }
};

// The same pairs through the colour tables; a lone last pixel takes the Cr before it, as the
// conversion of the packed picture does.
struct BgrOut {
    std::uint8_t* at;
    int lastCr = 128;
    void Pair(int y0, int cb, int y1, int cr) {
        PixelsToBgr(y0, y1, 2, cb, cr, at);
        lastCr = cr;
        at += 6;
    }
    void Lone(int y, int cb) {
        PixelsToBgr(y, 0, 1, cb, lastCr, at);
        at += 3;
    }
};

// Planes to pixel pairs, row by row. Chroma rows and columns repeat as the subsampling says;
// full-width chroma is averaged over the pair.
template <typename Out>
void Walk(const Planes& p, std::size_t w, std::size_t h, Out& out) {
    const std::size_t hs = p.across;
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t chromaRow = y / p.down;
        const std::uint8_t* luma = p.plane[0] + y * static_cast<std::size_t>(p.stride[0]);
        const std::uint8_t* cb = p.plane[1] + chromaRow * static_cast<std::size_t>(p.stride[1]);
        const std::uint8_t* cr = p.plane[2] + chromaRow * static_cast<std::size_t>(p.stride[2]);
        std::size_t x = 0;
        if (hs == 2) {
            for (; x + 1 < w; x += 2) out.Pair(luma[x], cb[x / 2], luma[x + 1], cr[x / 2]);
        } else if (hs == 1) {
            for (; x + 1 < w; x += 2) {
                out.Pair(luma[x], (cb[x] + cb[x + 1] + 1) / 2, luma[x + 1],
                         (cr[x] + cr[x + 1] + 1) / 2);
            }
        } else {
            for (; x + 1 < w; x += 2) out.Pair(luma[x], cb[x / hs], luma[x + 1], cr[x / hs]);
        }
        if (x < w) out.Lone(luma[x], cb[x / hs]);  // the lone last pixel of an odd width
    }
}

class TurboJpegDecoder final : public JpegDecoder {
  public:
    TurboJpegDecoder() : planes_(3 * kPlaneCapacity) {}
    ~TurboJpegDecoder() override {
        if (handle_) tjDestroy(handle_);
    }
    TurboJpegDecoder(const TurboJpegDecoder&) = delete;
    TurboJpegDecoder& operator=(const TurboJpegDecoder&) = delete;

    bool Decode(ByteSpan jpeg, const JpegInfo& info, std::uint8_t* target,
                std::size_t capacity) override {
        return Run(jpeg, info, target, capacity, false);
    }

    bool CanDecodeToBgr() const override { return true; }
    bool DecodeToBgr(ByteSpan jpeg, const JpegInfo& info, std::uint8_t* bgr,
                     std::size_t capacity) override {
        return Run(jpeg, info, bgr, capacity, true);
    }

  private:
    bool Run(ByteSpan jpeg, const JpegInfo& info, std::uint8_t* target, std::size_t capacity,
             bool toBgr) {
        if (!handle_) handle_ = tjInitDecompress();
        if (!handle_) return false;
        if (DecodeWith(jpeg, info, target, capacity, toBgr)) return true;
        // A failed decode can leave its error state behind in the handle: start afresh.
        tjDestroy(handle_);
        handle_ = nullptr;
        return false;
    }

    // Reads the header and checks it against the frame header found before.
    bool Header(ByteSpan jpeg, const JpegInfo& info, int& subsampling) {
        int width = 0, height = 0, colourspace = -1;
        if (tjDecompressHeader3(handle_, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                                &width, &height, &subsampling, &colourspace) != 0) {
            return false;
        }
        if (width != info.Width || height != info.Height) return false;
        if (!info.Colour()) return colourspace == TJCS_GRAY;
        return colourspace == TJCS_YCbCr && subsampling >= 0 && subsampling < TJ_NUMSAMP &&
               subsampling != TJSAMP_GRAY;
    }

    // Y, Cb and Cr planes of a colour picture into planes_.
    bool DecodePlanes(ByteSpan jpeg, const JpegInfo& info, int subsampling, Planes& p) {
        for (int c = 0; c < 3; ++c) {
            const int pw = tjPlaneWidth(c, info.Width, subsampling);
            const int ph = tjPlaneHeight(c, info.Height, subsampling);
            if (pw <= 0 || ph <= 0 ||
                static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph) > kPlaneCapacity) {
                return false;
            }
            p.plane[c] = planes_.data() + static_cast<std::size_t>(c) * kPlaneCapacity;
            p.stride[c] = pw;
        }
        p.across = static_cast<std::size_t>(tjMCUWidth[subsampling] / 8);
        p.down = static_cast<std::size_t>(tjMCUHeight[subsampling] / 8);
        // A warning (corrupt or truncated data) fails the decode as well.
        return tjDecompressToYUVPlanes(handle_, jpeg.data(),
                                       static_cast<unsigned long>(jpeg.size()), p.plane.data(),
                                       info.Width, p.stride.data(), info.Height, 0) == 0;
    }

    bool DecodeWith(ByteSpan jpeg, const JpegInfo& info, std::uint8_t* target, std::size_t capacity,
                    bool toBgr) {
        int subsampling = -1;
        if (!Header(jpeg, info, subsampling)) return false;
        const auto w = static_cast<std::size_t>(info.Width);
        const auto h = static_cast<std::size_t>(info.Height);
        if (w * h * (toBgr ? 3 : PackedStride(1, info.Colour())) > capacity) return false;
        if (!info.Colour()) {
            // Grey to BGR repeats Y in all three, as the conversion does.
            return tjDecompress2(handle_, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                                 target, info.Width, 0, info.Height, toBgr ? TJPF_BGR : TJPF_GRAY,
                                 0) == 0;
        }
        Planes p;
        if (!DecodePlanes(jpeg, info, subsampling, p)) return false;
        if (toBgr && p.across == 2) {
            // One chroma sample per pair, as in the packed picture: whole rows at once.
            for (std::size_t y = 0; y < h; ++y) {
                const std::size_t chromaRow = y / p.down;
                PlanarRowToBgr(p.plane[0] + y * static_cast<std::size_t>(p.stride[0]),
                               p.plane[1] + chromaRow * static_cast<std::size_t>(p.stride[1]),
                               p.plane[2] + chromaRow * static_cast<std::size_t>(p.stride[2]),
                               info.Width, target + y * w * 3);
            }
        } else if (toBgr) {
            BgrOut out{target};
            Walk(p, w, h, out);
        } else {
            PackedOut out{target};
            Walk(p, w, h, out);
        }
        return true;
    }

    tjhandle handle_ = nullptr;
    PictureBuffer planes_;
};

}  // namespace

std::unique_ptr<JpegDecoder> MakeTurboJpegDecoder() { return std::make_unique<TurboJpegDecoder>(); }

}  // namespace vidlink
