// Picture decoding: key pictures, both delta formats, the colour conversion and painting.

#include "vidlink/picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "support/jpeg_variants.h"
#include "vidlink/paint.h"
#include "vidlink/vrx_pictures.h"

namespace vidlink::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only a view: the string must outlive its use. A temporary passed straight into a call is fine,
// as it lives until the end of the full expression.
ByteSpan Span(const std::string& s) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Builds the expected BGR picture from packed bytes with the plain conversion call, without any
// decoder. The string must hold a full packed row for each of the height rows.
Bytes BgrOf(const std::string& packed, bool colour, int width, int height) {
    Bytes out(static_cast<std::size_t>(width) * height * 3);
    ConvertToBgr(reinterpret_cast<const std::uint8_t*>(packed.data()), colour, width, height,
                 out.data());
    return out;
}

// Takes a copy, so a result can be kept for comparison while the same decoder goes on to another
// picture. Width and height must be those the last decode reported.
Bytes Bgr(const PictureDecoder& d, int width, int height) {
    const auto* p = d.BgrPicture();
    return Bytes(p, p + static_cast<std::size_t>(width) * height * 3);
}

// Where two byte strings differ, briefly.
std::string Diff(const std::string& got, const std::string& want) {
    if (got.size() != want.size()) {
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    }
    std::size_t n = 0, first = 0;
    // Runs from the end to the start, so the last value stored in first is the lowest differing
    // position. Testing before decrementing keeps the unsigned index valid, also for empty
    // strings.
    for (std::size_t i = got.size(); i-- > 0;) {
        if (got[i] != want[i]) {
            ++n;
            first = i;
        }
    }
    return n == 0 ? "same" : std::to_string(n) + " bytes differ, first at " + std::to_string(first);
}

// Reads the packed picture, the stage before the conversion to BGR, where a misplaced delta block
// can be compared byte for byte.
std::string Full(const PictureDecoder& d, int width, int height) {
    return std::string(reinterpret_cast<const char*>(d.FullPicture()),
                       PackedStride(width, d.Colour()) * height);
}

// Hands out exact packed pictures in place of decoding.
class StubJpeg final : public JpegDecoder {
  public:
    // Keeps a reference and no copy, so a test can refill the queue between decodes. The queue
    // must outlive this object.
    explicit StubJpeg(std::deque<std::string>& queue) : queue_(queue) {}
    bool Decode(ByteSpan, const JpegInfo& info, std::uint8_t* target,
                std::size_t capacity) override {
        // An empty queue plays the part of a JPEG that does not decode.
        if (queue_.empty()) return false;
        const std::string p = queue_.front();
        queue_.pop_front();
        // The prepared picture must have exactly the size that the header announces. It has
        // already left the queue at this point, so a picture of the wrong size is used up as well.
        if (p.size() != PackedStride(info.Width, info.Colour()) * info.Height ||
            p.size() > capacity) {
            return false;
        }
        std::memcpy(target, p.data(), p.size());
        return true;
    }

  private:
    std::deque<std::string>& queue_;
};

// The queue is declared first because the stub inside the decoder refers to it: it is built before
// the decoder and destroyed after it.
struct Stubbed {
    std::deque<std::string> queue;
    PictureDecoder decoder{std::make_unique<StubJpeg>(queue)};
};

