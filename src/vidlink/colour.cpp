#include "vidlink/colour.h"

#if defined(__x86_64__) || defined(__i386__)
#define VIDLINK_X86 1
#include <immintrin.h>
#endif

namespace vidlink {

namespace {

void ScalarTail(const std::uint8_t* packed, std::size_t x, std::size_t w, std::uint8_t* bgr) {
    for (; x + 1 < w; x += 2) {
        const std::uint8_t* in = packed + 2 * x;
        PixelsToBgr(in[0], in[2], 2, in[1], in[3], bgr + 3 * x);
    }
    // A lone pixel takes the Cr of the pair before it; alone in its row, a neutral one.
    if (x < w) {
        PixelsToBgr(packed[2 * x], 0, 1, packed[2 * x + 1], x > 0 ? packed[2 * x - 1] : 128,
                    bgr + 3 * x);
    }
}

void PlanarTail(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr,
                std::size_t x, std::size_t w, std::uint8_t* bgr) {
    for (; x + 1 < w; x += 2)
        PixelsToBgr(luma[x], luma[x + 1], 2, cb[x / 2], cr[x / 2], bgr + 3 * x);
    if (x < w) PixelsToBgr(luma[x], 0, 1, cb[x / 2], x > 0 ? cr[x / 2 - 1] : 128, bgr + 3 * x);
}

#if defined(VIDLINK_X86)

// A factor with 15 fraction bits that gives exactly the table's values: (a * K) >> 15 is the
// table's magnitude at 128 + a and 128 - a for every a the table covers; -1 when none does.
constexpr int FixedFactor(const ColourTable& t) {
    const int guess = t[255] * 32768 / 127;
    for (int k = guess > 64 ? guess - 64 : 0; k <= guess + 512 && k < 65536; ++k) {
        bool exact = true;
        for (int a = 0; a <= 128 && exact; ++a) {
            const int m = (a * k) >> 15;
            exact = -t[128 - a] == m && (a == 128 || t[128 + a] == m);
        }
        if (exact) return k;
    }
    return -1;
}
constexpr int kBlue = FixedFactor(TableCbBlue);
constexpr int kCbGreen = FixedFactor(TableCbGreen);
constexpr int kCrGreen = FixedFactor(TableCrGreen);
constexpr int kRed = FixedFactor(TableCrRed);
static_assert(kBlue > 0 && kCbGreen > 0 && kCrGreen > 0 && kRed > 0);

// Byte shuffles that interleave three planes of 16 bytes into 48 bytes of B, G, R: for output
// block `block` and plane `plane`, the source byte of each output byte, or 0x80 (zero).
struct Shuffle {
    alignas(16) std::uint8_t at[16];
};
constexpr Shuffle Interleave(int block, int plane) {
    Shuffle s{};
    for (int j = 0; j < 16; ++j) {
        const int n = 16 * block + j;
        s.at[j] = static_cast<std::uint8_t>(n % 3 == plane ? n / 3 : 0x80);
    }
    return s;
}
constexpr Shuffle kInterleave[3][3] = {
    {Interleave(0, 0), Interleave(0, 1), Interleave(0, 2)},
    {Interleave(1, 0), Interleave(1, 1), Interleave(1, 2)},
    {Interleave(2, 0), Interleave(2, 1), Interleave(2, 2)},
};
// Bytes of eight packed pixel pairs (Y0 Cb Y1 Cr) gathered by kind into one half of a register:
// from: the first byte of the kind, step: bytes between two of them, count of them.
constexpr Shuffle Gather(int from, int step, int count, int to) {
    Shuffle s{};
    for (int j = 0; j < 16; ++j) s.at[j] = 0x80;
    for (int i = 0; i < count; ++i) s.at[to + i] = static_cast<std::uint8_t>(from + step * i);
    return s;
}
constexpr Shuffle kLumaLow = Gather(0, 2, 8, 0), kLumaHigh = Gather(0, 2, 8, 8);
constexpr Shuffle kCbLow = Gather(1, 4, 4, 0), kCbHigh = Gather(1, 4, 4, 4);
constexpr Shuffle kCrLow = Gather(3, 4, 4, 0), kCrHigh = Gather(3, 4, 4, 4);

#define VIDLINK_SSSE3 __attribute__((target("ssse3")))

VIDLINK_SSSE3 inline __m128i Load(const Shuffle& s) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(s.at));
}

