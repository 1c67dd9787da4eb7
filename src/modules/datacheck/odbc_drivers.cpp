#include "modules/datacheck/odbc_drivers.h"

#include <climits>

#include "platform/ini_file.h"

// unixODBC's own answer to where odbcinst.ini lies. The header that declares these
// (odbcinstext.h) includes headers that the development package does not ship.
extern "C" {
char* odbcinst_system_file_path(char* buffer);
char* odbcinst_system_file_name(char* buffer);
}

namespace datacheck {

std::filesystem::path OdbcInstIni() {
    // The library copies an environment value into the buffer, which it sizes as a path.
    char folder[PATH_MAX + 1] = {};
    char name[PATH_MAX + 1] = {};
    return std::filesystem::path(odbcinst_system_file_path(folder)) /
           odbcinst_system_file_name(name);
}

// The driver's own section, from one read of the file: asking the driver manager for its list
// reads the whole file again for every driver, and the list it gives is cut at a fixed size.
std::optional<DriverInfo> FindOdbcDriver(std::string_view name,
                                         const std::filesystem::path& odbcinstIni) {
    const auto ini = platform::IniFile::Load(odbcinstIni);
    if (!ini.hasSection(name)) return std::nullopt;
    return DriverInfo{ini.readString(name, "Description", ""), ini.readString(name, "Version", "")};
}

}  // namespace datacheck
