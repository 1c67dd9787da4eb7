/*
 * Turns FFmpeg error codes into readable text and local paths into URLs with an explicit "file:"
 * prefix.
 */
#include "korvan/video/media/ffmpeg_handles.h"

extern "C" {
#include <libavutil/error.h>
}

namespace korvan::media::ffmpeg {

std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string FileUrl(const std::filesystem::path& file) { return "file:" + file.string(); }

}  // namespace korvan::media::ffmpeg
