/*
 * Supplies two Translate lookups: one returns the wording unchanged, the other asks a dictionary
 * held by reference.
 */
#include "korvan/components/user_interaction.h"

namespace korvan {

std::string Untranslated(std::string_view original) { return std::string(original); }

Translate TranslateWith(const platform::Dictionary& dictionary) {
    return [&dictionary](std::string_view original) { return dictionary.translate(original); };
}

}  // namespace korvan
