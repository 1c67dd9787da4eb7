#include "modules/datacheck/odbc_drivers.h"

#include <odbcinst.h>
#include <strings.h>

#include <cstring>
#include <vector>

namespace datacheck {
namespace {

constexpr const char* kDriverFile = "ODBCINST.INI";

// unixODBC reads a section name, a key and a value into buffers of 1,001 bytes: a list with less
// room left than one more name is whole, and no value is longer.
constexpr int kLongestIniText = 1000;
// A list longer than this is taken as far as it goes.
constexpr int kLongestDriverList = 1 << 24;

// The names of the drivers the driver manager lists, each ended by a zero; empty when it reads
// no driver file. SQLDrivers gives the same names from the same call, but through a buffer of a
// fixed size that cuts a long list; here the buffer grows until the list fits.
std::vector<char> ListedDriverNames() {
    std::vector<char> names(1 << 16);
    for (;;) {
        const int size = static_cast<int>(names.size());
        const int length =
            SQLGetPrivateProfileString(nullptr, nullptr, "", names.data(), size, kDriverFile);
        if (length <= 0) return {};
        if (size - length > kLongestIniText + 1 || size >= kLongestDriverList) {
            names.resize(static_cast<std::size_t>(length) + 1);
            names.back() = '\0';
            return names;
        }
        names.resize(names.size() * 2);
    }
}

std::string DriverAttribute(const char* driver, const char* key) {
    char value[kLongestIniText + 1] = {};
    if (SQLGetPrivateProfileString(driver, key, "", value, sizeof value, kDriverFile) <= 0)
        return {};
    return value;
}

}  // namespace

std::optional<DriverInfo> FindOdbcDriver(std::string_view name) {
    const auto names = ListedDriverNames();
    const char* const end = names.data() + names.size();
    for (const char* listed = names.data(); listed < end && *listed;
         listed += std::strlen(listed) + 1) {
        if (std::strlen(listed) != name.size() ||
            ::strncasecmp(listed, name.data(), name.size()) != 0)
            continue;
        // The driver manager reads the first section of a name, whatever the case of the name
        // it is asked by.
        return DriverInfo{DriverAttribute(listed, "Description"),
                          DriverAttribute(listed, "Version")};
    }
    return std::nullopt;
}

}  // namespace datacheck
