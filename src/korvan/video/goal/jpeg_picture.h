#pragma once

// JPEG pictures of GOAL servers in and out of the video core's picture form.

#include <optional>
#include <string>
#include <string_view>

#include "korvan/video/picture.h"

namespace korvan::goal {

// Pictures larger than this on either side are refused: the size comes from the server.
inline constexpr int kMaxPictureSide = 8192;

// The decoded picture; nullopt for anything that is not a whole JPEG of a sane size: a picture
// cut short or with a damaged scan, or one whose size is out of all proportion to its bytes.
// Padding before or after the end marker is harmless: such a picture is shown.
std::optional<TkvsPicture> DecodeJpeg(std::string_view jpeg);

// The picture as a baseline JPEG; empty for an empty or inconsistent picture.
std::string EncodeJpeg(const TkvsPicture& picture, int quality = 90);

}  // namespace korvan::goal
