#pragma once

#include <optional>

#include "platform/dictionary.h"

namespace datacheck {

// The plug-in's dictionary DataCheck.mld beside the module file, in the host's language (its
// first language when the host's cannot be shown); nullopt when there is none.
std::optional<platform::Dictionary> PrepareDictionary();

}  // namespace datacheck