TEST(Conversion, TheTablesGiveTheExpectedColours) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packed;
        bool colour;
        Bytes bgr;
    };
    // Packed colour is Y Cb Y Cr, one chroma pair for two pixels. In the odd width case the third
    // pixel has Y 30 and a neutral Cb of its own but takes Cr 0 from the pair before: blue stays
    // 30, green becomes 30 + 89 = 119 and red, 30 - 175, is clamped to 0.
    const Case cases[] = {
        {"neutral pair", {100, 128, 200, 128}, true, {100, 100, 100, 200, 200, 200}},
        // B = 128 + 220 clamped, G = 128 - (42 - 89), R = 128 - 175 clamped.
        {"extreme chroma", {128, 255, 128, 0}, true, {255, 175, 0, 255, 175, 0}},
        {"opposite extremes", {0, 0, 255, 255}, true, {0, 0, 174, 34, 209, 255}},
        {"grey", {0, 77, 255}, false, {0, 0, 0, 77, 77, 77, 255, 255, 255}},
        // The lone last pixel takes Cr of the pair before it.
        {"odd width", {10, 255, 20, 0, 30, 128}, true, {230, 57, 0, 240, 67, 0, 30, 119, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const int width = static_cast<int>(k.bgr.size() / 3);
        // The fill behind the last pixel shows whether the conversion writes past the row; its
        // final byte is checked below.
        Bytes out(k.bgr.size() + 3, 0xAA);
        ConvertToBgr(k.packed.data(), k.colour, width, 1, out.data());
        EXPECT_EQ(Bytes(out.begin(), out.end() - 3), k.bgr);
        EXPECT_EQ(out.back(), 0xAA);
    }
}

// The vector conversion against the plain one: every Y, Cb and Cr, and rows of every small
// width; packed and planar rows agree.
TEST(Conversion, EveryValueConvertsAlikeOnEveryPath) {
    std::vector<std::uint8_t> row(512), luma(256), cbs(128), crs(128);
    // Eight spare bytes, zero in all three buffers. Whole vectors are compared, so a path that
    // writes past its 768 bytes differs from the plain one.
    Bytes fast(768 + 8), planar(768 + 8), plain(768 + 8);
    for (int x = 0; x < 256; ++x) luma[x] = static_cast<std::uint8_t>(x);
    int wrong = 0;
    for (int cb = 0; cb < 256; ++cb) {
        for (int cr = 0; cr < 256; ++cr) {
            // Pair p carries the Y values 2p and 2p + 1, so a single row runs through all 256 of
            // them for one Cb and Cr. The two outer loops then cover every combination.
            for (int p = 0; p < 128; ++p) {
                row[4 * p] = static_cast<std::uint8_t>(2 * p);
                row[4 * p + 1] = static_cast<std::uint8_t>(cb);
                row[4 * p + 2] = static_cast<std::uint8_t>(2 * p + 1);
                row[4 * p + 3] = static_cast<std::uint8_t>(cr);
            }
            std::fill(cbs.begin(), cbs.end(), static_cast<std::uint8_t>(cb));
            std::fill(crs.begin(), crs.end(), static_cast<std::uint8_t>(cr));
            PackedRowToBgr(row.data(), 256, fast.data());
            PlanarRowToBgr(luma.data(), cbs.data(), crs.data(), 256, planar.data());
            PackedRowToBgrScalar(row.data(), 256, plain.data());
            // Mismatching rows are only counted, so a broken table gives one failure instead of up
            // to 65536.
            wrong += fast != plain || planar != plain;
        }
    }
    EXPECT_EQ(wrong, 0);

    // A fixed seed, so that a failing width fails again with the same bytes.
    std::mt19937 rng(7);
    for (int width = 1; width <= 40; ++width) {
        SCOPED_TRACE(width);
        // An odd width needs one more chroma entry than it has full pairs: 5 pixels take 3 Cb and
        // 3 Cr values.
        Bytes luma(width), cb((width + 1) / 2), cr((width + 1) / 2), packed;
        for (auto* v : {&luma, &cb, &cr}) {
            for (auto& b : *v) b = static_cast<std::uint8_t>(rng());
        }
        for (int x = 0; x < width; ++x) {
            packed.push_back(luma[x]);
            // Even pixels are followed by Cb, odd ones by Cr. With 5 pixels the packed row ends on
            // a Cb, so the third Cr exists only in the planar row. Since all paths must agree, the
            // planar conversion may not use it.
            packed.push_back(x % 2 == 0 ? cb[x / 2] : cr[x / 2]);
        }
        Bytes a(width * 3 + 1, 0xAA), b(width * 3 + 1, 0xAA), c(width * 3 + 1, 0xAA);
        PackedRowToBgr(packed.data(), width, a.data());
        PlanarRowToBgr(luma.data(), cb.data(), cr.data(), width, b.data());
        PackedRowToBgrScalar(packed.data(), width, c.data());
        EXPECT_EQ(a, c);
        EXPECT_EQ(b, c);
        EXPECT_EQ(c.back(), 0xAA);
    }
}

TEST(Sof0, TheMarkerWalkStaysInsideTheData) {
    const std::string jpeg = EncodeJpeg(YccPicture::Flat(96, 80, true, 90), 85);
    EXPECT_EQ(FindSof0(Span(jpeg)), (JpegInfo{96, 80, 3}));
    // Every prefix either holds the whole frame header or has none.
    const auto sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Marker, segment length, precision, height, width and component count take 2 + 2 + 1 + 2 + 2
    // + 1 = 10 bytes. Up to sof + 9 bytes at least one of them is missing and nothing may be
    // reported; sof + 10 is the first length that suffices.
    for (std::size_t n = 0; n < sof + 10; ++n) {
        const std::string cut = jpeg.substr(0, n);
        EXPECT_FALSE(FindSof0(Span(cut))) << n;
    }
    EXPECT_TRUE(FindSof0(Span(jpeg.substr(0, sof + 10))));
    // Frame header bytes inside another segment are not a frame header.
    const Bytes hidden = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x0C, 0xFF, 0xC0, 0x00,
                          0x11, 0x08, 0x01, 0x00, 0x01, 0x00, 0x03, 0xFF, 0xDA};
    // The walk has to step over a segment by its length and must not search its contents for
    // marker bytes.
    EXPECT_FALSE(FindSof0(hidden));
    // A progressive picture has a different frame marker, so it counts as having no baseline frame
    // header.
    EXPECT_FALSE(FindSof0(Span(EncodeProgressiveJpeg(YccPicture::Flat(96, 80, true, 90), 85))));
}

struct KeyCase {
    bool colour;
    int quality;
    Sampling sampling;
};

// Names the case in test names (the default would print the struct's padding bytes).
void PrintTo(const KeyCase& k, std::ostream* out) {
    // Indexed with the value of the enum, so the names must stay in the order in which Sampling
    // declares its members.
    static const char* const kSampling[] = {"444", "422", "420"};
    *out << (k.colour ? "colour" : "grey") << "_q" << k.quality << "_"
         << kSampling[static_cast<int>(k.sampling)];
}

// Each case runs the whole check once for its combination of colour, quality and chroma sampling.
class KeyPicture : public ::testing::TestWithParam<KeyCase> {};

