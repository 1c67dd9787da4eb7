// Video windows placed in the 672 x 576 overlay from a frame's percentages.
#include <gtest/gtest.h>

#include "korvan/video/ewclid/overlay_placement.h"

namespace {

using korvan::ewclid::OverlayPlaceOf;
using korvan::ewclid::TOverlayPlace;

TEST(OverlayPlacement, PercentagesBecomeOverlayPixels) {
    struct Case {
        int left, top, width, height;
        TOverlayPlace place;
    };
    // Only 33 and 66 count as thirds; 34 is taken as it stands: 228.48 becomes 228 and 195.84
    // becomes 196.
    const Case cases[] = {
        {33, 33, 33, 33, {224, 192, 224, 192}},  // exactly a third, not 222 x 190
        {66, 66, 34, 34, {448, 384, 228, 196}},  // two thirds exact; 34 % rounds
        {50, 50, 50, 50, {336, 288, 336, 288}}, {0, 0, 100, 100, {0, 0, 672, 576}},
        {25, 10, 1, 99, {168, 58, 7, 570}},  // 57.6 -> 58, 6.72 -> 7, 570.24 -> 570
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.left << "/" << c.top << "/" << c.width << "/" << c.height);
        EXPECT_EQ(OverlayPlaceOf(c.left, c.top, c.width, c.height), c.place);
    }
}

// Edges meet only if 33 and 66 are both taken as thirds: 224 + 224 = 448 across and 192 + 192 =
// 384 down. A plain 66 % of 672 is 443.52, so the third window would start at 444 and overlap the
// second by 4 pixels.
TEST(OverlayPlacement, ThreeThirdsMeetWithoutGaps) {
    const auto first = OverlayPlaceOf(0, 0, 33, 33);
    const auto second = OverlayPlaceOf(33, 33, 33, 33);
    const auto third = OverlayPlaceOf(66, 66, 33, 33);
    EXPECT_EQ(first.Left + first.Width, second.Left);
    EXPECT_EQ(second.Left + second.Width, third.Left);
    EXPECT_EQ(second.Top + second.Height, third.Top);
}

}  // namespace
