/*
 * Works out the folders afresh on each call, so a later SetDataFolder shows in the next
 * DataFolder.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex& DataFolderMutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path& DataFolderOverride() {
    static std::filesystem::path folder;
    return folder;
}

}  // namespace

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path DataFolder() {
    {
        std::lock_guard lock(DataFolderMutex());
        // The copy is made before the lock is released, so SetDataFolder cannot change the path
        // while it is read.
        if (!DataFolderOverride().empty()) return DataFolderOverride();
    }
    // A variable set to nothing counts as unset.
    if (const char* env = std::getenv("KORVAN_DATA_DIR"); env && *env) return env;
    return ExecutableFolder();
}

void SetDataFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(DataFolderMutex());
    DataFolderOverride() = folder;
}

}  // namespace platform