// The colour tables on flat patches, and libturbojpeg's own decoder on the whole picture.
TEST_P(KeyPicture, MatchesItsContentAndTheReferenceDecoder) {
    const auto k = GetParam();
    const YccPicture source = YccPicture::Patches(704, 576, k.colour, 3);
    const std::string jpeg = EncodeJpeg(source, k.quality, k.sampling);
    PictureDecoder d;
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(d.DecodeFrameToBgr(Span(jpeg), {}, w, h));
    ASSERT_EQ(w, 704);
    ASSERT_EQ(h, 576);
    EXPECT_EQ(d.Colour(), k.colour);
    const Bytes got = Bgr(d, w, h);

    int worst = 0;
    // Takes one pixel out of every 16 by 16, starting at 8, so that the samples keep away from the
    // picture's edge and from multiples of 16.
    for (int y = 8; y < h; y += 16) {
        for (int x = 8; x < w; x += 16) {
            const auto i = static_cast<std::size_t>(y) * w + x;
            // One source pixel written twice as a packed pair, because its Cb and Cr need two
            // pixels to fit. Only the first result is compared. For a grey picture the same bytes
            // are read as two grey pixels, and the first of them is still the wanted Y.
            const std::uint8_t pair[] = {source.y[i], source.cb[i], source.y[i], source.cr[i]};
            Bytes want(6);
            ConvertToBgr(pair, k.colour, 2, 1, want.data());
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[i * 3 + c] - want[c]));
        }
    }
    EXPECT_LE(worst, 2);

    int rw = 0, rh = 0;
    const Bytes reference = ReferenceBgr(jpeg, rw, rh);
    ASSERT_EQ(reference.size(), got.size());
    int maximum = 0;
    double sum = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const int diff = std::abs(got[i] - reference[i]);
        maximum = std::max(maximum, diff);
        sum += diff;
    }
    EXPECT_LE(maximum, 4);  // the tables' factors against the reference's
    // The mean catches a small shift across the whole picture, which the limit on single values
    // would let pass.
    EXPECT_LE(sum / static_cast<double>(got.size()), 1.5);
}

INSTANTIATE_TEST_SUITE_P(
    QualityColourSampling, KeyPicture,
    ::testing::Values(KeyCase{true, 100, Sampling::S422}, KeyCase{true, 85, Sampling::S422},
                      KeyCase{true, 85, Sampling::S420}, KeyCase{true, 100, Sampling::S444},
                      KeyCase{false, 100, Sampling::S422}, KeyCase{false, 85, Sampling::S422}));

// Widths of 65 to 1024 and heights of 65 to 576 are accepted. The cases sit on both sides of each
// limit: 65 and 64, 1024 and 1025, 576 and 577.
TEST(KeyPicture, OnlyBaselinePicturesWithinTheLimitsAreShown) {
    struct Case {
        const char* name;
        std::string jpeg;
        bool shown;
    };
    const std::string good = EncodeJpeg(YccPicture::Patches(96, 80, true), 85);
    const Case cases[] = {
        {"smallest", EncodeJpeg(YccPicture::Flat(65, 65, true, 50), 85), true},
        {"largest", EncodeJpeg(YccPicture::Flat(1024, 576, false, 50), 85), true},
        {"odd width", EncodeJpeg(YccPicture::Patches(701, 99, true), 85), true},
        {"64 wide", EncodeJpeg(YccPicture::Flat(64, 80, true, 50), 85), false},
        {"64 high", EncodeJpeg(YccPicture::Flat(80, 64, true, 50), 85), false},
        {"1025 wide", EncodeJpeg(YccPicture::Flat(1025, 80, true, 50), 85), false},
        {"577 high", EncodeJpeg(YccPicture::Flat(80, 577, false, 50), 85), false},
        {"progressive", EncodeProgressiveJpeg(YccPicture::Flat(96, 80, true, 50), 85), false},
        {"truncated", good.substr(0, good.size() / 2), false},
        {"no start marker", good.substr(2), false},
        {"nothing", "", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PictureDecoder d;
        // Starting at -1 shows that a refused picture leaves the reported width alone.
        std::int32_t w = -1, h = -1;
        EXPECT_EQ(d.DecodeFrameToBgr(Span(k.jpeg), {}, w, h), k.shown);
        if (!k.shown) {
            EXPECT_EQ(w, -1);
        }
    }
}

// Cameras pad their pictures: bytes before or after the end marker leave a picture whole, and it
// is shown as it is without them. A picture cut short is refused, also with its end marker put
// back, grey and colour alike. One decoder takes every case in turn, so that no case leaves
// anything behind for the next.
TEST(KeyPicture, PaddedPicturesAreShownAndCutOnesRefused) {
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        const std::string whole = EncodeJpeg(YccPicture::Patches(176, 144, colour, 2), 85);
        PictureDecoder d;
        std::int32_t w = 0, h = 0;
        ASSERT_TRUE(d.DecodeFrameToBgr(Span(whole), {}, w, h));
        // The unpadded picture is the measure for every padded one: the bytes must be equal, not
        // just close.
        const Bytes want = Bgr(d, w, h);
        auto cases = ::test::PaddedAndCutJpegs(whole);
        // Ends the run with the undamaged picture, which fails if a refused one before it left
        // something behind in the decoder.
        cases.push_back({"whole after them", whole, true});
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            w = -1;
            h = -1;
            ASSERT_EQ(d.DecodeFrameToBgr(Span(c.jpeg), {}, w, h), c.whole);
            if (c.whole) {
                ASSERT_EQ(w, 176);
                // Compared inside EXPECT_TRUE, so a failure does not print two vectors of 76032
                // bytes each.
                EXPECT_TRUE(Bgr(d, w, h) == want);
            }
        }
    }
}

// The caller's buffer takes the picture as the decoder's own would; one too small is left alone.
TEST(KeyPicture, DecodesIntoTheCallersBufferWhenThePictureFits) {
    const std::string jpeg = EncodeJpeg(YccPicture::Patches(176, 144, true, 2), 90);
    PictureDecoder d;
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(d.DecodeFrameToBgr(Span(jpeg), {}, w, h));
    const Bytes own = Bgr(d, w, h);
    // The buffer has one byte more than the capacity named in the call. An exact fit must be
    // accepted, and the extra byte must stay untouched.
    Bytes buffer(own.size() + 1, 0xAA);
    ASSERT_TRUE(d.DecodeFrameToBgr(Span(jpeg), {}, buffer.data(), own.size(), w, h));
    EXPECT_TRUE(Bytes(buffer.begin(), buffer.end() - 1) == own);
    EXPECT_EQ(buffer.back(), 0xAA);
    // One byte short of the picture. The decode has to refuse before it writes anything, not fill
    // the buffer as far as it goes.
    Bytes small(own.size() - 1, 0xAA);
    EXPECT_FALSE(d.DecodeFrameToBgr(Span(jpeg), {}, small.data(), small.size(), w, h));
    EXPECT_EQ(std::count(small.begin(), small.end(), 0xAA), static_cast<long>(small.size()));
}

