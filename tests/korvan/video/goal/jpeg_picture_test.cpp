// Decoding GOAL pictures: whole pictures decode; pictures cut short, and headers that promise
// far more picture than their bytes can hold, are refused.
#include "korvan/video/goal/jpeg_picture.h"

#include <gtest/gtest.h>

#include "goal/goal_server_sim.h"
#include "support/jpeg_variants.h"

namespace korvan::goal {
namespace {

// The JPEG with the frame header's height and width replaced.
std::string WithDeclaredSize(std::string jpeg, int width, int height) {
    const auto sof = jpeg.find("\xFF\xC0", 0, 2);
    if (sof == std::string::npos || sof + 9 > jpeg.size()) throw std::logic_error("no SOF0");
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

TEST(GoalJpeg, WholePicturesDecodeAndBrokenOnesAreRefused) {
    const std::string small = ::goal::test::SolidJpeg(64, 48, 10, 200, 30);
    const auto picture = DecodeJpeg(small);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Width, 64);
    EXPECT_EQ(picture->Height, 48);

    // One colour over a large picture is as small as a JPEG gets; it must still be shown.
    TkvsPicture plain;
    plain.Width = 4096;
    plain.Height = 2048;
    plain.Bgr.assign(plain.ExpectedSize(), 0x80);
    const std::string large = EncodeJpeg(plain);
    ASSERT_FALSE(large.empty());
    EXPECT_TRUE(DecodeJpeg(large)) << large.size() << " bytes";

    const std::string striped = [] {
        TkvsPicture p;
        p.Width = 320;
        p.Height = 240;
        p.Bgr.resize(p.ExpectedSize());
        for (std::size_t i = 0; i < p.Bgr.size(); ++i) p.Bgr[i] = static_cast<std::uint8_t>(i * 7);
        return EncodeJpeg(p);
    }();
    ASSERT_TRUE(DecodeJpeg(striped));

    const struct {
        const char* what;
        std::string jpeg;
    } refused[] = {
        {"cut in half", striped.substr(0, striped.size() / 2)},
        {"cut before its end marker", striped.substr(0, striped.size() - 2)},
        // A small picture's bytes under a header that declares 8192 x 8192: 201 MB promised.
        {"forged size", WithDeclaredSize(small, 8192, 8192)},
        {"larger than any camera", WithDeclaredSize(small, 8193, 48)},
        {"not a JPEG", "GIF89a"},
    };
    for (const auto& c : refused) EXPECT_FALSE(DecodeJpeg(c.jpeg)) << c.what;
    EXPECT_LT(WithDeclaredSize(small, 8192, 8192).size(), 1000u);
}

// Cameras pad their pictures: bytes before or after the end marker leave a picture whole, and it
// is shown as it is without them. A picture cut short, or whose scan ends before the frame is
// covered, is refused, also with its end marker put back.
TEST(GoalJpeg, PaddedPicturesAreShownAndCutOnesRefused) {
    TkvsPicture source;
    source.Width = 320;
    source.Height = 240;
    source.Bgr.resize(source.ExpectedSize());
    for (std::size_t i = 0; i < source.Bgr.size(); ++i)
        source.Bgr[i] = static_cast<std::uint8_t>((i / 3 % 320) ^ (i / 960 * 5) ^ (i % 3 * 70));
    const std::string whole = EncodeJpeg(source);
    const auto want = DecodeJpeg(whole);
    ASSERT_TRUE(want);
    for (const auto& c : ::test::PaddedAndCutJpegs(whole)) {
        const auto got = DecodeJpeg(c.jpeg);
        EXPECT_EQ(got.has_value(), c.whole) << c.name;
        if (got && c.whole) {
            EXPECT_TRUE(got->Bgr == want->Bgr) << c.name;
        }
    }
}

}  // namespace
}  // namespace korvan::goal
