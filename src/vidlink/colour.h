#pragma once

// YCbCr to 24-bit BGR through four tables: B = Y + CbBlue, G = Y - (CbGreen + CrGreen),
// R = Y + CrRed, each clamped to 0..255.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vidlink {

using ByteSpan = std::span<const std::uint8_t>;

// Integer parts of the products, one table per term.
using ColourTable = std::array<std::int32_t, 256>;
constexpr ColourTable MakeColourTable(double factor) {
    ColourTable t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::int32_t>(factor * (i - 128));
    return t;
}
inline constexpr ColourTable TableCbBlue = MakeColourTable(1.733);
inline constexpr ColourTable TableCbGreen = MakeColourTable(0.335);
inline constexpr ColourTable TableCrGreen = MakeColourTable(0.698);
inline constexpr ColourTable TableCrRed = MakeColourTable(1.371);

namespace colour_detail {
// Saturation to 0..255 for every sum the conversion can make (about -300..500).
inline constexpr int kClampOffset = 384;
constexpr std::array<std::uint8_t, 1024> MakeClamp() {
    std::array<std::uint8_t, 1024> t{};
    for (int i = 0; i < 1024; ++i) {
        const int v = i - kClampOffset;
        t[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return t;
}
inline constexpr auto kClamp = MakeClamp();
}  // namespace colour_detail

// The pixels y0 and y1 (n of them, 1 or 2) that share cb and cr, written B, G, R.
inline void PixelsToBgr(int y0, int y1, int n, int cb, int cr, std::uint8_t* out) {
    using namespace colour_detail;
    const int blue = TableCbBlue[cb] + kClampOffset;
    const int green = kClampOffset - TableCbGreen[cb] - TableCrGreen[cr];
    const int red = TableCrRed[cr] + kClampOffset;
    out[0] = kClamp[y0 + blue];
    out[1] = kClamp[y0 + green];
    out[2] = kClamp[y0 + red];
    if (n == 2) {
        out[3] = kClamp[y1 + blue];
        out[4] = kClamp[y1 + green];
        out[5] = kClamp[y1 + red];
    }
}

// One row of width pixels to exactly width * 3 bytes of BGR. Packed: Y0 Cb Y1 Cr per pair.
// Planar: Y per pixel, Cb and Cr per pair. A lone last pixel of an odd width has its own Cb and
// the Cr of the pair before it.
void PackedRowToBgr(const std::uint8_t* packed, std::int32_t width, std::uint8_t* bgr);
void PlanarRowToBgr(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr,
                    std::int32_t width, std::uint8_t* bgr);
// The same without vector instructions, for comparison.
void PackedRowToBgrScalar(const std::uint8_t* packed, std::int32_t width, std::uint8_t* bgr);

}  // namespace vidlink