TEST(KeyPicture, AnOddWidthMatchesTheReferenceToo) {
    // 701 is 87 * 8 + 5 and 99 is 12 * 8 + 3, so the last blocks hang over the right and lower
    // edge. The last pixel of each row also has no partner to share its chroma with.
    const std::string jpeg = EncodeJpeg(YccPicture::Patches(701, 99, true, 1), 100);
    PictureDecoder d;
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(d.DecodeFrameToBgr(Span(jpeg), {}, w, h));
    int rw = 0, rh = 0;
    const Bytes reference = ReferenceBgr(jpeg, rw, rh);
    const Bytes got = Bgr(d, w, h);
    ASSERT_EQ(got.size(), reference.size());
    int maximum = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        maximum = std::max(maximum, std::abs(got[i] - reference[i]));
    }
    EXPECT_LE(maximum, 4);
}

// --- 0xF3 block deltas

class BlockDeltaStub : public ::testing::Test {
  protected:
    // 12 by 10 blocks of 8 pixels, 120 in all, which makes a mask of 15 bytes. A packed colour row
    // is 192 bytes.
    static constexpr int kW = 96, kH = 80;
    Stubbed s;
    const std::string key = FakeJpeg(kW, kH, 3);
    const std::string keyPacked = PackedOf(YccPicture::Flat(kW, kH, true, 50, 100, 150));
    // Four blocks of 8 by 8 pixels in two rows of two, with 32 bytes to each packed row.
    std::string packed16 = Counting(16 * 16 * 2);

    // The pattern repeats after 251 bytes, which is prime and so never falls in step with rows or
    // blocks. A block taken from the wrong place therefore differs from the expected one.
    static std::string Counting(std::size_t n) {
        std::string p(n, '\0');
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<char>(i % 251);
        return p;
    }
    // Decodes the key with the delta and returns whether the decode succeeded at key size.
    void Decode(const std::string& delta, const std::string& deltaPacked) {
        // The first entry answers the key's decode, the second the delta's. Assigning the queue
        // also throws away what an earlier case left, as a delta refused by its header never asks
        // for its picture.
        s.queue = {keyPacked};
        // An empty string queues nothing, so the delta's own picture fails to decode.
        if (!deltaPacked.empty()) s.queue.push_back(deltaPacked);
        std::int32_t w = 0, h = 0;
        ASSERT_TRUE(s.decoder.DecodeFrameToBgr(Span(key), Span(delta), w, h));
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
    }
    // Block b is bit b % 8 of byte b / 8, lowest bit first, with blocks numbered row by row. Block
    // 11 is bit 3 of byte 1. Numbers must stay below 120, as nothing checks them against the
    // mask's 15 bytes.
    std::string Mask(std::initializer_list<int> bits) const {
        std::string m((kW / 8) * (kH / 8) / 8, '\0');
        for (int b : bits) m[b / 8] |= static_cast<char>(1 << (b % 8));
        return m;
    }
};

TEST_F(BlockDeltaStub, OneMaskBitChangesExactlyTheTopLeftBlock) {
    Decode(BlockDeltaOf(kW, kH, 2, Mask({0}), FakeJpeg(16, 16, 3)), packed16);
    std::string want = keyPacked;
    // A block row is 8 pixels of 2 bytes. It goes from multiples of 32 in the packed blocks to
    // multiples of 192 in the frame.
    for (int r = 0; r < 8; ++r) want.replace(r * kW * 2, 16, packed16.substr(r * 32, 16));
    EXPECT_EQ(Diff(Full(s.decoder, kW, kH), want), "same");
    // The patch must also arrive in the BGR picture, not just in the packed one.
    EXPECT_EQ(Bgr(s.decoder, kW, kH), BgrOf(want, true, kW, kH));
}

TEST_F(BlockDeltaStub, BlocksRunAcrossRowsAndBitsBeyondThePackedBlocksAreIgnored) {
    // Bits for block 11 (end of row 0), 12 (start of row 1), 13, 30, 31: the packed picture
    // holds four blocks, so block 31 stays.
    Decode(BlockDeltaOf(kW, kH, 2, Mask({11, 12, 13, 30, 31}), FakeJpeg(16, 16, 3)), packed16);
    std::string want = keyPacked;
    // Copies one block the way the decoder should. Frame block 13 is column 1 of row 1 and starts
    // at byte 8 * 192 + 16 = 1552; packed block 2 is column 0 of row 1 and starts at 8 * 32 = 256.
    const auto put = [&](int frameBlock, int packedBlock) {
        const int bx = frameBlock % 12, by = frameBlock / 12;
        const int px = packedBlock % 2, py = packedBlock / 2;
        for (int r = 0; r < 8; ++r) {
            want.replace((by * 8 + r) * kW * 2 + bx * 16, 16,
                         packed16.substr((py * 8 + r) * 32 + px * 16, 16));
        }
    };
    put(11, 0);
    put(12, 1);
    put(13, 2);
    // The packed blocks are dealt out in the order of the set bits, not by position. Bit 30 takes
    // the fourth and last one, and nothing is left for bit 31.
    put(30, 3);
    EXPECT_EQ(Diff(Full(s.decoder, kW, kH), want), "same");
}

