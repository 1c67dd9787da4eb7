#include "vidlink/colour.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

#if defined(__SSE2__)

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

__m128i Factor(int a, int b) {
    return _mm_setr_epi16(static_cast<short>(a), static_cast<short>(b), static_cast<short>(a),
                          static_cast<short>(b), static_cast<short>(a), static_cast<short>(b),
                          static_cast<short>(a), static_cast<short>(b));
}

// The table value for each lane's chroma offset d (-128..127), truncated toward zero.
inline __m128i Times(__m128i d, __m128i k) {
    const __m128i sign = _mm_srai_epi16(d, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
    const __m128i m = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epu16(a, k), 1),
                                   _mm_srli_epi16(_mm_mullo_epi16(a, k), 15));
    return _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
}

// Eight pixels: Y in y16, and Cb, Cr of the four pairs in c16. Writes 24 bytes and two more,
// which the next pixel overwrites.
inline void Convert8(__m128i y16, __m128i c16, std::uint8_t* out) {
    const __m128i d = _mm_sub_epi16(c16, _mm_set1_epi16(128));
    const __m128i blueRed = Times(d, Factor(kBlue, kRed));
    const __m128i green32 = _mm_madd_epi16(Times(d, Factor(kCbGreen, kCrGreen)), _mm_set1_epi16(1));
    // Each pair's term into both of its pixels' lanes.
    const __m128i low = _mm_set1_epi32(0xFFFF);
    const __m128i b = _mm_and_si128(blueRed, low);
    const __m128i r = _mm_srli_epi32(blueRed, 16);
    const __m128i g = _mm_and_si128(green32, low);
    const __m128i blue = _mm_add_epi16(y16, _mm_or_si128(b, _mm_slli_epi32(b, 16)));
    const __m128i green = _mm_sub_epi16(y16, _mm_or_si128(g, _mm_slli_epi32(g, 16)));
    const __m128i red = _mm_add_epi16(y16, _mm_or_si128(r, _mm_slli_epi32(r, 16)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bg =
        _mm_unpacklo_epi8(_mm_packus_epi16(blue, blue), _mm_packus_epi16(green, green));
    const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(red, red), zero);
    // B G R 0 per pixel, then each 64-bit lane of two pixels squeezed to six bytes.
    const __m128i lo24 = _mm_set1_epi64x(0x0000000000FFFFFFLL);
    const __m128i hi24 = _mm_set1_epi64x(0x0000FFFFFF000000LL);
    for (int half = 0; half < 2; ++half) {
        const __m128i p = half == 0 ? _mm_unpacklo_epi16(bg, r0) : _mm_unpackhi_epi16(bg, r0);
        const __m128i q =
            _mm_or_si128(_mm_and_si128(p, lo24), _mm_and_si128(_mm_srli_epi64(p, 8), hi24));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * half), q);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * half + 6), _mm_srli_si128(q, 8));
    }
}

__m128i Load32(const std::uint8_t* at) {
    std::int32_t v;
    std::memcpy(&v, at, sizeof v);
    return _mm_cvtsi32_si128(v);
}

#endif

}  // namespace

void PackedRowToBgrScalar(const std::uint8_t* packed, std::int32_t width, std::uint8_t* bgr) {
    ScalarTail(packed, 0, static_cast<std::size_t>(width), bgr);
}

void PackedRowToBgr(const std::uint8_t* packed, std::int32_t width, std::uint8_t* bgr) {
    const auto w = static_cast<std::size_t>(width);
    std::size_t x = 0;
#if defined(__SSE2__)
    // Groups of eight while another pixel follows, to take the group's two extra bytes.
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (; x + 8 < w; x += 8) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 2 * x));
        Convert8(_mm_and_si128(in, lowBytes), _mm_srli_epi16(in, 8), bgr + 3 * x);
    }
#endif
    ScalarTail(packed, x, w, bgr);
}

void PlanarRowToBgr(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr,
                    std::int32_t width, std::uint8_t* bgr) {
    const auto w = static_cast<std::size_t>(width);
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 < w; x += 8) {
        const __m128i y16 =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)), zero);
        const __m128i c16 =
            _mm_unpacklo_epi8(_mm_unpacklo_epi8(Load32(cb + x / 2), Load32(cr + x / 2)), zero);
        Convert8(y16, c16, bgr + 3 * x);
    }
#endif
    for (; x + 1 < w; x += 2)
        PixelsToBgr(luma[x], luma[x + 1], 2, cb[x / 2], cr[x / 2], bgr + 3 * x);
    if (x < w) PixelsToBgr(luma[x], 0, 1, cb[x / 2], x > 0 ? cr[x / 2 - 1] : 128, bgr + 3 * x);
}

}  // namespace vidlink
