#pragma once

// The settings dialog TfrmConfigure: three values, stored by OK and Apply, left by Cancel.

#include <QDialog>

#include "platform/dictionary.h"
#include "platform/settings_store.h"
#include "platform_qt/help_viewer.h"
#include "platform_qt/translator.h"

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace linkscout {

inline constexpr const char* kConfigTopic = "Config.htm";

class TfrmConfigure : public QDialog {
  public:
    TfrmConfigure(platform::SettingsStore& store, const platform::Dictionary* dictionary,
                  platform::HelpViewer help, QWidget* parent = nullptr);

    QSpinBox* seCountCnt = nullptr;
    QSpinBox* seCountTest = nullptr;
    QCheckBox* cbResponse = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* btnHelp = nullptr;

  private:
    // Stores what the dialog shows; when the store refuses, says so and why, and false.
    bool writeValues();

    platform::SettingsStore& store_;
    const platform::Dictionary* dictionary_;
    platform::HelpViewer help_;
};

}  // namespace linkscout
