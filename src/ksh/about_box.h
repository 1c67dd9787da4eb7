#pragma once

// The about box TfrmAbout: program name, version of this build, the running system and its
// available memory.

#include <QDialog>

#include "platform/dictionary.h"

class QLabel;

namespace ksh {

// The version of this build ("2.5.0").
const char* HostVersion();

class TfrmAbout : public QDialog {
  public:
    explicit TfrmAbout(const platform::Dictionary* dictionary, QWidget* parent = nullptr);
};

}  // namespace ksh
