/*
 * Integer geometry for placing frame panels: a 7:6 area is laid into the client area, then each
 * panel is cut from it by percentages, with RoundHalfEven doing the rounding throughout.
 */
#include "korvan/video/layout.h"

#include <stdexcept>

namespace korvan {

int RoundHalfEven(long long Numerator, long long Denominator) {
    if (Denominator <= 0) throw std::invalid_argument("RoundHalfEven: denominator");
    long long quotient = Numerator / Denominator;
    long long rest = Numerator % Denominator;
    // C++ division truncates towards zero; the step down makes rest non-negative. For -5 / 2, -2
    // rest -1 becomes -3 rest 1, a tie on an odd quotient, so the result is -2.
    if (rest < 0) {  // floor division
        rest += Denominator;
        --quotient;
    }
    const long long twice = 2 * rest;
    if (twice > Denominator || (twice == Denominator && (quotient % 2 != 0))) ++quotient;
    return static_cast<int>(quotient);
}

TkvsRect TemplateLayoutArea(int ClientWidth, int ClientHeight) {
    const int a = RoundHalfEven(ClientWidth, 7);
    const int b = RoundHalfEven(ClientHeight, 6);
    TkvsRect area;
    // For 800 x 600, a is 114 and b is 100, giving 700 x 600 with Left 50.
    if (b < a) {  // the height limits
        area.Height = 6 * b;
        area.Width = 7 * b;
        area.Top = 0;
        area.Left = RoundHalfEven(ClientWidth - area.Width, 2);
    } else {
        area.Height = 6 * a;
        area.Width = 7 * a;
        area.Top = RoundHalfEven(ClientHeight - area.Height, 2);
        area.Left = 0;
    }
    return area;
}

TkvsRect FramePanelBounds(const TkvsRect& Area, int Left, int Top, int Width, int Height) {
    TkvsRect panel;
    // The product is widened before the division so that it cannot overflow int.
    panel.Top = RoundHalfEven(static_cast<long long>(Area.Height) * Top, 100) + Area.Top + 1;
    panel.Left = RoundHalfEven(static_cast<long long>(Area.Width) * Left, 100) + Area.Left + 1;
    panel.Height = RoundHalfEven(static_cast<long long>(Area.Height) * Height, 100) - 2;
    panel.Width = RoundHalfEven(static_cast<long long>(Area.Width) * Width, 100) - 2;
    return panel;
}

}  // namespace korvan
