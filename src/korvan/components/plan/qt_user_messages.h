#pragma once

#include "korvan/components/user_interaction.h"
#include "platform/export.h"

namespace korvan {

// Message boxes for Qt hosts; the owner handle is the QWidget* that owns the box (or null).
class KV_EXPORT QtUserMessages final : public UserMessages {
  public:
    void ShowMessage(WindowHandle owner, const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
};

}  // namespace korvan
