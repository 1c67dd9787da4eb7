#pragma once

// The wizard's pictures, drawn in code: the side picture of the first and last page and the
// small header pictures of the pages between.

#include <QColor>
#include <QPixmap>

namespace datacheck {

// The check mark of the results page: a colour no other picture of the wizard uses, so that a
// screenshot can tell that the results are shown.
inline const QColor kResultsMarkColour(20, 150, 60);

QPixmap SidePicture(QSize size);
QPixmap DatabaseIcon(int side);
QPixmap HeaderPicture(int page, int side);

}  // namespace datacheck
