#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "datagate/secret.h"
#include "platform/export.h"

namespace datagate {

class ProviderHost;

// The installation's database settings, kept apart from the site configuration because they
// hold passwords: a file that only its owner may read (group or other access makes the
// provider ignore its passwords). Section [Software\Korvan\DataGate]:
//
//   Dialect=SqlServer            SqlServer (FreeTDS) or PostgreSQL (psqlODBC)
//   Driver=FreeTDS               the ODBC driver's name in odbcinst.ini
//   Port=                        empty: the driver's default (or the instance's port)
//   TdsVersion=7.4               SQL Server only
//   Login=blpzvg_qzxnz           the site login
//   LoginPassword=               empty: no password is sent
//   AppRole=ljicby_hzk_ahhw      the application role
//   AppRolePassword=             32 printable characters, supplied by the installation
//
// There is no built-in password: without AppRolePassword the role cannot be set.
struct KV_EXPORT InstallationSettings {
    std::string dialect = "SqlServer";
    std::string driver = "FreeTDS";
    std::optional<int> port;
    std::string tdsVersion;
    std::string login = "blpzvg_qzxnz";
    Secret loginPassword;
    std::string appRole = "ljicby_hzk_ahhw";
    Secret appRolePassword;

    // A missing file gives the defaults. warning (when given) receives a sentence for the log
    // when the file is missing, unsafe or has a bad value; it never contains a password.
    static InstallationSettings Load(const std::filesystem::path& file,
                                     std::string* warning = nullptr);
};

inline constexpr const char* kInstallationSection = "Software\\Korvan\\DataGate";

// <system settings folder>/datagate.ini (KORVAN_SYSTEM_SETTINGS_DIR, else /etc/korvan).
KV_EXPORT std::filesystem::path DefaultSettingsFile();

// Where a provider finds its files and whom it asks. Empty members take the defaults of an
// installed system.
struct KV_EXPORT ProviderEnvironment {
    std::filesystem::path configFolder;  // kvwin.cfg and KVWin.mld; empty: the executable's folder
    std::filesystem::path settingsFile;  // InstallationSettings; empty: DefaultSettingsFile()
    ProviderHost* host = nullptr;        // null: a process-wide HeadlessHost

    std::filesystem::path configFolderOrDefault() const;
    std::filesystem::path settingsFileOrDefault() const;
    ProviderHost& hostOrDefault() const;
};

// The environment of providers created without one (the object model creates its own), and of
// the class operations. A Qt program sets its host here once at start.
KV_EXPORT void SetDefaultEnvironment(const ProviderEnvironment& environment);
KV_EXPORT ProviderEnvironment DefaultEnvironment();

}  // namespace datagate
