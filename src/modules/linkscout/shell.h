#pragma once

// What every export does first: find the host's folder and its files, read the settings and
// choose the dictionary's language from the host's.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/dictionary.h"

namespace platform {
class SettingsStore;
}

namespace linkscout {

struct TLinkScoutState;

inline constexpr const char* kModulesFolder = "Modules";
inline constexpr const char* kDictionaryFile = "LinkScout.mld";
inline constexpr const char* kHelpFolder = "help";
inline constexpr const char* ReportFileName = "Report.log";

// The host's folder: the module lies in <host>/Modules, so it is the parent of the module's
// folder (for ksh the folder of its executable; for an outside caller of the unattended test
// still the folder whose Modules holds the report).
std::filesystem::path HostFolderOf(const std::filesystem::path& moduleFile);

// The module's dictionary in <exePath>/Modules, with the language that lastLanguage names
// (none selected when it names none); nullopt when the file is missing or unreadable.
std::optional<platform::Dictionary> PrepareDictionary(const std::filesystem::path& exePath,
                                                      const std::string& lastLanguage);

// ExePath := exePath; the settings into the state, the read time-out into its port list.
void GetFromIni(TLinkScoutState& state, const std::filesystem::path& exePath,
                const platform::SettingsStore& store);

}  // namespace linkscout
