#include "modules/datacheck/odbc_drivers.h"

#include <climits>

#include "platform/ini_file.h"

// unixODBC's own answer to where its driver files lie. The header that declares these
// (odbcinstext.h) includes headers that the development package does not ship.
extern "C" {
char* odbcinst_system_file_path(char* buffer);
char* odbcinst_system_file_name(char* buffer);
char* odbcinst_user_file_path(char* buffer);
char* odbcinst_user_file_name(char* buffer);
}

namespace datacheck {

// The library copies an environment value into the buffers, which it sizes as a path.
std::filesystem::path OdbcInstIni() {
    char folder[PATH_MAX + 1] = {};
    char name[PATH_MAX + 1] = {};
    return std::filesystem::path(odbcinst_system_file_path(folder)) /
           odbcinst_system_file_name(name);
}

std::filesystem::path OdbcUserInstIni() {
    char folder[PATH_MAX + 1] = {};
    char name[PATH_MAX + 1] = {};
    return std::filesystem::path(odbcinst_user_file_path(folder)) / odbcinst_user_file_name(name);
}

// The driver's own section, from one read of each file: asking the driver manager for its list
// reads the files again for every driver, and the list it gives is cut at a fixed size. The
// driver manager appends the user's file to the system's, so the system's section comes first.
std::optional<DriverInfo> FindOdbcDriver(std::string_view name,
                                         const std::filesystem::path& odbcinstIni,
                                         const std::filesystem::path& userOdbcinstIni) {
    for (const auto& file : {odbcinstIni, userOdbcinstIni}) {
        const auto ini = platform::IniFile::Load(file);
        if (ini.hasSection(name))
            return DriverInfo{ini.readString(name, "Description", ""),
                              ini.readString(name, "Version", "")};
    }
    return std::nullopt;
}

}  // namespace datacheck
