/*
 * Loads the installation's database settings from an ini file and fills in what a
 * ProviderEnvironment leaves empty. Load starts from the defaults of the struct, overlays the
 * plain settings and reads the passwords last, after the file's type and mode have passed a check.
 * The process-wide default environment sits behind a mutex and is copied in and out, so callers
 * work on their own copy.
 */
#include "datagate/provider_environment.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "datagate/provider_host.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/settings_store.h"

namespace datagate {
namespace {

struct Defaults {
    std::mutex mutex;
    ProviderEnvironment environment;
};

// A function-local static is built on first use, so other static objects can call this during
// their own start-up.
Defaults& TheDefaults() {
    static Defaults d;
    return d;
}

// One host is shared by all environments without their own, so terminating it is seen by each of
// them.
HeadlessHost& FallbackHost() {
    static HeadlessHost host;
    return host;
}

void Append(std::string* warning, const std::string& text) {
    if (!warning) return;
    if (!warning->empty()) *warning += " ";
    *warning += text;
}

}  // namespace

InstallationSettings InstallationSettings::Load(const std::filesystem::path& file,
                                                std::string* warning) {
    InstallationSettings s;
    struct stat st {};
    // stat follows symbolic links: the type and mode checked below are those of the target.
    if (::stat(file.c_str(), &st) != 0) {
        Append(warning, "Installation settings " + file.string() +
                            " not found; no database passwords are set.");
        return s;
    }
    const auto ini = platform::IniFile::Load(file);
    const char* section = kInstallationSection;
    s.dialect = ini.readString(section, "Dialect", s.dialect);
    s.driver = ini.readString(section, "Driver", s.driver);
    if (const auto port = ini.value(section, "Port"); port && !port->empty()) {
        // The fallback -1 lies outside 1 to 65535, so it ends in the warning and the port stays
        // unset.
        const auto v = ini.readInteger(section, "Port", -1);
        if (v >= 1 && v <= 65535)
            s.port = static_cast<int>(v);
        else
            Append(warning,
                   "Installation settings " + file.string() + ": Port is not a port number.");
    }
    s.tdsVersion = ini.readString(section, "TdsVersion", "");
    s.login = ini.readString(section, "Login", s.login);
    s.appRole = ini.readString(section, "AppRole", s.appRole);

    // Like a .pgpass file: passwords that others can read are not passwords any more.
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Mode 0600 passes, 0640 does not. Dialect, driver, port, login and role read above stay
        // in force; both passwords remain empty.
        Append(warning, "Installation settings " + file.string() +
                            " can be read by others than its owner; its passwords are ignored.");
        return s;
    }
    std::string password = ini.readString(section, "LoginPassword", "");
    // The local copy is overwritten with explicit_bzero because the compiler may drop a plain
    // memset on memory that is not read again.
    s.loginPassword = Secret(password);
    ::explicit_bzero(password.data(), password.size());
    password = ini.readString(section, "AppRolePassword", "");
    s.appRolePassword = Secret(password);
    ::explicit_bzero(password.data(), password.size());
    return s;
}

std::filesystem::path DefaultSettingsFile() {
    return platform::SettingsStore::DefaultFolder(platform::SettingsScope::System) / "datagate.ini";
}

std::filesystem::path ProviderEnvironment::configFolderOrDefault() const {
    return configFolder.empty() ? platform::ExecutableFolder() : configFolder;
}

std::filesystem::path ProviderEnvironment::settingsFileOrDefault() const {
    return settingsFile.empty() ? DefaultSettingsFile() : settingsFile;
}

// The host is not owned here: whoever sets the pointer must keep the object alive while the
// environment or a copy of it is in use.
ProviderHost& ProviderEnvironment::hostOrDefault() const { return host ? *host : FallbackHost(); }

void SetDefaultEnvironment(const ProviderEnvironment& environment) {
    auto& d = TheDefaults();
    std::lock_guard lock(d.mutex);
    d.environment = environment;
}

ProviderEnvironment DefaultEnvironment() {
    auto& d = TheDefaults();
    std::lock_guard lock(d.mutex);
    return d.environment;
}

}  // namespace datagate
