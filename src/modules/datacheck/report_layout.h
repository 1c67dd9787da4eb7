#pragma once

// The printed report's page: A4 with its margins, the bands and columns in millimetres, and
// how the detail rows are spread over pages.

#include <vector>

namespace datacheck::report {

inline constexpr double kPageWidthMm = 210;
inline constexpr double kPageHeightMm = 297;
inline constexpr double kMarginLeftMm = 25;
inline constexpr double kMarginTopMm = 15;
inline constexpr double kMarginRightMm = 10;
inline constexpr double kMarginBottomMm = 10;

inline constexpr double kTitleBarMm = 10;   // aqua bar with the title
inline constexpr double kCaptionBarMm = 7;  // yellow bar with the column titles
inline constexpr double kFooterMm = 8;
inline constexpr double kCellPaddingMm = 1;

// Items, values, notes: together the width between the margins.
inline constexpr double kColumnMm[3] = {65, 45, 65};

inline constexpr int kTitlePoints = 14;
inline constexpr int kTextPoints = 10;

// The first row of every page, for rows of the given heights on pages that hold available
// height units each. A row taller than a page gets a page of its own. Always one page at least.
std::vector<int> PageStarts(const std::vector<int>& heights, int available);

}  // namespace datacheck::report
