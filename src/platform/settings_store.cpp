/*
 * Keeps the settings of a scope in one INI file, addressed by a key path (the section) and a value
 * name. The object holds only the file's path: each read loads the file anew, so two reads in a
 * row may see different contents when another program saves in between. Writes pass a small change
 * to update(), which runs it through IniFile::Update and hands back the reason. Key paths are
 * normalised on the way in, for reads and writes alike, so both find the same section.
 */
#include "platform/settings_store.h"

#include <cstdlib>
#include <unordered_set>

#include "platform/ini_file.h"

namespace platform {
namespace {

// Either slash separates the parts of a key and outer ones are dropped: "/Software/Korvan/" and
// "Software\Korvan" name the same section. Doubled separators inside the path stay, and a key of
// separators alone becomes empty.
std::string NormaliseKey(std::string_view key) {
    std::string out(key);
    for (auto& c : out)
        if (c == '/') c = '\\';
    while (!out.empty() && out.back() == '\\') out.pop_back();
    while (!out.empty() && out.front() == '\\') out.erase(out.begin());
    return out;
}

// A variable set to nothing counts as unset: both give an empty path, which DefaultFolder takes as
// the sign to try its next choice.
std::filesystem::path EnvFolder(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::filesystem::path(v) : std::filesystem::path{};
}

}  // namespace

std::filesystem::path SettingsStore::DefaultFolder(SettingsScope scope) {
    if (scope == SettingsScope::System) {
        auto env = EnvFolder("KORVAN_SYSTEM_SETTINGS_DIR");
        return env.empty() ? std::filesystem::path("/etc/korvan") : env;
    }
    // This variable names the folder itself, whereas XDG_CONFIG_HOME and HOME name a parent that
    // the program's own folder is added to.
    if (auto env = EnvFolder("KORVAN_USER_SETTINGS_DIR"); !env.empty()) return env;
    if (auto xdg = EnvFolder("XDG_CONFIG_HOME"); !xdg.empty()) return xdg / "korvan";
    if (auto home = EnvFolder("HOME"); !home.empty()) return home / ".config" / "korvan";
    // Last resort without a home; temp_directory_path throws when it finds no usable folder.
    return std::filesystem::temp_directory_path() / "korvan";
}

SettingsStore::SettingsStore(SettingsScope scope) : SettingsStore(scope, DefaultFolder(scope)) {}

SettingsStore::SettingsStore(SettingsScope scope, std::filesystem::path folder)
    : file_(std::move(folder) / (scope == SettingsScope::User ? "user.ini" : "system.ini")) {}

bool SettingsStore::keyExists(std::string_view key) const {
    return IniFile::Load(file_).hasSection(NormaliseKey(key));
}

bool SettingsStore::valueExists(std::string_view key, std::string_view name) const {
    return readString(key, name).has_value();
}

std::optional<std::string> SettingsStore::readString(std::string_view key,
                                                     std::string_view name) const {
    return IniFile::Load(file_).value(NormaliseKey(key), name);
}

std::string SettingsStore::readString(std::string_view key, std::string_view name,
                                      std::string_view def) const {
    return IniFile::Load(file_).readString(NormaliseKey(key), name, def);
}

long long SettingsStore::readInteger(std::string_view key, std::string_view name,
                                     long long def) const {
    return IniFile::Load(file_).readInteger(NormaliseKey(key), name, def);
}

bool SettingsStore::readBool(std::string_view key, std::string_view name, bool def) const {
    return IniFile::Load(file_).readBool(NormaliseKey(key), name, def);
}

std::vector<std::string> SettingsStore::valueNames(std::string_view key) const {
    return IniFile::Load(file_).keys(NormaliseKey(key));
}

std::vector<std::string> SettingsStore::subKeys(std::string_view key) const {
    const auto parent = NormaliseKey(key);
    std::vector<std::string> out;
    std::unordered_set<std::string, IgnoreCaseHash, IgnoreCaseEqual> seen;
    for (const auto& section : IniFile::Load(file_).sections()) {
        // The separator right after the parent is required, so that below "Software\Korvan" (15
        // characters) "Software\KorvanX" is passed over.
        if (section.size() <= parent.size() + 1 || section[parent.size()] != '\\' ||
            !EqualsIgnoreCase(std::string_view(section).substr(0, parent.size()), parent))
            continue;
        auto child = section.substr(parent.size() + 1);
        // Cut at the next separator: "Software\Korvan\KSH\Recent" gives "KSH", a name relative to
        // the parent, even where no section "Software\Korvan\KSH" exists.
        child = child.substr(0, child.find('\\'));
        // Names differing only in case are one child, listed once in the spelling met first.
        if (seen.insert(child).second) out.push_back(child);
    }
    return out;
}

// The caller's reason is overwritten whether or not the save succeeds, so one left from an earlier
// call does not linger. The changes passed in capture their arguments by reference and must not be
// kept after the call.
bool SettingsStore::update(const std::function<bool(IniFile&)>& change, std::error_code* reason) {
    std::error_code why;
    const bool done = IniFile::Update(file_, change, why);
    if (reason) *reason = why;
    return done;
}

bool SettingsStore::writeString(std::string_view key, std::string_view name, std::string_view value,
                                std::error_code* reason) {
    return update([&](IniFile& ini) { return ini.writeString(NormaliseKey(key), name, value); },
                  reason);
}

bool SettingsStore::writeInteger(std::string_view key, std::string_view name, long long value,
                                 std::error_code* reason) {
    return update([&](IniFile& ini) { return ini.writeInteger(NormaliseKey(key), name, value); },
                  reason);
}

bool SettingsStore::writeBool(std::string_view key, std::string_view name, bool value,
                              std::error_code* reason) {
    return update([&](IniFile& ini) { return ini.writeBool(NormaliseKey(key), name, value); },
                  reason);
}

bool SettingsStore::deleteValue(std::string_view key, std::string_view name,
                                std::error_code* reason) {
    return update(
        [&](IniFile& ini) {
            // The result of the removal is not looked at: the change reports success even if there
            // was no such value.
            ini.deleteKey(NormaliseKey(key), name);
            return true;
        },
        reason);
}

}  // namespace platform
