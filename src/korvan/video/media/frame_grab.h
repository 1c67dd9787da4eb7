#pragma once

#include <filesystem>

#include "korvan/video/media/media_types.h"

namespace korvan::media {

// The frame of a clip file nearest to a position (seconds from the clip's start, kept within
// the clip), stretched to size, into out. The clip is opened for this call alone, so a player
// of the same file is not disturbed. Fails when the file cannot be opened or decoded, or the
// size is not valid; out is then left as it was. Safe from any thread.
MediaStatus GrabFrame(const std::filesystem::path& clip, double seconds, FrameSize size,
                      TkvsPicture& out);

}  // namespace korvan::media
