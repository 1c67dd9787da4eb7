#pragma once

// The language unit shared by ksh and its plug-in modules (static library ksh_lang): the
// host's stored language, the rule by which each dictionary follows it, and the name buffer
// of the plug-in interface.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/dictionary.h"
#include "platform/settings_store.h"

namespace ksh {

inline constexpr std::string_view kSettingsKey = "Software\\Korvan\\KSH";
inline constexpr std::string_view kLastLanguageValue = "LastLanguage";
inline constexpr std::string_view kNoLanguage = "None";

// Set by the host for its modules while it runs in English whatever the stored language says
// (its own dictionary is missing), so that module names do not come in another language.
inline constexpr const char* kLanguageOverrideVariable = "KSH_LANGUAGE_IN_EFFECT";

// The host's language name from the user settings store: "None" when the key is missing or
// cannot be read, an empty name when the key exists without the value. Never throws. The
// first form, which the modules call, gives the host's override when it is set.
std::string ReadLanguage();
std::string ReadLanguage(const platform::SettingsStore& store);

// Stores the host's language name, creating the key when missing; false when it cannot, with
// the reason where one is asked for.
bool WriteLanguage(std::string_view name);
bool WriteLanguage(platform::SettingsStore& store, std::string_view name,
                   std::error_code* reason = nullptr);

// Points the dictionary at the language named lastLanguage: languages 1..count-1 are walked
// (language 0, the original English, is never chosen); one whose name equals lastLanguage
// exactly is selected when its codeset can be shown, otherwise whenRejected is selected
// (-1: none, texts stay English). A name that matches nothing leaves the selection as it was.
void ChooseLanguage(platform::Dictionary& dictionary, std::string_view lastLanguage,
                    int whenRejected = -1);

// Fills a host-owned name buffer: byte 0 the length, then at most min(maxLen, 255) bytes of
// the UTF-8 text, cut back to the last whole character. Nothing is written to a null buffer;
// maxLen below 1 writes the empty string.
void WriteModuleString(unsigned char* buffer, std::int32_t maxLen, std::string_view text);

// Reads a name buffer filled by a module: at most min(maxLen, 255) bytes, whatever the length
// byte claims, with a character cut in the middle dropped.
std::string ReadModuleString(const unsigned char* buffer, std::int32_t maxLen);

// Cuts a UTF-8 text to at most maxBytes bytes without splitting a character.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// The file of the shared object that holds address (a function or variable of a module), so
// that a module finds its dictionary beside itself; empty when unknown.
std::filesystem::path ModuleFileOf(const void* address);

// Runs an export's body so that nothing escapes across the C boundary; false when it threw.
template <typename Body>
bool GuardExport(Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace ksh
