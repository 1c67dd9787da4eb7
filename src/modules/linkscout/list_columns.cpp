/*
 * Decides on a tooltip request whether a cell's text is cut, by comparing its width with the room
 * the style gives it, and shows the whole text only then. CutInTheMiddle sets the elision and this
 * delegate together.
 */
#include "modules/linkscout/list_columns.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTreeWidget>

#include "platform_qt/tool_tips.h"

namespace linkscout {

bool CutTextTips::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                            const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The style's text rectangle and the width test both need the cell's own text and font, which
    // initStyleOption fills into this copy.
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QStyle* style = view->style();
    const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view);
    // The style keeps a margin on each side of the text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    if (cell.fontMetrics.horizontalAdvance(cell.text) <= room.width() - 2 * margin)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    platform::ShowToolTip(event->globalPos(), cell.text, view->viewport(), view->visualRect(index));
    return true;
}

void CutInTheMiddle(QTreeWidget* list) {
    list->setTextElideMode(Qt::ElideMiddle);
    // setItemDelegate takes no ownership; the list as parent frees the delegate.
    list->setItemDelegate(new CutTextTips(list));
}

void FitCaptionColumn(QTreeWidget* list) {
    list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

}  // namespace linkscout
