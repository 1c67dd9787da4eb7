#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QWidget>

namespace test {

// QToolTip::hideText takes its time; the tip's label is hidden at once instead.
inline void HideToolTip() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel")) w->hide();
}

// The label of the tip on screen, or nullptr.
inline QWidget* ShownToolTip() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) return w;
    return nullptr;
}

// Asks widget for its tip at point at (in widget's coordinates), as a resting mouse does.
inline void AskToolTip(QWidget* widget, const QPoint& at) {
    HideToolTip();
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
}

}  // namespace test
