#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace datacheck {

// The attributes of a driver registered with the ODBC driver manager under name (exact);
// nullopt when there is none.
struct DriverInfo {
    std::string description;
    std::string version;
};
std::optional<DriverInfo> FindOdbcDriver(std::string_view name);

}  // namespace datacheck
