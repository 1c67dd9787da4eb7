#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace datacheck {

// The attributes of the driver that unixODBC's driver manager lists under name (matched without
// regard to case, as it matches a connection's driver), from its first section of that name;
// nullopt when the driver manager does not list it. The driver manager is asked itself, so the
// driver files count as it reads them: where ODBCSYSINI, ODBCINSTINI and HOME point, and not at
// all when it cannot read them.
struct DriverInfo {
    std::string description;
    std::string version;
};
std::optional<DriverInfo> FindOdbcDriver(std::string_view name);

}  // namespace datacheck
