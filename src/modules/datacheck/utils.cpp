/*
 * Gathers candidate SQL Server instances from the settings store and the installation's
 * configuration file and turns them into a sorted list of server and instance pairs. FindDatabases
 * drives the search: it gets the machine name, joins the installation's own instance and the
 * registered names into one text, splits that text and normalises each piece. The ODBC driver
 * check stands apart and shares no state with the search.
 */
#include "modules/datacheck/utils.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "datagate/provider_environment.h"
#include "modules/datacheck/odbc_drivers.h"
#include "platform/ini_file.h"

namespace datacheck {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of other
// UTF-8 letters stay as they are.
std::string Upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The result is a view into the caller's text and must not outlive it; text made of blanks alone
// gives an empty view.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Items of the candidate text: split at CR, LF and the separator, empty items dropped.
std::vector<std::string> SplitCandidates(std::string_view text) {
    std::vector<std::string> items;
    std::string item;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ' ') {
            if (!item.empty()) items.push_back(std::move(item));
            // A moved-from string has an unspecified value, so it is cleared before the next item
            // starts.
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

}  // namespace

// With machine name SRV, " main " becomes "SRV\MAIN", while "other\db" keeps its own server part
// and becomes "OTHER\DB". The machine name is inserted as given, so the caller passes it in upper
// case. An empty item stays empty.
std::string NormaliseInstance(std::string_view item, std::string_view machineName) {
    std::string out = Upper(Trim(item));
    if (!out.empty() && out.find('\\') == std::string::npos)
        out = std::string(machineName) + "\\" + out;
    return out;
}

// The result is false only when the key is found to be absent. If a read throws, Info keeps the
// values read so far and the result is still true.
bool TDataCheckUtils::IsKorvan25Installed(TKorvanInstallationInfo& Info,
                                          const platform::SettingsStore& registry) {
    Info = {};
    try {
        if (!registry.keyExists(kInstallationKey)) return false;
        Info.OwnDatabaseInstance =
            registry.readString(kInstallationKey, kOwnDatabaseInstanceValue).value_or("");
        Info.Path = registry.readString(kInstallationKey, kPathValue).value_or("");
    } catch (...) {
        // An unreadable store reads as values that cannot be read.
    }
    if (!Info.Path.empty() && Info.Path.back() != '/') Info.Path += '/';
    return true;
}

std::vector<std::string> TDataCheckUtils::GetLocalInstances(
    const platform::SettingsStore& registry) {
    std::vector<std::string> names;
    try {
        const auto raw = registry.readString(kSqlServerKey, kInstalledInstancesValue);
        if (!raw) return names;
        std::string_view rest(*raw);
        // The separator is two characters, a backslash and the digit 0. "MAIN\0TEST\0\0" yields
        // MAIN, then TEST, and then an empty piece stops the loop; a list without a closing
        // separator stops at npos after its last name.
        while (!rest.empty()) {
            const auto end = rest.find(kMultiStringSeparator);
            const auto piece = rest.substr(0, end);
            if (piece.empty()) break;  // the double separator that ends the list
            names.emplace_back(piece);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + kMultiStringSeparator.size());
        }
    } catch (...) {
        names.clear();
    }
    return names;
}

bool TDataCheckUtils::IsNativeClientIntalled(std::string& Version,
                                             const std::filesystem::path& installationSettings) {
    Version.clear();
    try {
        const auto settings = datagate::InstallationSettings::Load(
            installationSettings.empty() ? datagate::DefaultSettingsFile() : installationSettings);
        const auto driver = FindOdbcDriver(settings.driver);
        if (!driver) return false;
        Version = !driver->version.empty() ? driver->version : driver->description;
        return true;
    } catch (...) {
        return false;
    }
}

void TDataCheckUtils::LocalMachineName(std::string& Name) {
    // gethostname need not terminate a name it cuts short, so the last byte of the zeroed buffer
    // is kept out of its reach.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        Name.clear();
        return;
    }
    Name = Upper(buffer);
}

void TDataCheckUtils::FindDatabases(TDataCheckList& List, const DiscoverySources& sources) {
    List.clear();
    std::string machine;
    if (sources.machineName)
        machine = Upper(sources.machineName());
    else
        LocalMachineName(machine);

    std::string candidates;
    std::string own;
    TKorvanInstallationInfo info;
    if (IsKorvan25Installed(info, sources.registry)) {
        own = info.OwnDatabaseInstance;
        if (!info.Path.empty()) {
            const auto config =
                platform::IniFile::Load(std::filesystem::path(info.Path) / "bin" / "kvwin.cfg");
            const auto configured = config.readString("TDataGateBase", "FullDBInstanceName", "");
            // A non-blank name in the configuration file takes precedence over the registry value.
            if (!Trim(configured).empty()) own = Upper(Trim(configured));
        }
        if (!own.empty()) candidates += ' ' + own;
    }
    for (const auto& name : GetLocalInstances(sources.registry)) candidates += "\r\n" + Upper(name);

    // The installation's instance is compared in the same form as the candidates, so that
    // "main" and "SRV\MAIN" on computer SRV are the same instance.
    const std::string current = NormaliseInstance(own, machine);
    std::vector<std::string> items;
    for (const auto& item : SplitCandidates(candidates)) {
        auto name = NormaliseInstance(item, machine);
        // A blank entry (a tab, say) or a lone backslash names no instance to connect to.
        if (name.empty() || name == "\\") continue;
        items.push_back(std::move(name));
    }
    std::sort(items.begin(), items.end());
    // unique removes only neighbouring duplicates, so the list has to be sorted first.
    items.erase(std::unique(items.begin(), items.end()), items.end());
    for (const auto& item : items) {
        // NormaliseInstance leaves a backslash in each non-empty name, so slash is a real position
        // here.
        const auto slash = item.find('\\');
        List.push_back(
            {item.substr(0, slash), item.substr(slash + 1), !current.empty() && item == current});
    }
}

}  // namespace datacheck
