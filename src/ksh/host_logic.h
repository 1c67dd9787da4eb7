#pragma once

// What the main window shows, as plain data: module menus, the language menu and its check
// mark, the stored language, the about box's lines. The window only copies these into widgets.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ksh/module_loader.h"
#include "platform/dictionary.h"
#include "platform/settings_store.h"

namespace ksh {

struct MenuItem {
    std::string caption;
    int tag = -1;  // list index of the module, or dictionary index of the language
    bool enabled = true;
    bool separator = false;
};

struct ModuleMenus {
    std::vector<MenuItem> modules;    // one item per entry, a separator, then "E&xit" (tag -1)
    std::vector<MenuItem> configure;  // one item per entry, enabled when it exports Configure
    bool configureVisible = false;    // shown when at least one module exports Configure
};

using ExportsConfigure = std::function<bool(const TModule&)>;

ModuleMenus BuildModuleMenus(const std::vector<ModuleEntry>& entries, std::string_view exitCaption,
                             const ExportsConfigure& hasConfigure);

// One radio item per dictionary language, English (0) included (display name, its index),
// disabled when the language's codeset cannot be shown; none for a missing or single-language
// dictionary.
std::vector<MenuItem> BuildLanguageMenu(const platform::Dictionary* dictionary);

// Language at show time: follows LastLanguage; returns the index selected, -1 when none was.
int ChooseShowLanguage(platform::Dictionary& dictionary, std::string_view lastLanguage);

// The tag of the language item to check: the selected language, or when none is selected the
// item whose caption matches (ignoring case) the display name of the language in effect; -1
// when no item fits.
int LanguageCheckTag(const platform::Dictionary& dictionary, const std::vector<MenuItem>& items,
                     int selected);

// The name of the language in effect (language 0 when none is selected); empty without
// languages.
std::string LanguageInEffect(const platform::Dictionary& dictionary);

// ReadCFG / SaveCFG of the host: the stored language, and storing the language in effect.
// Without a dictionary nothing is stored (false without a reason), so that a missing
// dictionary file does not wipe the user's choice.
std::string ReadCFG(const platform::SettingsStore& store);
bool SaveCFG(platform::SettingsStore& store, const platform::Dictionary* dictionary,
             std::error_code* reason = nullptr);

// The about box's platform line and memory, read from the running system.
struct PlatformVersion {
    std::string name;  // kernel name, e.g. "Linux"
    int major = 0;
    int minor = 0;
    std::string build;  // the rest of the release text
};
PlatformVersion ParsePlatformVersion(std::string_view sysname, std::string_view release);
PlatformVersion CurrentPlatformVersion();
// "<name> <major>.<minor> (<Build> <build>)", buildWord already translated.
std::string PlatformLine(const PlatformVersion& version, std::string_view buildWord);

// Available physical plus free swap memory in bytes, from a /proc/meminfo text; 0 when the
// text has neither figure.
std::uint64_t ParseAvailableMemory(std::string_view meminfo);
std::uint64_t AvailableMemory();

}  // namespace ksh
