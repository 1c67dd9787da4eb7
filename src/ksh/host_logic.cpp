/*
 * Works out what the host's menus and about box show, without touching any widget. Menu tags are
 * indexes into the module entries or the dictionary's languages, so they hold only while those
 * lists keep their order. The language functions share one rule: a negative current language
 * stands for the first one. For the platform and the memory, one function fetches the raw text and
 * a separate one parses it, so the parsing can run on any text.
 */
#include "ksh/host_logic.h"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "ksh/lang.h"
#include "platform/ini_file.h"

namespace ksh {
namespace {

// Stores in used how many characters the number took, or 0 when there is none or it overflows, so
// a caller can cut that many off without checking. "6.8" gives 6 with used 1.
int ParseInt(std::string_view text, std::size_t* used) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    *used = ec == std::errc{} ? static_cast<std::size_t>(end - text.data()) : 0;
    return ec == std::errc{} ? value : 0;
}

// The figure of one "Name:   12345 kB" line, in bytes; nullopt when the line is not there.
std::optional<std::uint64_t> MeminfoBytes(std::string_view text, std::string_view name) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a newline ends at the end of the text; pos then lies beyond it and
        // the loop stops.
        const auto end = std::min(text.find('\n', pos), text.size());
        auto line = text.substr(pos, end - pos);
        pos = end + 1;
        // The colon must follow directly, so a name that is merely the start of a longer one does
        // not match.
        if (line.substr(0, name.size()) != name || line.size() <= name.size() ||
            line[name.size()] != ':')
            continue;
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::uint64_t value = 0;
        const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        // A line without a readable figure is treated like a missing one, which lets
        // ParseAvailableMemory try its next source.
        if (ec != std::errc{}) return std::nullopt;
        const std::string_view unit(rest,
                                    static_cast<std::size_t>(line.data() + line.size() - rest));
        // "2048 kB" gives 2097152; a figure without that unit is taken as bytes already.
        return unit.find("kB") != std::string_view::npos ? value * 1024 : value;
    }
    return std::nullopt;
}

}  // namespace

// Each entry appears in both menus with its index as tag. One that is not loaded or has no
// configuration is disabled in the configure menu, not left out, and that menu is visible once at
// least one entry can be configured. The separator and the exit item carry -1, which is no entry's
// index.
ModuleMenus BuildModuleMenus(const std::vector<ModuleEntry>& entries, std::string_view exitCaption,
                             const ExportsConfigure& hasConfigure) {
    ModuleMenus menus;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int tag = static_cast<int>(i);
        const bool configurable = entries[i].module != nullptr && hasConfigure(*entries[i].module);
        menus.modules.push_back({entries[i].caption, tag, true, false});
        menus.configure.push_back({entries[i].caption, tag, configurable, false});
        menus.configureVisible = menus.configureVisible || configurable;
    }
    menus.modules.push_back({"-", -1, true, true});
    menus.modules.push_back({std::string(exitCaption), -1, true, false});
    return menus;
}

std::vector<MenuItem> BuildLanguageMenu(const platform::Dictionary* dictionary) {
    std::vector<MenuItem> items;
    // With fewer than two languages there is nothing to choose, so the menu stays empty.
    if (dictionary == nullptr || dictionary->languageCount() < 2) return items;
    for (int a = 0; a < dictionary->languageCount(); ++a) {
        const auto& language = dictionary->languages()[static_cast<std::size_t>(a)];
        items.push_back({language.displayName, a, dictionary->codePageSupported(a), false});
    }
    return items;
}

// Gives an index only if the dictionary ended up on the requested language and it is not the
// first. Language 0 and a fallback to another language both give -1, which LanguageCheckTag then
// resolves from the language in effect.
int ChooseShowLanguage(platform::Dictionary& dictionary, std::string_view lastLanguage) {
    ChooseLanguage(dictionary, lastLanguage, -1);
    const int current = dictionary.language();
    if (current >= 1 && current < dictionary.languageCount() &&
        dictionary.languages()[static_cast<std::size_t>(current)].name == lastLanguage)
        return current;
    return -1;
}

int LanguageCheckTag(const platform::Dictionary& dictionary, const std::vector<MenuItem>& items,
                     int selected) {
    if (selected >= 1) return selected;
    const int effective = dictionary.language() < 0 ? 0 : dictionary.language();
    if (effective >= dictionary.languageCount()) return -1;
    const auto& name = dictionary.languages()[static_cast<std::size_t>(effective)].displayName;
    // The match goes by display name, ignoring case, and the item's own tag is returned; -1 means
    // that no item is to be checked.
    for (const auto& item : items)
        if (platform::EqualsIgnoreCase(item.caption, name)) return item.tag;
    return -1;
}

std::string LanguageInEffect(const platform::Dictionary& dictionary) {
    const int effective = dictionary.language() < 0 ? 0 : dictionary.language();
    if (effective >= dictionary.languageCount()) return {};
    return dictionary.languages()[static_cast<std::size_t>(effective)].name;
}

std::string ReadCFG(const platform::SettingsStore& store) { return ReadLanguage(store); }

bool SaveCFG(platform::SettingsStore& store, const platform::Dictionary* dictionary,
             std::error_code* reason) {
    // With no language to save, this returns false and leaves reason untouched, so a caller cannot
    // count on an error code with every failure.
    if (dictionary == nullptr || dictionary->languageCount() == 0) return false;
    return WriteLanguage(store, LanguageInEffect(*dictionary), reason);
}

// "6.8.0-45-generic" gives major 6 and minor 8; one separator is then dropped and the rest,
// "0-45-generic", becomes the build. Without a second number, as in "5-rc1", minor keeps its
// default and the build is "rc1".
PlatformVersion ParsePlatformVersion(std::string_view sysname, std::string_view release) {
    PlatformVersion version;
    version.name = std::string(sysname);
    std::size_t used = 0;
    version.major = ParseInt(release, &used);
    release.remove_prefix(used);
    if (!release.empty() && release.front() == '.') {
        release.remove_prefix(1);
        version.minor = ParseInt(release, &used);
        release.remove_prefix(used);
    }
    if (!release.empty() && (release.front() == '.' || release.front() == '-'))
        release.remove_prefix(1);
    version.build = std::string(release);
    return version;
}

PlatformVersion CurrentPlatformVersion() {
    struct utsname names {};
    if (::uname(&names) != 0) return PlatformVersion{"Linux", 0, 0, {}};
    return ParsePlatformVersion(names.sysname, names.release);
}

std::string PlatformLine(const PlatformVersion& version, std::string_view buildWord) {
    std::ostringstream line;
    line << version.name << ' ' << version.major << '.' << version.minor << " (" << buildWord << ' '
         << version.build << ')';
    return line.str();
}

// Adds free swap to the physical figure, and a missing part counts as 0. MemAvailable at 1000 kB
// with SwapFree at 500 kB gives 1536000 bytes. MemFree is used only when MemAvailable yields
// nothing.
std::uint64_t ParseAvailableMemory(std::string_view meminfo) {
    auto physical = MeminfoBytes(meminfo, "MemAvailable");
    if (!physical) physical = MeminfoBytes(meminfo, "MemFree");
    const auto swap = MeminfoBytes(meminfo, "SwapFree");
    return physical.value_or(0) + swap.value_or(0);
}

// If the file cannot be opened, the text stays empty and the result is 0.
std::uint64_t AvailableMemory() {
    std::ifstream in("/proc/meminfo");
    std::ostringstream text;
    text << in.rdbuf();
    return ParseAvailableMemory(text.str());
}

}  // namespace ksh
