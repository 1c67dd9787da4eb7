/*
 * Words the refusal of a frame size, such as 9000x10, with the file's name in quotes, as a failed
 * MediaStatus.
 */
#include "korvan/video/media/error_text.h"

namespace korvan::media {

std::string Quoted(const std::filesystem::path& file) { return "\"" + file.string() + "\""; }

MediaStatus SizeRefused(FrameSize size, const std::filesystem::path& file) {
    return MediaStatus::Failed("frame size " + std::to_string(size.width) + "x" +
                               std::to_string(size.height) + " refused for " + Quoted(file));
}

}  // namespace korvan::media