TEST_F(BlockDeltaStub, AFaultyDeltaLeavesTheKeyUnpatched) {
    const std::string mask = Mask({0, 1, 2});
    const std::string packedJpeg = FakeJpeg(16, 16, 3);
    auto withByte = [](std::string d, std::size_t at, char v) {
        d[at] = v;
        return d;
    };
    auto withInt = [](std::string d, std::size_t at, std::int32_t v) {
        PutLe32(d, at, v);
        return d;
    };
    // Each damaged delta differs from this one in one respect, so a case tests one check at a
    // time.
    const std::string good = BlockDeltaOf(kW, kH, 2, mask, packedJpeg);
    struct Case {
        const char* name;
        std::string delta;
        std::string packed;
    };
    // Where the packed picture changes its format, the queued bytes match the new header, for
    // example 8 * 16 * 2 = 256. The stub would decode them, so the refusal must come from the
    // decoder's own checks.
    const Case cases[] = {
        {"second mark", withByte(good, 1, '\xC8'), packed16},
        {"short header", good.substr(0, 21), packed16},
        {"mask too long for the buffer", withInt(good, 2, 1729), packed16},
        {"mask beyond the block", withInt(good, 2, static_cast<int>(good.size())), packed16},
        {"negative mask", withInt(good, 2, -1), packed16},
        {"another frame height", BlockDeltaOf(kW, kH + 8, 2, mask, packedJpeg), packed16},
        {"frame below 16", BlockDeltaOf(15, kH, 2, mask, packedJpeg), packed16},
        {"grey blocks on colour", BlockDeltaOf(kW, kH, 2, mask, FakeJpeg(16, 16, 1)),
         std::string(256, 'g')},
        {"no blocks per row", BlockDeltaOf(kW, kH, 0, mask, packedJpeg), packed16},
        {"more blocks per row than the picture", BlockDeltaOf(kW, kH, 3, mask, packedJpeg),
         packed16},
        {"packed picture below 16", BlockDeltaOf(kW, kH, 1, mask, FakeJpeg(8, 16, 3)),
         std::string(256, 's')},
        {"packed picture without frame header", BlockDeltaOf(kW, kH, 2, mask, "\xFF\xD8\xFF\xD9"),
         packed16},
        {"packed picture does not decode", good, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Decode itself asserts success: a bad delta is no error for the caller, who gets the key
        // at its full size.
        Decode(k.delta, k.packed);
        EXPECT_EQ(Diff(Full(s.decoder, kW, kH), keyPacked), "same");
    }
}

// The real decoder without its straight-to-BGR shortcut: every picture goes through the
// packed picture.
class PackedOnly final : public JpegDecoder {
  public:
    // Only this call is passed on to the real decoder. Its direct route stays hidden behind this
    // class, so the picture decoder has to take the packed way.
    bool Decode(ByteSpan jpeg, const JpegInfo& info, std::uint8_t* target,
                std::size_t capacity) override {
        return real_->Decode(jpeg, info, target, capacity);
    }

  private:
    std::unique_ptr<JpegDecoder> real_ = MakeTurboJpegDecoder();
};

// Real pictures: the changed blocks come from the delta, every other byte is the key's, and
// blocks converted straight into the BGR picture give exactly what the packed picture gives.
TEST(BlockDelta, RealPicturesPatchOnlyTheChangedBlocks) {
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        const YccPicture key = YccPicture::Patches(704, 576, colour, 0);
        const YccPicture target = YccPicture::Patches(704, 576, colour, 1);
        std::vector<std::pair<int, int>> blocks;
        // Every tenth of the 6336 blocks, 634 in all. A row has 88 blocks, no multiple of 10, so
        // the chosen columns shift from row to row.
        for (int b = 0; b < 88 * 72; b += 10) blocks.emplace_back(b % 88, b / 88);
        const std::string keyJpeg = EncodeJpeg(key, colour ? 100 : 85);
        const std::string delta = BlockDelta(target, blocks, 40, 100);

        PictureDecoder d;
        std::int32_t w = 0, h = 0;
        ASSERT_TRUE(d.DecodeFrameToBgr(Span(keyJpeg), {}, w, h));
        // Decoded on its own first, because unchanged blocks are compared with the decoded key and
        // not with its source, which compression has altered.
        const Bytes keyOnly = Bgr(d, w, h);
        ASSERT_TRUE(d.DecodeFrameToBgr(Span(keyJpeg), Span(delta), w, h));
        const Bytes patched = Bgr(d, w, h);
        const Bytes want = BgrOf(PackedOf(target), colour, 704, 576);
        PictureDecoder viaPacked(std::make_unique<PackedOnly>());
        ASSERT_TRUE(viaPacked.DecodeFrameToBgr(Span(keyJpeg), Span(delta), w, h));
        EXPECT_EQ(Bgr(viaPacked, w, h), patched);

        // One entry per pixel, true inside the blocks sent, to split the comparison below in two.
        std::vector<bool> changed(704 * 576, false);
        for (auto [bx, by] : blocks) {
            for (int r = 0; r < 8; ++r) {
                for (int c = 0; c < 8; ++c) changed[(by * 8 + r) * 704 + bx * 8 + c] = true;
            }
        }
        int outside = 0, worst = 0;
        for (std::size_t i = 0; i < changed.size(); ++i) {
            for (int c = 0; c < 3; ++c) {
                const auto at = i * 3 + c;
                if (!changed[i]) {
                    // Outside the blocks a single differing byte is an error, so differences are
                    // counted without tolerance.
                    outside += patched[at] != keyOnly[at];
                } else {
                    worst = std::max(worst, std::abs(patched[at] - want[at]));
                }
            }
        }
        EXPECT_EQ(outside, 0);
        // Inside them the decoded pixels are compared with the uncompressed target, hence the
        // allowance for compression and rounding.
        EXPECT_LE(worst, 4);
    }
}

// --- 0xEE mask deltas and the merge

