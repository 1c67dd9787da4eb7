// JPEG decoding with libjpeg-turbo: grey pictures straight into the target, row by row; colour
// pictures as their Y, Cb and Cr samples (no colour conversion, no upsampling), a strip
// of block rows at a time through libjpeg's raw-data interface, each strip packed into Y0 Cb Y1
// Cr pixel pairs, or converted through the colour tables, while it is still in the cache.

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/jpeg_decode.h"
#include "vidlink/picture.h"

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

namespace vidlink {

namespace {

constexpr int kBlock = DCTSIZE;
// Luma rows of one strip: at most two block rows (vertical sampling 2).
constexpr int kMaxStripRows = 2 * kBlock;
// Bytes of one sample row: the widest picture, rounded up to whole MCUs of four blocks.
constexpr std::size_t kMaxRow = picture::kMaxWidth + 4 * kBlock;

// A strip (or a whole picture) of Y, Cb and Cr samples, one chroma sample per `across` pixels
// and per `down` rows.
struct Planes {
    std::array<const std::uint8_t*, 3> plane{};
    std::array<std::size_t, 3> stride{};
    std::size_t across = 1;
    std::size_t down = 1;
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

// Samples to pixel pairs, row by row. Chroma rows and columns repeat as the subsampling says;
// full-width chroma is averaged over the pair.
template <typename Out>
void Walk(const Planes& p, std::size_t w, std::size_t h, Out& out) {
    const std::size_t hs = p.across;
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t chromaRow = y / p.down;
        const std::uint8_t* luma = p.plane[0] + y * p.stride[0];
        const std::uint8_t* cb = p.plane[1] + chromaRow * p.stride[1];
        const std::uint8_t* cr = p.plane[2] + chromaRow * p.stride[2];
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

// h rows of samples to BGR rows of w * 3 bytes, or to packed rows.
void SamplesTo(const Planes& p, std::size_t w, std::size_t h, std::uint8_t* target, bool toBgr) {
    if (toBgr && p.across == 2) {
        // One chroma sample per pair, as in the packed picture: whole rows at once.
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t chromaRow = y / p.down;
            PlanarRowToBgr(p.plane[0] + y * p.stride[0], p.plane[1] + chromaRow * p.stride[1],
                           p.plane[2] + chromaRow * p.stride[2], static_cast<std::int32_t>(w),
                           target + y * w * 3);
        }
    } else if (toBgr) {
        BgrOut out{target};
        Walk(p, w, h, out);
    } else {
        PackedOut out{target};
        Walk(p, w, h, out);
    }
}

// Each picture decodes with a decoder record of its own: libjpeg keeps the tables of a picture in
// its record, and a key picture that lacks its own would be shown with an earlier picture's.
class TurboJpegDecoder final : public JpegDecoder {
  public:
    TurboJpegDecoder() : strip_(3 * kMaxStripRows * kMaxRow) {}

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
        const auto w = static_cast<std::size_t>(info.Width);
        const auto h = static_cast<std::size_t>(info.Height);
        if (w * h * (toBgr ? 3 : PackedStride(1, info.Colour())) > capacity) return false;
        if (info.Colour()) {
            auto strips = [&](jpeg_decompress_struct& decoder) {
                return DecodeStrips(decoder, info, target, toBgr);
            };
            return platform::DecodeWholeJpeg(jpeg, strips) == platform::JpegVerdict::Whole;
        }
        auto grey = [&](jpeg_decompress_struct& decoder) {
            if (!SameSize(decoder, info) || decoder.jpeg_color_space != JCS_GRAYSCALE) return false;
            // Grey to BGR repeats Y in all three, as the conversion does.
            decoder.out_color_space = toBgr ? JCS_EXT_BGR : JCS_GRAYSCALE;
            return platform::ReadJpegRows(decoder, target, w * (toBgr ? 3 : 1));
        };
        return platform::DecodeWholeJpeg(jpeg, grey) == platform::JpegVerdict::Whole;
    }

    static bool SameSize(const jpeg_decompress_struct& decoder, const JpegInfo& info) {
        return static_cast<std::int32_t>(decoder.image_width) == info.Width &&
               static_cast<std::int32_t>(decoder.image_height) == info.Height;
    }

    // Whether the header describes a colour picture of that size whose chroma is one sample
    // per MCU: 4:4:4, 4:2:2, 4:2:0, 4:4:0 or 4:1:1.
    static bool Supported(const jpeg_decompress_struct& decoder, const JpegInfo& info) {
        if (!SameSize(decoder, info) || decoder.num_components != 3 ||
            decoder.jpeg_color_space != JCS_YCbCr) {
            return false;
        }
        const jpeg_component_info* c = decoder.comp_info;
        for (int i = 1; i < 3; ++i)
            if (c[i].h_samp_factor != 1 || c[i].v_samp_factor != 1) return false;
        const int across = c[0].h_samp_factor, down = c[0].v_samp_factor;
        return (down == 1 && (across == 1 || across == 2 || across == 4)) ||
               (down == 2 && (across == 1 || across == 2));
    }

    // The colour picture, a strip of block rows at a time. Locals are trivial: the error jump
    // may leave this frame.
    bool DecodeStrips(jpeg_decompress_struct& decoder, const JpegInfo& info, std::uint8_t* target,
                      bool toBgr) {
        if (!Supported(decoder, info)) return false;
        decoder.raw_data_out = TRUE;
        decoder.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&decoder);

        Planes p;
        p.across = static_cast<std::size_t>(decoder.comp_info[0].h_samp_factor);
        p.down = static_cast<std::size_t>(decoder.comp_info[0].v_samp_factor);
        const std::size_t stripRows = p.down * kBlock;
        std::array<std::array<JSAMPROW, kMaxStripRows>, 3> rows{};
        std::uint8_t* at = strip_.data();
        for (std::size_t c = 0; c < 3; ++c) {
            p.stride[c] = kMaxRow;
            p.plane[c] = at;
            for (std::size_t r = 0; r < (c == 0 ? stripRows : kBlock); ++r, at += kMaxRow)
                rows[c][r] = at;
        }
        JSAMPARRAY planes[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
        const auto w = static_cast<std::size_t>(info.Width);
        const auto h = static_cast<std::size_t>(info.Height);
        const std::size_t rowBytes = w * (toBgr ? 3 : 2);
        while (decoder.output_scanline < decoder.output_height) {
            const std::size_t first = decoder.output_scanline;
            if (jpeg_read_raw_data(&decoder, planes, static_cast<JDIMENSION>(stripRows)) == 0)
                return false;
            SamplesTo(p, w, std::min(stripRows, h - first), target + first * rowBytes, toBgr);
        }
        return true;
    }

    PictureBuffer strip_;
};

}  // namespace

std::unique_ptr<JpegDecoder> MakeTurboJpegDecoder() { return std::make_unique<TurboJpegDecoder>(); }

}  // namespace vidlink
