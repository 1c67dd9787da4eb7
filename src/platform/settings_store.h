#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

class IniFile;

// In place of the registry: each scope is one INI file whose sections are key paths
// ("Software\Korvan\KSH") and whose keys are value names.
enum class SettingsScope { User, System };

class SettingsStore {
  public:
    // The folder of a scope: KORVAN_USER_SETTINGS_DIR / KORVAN_SYSTEM_SETTINGS_DIR when set,
    // else $XDG_CONFIG_HOME/korvan (or ~/.config/korvan) for the user and /etc/korvan for
    // the system.
    static std::filesystem::path DefaultFolder(SettingsScope scope);

    explicit SettingsStore(SettingsScope scope);
    SettingsStore(SettingsScope scope, std::filesystem::path folder);

    std::filesystem::path file() const { return file_; }

    bool keyExists(std::string_view key) const;
    bool valueExists(std::string_view key, std::string_view name) const;
    std::optional<std::string> readString(std::string_view key, std::string_view name) const;
    std::string readString(std::string_view key, std::string_view name, std::string_view def) const;
    long long readInteger(std::string_view key, std::string_view name, long long def) const;
    bool readBool(std::string_view key, std::string_view name, bool def) const;
    std::vector<std::string> valueNames(std::string_view key) const;
    // Key paths directly below key.
    std::vector<std::string> subKeys(std::string_view key) const;

    // Each write reads, changes and saves the file under an exclusive lock (IniFile::Update);
    // false when the file cannot be read or written, with the reason where one is asked for
    // (a file that exists but cannot be read is never saved over), or when what is written
    // would not read back byte for byte (IniFile::Storable; the file is then left as it was).
    bool writeString(std::string_view key, std::string_view name, std::string_view value,
                     std::error_code* reason = nullptr);
    bool writeInteger(std::string_view key, std::string_view name, long long value,
                      std::error_code* reason = nullptr);
    bool writeBool(std::string_view key, std::string_view name, bool value,
                   std::error_code* reason = nullptr);
    bool deleteValue(std::string_view key, std::string_view name,
                     std::error_code* reason = nullptr);

  private:
    bool update(const std::function<bool(IniFile&)>& change, std::error_code* reason);

    std::filesystem::path file_;
};

}  // namespace platform
