#pragma once

// The picture memory of a Vrx archive worker: the read buffer, a mapping and the bitmap over it.
// The bitmap keeps the size of the first picture; later pictures are copied into its memory.

#include <cstdint>
#include <memory>

#include "korvan/video/media/media_types.h"
#include "korvan/video/vrx/picture_bitmap.h"
#include "platform/export.h"

namespace korvan {

class KV_EXPORT TkvsArchivePicture {
  public:
    // Throws std::system_error when the mapping cannot be made.
    TkvsArchivePicture();

    // Where a read puts its picture (BufSize bytes).
    std::uint8_t* Buffer() { return buffer_.get(); }
    // The picture in Buffer into the bitmap: the first prepares it (FirstFailure is logged when
    // that fails), later ones are copied. False when the bitmap does not hold the picture.
    bool Take(int Width, int Height, const char* FirstFailure);
    bool HasBitmap() const { return Bitmap.Handle != nullptr; }
    // An owning copy of the bitmap's pixels.
    TkvsPicture Picture() const { return Bitmap.Handle->Picture(); }
    // The bitmap's pixels in place.
    media::BgrPictureView View() const;

  private:
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::unique_ptr<TkvsFileMapping> Mapping;
    TkvsBitmap Bitmap;
};

}  // namespace korvan
