/*
 * Finds the first department under a given parent by a binary search, which relies on ascending
 * ParentID order.
 */
#include "korvan/components/departments.h"

namespace korvan {

int TDepartList::FindIndexByParent(int parentId) const {
    const int count = Count();
    if (count == 0) return -1;
    auto key = [this](int i) { return GetItem(i)->ParentID; };
    if (parentId < key(0) || parentId > key(count - 1)) return -1;

    int low = 0;
    int high = count - 1;
    int mid = 0;
    do {
        mid = (low + high) / 2;
        if (key(mid) < parentId) {
            low = mid;
        } else if (key(mid) > parentId) {
            high = mid;
        }
    } while (key(mid) != parentId && high - low > 1);

    // Equal keys are neighbours, so step back to the first: with 3 3 3 5, a search for 3 hits
    // index 1 and returns 0.
    if (key(mid) == parentId) {
        while (mid > 0 && key(mid - 1) == parentId) --mid;
        return mid;
    }
    if (key(low) == parentId) return low;
    if (key(high) == parentId) return high;
    return -1;
}

}  // namespace korvan
