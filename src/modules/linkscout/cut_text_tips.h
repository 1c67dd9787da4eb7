#pragma once

// The lists' cells cut their text in the middle, so that a caption keeps both its port and its
// address; a cut cell shows its whole text as its tooltip.

#include <QStyledItemDelegate>

class QTreeWidget;

namespace linkscout {

class CutTextTips : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

// Middle elision and the tooltips of cut cells for list.
void CutInTheMiddle(QTreeWidget* list);

}  // namespace linkscout
