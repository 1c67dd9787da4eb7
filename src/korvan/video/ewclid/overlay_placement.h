#pragma once

namespace korvan::ewclid {

// A video window's place inside the overlay, in overlay pixels.
struct TOverlayPlace {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;

    bool operator==(const TOverlayPlace&) const = default;
};

// The place of a frame given in percent of the layout area. A third and two thirds are exact:
// templates that split the screen in three write 33 and 66, and the windows must meet.
TOverlayPlace OverlayPlaceOf(int LeftPercent, int TopPercent, int WidthPercent, int HeightPercent);

}  // namespace korvan::ewclid
