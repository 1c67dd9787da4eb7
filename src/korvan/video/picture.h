#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace korvan {

// One decoded picture, owned: 3 bytes (blue, green, red) per pixel, rows top-down without gaps.
struct TkvsPicture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Bgr;

    bool Empty() const { return Width <= 0 || Height <= 0; }
    // The byte count Width x Height x 3 describes, or 0 for an empty size.
    std::size_t ExpectedSize() const {
        return Empty() ? 0 : static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 3;
    }
};

// Where a worker thread hands pictures over: queued to the user-interface thread, never waiting
// for it. A sink stays valid after its view is gone; pictures then go nowhere.
class TkvsPictureSink {
  public:
    virtual ~TkvsPictureSink() = default;
    // Any thread. A picture whose Bgr does not hold ExpectedSize() bytes is dropped.
    virtual void PostPicture(TkvsPicture Picture) = 0;
    // Any thread. A picture in memory the sink shares with the worker that decoded it
    // (Width x Height x 3 bytes, rows top-down without gaps) and its time (0 when unknown): the
    // worker writes that memory again only after the last holder lets Pixels go. This one
    // shows a copy.
    virtual void PostShared(std::shared_ptr<const std::uint8_t> Pixels, int Width, int Height,
                            double /*Time*/) {
        TkvsPicture picture{Width, Height, {}};
        if (!Pixels || picture.Empty()) return;
        picture.Bgr.assign(Pixels.get(), Pixels.get() + picture.ExpectedSize());
        PostPicture(std::move(picture));
    }
};

// A control that shows pictures: a frame panel, an archive player's image or video window.
class TkvsPictureView {
  public:
    virtual ~TkvsPictureView() = default;
    // The sink that feeds this view; hand it to worker threads.
    virtual std::shared_ptr<TkvsPictureSink> PictureSink() = 0;
    // The picture shown last (empty before the first). User-interface thread.
    virtual TkvsPicture CurrentPicture() const = 0;
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
};

}  // namespace korvan