TEST(Merge, BandsAndCellsOfA704By576ColourPicture) {
    // 1408 bytes to a row, divided among 128 flag columns, gives cells of 11 bytes.
    const std::size_t stride = 704 * 2;
    std::vector<std::uint8_t> flags(delta::kFlagCount, 0);
    const std::vector<std::uint8_t> source(stride * 576, 0xFF);
    // Merges a source of 0xFF into a row of zeros each time, so the nonzero bytes of the result
    // are exactly the ones that were copied.
    auto merged = [&] {
        std::vector<std::uint8_t> dst(stride * 576, 0);
        MergeChangedBlocks(dst.data(), source.data(), stride, 576, flags.data());
        return dst;
    };
    auto changedIn = [&](const std::vector<std::uint8_t>& dst, std::size_t row) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < stride; ++i) {
            if (dst[row * stride + i]) at.push_back(i);
        }
        return at;
    };
    // Both ends are included, to match the byte ranges named in the comments below.
    auto range = [](std::size_t from, std::size_t to) {
        std::vector<std::size_t> v;
        for (auto i = from; i <= to; ++i) v.push_back(i);
        return v;
    };

    // 144 bands of 4 rows over 64 flag rows: flag row 0 covers bands 0..2, cells are 11 bytes.
    flags[0] = 1;
    auto dst = merged();
    // Band b belongs to flag row b * 64 / 144, rounded down: bands 0, 1 and 2 give 0, band 3 gives
    // 1. Three bands of 4 rows make rows 0..11.
    for (std::size_t row = 0; row < 12; ++row) EXPECT_EQ(changedIn(dst, row), range(0, 10)) << row;
    EXPECT_TRUE(changedIn(dst, 12).empty());

    // Flag row 63 covers bands 142 and 143, the last of which is band 143 = rows 572..575.
    flags[0] = 0;
    // Flags are stored as row * 128 + column, so this is the last one of the grid. Its cell starts
    // at byte 127 * 11 = 1397 and ends with the row at 1407.
    flags[63 * 128 + 127] = 1;
    dst = merged();
    EXPECT_TRUE(changedIn(dst, 567).empty());
    for (std::size_t row = 568; row < 576; ++row) {
        EXPECT_EQ(changedIn(dst, row), range(1397, 1407)) << row;
    }

    // Cell 2 is bytes 22..32: the group 32..39 has one selected byte, which alone changes.
    flags.assign(delta::kFlagCount, 0);
    flags[2] = 1;
    dst = merged();
    for (std::size_t row = 0; row < 4; ++row) EXPECT_EQ(changedIn(dst, row), range(22, 32));
}

TEST(Merge, BytesAndRowsOutsideTheGridNeverChange) {
    // Every flag is set, so whatever stays unchanged lies outside the grid and was not merely left
    // unselected.
    const std::vector<std::uint8_t> all(delta::kFlagCount, 1);
    struct Case {
        const char* name;
        std::size_t stride;
        std::int32_t height;
        std::size_t changedPerRow;  // from the start of each covered row
        std::int32_t coveredRows;
    };
    // The cell width is the stride divided by 128 and the band count the height divided by 4, both
    // rounded down. A stride of 1440 gives 11 bytes and 128 * 11 = 1408; a stride of 100 gives 0,
    // so nothing is covered.
    const Case cases[] = {
        {"720 colour: 1408 of 1440 bytes", 1440, 576, 1408, 576},
        {"66 rows: 16 bands", 200, 66, 128, 64},
        {"grey narrower than 128", 100, 80, 0, 0},
        {"fewer than 4 rows", 256, 3, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::uint8_t> dst(k.stride * k.height, 0);
        const std::vector<std::uint8_t> src(dst.size(), 0xFF);
        MergeChangedBlocks(dst.data(), src.data(), k.stride, k.height, all.data());
        for (std::int32_t row = 0; row < k.height; ++row) {
            for (std::size_t i = 0; i < k.stride; ++i) {
                const bool want = row < k.coveredRows && i < k.changedPerRow;
                ASSERT_EQ(dst[row * k.stride + i] != 0, want) << row << " " << i;
            }
        }
    }
}

TEST(Unpack, NibbleGroupsRepeatAndPackAcrossGroups) {
    std::uint8_t out[64] = {};
    // A colour group is five nibbles followed by a repeat count. Here 1 2 3 4 5 comes twice, ten
    // nibbles, and the second round starts in the middle of the third output byte.
    const std::string colour = "\x12\x34\x52";
    auto n = UnpackNibbles(Span(colour), true, out, sizeof out);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), *n), "\x12\x34\x51\x23\x45");

    // A grey group is three nibbles and a count. A B C three times makes nine nibbles, a group
    // with count 0 adds none, and the incomplete group at the end is ignored. The ninth nibble
    // fills no whole byte and is dropped.
    const std::string grey = std::string("\xAB\xC3\xDE\xF0", 4) + "\x01";  // repeat 0, short tail
    n = UnpackNibbles(Span(grey), false, out, sizeof out);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), *n), "\xAB\xCA\xBC\xAB");

    const std::string lots(30, '\xFF');  // 10 groups of 5 nibbles x 15
    EXPECT_FALSE(UnpackNibbles(Span(lots), true, out, 32));
    // Five nibbles fifteen times are 75, or 37 and a half bytes. The half byte needs room too, so
    // 38 is enough and 37 is refused.
    EXPECT_TRUE(UnpackNibbles(Span(std::string("\x11\x11\x1F")), true, out, 38));
    EXPECT_FALSE(UnpackNibbles(Span(std::string("\x11\x11\x1F")), true, out, 37));
}

