#pragma once

// The result list as a text file, and the viewer that opens it.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/datacheck/analysis.h"
#include "platform/text_viewer.h"

namespace datacheck {

// The three column captions, then one line per row; fields joined by TAB, lines end CR LF.
std::string TextReport(const std::array<std::string, 3>& captions, const ResultRows& rows);

// Writes the file anew. False with the reason in error when it could not be written whole.
bool WriteTextReport(const std::filesystem::path& file, const std::string& text,
                     std::string& error);

// The viewer the saved file opens in.
using platform::TextViewer;
using platform::ViewerCommand;

}  // namespace datacheck
