/*
 * Converts between JPEG bytes and the packed 24-bit BGR picture, decoding through the platform's
 * whole-picture check and encoding with TurboJPEG. Neither direction returns a partial result: a
 * failure gives nullopt or an empty string.
 */
#include "korvan/video/goal/jpeg_picture.h"

#include <turbojpeg.h>

#include <cstdio>
#include <memory>

#include "platform/jpeg_decode.h"

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

namespace korvan::goal {
namespace {

using Handle = std::unique_ptr<void, int (*)(tjhandle)>;

}  // namespace

std::optional<TkvsPicture> DecodeJpeg(std::string_view jpeg, const std::stop_token& stop,
                                      platform::JpegVerdict* verdict) {
    TkvsPicture picture;
    auto rows = [&picture](jpeg_decompress_struct& decoder) {
        // Checked before the rows are read into the picture; a side of 8192 passes, 8193 does not.
        if (decoder.image_width == 0 || decoder.image_height == 0 ||
            decoder.image_width > kMaxPictureSide || decoder.image_height > kMaxPictureSide)
            return false;
        picture.Width = static_cast<int>(decoder.image_width);
        picture.Height = static_cast<int>(decoder.image_height);
        // Makes the decoder emit blue, green, red, matching the three bytes per pixel of the row
        // length below.
        decoder.out_color_space = JCS_EXT_BGR;
        return platform::ReadJpegRows(decoder, picture.Bgr,
                                      static_cast<std::size_t>(picture.Width) * 3);
    };
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.data());
    const auto judged = platform::DecodeWholeJpeg({data, jpeg.size()}, rows,
                                                  {.outputBytesPerPixel = 3, .stop = stop});
    if (verdict) *verdict = judged;
    if (judged != platform::JpegVerdict::Whole) return std::nullopt;
    return picture;
}

std::string EncodeJpeg(const TkvsPicture& picture, int quality) {
    // TurboJPEG gets a bare pointer and trusts the dimensions, so a shorter buffer would be read
    // past its end.
    if (picture.Empty() || picture.Bgr.size() != picture.ExpectedSize()) return {};
    const Handle tj(tjInitCompress(), &tjDestroy);
    if (!tj) return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Pitch 0 means rows without padding. The null output pointer makes TurboJPEG allocate the
    // buffer, hence tjFree on both paths.
    if (tjCompress2(tj.get(), picture.Bgr.data(), picture.Width, 0, picture.Height, TJPF_BGR, &out,
                    &size, TJSAMP_420, quality, 0) != 0) {
        tjFree(out);
        return {};
    }
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return jpeg;
}

}  // namespace korvan::goal
