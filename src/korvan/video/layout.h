#pragma once

#include "korvan/video/frame_panel.h"
#include "platform/export.h"

namespace korvan {

// Numerator / Denominator to the nearest integer, halves to even, computed exactly (a
// floating quotient such as 70 / 100 * 5 would miss the half). Denominator > 0.
KV_EXPORT int RoundHalfEven(long long Numerator, long long Denominator);

// The largest 7:6 rectangle of whole units that fits a client area, centred on the free axis.
KV_EXPORT TkvsRect TemplateLayoutArea(int ClientWidth, int ClientHeight);

// Where a frame's panel goes: its percentages of the area, inside a 1-pixel margin.
KV_EXPORT TkvsRect FramePanelBounds(const TkvsRect& Area, int Left, int Top, int Width, int Height);

}  // namespace korvan
