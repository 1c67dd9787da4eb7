/*
 * Picks the command that opens a saved text file and the path first offered for saving one, both
 * from the environment with fallbacks.
 */
#include "platform/text_viewer.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

ViewerCommand TextViewer(const std::filesystem::path& file) {
    const char* configured = std::getenv("KORVAN_TEXT_VIEWER");
    return {configured && *configured ? configured : "xdg-open", {file.string()}};
}

std::filesystem::path SavedReportStart(const std::string& proposedName) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        // The entry belongs to the C library and a later lookup may overwrite it, so its folder is
        // copied into the returned path at once.
        const passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') return proposedName;
    return std::filesystem::path(home) / proposedName;
}

}  // namespace platform
