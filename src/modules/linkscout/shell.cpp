/*
 * Derives the host's folder from the module's path, opens the dictionary below it and copies the
 * settings into the shared state.
 */
#include "modules/linkscout/shell.h"

#include "ksh/lang.h"
#include "modules/linkscout/settings.h"
#include "modules/linkscout/shared_state.h"

namespace linkscout {

std::filesystem::path HostFolderOf(const std::filesystem::path& moduleFile) {
    // Works on the path text alone: /opt/host/Modules/x.so gives /opt/host.
    return moduleFile.parent_path().parent_path();
}

std::optional<platform::Dictionary> PrepareDictionary(const std::filesystem::path& exePath,
                                                      const std::string& lastLanguage) {
    auto dictionary = platform::Dictionary::Open(exePath / kModulesFolder / kDictionaryFile);
    if (!dictionary) return std::nullopt;
    // Deselecting first is what leaves no language selected when lastLanguage matches none.
    dictionary->setLanguage(-1);
    ksh::ChooseLanguage(*dictionary, lastLanguage);
    return dictionary;
}

void GetFromIni(TLinkScoutState& state, const std::filesystem::path& exePath,
                const platform::SettingsStore& store) {
    state.ExePath = exePath;
    const auto settings = ReadSettings(store);
    state.Nubmer_of_Cnt = settings.Nubmer_of_Cnt;
    state.Count_of_Test = settings.Count_of_Test;
    state.Cnt_Fails_Screen = settings.Cnt_Fails_Screen;
    // Copy, change, set back: the port list's other timings keep their values.
    auto timing = state.gPortList.timing();
    timing.serial.readTotalConstant = settings.readTimeoutMs;
    state.gPortList.setTiming(timing);
}

}  // namespace linkscout
