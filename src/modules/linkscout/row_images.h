#pragma once

// The small pictures of the inspector's lists, by index of the image list.

#include <QIcon>

#include "modules/linkscout/row_image_index.h"

namespace linkscout {

QIcon RowIcon(int index);

}  // namespace linkscout
