#include "korvan/video/ewclid/overlay_placement.h"

#include <cmath>

#include "korvan/video/ewclid/ewclid_codes.h"

namespace korvan::ewclid {
namespace {

int Scale(int percent, int size) {
    if (percent == 33) return size / 3;
    if (percent == 66) return size * 2 / 3;
    // Halves round to even; no whole percentage of 672 or 576 falls on one.
    return static_cast<int>(std::nearbyint(percent * (size / 100.0)));
}

}  // namespace

TOverlayPlace OverlayPlaceOf(int LeftPercent, int TopPercent, int WidthPercent, int HeightPercent) {
    return {Scale(LeftPercent, kOverlayWidth), Scale(TopPercent, kOverlayHeight),
            Scale(WidthPercent, kOverlayWidth), Scale(HeightPercent, kOverlayHeight)};
}

}  // namespace korvan::ewclid
