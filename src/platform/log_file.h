#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Appends text to a file with one write in append mode, under a process-wide lock, so that
// lines of concurrent callers never interleave. Creates the file when missing. Returns false
// when the file cannot be opened or written; never throws.
bool AppendToFile(const std::filesystem::path& file, std::string_view text) noexcept;

}  // namespace platform
