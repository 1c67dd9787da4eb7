/*
 * Spreads rows over pages in order, judging by their heights alone.
 */
#include "modules/datacheck/report_layout.h"

namespace datacheck::report {

std::vector<int> PageStarts(const std::vector<int>& heights, int available) {
    std::vector<int> starts{0};
    int used = 0;
    for (int i = 0; i < static_cast<int>(heights.size()); ++i) {
        const int h = heights[static_cast<std::size_t>(i)];
        // Heights 40, 70, 120 with 100 available start pages at 0, 1, 2; used > 0 prevents an
        // empty page before an oversized first row.
        if (used > 0 && used + h > available) {
            starts.push_back(i);
            used = 0;
        }
        used += h;
    }
    return starts;
}

}  // namespace datacheck::report
