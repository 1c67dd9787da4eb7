#pragma once

#include <QStyledItemDelegate>
#include <functional>

#include "platform/export.h"

namespace korvan {

// The report grid's video column: a button on the rows whose value is 1 (rows with a clip),
// nothing on the others.
class KV_EXPORT TVideoReportGridButton : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using ButtonClick = std::function<void(const QModelIndex& index)>;

    using QStyledItemDelegate::QStyledItemDelegate;

    // True exactly when the cell's value is 1.
    static bool IsShowButton(const QModelIndex& index);
    static bool IsShowButton(const QVariant& value);

    void SetOnButtonClick(ButtonClick handler) { onButtonClick_ = std::move(handler); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

  private:
    static QRect ButtonRect(const QRect& cell);

    ButtonClick onButtonClick_;
};

}  // namespace korvan
