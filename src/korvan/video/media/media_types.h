#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "korvan/video/picture.h"

namespace korvan::media {

// Larger sides are refused, from callers and from clip files alike: they only come from a
// fault or a hostile file, and would make the picture buffers huge.
inline constexpr int kMaxFrameSide = 8192;

struct FrameSize {
    int width = 0;
    int height = 0;

    bool operator==(const FrameSize&) const = default;
    bool Valid() const {
        return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide;
    }
    std::size_t BgrBytes() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    }
};

// A picture in the Vrx picture format, as TkvsPicture holds it: 24-bit BGR, rows top-down
// without gaps (width * 3 bytes a row). The view does not own its bytes.
struct BgrPictureView {
    std::span<const std::uint8_t> pixels;
    FrameSize size;

    // A usable view: a valid size and at least BgrBytes() of pixels.
    bool Valid() const { return size.Valid() && pixels.size() >= size.BgrBytes(); }
};

// A view of an owned picture of the video core.
inline BgrPictureView ViewOf(const TkvsPicture& picture) {
    return {picture.Bgr, {picture.Width, picture.Height}};
}

// Gives the picture the size and room for its bytes.
inline void ResizePicture(TkvsPicture& picture, FrameSize size) {
    picture.Width = size.width;
    picture.Height = size.height;
    picture.Bgr.resize(size.BgrBytes());
}

// What a media call reports: an empty error when it worked, otherwise a line for the caller's
// log naming the file and the cause. Nothing in this layer throws across its interface.
struct [[nodiscard]] MediaStatus {
    std::string error;

    bool ok() const { return error.empty(); }
    static MediaStatus Ok() { return {}; }
    static MediaStatus Failed(std::string why) { return {std::move(why)}; }
};

}  // namespace korvan::media
