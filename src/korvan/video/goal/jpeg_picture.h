#pragma once

// JPEG pictures of GOAL servers in and out of the video core's picture form.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "korvan/video/picture.h"
#include "platform/jpeg_decode.h"

namespace korvan::goal {

// Pictures larger than this on either side are refused: the size comes from the server.
inline constexpr int kMaxPictureSide = 8192;

// The decoded picture; nullopt for anything that is not a whole JPEG of a sane size: a picture
// cut short or with a damaged scan, one whose cost is out of all proportion to its bytes, or one
// whose decode the stop ended. Padding before or after the end marker is harmless: such a picture
// is shown. Verdict, when given, says why a picture was refused.
std::optional<TkvsPicture> DecodeJpeg(std::string_view jpeg, const std::stop_token& stop = {},
                                      platform::JpegVerdict* verdict = nullptr);

// The picture as a baseline JPEG; empty for an empty or inconsistent picture.
std::string EncodeJpeg(const TkvsPicture& picture, int quality = 90);

}  // namespace korvan::goal