TEST(Unpack, RunMaskRunsAreCutAtTheEnd) {
    std::uint8_t mask[delta::kMaskBytes];
    // The first 1023 bytes each give one mask byte, which leaves one to fill. The run that follows
    // may fill only that one.
    std::string runs = std::string(1023, '\x01') + "\x5F\xEE";
    std::size_t pos = 0;
    ASSERT_TRUE(UnpackRunMask(Span(runs), pos, mask));
    // The position stops behind the run, so the caller finds the mark that follows the mask there.
    EXPECT_EQ(pos, 1024u);
    EXPECT_EQ(mask[1022], 1);
    EXPECT_EQ(mask[1023], 0);
    runs = std::string(1023, '\x01');
    pos = 0;
    // One mask byte is missing when the data ends, and a mask that is not complete is refused.
    EXPECT_FALSE(UnpackRunMask(Span(runs), pos, mask));
}

class MaskDeltaStub : public BlockDeltaStub {
  protected:
    // Flag f is row * 128 + column in the grid, stored lowest bit first like the block mask. Flags
    // must be below 64 * 128.
    static std::vector<std::uint8_t> MaskBits(std::initializer_list<int> flags) {
        std::vector<std::uint8_t> m(delta::kMaskBytes, 0);
        for (int f : flags) m[f / 8] |= static_cast<std::uint8_t>(1 << (f % 8));
        return m;
    }
};

TEST_F(MaskDeltaStub, OneFlagChangesItsCellInTheFirstBand) {
    // 96 colour pixels: 192-byte rows, 1-byte cells; 20 bands, flag row 0 takes band 0 only.
    const std::string deltaPacked(keyPacked.size(), '\x77');
    Decode(MaskDelta(MaskBits({0}), FakeJpeg(kW, kH, 3), true), deltaPacked);
    std::string want = keyPacked;
    // A cell is 192 / 128 = 1 byte wide, so in each of the four rows only the first byte changes,
    // which is the Y of the first pixel.
    for (int r = 0; r < 4; ++r) want[r * kW * 2] = '\x77';
    EXPECT_EQ(Diff(Full(s.decoder, kW, kH), want), "same");
}

