#pragma once

// The small pictures of the inspector's lists, by index of the image list.

#include <QIcon>

#include "modules/linkscout/row_image_index.h"

namespace linkscout {

QIcon RowIcon(int index);

// The pictures of the controller status view's objects, indices 1..9: battery, sensor, guard,
// door contact, lock mode, lock and relay, power, case tamper, sensor connection. Other
// indices give no picture.
QIcon StatusGlyph(int index);

}  // namespace linkscout
