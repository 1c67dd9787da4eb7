#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace datacheck {

// The driver manager's odbcinst.ini, where it finds the drivers it loads: the folder and name
// that ODBCSYSINI and ODBCINSTINI give, else its built-in ones.
std::filesystem::path OdbcInstIni();

// The user's own driver file (.odbcinst.ini in the home folder), which the driver manager
// reads after the system's.
std::filesystem::path OdbcUserInstIni();

// The attributes of a driver registered under name (its section, matched without regard to
// case as the driver manager matches it), looked up where the driver manager looks: the
// system's file first, then the user's; nullopt when neither has it.
struct DriverInfo {
    std::string description;
    std::string version;
};
std::optional<DriverInfo> FindOdbcDriver(
    std::string_view name, const std::filesystem::path& odbcinstIni = OdbcInstIni(),
    const std::filesystem::path& userOdbcinstIni = OdbcUserInstIni());

}  // namespace datacheck
