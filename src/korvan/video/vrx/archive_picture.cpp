#include "korvan/video/vrx/archive_picture.h"

#include "korvan/log/package_log.h"

namespace korvan {

TkvsArchivePicture::TkvsArchivePicture()
    // Not cleared: a read writes the picture it reports, and a worker's start is within the
    // bound of the call that waits for it.
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(BufSize)),
      Mapping(std::make_unique<TkvsFileMapping>(BufSize)) {}

bool TkvsArchivePicture::Take(int Width, int Height, const char* FirstFailure) {
    if (HasBitmap()) return UpdateBitmap(Mapping->View(), buffer_.get(), Width, Height);
    if (PrepareBitmap(buffer_.get(), *Mapping, Width, Height, Bitmap)) return true;
    LogError(0, FirstFailure);
    return false;
}

media::BgrPictureView TkvsArchivePicture::View() const {
    const auto& dib = *Bitmap.Handle;
    const media::FrameSize size{dib.Width(), dib.Height() < 0 ? -dib.Height() : dib.Height()};
    return {{dib.Bits(), size.BgrBytes()}, size};
}

}  // namespace korvan
