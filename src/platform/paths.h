#pragma once

#include <filesystem>

namespace platform {

// The folder of the running program (/proc/self/exe), where the system's files live
// on an installed system.
std::filesystem::path ExecutableFolder();

// Where the system writes its files (error.log, ADOError.log, debug.log, backup.dat,
// templates): the folder set by SetDataFolder, else $KORVAN_DATA_DIR, else the executable's
// folder. An installed /usr/bin is read-only, hence the setting.
std::filesystem::path DataFolder();
void SetDataFolder(const std::filesystem::path& folder);  // empty: back to the default

}  // namespace platform
