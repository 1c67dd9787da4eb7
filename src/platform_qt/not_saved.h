#pragma once

#include <QString>
#include <filesystem>
#include <system_error>

namespace platform {

// What the user is told of a save that was refused: lead (the caller's translated text, ending
// in ":"), the file and, on a line of its own, the reason when there is one.
QString NotSavedText(const QString& lead, const std::filesystem::path& file,
                     const std::error_code& reason);

}  // namespace platform
