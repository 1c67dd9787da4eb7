#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>

#include "platform/export.h"

namespace korvan {

// Images of one marker state. Markers refer to a list without owning it; a list that is
// destroyed is dropped from the markers that show it.
class KV_EXPORT TImageList : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    int Add(const QPixmap& image) {
        images_.append(image);
        return static_cast<int>(images_.size()) - 1;
    }
    int Count() const { return static_cast<int>(images_.size()); }
    QPixmap Get(int index) const { return images_.value(index); }
    void Clear() { images_.clear(); }

  private:
    QList<QPixmap> images_;
};

}  // namespace korvan
