#pragma once

// The program that shows a text file the user saved, and its arguments: $KORVAN_TEXT_VIEWER
// when set, else the desktop's opener, with the file as the one argument. Started as an
// argument vector, never through a shell. And where the user is first offered to save it.

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct ViewerCommand {
    std::string program;
    std::vector<std::string> arguments;
};

ViewerCommand TextViewer(const std::filesystem::path& file);

// Where the save dialog of a text report starts: the proposed name in the user's home folder
// (the working folder is the host's, often one the user cannot write), or the name alone when
// no home folder is known.
std::filesystem::path SavedReportStart(const std::string& proposedName);

}  // namespace platform
