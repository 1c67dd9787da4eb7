#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "datagate/data_gate_base.h"
#include "datagate/provider_environment.h"
#include "support/temp_folder.h"

namespace test::db {

struct TestDatabase;

// A provider's files in a temporary folder: kvwin.cfg, the installation settings (owner-only)
// and the data folder where ADOError.log goes (made the process's data folder).
class ProviderSetup {
  public:
    ProviderSetup();
    ~ProviderSetup();

    const std::filesystem::path& folder() const { return temp_.path(); }
    std::filesystem::path dataFolder() const { return temp_.path() / "data"; }
    std::filesystem::path configFile() const { return temp_.path() / "kvwin.cfg"; }
    std::filesystem::path settingsFile() const { return temp_.path() / "datagate.ini"; }

    // kvwin.cfg with FullDBInstanceName and, when given, Language.
    void writeConfig(const std::string& server, std::optional<int> language = std::nullopt);
    // Installation settings for the test cluster; empty login/password take the site login.
    void writeSettings(const TestDatabase& database, const std::string& appRolePassword,
                       const std::string& login = {}, const std::string& loginPassword = {});
    // Any settings text, with the given file mode.
    void writeSettingsText(const std::string& text,
                           std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);

    datagate::ProviderEnvironment environment(datagate::ProviderHost* host) const;
    // Options for this set-up with short pauses and time-outs, so that failing loops end soon.
    datagate::ProviderOptions fastOptions(datagate::ProviderHost* host) const;

    // ADOError.log, or empty.
    std::string log() const;
    std::vector<std::string> logLines() const;

  private:
    TempFolder temp_;
};

// The whole text of a file, or empty.
std::string ReadFile(const std::filesystem::path& file);

}  // namespace test::db
