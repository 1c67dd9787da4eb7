#pragma once

// The result list as a text file, and the viewer that opens it.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/datacheck/analysis.h"

namespace datacheck {

// The three column captions, then one line per row; fields joined by TAB, lines end CR LF.
std::string TextReport(const std::array<std::string, 3>& captions, const ResultRows& rows);

// Writes the file anew. False with the reason in error when it could not be written whole.
bool WriteTextReport(const std::filesystem::path& file, const std::string& text,
                     std::string& error);

// The program that shows a text file and its arguments: $KORVAN_TEXT_VIEWER when set, else
// the desktop's opener. Started as an argument vector, never through a shell.
struct ViewerCommand {
    std::string program;
    std::vector<std::string> arguments;
};
ViewerCommand TextViewer(const std::filesystem::path& file);

}  // namespace datacheck
