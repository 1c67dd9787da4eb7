#include "korvan/video/goal/jpeg_picture.h"

#include <turbojpeg.h>

#include <memory>

#include "platform/jpeg_warning.h"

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
    if (jpeg.empty()) return std::nullopt;
    const Handle tj(tjInitDecompress(), &tjDestroy);
    if (!tj) return std::nullopt;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, sampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &sampling, &colourspace) != 0)
        return std::nullopt;
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
        return std::nullopt;
    TkvsPicture picture;
    picture.Width = width;
    picture.Height = height;
    const std::size_t decoded = picture.ExpectedSize();
    if (decoded > kAlwaysDecodedBytes && decoded / kMaxExpansion > jpeg.size()) return std::nullopt;
    picture.Bgr.resize(decoded);
    // A picture cut short or with a damaged scan was partly made up by the decoder: not shown.
    const int result =
        tjDecompress2(tj.get(), data, size, picture.Bgr.data(), width, 0, height, TJPF_BGR, 0);
    if (!platform::TurboJpegPictureWhole(tj.get(), result)) return std::nullopt;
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
