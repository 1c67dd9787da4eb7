#pragma once

// Wording of the layer's error lines; private to the media layer.

#include <filesystem>
#include <string>

#include "korvan/video/media/media_types.h"

namespace korvan::media {

// A file name in double quotes.
std::string Quoted(const std::filesystem::path& file);

MediaStatus SizeRefused(FrameSize size, const std::filesystem::path& file);

}  // namespace korvan::media
