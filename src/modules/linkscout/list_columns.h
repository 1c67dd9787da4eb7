#pragma once

// How the lists show texts longer than their column: a column of controller captions (port,
// line and address, each needed to tell rows apart) is as wide as its longest caption; other
// cells cut their text in the middle, keeping its start and its end, and a cut cell shows its
// whole text as its tooltip.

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
// The first column follows its longest text.
void FitCaptionColumn(QTreeWidget* list);

}  // namespace linkscout