TEST_F(MaskDeltaStub, AFaultyDeltaLeavesTheKeyUnpatched) {
    const auto mask = MaskBits({0, 1, 2, 200});
    const std::string frame = FakeJpeg(kW, kH, 3);
    const std::string good = MaskDelta(mask, frame, true);
    const std::string deltaPacked(keyPacked.size(), '\x77');
    std::string longStream = "\xEE";
    // The zero byte is added as a string of length one, because inside a literal it would end the
    // string. The stream starts like a correct one, so only its length is at fault.
    longStream += std::string(1, '\0') + RunMask(mask) + "\xEE\x01" + NibbleStream(frame, true);
    // Each of these three-byte groups unpacks to 37 and a half bytes, 900000 in all.
    for (int i = 0; i < 24000; ++i) longStream += "\x11\x11\x1F";
    struct Case {
        const char* name;
        std::string delta;
        std::string packed;
    };
    // The grey frame comes with 96 * 80 bytes, which the stub accepts for its header, so the
    // decoder must notice by itself that the key is in colour.
    const Case cases[] = {
        {"second mark", "\xEE\x01" + good.substr(2), deltaPacked},
        {"mask cut short", good.substr(0, 40), deltaPacked},
        {"no mark after the mask", good.substr(0, 2) + RunMask(mask) + "\xEF\x01", deltaPacked},
        {"another frame size", MaskDelta(mask, FakeJpeg(kW, kH + 8, 3), true), deltaPacked},
        {"grey frame on colour", MaskDelta(mask, FakeJpeg(kW, kH, 1), true),
         std::string(kW * kH, '\x77')},
        {"frame of 64 rows", MaskDelta(mask, FakeJpeg(kW, 64, 3), true), deltaPacked},
        {"stream without frame header", MaskDelta(mask, "\xFF\xD8\xFF\xD9", true), deltaPacked},
        {"stream longer than its buffer", longStream, deltaPacked},
        {"frame does not decode", good, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Decode(k.delta, k.packed);
        EXPECT_EQ(Diff(Full(s.decoder, kW, kH), keyPacked), "same");
    }
    // And the good one does patch.
    Decode(good, deltaPacked);
    // Without this check the cases above would also pass if mask deltas were never applied at all.
    EXPECT_NE(Diff(Full(s.decoder, kW, kH), keyPacked), "same");
}

// Real pictures: inside the flagged area the picture is the delta frame's, outside the key's.
TEST(MaskDelta, RealPicturesMergeTheFlaggedArea) {
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        const std::string keyJpeg = EncodeJpeg(YccPicture::Patches(704, 576, colour, 0), 85);
        const std::string frameJpeg = EncodeJpeg(YccPicture::Patches(704, 576, colour, 1), 85);
        // Flag rows 16..31 take bands 36..71 (rows 144..287). Cells of 11 bytes (colour) or 5
        // (grey): columns 32..63 cover pixels 176..351 or 160..319 whole.
        std::vector<std::uint8_t> mask(delta::kMaskBytes, 0);
        for (int row = 16; row < 32; ++row) {
            for (int col = 32; col < 64; ++col) {
                const int f = row * 128 + col;
                mask[f / 8] |= static_cast<std::uint8_t>(1 << (f % 8));
            }
        }
        // Columns 32 to 63 start at byte 32 * 11 = 352 and end before 704 in colour, two bytes to
        // a pixel. In grey they run from 32 * 5 = 160 up to 320, one byte to a pixel.
        const int x0 = colour ? 176 : 160, x1 = colour ? 352 : 320;
        PictureDecoder d;
        std::int32_t w = 0, h = 0;
        ASSERT_TRUE(d.DecodeFrameToBgr(Span(keyJpeg), {}, w, h));
        const Bytes keyOnly = Bgr(d, w, h);
        // The delta's frame is decoded here as a key of its own. That gives its exact pixels, so
        // the merged area can be compared without tolerance.
        ASSERT_TRUE(d.DecodeFrameToBgr(Span(frameJpeg), {}, w, h));
        const Bytes frameOnly = Bgr(d, w, h);
        ASSERT_TRUE(
            d.DecodeFrameToBgr(Span(keyJpeg), Span(MaskDelta(mask, frameJpeg, colour)), w, h));
        const Bytes merged = Bgr(d, w, h);
        int wrong = 0;
        for (int y = 0; y < 576; ++y) {
            for (int x = 0; x < 704; ++x) {
                const bool inside = y >= 144 && y < 288 && x >= x0 && x < x1;
                const bool edge = y >= 144 && y < 288 && (x == x0 - 1 || x == x1);
                if (edge) continue;  // pairs cut by a cell edge mix both
                const auto at = (static_cast<std::size_t>(y) * 704 + x) * 3;
                const Bytes& want = inside ? frameOnly : keyOnly;
                // Any difference counts: a merge selects between two decoded pictures and computes
                // no new values.
                for (int c = 0; c < 3; ++c) wrong += merged[at + c] != want[at + c];
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Mutated deltas and key headers, seeded and bounded: nothing may read or write outside its
// buffers (run under AddressSanitizer), and a delta never changes the picture's size.
TEST(Mutation, DeltasAndHeadersNeverBreakTheDecoder) {
    const unsigned seed = 20240506;
    // Printed so that a failing run can be repeated. The generator's sequence is fixed by the C++
    // standard, and no distribution is used, as those may differ between libraries.
    std::printf("mutation seed %u\n", seed);
    std::mt19937 rng(seed);
    const YccPicture key = YccPicture::Patches(96, 80, true, 0);
    const YccPicture target = YccPicture::Patches(96, 80, true, 1);
    const std::string keyJpeg = EncodeJpeg(key, 85);
    std::vector<std::uint8_t> mask(delta::kMaskBytes, 0);
    for (int i = 0; i < 200; ++i) mask[static_cast<std::size_t>(i * 5)] = 0x03;
    // One delta of each format, so both parsers are exercised.
    const std::string seeds[] = {
        BlockDelta(target, {{0, 0}, {3, 2}, {11, 9}, {5, 5}}, 2, 85),
        MaskDelta(mask, EncodeJpeg(target, 85), true),
    };
    // One decoder for all rounds, so that state left by a damaged input would affect the rounds
    // after it.
    PictureDecoder d;
    // Makes one to six random edits within the first bytes of s: a new byte, a flipped bit, a cut,
    // or a byte of all ones or zeros. A cut can empty the string, and the loop then has to stop,
    // as the position would be taken modulo zero.
    auto mutate = [&](std::string s, std::size_t within) {
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits && !s.empty(); ++e) {
            const std::size_t at = rng() % std::min(within, s.size());
            switch (rng() % 4) {
                case 0:
                    s[at] = static_cast<char>(rng());
                    break;
                case 1:
                    s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));
                    break;
                case 2:
                    s.resize(at);
                    break;
                default:
                    s[at] = static_cast<char>(rng() % 2 ? 0xFF : 0x00);
                    break;
            }
        }
        return s;
    };
    int patchedOrKept = 0;
    for (int round = 0; round < 1500; ++round) {
        std::int32_t w = 0, h = 0;
        const std::string& base = seeds[round % 2];
        // Every third round edits anywhere in the delta; the others stay in its first 700 bytes,
        // where the headers and masks are hit more often.
        const std::string delta = mutate(base, round % 3 == 0 ? base.size() : 700);
        // The key is intact here, so the decode must succeed at the key's size whatever happened
        // to the delta.
        ASSERT_TRUE(d.DecodeFrameToBgr(Span(keyJpeg), Span(delta), w, h)) << round;
        ASSERT_EQ(w, 96);
        ASSERT_EQ(h, 80);
        ++patchedOrKept;

        const std::string k = mutate(keyJpeg, 700);
        // With a damaged key either outcome is acceptable. If a picture is reported, its size must
        // still lie within the decoder's limits.
        if (d.DecodeFrameToBgr(Span(k), Span(delta), w, h)) {
            ASSERT_TRUE(w >= 65 && w <= 1024 && h >= 65 && h <= 576) << round;
        }
    }
    EXPECT_EQ(patchedOrKept, 1500);
}

// --- Painting

TEST(Paint, TheSurfaceTakesThePictureStretched) {
    // 2 x 2 picture: blue, green / red, white.
    const Bytes picture = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // Width, height and 6 bytes to a row, with no padding. The view does not own the pixels, so
    // picture must outlive it.
    const BgrView view{picture.data(), 2, 2, 6};

    BgrSurface same(2, 2);
    ASSERT_TRUE(same.Paint(view));
    EXPECT_EQ(same.Pixels(), picture);

    BgrSurface large(4, 4);  // each pixel repeats 2 x 2
    ASSERT_TRUE(large.Paint(view));
    // A row of the large surface is 12 bytes. Bytes 0..11 are its first row, blue and green twice
    // each, and 36..47 its last, red and white.
    EXPECT_EQ(std::vector<std::uint8_t>(large.Pixels().begin() + 0, large.Pixels().begin() + 12),
              (Bytes{255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(large.Pixels().begin() + 36, large.Pixels().end()),
              (Bytes{0, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 255}));

    BgrSurface small(1, 1);  // the mean, rounded
    ASSERT_TRUE(small.Paint(view));
    // In every channel two of the four pixels are 255 and two are 0, so the mean is 127.5 and
    // rounds up to 128.
    EXPECT_EQ(small.Pixels(), (Bytes{128, 128, 128}));
    // An empty view has nothing to paint and is refused.
    EXPECT_FALSE(small.Paint(BgrView{}));
}

}  // namespace
}  // namespace vidlink::test
