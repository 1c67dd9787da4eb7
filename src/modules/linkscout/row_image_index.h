#pragma once

// Indices of the pictures in the inspector's lists, shared by the workers and the windows.

namespace linkscout {

enum RowImage : int {
    kImagePortFree = 0,
    kImageIdentified = 1,
    kImageNoResponse = 2,
    kImageInterface = 3,
    kImagePortUsed = 4,
    kImageConverter = 5,
    kImageUnclassified = 6,
    kImageNone = -1,
};

}  // namespace linkscout
