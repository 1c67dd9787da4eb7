#pragma once

// Tool tips that fit the screen. Qt breaks a plain tip wider than the screen only at blanks: a
// longer word runs off the screen (a tip of 3,000 letters was 35,587 pixels wide on a screen
// of 800), so long tips get line breaks of their own before they are shown.

#include <QString>

class QAbstractItemView;
class QHelpEvent;
class QModelIndex;
class QPoint;
class QRect;
class QWidget;

namespace platform {

// text with a line break wherever a line would be wider than a tip on the screen that widget
// is on: at the last blank that keeps the line narrow enough (the blank becomes the break), or
// inside a word that alone is wider. Nothing else changes; no character is dropped but blanks
// that became breaks.
QString FitToolTipToScreen(const QString& text, const QWidget* widget);

// QToolTip::showText with text fitted to the screen of widget.
void ShowToolTip(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect);

// For an item delegate's helpEvent: shows the item's tip (Qt::ToolTipRole) fitted to the
// screen, as the view would show it; false when the item has none.
bool ShowItemToolTip(const QHelpEvent& event, QAbstractItemView* view, const QModelIndex& index);

}  // namespace platform
