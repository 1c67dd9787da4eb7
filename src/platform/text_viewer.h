#pragma once

// The program that shows a text file the user saved, and its arguments: $KORVAN_TEXT_VIEWER
// when set, else the desktop's opener, with the file as the one argument. Started as an
// argument vector, never through a shell.

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct ViewerCommand {
    std::string program;
    std::vector<std::string> arguments;
};

ViewerCommand TextViewer(const std::filesystem::path& file);

}  // namespace platform