// The table values of eight chroma offsets, truncated toward zero: the magnitude's product
// with 2 * |d| in the high half is (|d| * K) >> 15.
VIDLINK_SSSE3 inline __m128i Times(__m128i twiceMagnitude, __m128i d, int k) {
    return _mm_sign_epi16(_mm_mulhi_epu16(twiceMagnitude, _mm_set1_epi16(static_cast<short>(k))),
                          d);
}

VIDLINK_SSSE3 inline __m128i Plane(__m128i lowPixels, __m128i highPixels) {
    return _mm_packus_epi16(lowPixels, highPixels);
}

// Sixteen pixels: their Y in y, the Cb and Cr of their eight pairs in the low halves of cb and
// cr. Writes exactly 48 bytes.
VIDLINK_SSSE3 inline void Convert16(__m128i y, __m128i cb, __m128i cr, std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i dCb = _mm_sub_epi16(_mm_unpacklo_epi8(cb, zero), half);
    const __m128i dCr = _mm_sub_epi16(_mm_unpacklo_epi8(cr, zero), half);
    const __m128i aCb = _mm_slli_epi16(_mm_abs_epi16(dCb), 1);
    const __m128i aCr = _mm_slli_epi16(_mm_abs_epi16(dCr), 1);
    const __m128i blue = Times(aCb, dCb, kBlue);
    const __m128i red = Times(aCr, dCr, kRed);
    const __m128i green = _mm_add_epi16(Times(aCb, dCb, kCbGreen), Times(aCr, dCr, kCrGreen));
    // Each pair's term into both of its pixels' lanes.
    const __m128i yLow = _mm_unpacklo_epi8(y, zero);
    const __m128i yHigh = _mm_unpackhi_epi8(y, zero);
    const __m128i planes[3] = {
        Plane(_mm_add_epi16(yLow, _mm_unpacklo_epi16(blue, blue)),
              _mm_add_epi16(yHigh, _mm_unpackhi_epi16(blue, blue))),
        Plane(_mm_sub_epi16(yLow, _mm_unpacklo_epi16(green, green)),
              _mm_sub_epi16(yHigh, _mm_unpackhi_epi16(green, green))),
        Plane(_mm_add_epi16(yLow, _mm_unpacklo_epi16(red, red)),
              _mm_add_epi16(yHigh, _mm_unpackhi_epi16(red, red))),
    };
    for (int block = 0; block < 3; ++block) {
        const __m128i bgr =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(planes[0], Load(kInterleave[block][0])),
                                      _mm_shuffle_epi8(planes[1], Load(kInterleave[block][1]))),
                         _mm_shuffle_epi8(planes[2], Load(kInterleave[block][2])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * block), bgr);
    }
}

// One kind of byte of sixteen packed pixels, whose halves are in a and b.
VIDLINK_SSSE3 inline __m128i Gathered(__m128i a, __m128i b, const Shuffle& low,
                                      const Shuffle& high) {
    return _mm_or_si128(_mm_shuffle_epi8(a, Load(low)), _mm_shuffle_epi8(b, Load(high)));
}

VIDLINK_SSSE3 std::size_t PackedRowSsse3(const std::uint8_t* packed, std::size_t w,
                                         std::uint8_t* bgr) {
    std::size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 2 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 2 * x + 16));
        Convert16(Gathered(a, b, kLumaLow, kLumaHigh), Gathered(a, b, kCbLow, kCbHigh),
                  Gathered(a, b, kCrLow, kCrHigh), bgr + 3 * x);
    }
    return x;
}

VIDLINK_SSSE3 std::size_t PlanarRowSsse3(const std::uint8_t* luma, const std::uint8_t* cb,
                                         const std::uint8_t* cr, std::size_t w, std::uint8_t* bgr) {
    std::size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        Convert16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x)),
                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)),
                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)), bgr + 3 * x);
    }
    return x;
}

#define VIDLINK_AVX2 __attribute__((target("avx2")))

VIDLINK_AVX2 inline __m256i Times(__m256i twiceMagnitude, __m256i d, int k) {
    return _mm256_sign_epi16(
        _mm256_mulhi_epu16(twiceMagnitude, _mm256_set1_epi16(static_cast<short>(k))), d);
}

