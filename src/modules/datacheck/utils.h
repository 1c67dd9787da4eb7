#pragma once

// Finding the SQL Server instances on this computer that may hold the site database, and the
// one the site's installation uses. The registry values come from the system settings store.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/settings_store.h"

namespace datacheck {

struct TDataCheck {
    std::string Server;    // computer part, upper case
    std::string Instance;  // instance part, upper case
    bool IsCurrent = false;

    bool operator==(const TDataCheck&) const = default;
};
using TDataCheckList = std::vector<TDataCheck>;

struct TKorvanInstallationInfo {
    std::string OwnDatabaseInstance;  // server\instance of the site database
    std::string Path;                 // installation folder, ending with a separator when set
};

inline constexpr std::string_view kInstallationKey = "SOFTWARE\\Maltrow\\KorvanNet 2.5";
inline constexpr std::string_view kOwnDatabaseInstanceValue = "OwnDatabaseInstance";
inline constexpr std::string_view kPathValue = "Path";
inline constexpr std::string_view kSqlServerKey = "SOFTWARE\\Microsoft\\Microsoft SQL Server";
inline constexpr std::string_view kInstalledInstancesValue = "InstalledInstances";
// A multi-string value holds its entries separated by this text; an empty entry ends the list.
inline constexpr std::string_view kMultiStringSeparator = "\\0";

// What discovery reads: the system settings store, the installation's database settings (for
// the ODBC driver) and the computer's name.
struct DiscoverySources {
    platform::SettingsStore registry{platform::SettingsScope::System};
    std::filesystem::path installationSettings;  // empty: the provider's default file
    std::function<std::string()> machineName;    // null: LocalMachineName
};

class TDataCheckUtils {
  public:
    // The sorted, duplicate-free candidates; the installation's own one is marked current.
    static void FindDatabases(TDataCheckList& List, const DiscoverySources& sources = {});
    // One entry per name of "InstalledInstances", in stored order; empty on any failure.
    static std::vector<std::string> GetLocalInstances(const platform::SettingsStore& registry);
    // Whether the ODBC driver of the installation's settings is registered with the driver
    // manager; Version: its "Version" attribute, else its description, else empty.
    static bool IsNativeClientIntalled(std::string& Version,
                                       const std::filesystem::path& installationSettings = {});
    static bool IsKorvan25Installed(TKorvanInstallationInfo& Info,
                                    const platform::SettingsStore& registry);
    // The whole host name in upper case, or empty.
    static void LocalMachineName(std::string& Name);
};

// Trimmed, upper case, and with the machine name in front of a bare instance name.
std::string NormaliseInstance(std::string_view item, std::string_view machineName);

}  // namespace datacheck
