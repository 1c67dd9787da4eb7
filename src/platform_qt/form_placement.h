#pragma once

// Window placement kept in the settings store, in place of the form storage that kept it in
// the registry: values Left, Top, Width, Height and State under one key.

#include <string>
#include <system_error>

#include "platform/settings_store.h"

class QWidget;

namespace platform {

class FormPlacement {
  public:
    // key: e.g. "Software\\Korvan\\KSH\\frmMain".
    FormPlacement(SettingsStore store, std::string key);

    // Applies the stored placement: the size within the window's limits, the position only
    // when it lies on a screen (else the window keeps its own), maximised when it was.
    // False when nothing usable is stored.
    bool restore(QWidget* window) const;

    // Stores the window's normal geometry and whether it is maximised; false when the store
    // cannot be written, with the reason where one is asked for.
    bool save(const QWidget* window, std::error_code* reason = nullptr);

    const std::string& key() const { return key_; }

  private:
    SettingsStore store_;
    std::string key_;
};

}  // namespace platform