VIDLINK_AVX2 inline __m256i Load2(const Shuffle& s) { return _mm256_broadcastsi128_si256(Load(s)); }

// Thirty-two pixels as Convert16 does sixteen, each 128-bit half of the registers holding
// sixteen of them. Writes exactly 96 bytes.
VIDLINK_AVX2 inline void Convert32(const std::uint8_t* luma, const std::uint8_t* cb,
                                   const std::uint8_t* cr, std::uint8_t* out) {
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i dCb = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))), half);
    const __m256i dCr = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))), half);
    const __m256i aCb = _mm256_slli_epi16(_mm256_abs_epi16(dCb), 1);
    const __m256i aCr = _mm256_slli_epi16(_mm256_abs_epi16(dCr), 1);
    const __m256i blue = Times(aCb, dCb, kBlue);
    const __m256i red = Times(aCr, dCr, kRed);
    const __m256i green = _mm256_add_epi16(Times(aCb, dCb, kCbGreen), Times(aCr, dCr, kCrGreen));
    // Unpacking works within halves: pixels 0..7 and 16..23 low, 8..15 and 24..31 high, for Y
    // and for the pairs' terms alike.
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i yLow = _mm256_unpacklo_epi8(y, zero);
    const __m256i yHigh = _mm256_unpackhi_epi8(y, zero);
    const __m256i planes[3] = {
        _mm256_packus_epi16(_mm256_add_epi16(yLow, _mm256_unpacklo_epi16(blue, blue)),
                            _mm256_add_epi16(yHigh, _mm256_unpackhi_epi16(blue, blue))),
        _mm256_packus_epi16(_mm256_sub_epi16(yLow, _mm256_unpacklo_epi16(green, green)),
                            _mm256_sub_epi16(yHigh, _mm256_unpackhi_epi16(green, green))),
        _mm256_packus_epi16(_mm256_add_epi16(yLow, _mm256_unpacklo_epi16(red, red)),
                            _mm256_add_epi16(yHigh, _mm256_unpackhi_epi16(red, red))),
    };
    __m256i blocks[3];
    for (int block = 0; block < 3; ++block) {
        blocks[block] = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(planes[0], Load2(kInterleave[block][0])),
                            _mm256_shuffle_epi8(planes[1], Load2(kInterleave[block][1]))),
            _mm256_shuffle_epi8(planes[2], Load2(kInterleave[block][2])));
    }
    // Blocks 0, 1, 2 of the low half, then of the high half.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(blocks[0], blocks[1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_permute2x128_si256(blocks[2], blocks[0], 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                        _mm256_permute2x128_si256(blocks[1], blocks[2], 0x31));
}

VIDLINK_AVX2 std::size_t PlanarRowAvx2(const std::uint8_t* luma, const std::uint8_t* cb,
                                       const std::uint8_t* cr, std::size_t w, std::uint8_t* bgr) {
    std::size_t x = 0;
    for (; x + 32 <= w; x += 32) Convert32(luma + x, cb + x / 2, cr + x / 2, bgr + 3 * x);
    return x;
}

bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool HasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

#endif

}  // namespace

void PackedRowToBgrScalar(const std::uint8_t* packed, std::int32_t width, std::uint8_t* bgr) {
    ScalarTail(packed, 0, static_cast<std::size_t>(width), bgr);
}

void PackedRowToBgr(const std::uint8_t* packed, std::int32_t width, std::uint8_t* bgr) {
    const auto w = static_cast<std::size_t>(width);
    std::size_t x = 0;
#if defined(VIDLINK_X86)
    if (HasSsse3()) x = PackedRowSsse3(packed, w, bgr);
#endif
    ScalarTail(packed, x, w, bgr);
}

void PlanarRowToBgr(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr,
                    std::int32_t width, std::uint8_t* bgr) {
    const auto w = static_cast<std::size_t>(width);
    std::size_t x = 0;
#if defined(VIDLINK_X86)
    if (HasAvx2()) x = PlanarRowAvx2(luma, cb, cr, w, bgr);
    if (HasSsse3()) x += PlanarRowSsse3(luma + x, cb + x / 2, cr + x / 2, w - x, bgr + 3 * x);
#endif
    PlanarTail(luma, cb, cr, x, w, bgr);
}

}  // namespace vidlink
