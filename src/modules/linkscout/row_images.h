#pragma once

// The small pictures of the inspector's lists, by index of the image list.

#include <QIcon>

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

QIcon RowIcon(int index);

}  // namespace linkscout
