#pragma once

// The loading splash TfrmLoad shown while the port page is built.

#include <QWidget>

#include "platform/dictionary.h"

class QLabel;

namespace linkscout {

class TfrmLoad : public QWidget {
  public:
    explicit TfrmLoad(const platform::Dictionary* dictionary, QWidget* parent = nullptr);
    QLabel* Label3 = nullptr;
};

}  // namespace linkscout
