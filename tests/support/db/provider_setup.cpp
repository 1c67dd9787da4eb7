/*
 * Writes a provider's files into a temporary folder and builds options that point at them. A test
 * writes the files, opens a provider with the options and then reads the log back. The constructor
 * redirects the data folder of the whole process and the destructor resets it, so only one object
 * should be alive at a time.
 */
#include "support/db/provider_setup.h"

#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "support/db/test_database.h"

namespace test::db {

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    // A missing or empty file inserts nothing, which only sets out's fail state; the returned text
    // is then empty.
    out << in.rdbuf();
    return out.str();
}

ProviderSetup::ProviderSetup() {
    std::filesystem::create_directories(dataFolder());
    platform::SetDataFolder(dataFolder());
}

ProviderSetup::~ProviderSetup() { platform::SetDataFolder({}); }

void ProviderSetup::writeConfig(const std::string& server, std::optional<int> language) {
    // Each call replaces the whole file, so a call without a language drops a Language written
    // earlier.
    std::ofstream out(configFile(), std::ios::trunc);
    out << "[TDataGateBase]\nFullDBInstanceName=" << server << "\n";
    if (language) out << "[Common]\nLanguage=" << *language << "\n";
}

void ProviderSetup::writeSettings(const TestDatabase& database, const std::string& appRolePassword,
                                  const std::string& login, const std::string& loginPassword) {
    // An empty login selects the site's login and password together, so a loginPassword given
    // without a login is ignored.
    std::ostringstream text;
    text << "[" << datagate::kInstallationSection << "]\n"
         << "Dialect=PostgreSQL\n"
         << "Driver=" << database.driver << "\n"
         << "Port=" << database.port << "\n"
         << "Login=" << (login.empty() ? database.login : login) << "\n"
         << "LoginPassword=" << (login.empty() ? database.password.reveal() : loginPassword) << "\n"
         << "AppRole=" << database.appRole << "\n"
         << "AppRolePassword=" << appRolePassword << "\n";
    writeSettingsText(text.str());
}

void ProviderSetup::writeSettingsText(const std::string& text, std::filesystem::perms mode) {
    {
        std::ofstream out(settingsFile(), std::ios::trunc);
        out << text;
    }
    // The stream above is closed by now, so the text is on file before a mode that may forbid
    // writing applies.
    std::filesystem::permissions(settingsFile(), mode, std::filesystem::perm_options::replace);
}

datagate::ProviderEnvironment ProviderSetup::environment(datagate::ProviderHost* host) const {
    datagate::ProviderEnvironment env;
    env.configFolder = folder();
    env.settingsFile = settingsFile();
    env.host = host;
    return env;
}

datagate::ProviderOptions ProviderSetup::fastOptions(datagate::ProviderHost* host) const {
    datagate::ProviderOptions o;
    o.environment = environment(host);
    // First and longest pause are equal, so the pause has no room to grow between retries.
    o.retryPauseFirst = std::chrono::milliseconds(10);
    o.retryPauseMax = std::chrono::milliseconds(10);
    o.firstConnectTimeout = std::chrono::seconds(10);
    o.pumpInterval = std::chrono::milliseconds(5);
    return o;
}

std::string ProviderSetup::log() const { return ReadFile(dataFolder() / "ADOError.log"); }

std::vector<std::string> ProviderSetup::logLines() const {
    std::vector<std::string> lines;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace test::db
