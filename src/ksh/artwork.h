#pragma once

// Pictures of the host drawn in code: the view buttons, the logo and the picture of a module
// that brings none.

#include <QIcon>
#include <QPixmap>

#include "ksh/module_loader.h"

namespace ksh {

enum class ViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };

// The 20 x 20 pictures of the four view buttons (ilToolBar).
QIcon ViewIcon(ViewStyle style);
// The about box's logo and the window icon.
QPixmap LogoPixmap(int size);
// Stands in for a module picture that is missing or cannot be read.
QPixmap PlaceholderPixmap(int size);

// A module's picture at size x size: decoded from its bytes (BMP or PNG), the colour of pixel
// (0, 0) made transparent, scaled when it has another size; the placeholder when missing or
// unreadable.
QPixmap ModulePixmap(const ModuleImage& bytes, int size);
// Both pictures of an entry in one icon, so that every view picks its size.
QIcon ModuleIcon(const ModuleEntry& entry);

}  // namespace ksh
