/*
 * Draws the video column's cells and reports clicks on their buttons. Both paths share two
 * helpers, IsShowButton for whether there is a button and ButtonRect for where it is, so the area
 * that reacts is the area drawn. No button widget exists; the style paints one into the cell.
 */
#include "korvan/components/plan/video_report_grid_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace korvan {

bool TVideoReportGridButton::IsShowButton(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return false;
    bool ok = false;
    // Text that reads as a number counts too: "1" gives a button, "yes" or 2 does not.
    const double number = value.toDouble(&ok);
    return ok && number == 1.0;
}

bool TVideoReportGridButton::IsShowButton(const QModelIndex& index) {
    return index.isValid() && IsShowButton(index.data(Qt::EditRole));
}

QRect TVideoReportGridButton::ButtonRect(const QRect& cell) {
    // The shorter side sets the square: a 100 x 30 cell at (0, 0) gives a button from x = 35 to
    // 64.
    const int side = std::min(cell.width(), cell.height());
    QRect button(0, 0, side, side);
    button.moveCenter(cell.center());
    return button;
}

void TVideoReportGridButton::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    // Fills in the text as well, so the clearing has to come after it.
    initStyleOption(&background, index);
    background.text.clear();  // the value only says whether there is a clip
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
    if (!IsShowButton(index)) return;

    QStyleOptionButton button;
    button.rect = ButtonRect(option.rect);
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    button.icon = style->standardIcon(QStyle::SP_MediaPlay, nullptr, option.widget);
    // Height 30 gives an icon of 22, height 12 the minimum of 8.
    const int iconSide = std::max(8, button.rect.height() - 8);
    button.iconSize = QSize(iconSide, iconSide);
    style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
}

bool TVideoReportGridButton::editorEvent(QEvent* event, QAbstractItemModel* model,
                                         const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease && IsShowButton(index)) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton &&
            ButtonRect(option.rect).contains(e->position().toPoint())) {
            if (onButtonClick_) onButtonClick_(index);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace korvan
