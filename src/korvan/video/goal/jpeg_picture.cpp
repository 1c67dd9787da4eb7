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

// Huffman coding spends at least two bits on every 8 x 8 block, so a whole picture decodes to
// at most about 770 bytes of BGR per byte of JPEG. A header that promises far more than that is
// a picture cut short or forged, and is refused before the decoder allocates for it.
constexpr std::size_t kMaxExpansion = 1024;
// Below this a picture is decoded whatever its size on the wire: it costs little.
constexpr std::size_t kAlwaysDecodedBytes = 1 << 20;

}  // namespace

std::optional<TkvsPicture> DecodeJpeg(std::string_view jpeg) {
    TkvsPicture picture;
    auto rows = [&picture, size = jpeg.size()](jpeg_decompress_struct& decoder) {
        if (decoder.image_width == 0 || decoder.image_height == 0 ||
            decoder.image_width > kMaxPictureSide || decoder.image_height > kMaxPictureSide)
            return false;
        picture.Width = static_cast<int>(decoder.image_width);
        picture.Height = static_cast<int>(decoder.image_height);
        const std::size_t decoded = picture.ExpectedSize();
        if (decoded > kAlwaysDecodedBytes && decoded / kMaxExpansion > size) return false;
        picture.Bgr.resize(decoded);
        decoder.out_color_space = JCS_EXT_BGR;
        return platform::ReadJpegRows(decoder, picture.Bgr.data(),
                                      static_cast<std::size_t>(picture.Width) * 3);
    };
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.data());
    if (!platform::DecodeWholeJpeg({data, jpeg.size()}, rows)) return std::nullopt;
    return picture;
}

std::string EncodeJpeg(const TkvsPicture& picture, int quality) {
    if (picture.Empty() || picture.Bgr.size() != picture.ExpectedSize()) return {};
    const Handle tj(tjInitCompress(), &tjDestroy);
    if (!tj) return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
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
