#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/dictionary.h"
#include "platform/export.h"

namespace korvan {

// The host's window that owns a message box (a QWidget* in Qt hosts); may be null.
using WindowHandle = void*;

enum class MessageIcon { Information, Warning, Error };

// How a component tells the user something. Non-visual code never opens a window itself:
// the host passes an implementation (QtUserMessages is one over QMessageBox), tests a fake.
class KV_EXPORT UserMessages {
  public:
    virtual ~UserMessages() = default;
    virtual void ShowMessage(WindowHandle owner, const std::string& text,
                             const std::string& caption, MessageIcon icon) = 0;
};

// Looks a user-visible text up by its English (original) wording.
using Translate = std::function<std::string(std::string_view original)>;

// The text itself: for hosts that have no dictionary.
KV_EXPORT std::string Untranslated(std::string_view original);

// Translates through a dictionary that must outlive the returned function.
KV_EXPORT Translate TranslateWith(const platform::Dictionary& dictionary);

}  // namespace korvan
