#pragma once

#include "korvan/video/frame_panel.h"

namespace korvan {

// Numerator / Denominator to the nearest integer, halves to even, computed exactly (a
// floating quotient such as 70 / 100 * 5 would miss the half). Denominator > 0.
int RoundHalfEven(long long Numerator, long long Denominator);

// The largest 7:6 rectangle of whole units that fits a client area, centred on the free axis.
TkvsRect TemplateLayoutArea(int ClientWidth, int ClientHeight);

// Where a frame's panel goes: its percentages of the area, inside a 1-pixel margin.
TkvsRect FramePanelBounds(const TkvsRect& Area, int Left, int Top, int Width, int Height);

}  // namespace korvan
