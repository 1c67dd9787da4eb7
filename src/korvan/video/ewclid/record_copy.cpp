/*
 * Saves server records and ordinary files so that a target is replaced only by complete content.
 * ReadRecord pulls a stream block by block and hands each block to a writer: CopyRecordToFile
 * writes straight into a ReplacementFile, while SaveRecordPhotoAsBmp gathers the bytes in memory,
 * decodes them and writes a new BMP. CopyFileTo does the same from an ifstream. In all three,
 * commit comes last and is reached only when the earlier steps succeeded.
 */
#include "korvan/video/ewclid/record_copy.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvan/video/ewclid/ewclid_codes.h"
#include "platform/jpeg_decode.h"
#include "platform/replacement_file.h"

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

namespace korvan::ewclid {
namespace {

using BlockWriter = std::function<bool(const std::byte* data, std::size_t size)>;

// Reads the declared size in blocks; false on a size above limit, a read error, an early end or
// a failed write.
bool ReadRecord(IEwclidStream& stream, const BlockWriter& write,
                std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    std::uint64_t size = 0;
    // The limit is tested on the declared size, before a byte is read. A declared size of zero
    // skips the loop and counts as success.
    if (!Succeeded(stream.GetSize(size)) || size > limit) return false;
    std::vector<std::byte> block(kCopyBlock);
    while (size > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyBlock));
        std::size_t read = 0;
        // A read of 0 means the stream ended before its declared size. A count above want is
        // refused too, which keeps the unsigned size from wrapping in the subtraction below.
        if (!Succeeded(stream.Read(block.data(), want, read)) || read == 0 || read > want)
            return false;
        if (!write(block.data(), read)) return false;
        size -= read;
    }
    return true;
}

// A photo decodes to no more pixels than the largest bitmap record holds.
constexpr std::size_t kMaxPhotoPixels = (kMaxPhotoRecord - kBmpHeaders) / 3;

// A JPEG photo through the judged decode, as RGB rows of a QImage; a photo larger than a bitmap
// record is refused with its size in oversized.
platform::JpegVerdict DecodeJpegPhoto(const QByteArray& bytes, QImage& picture,
                                      std::optional<QSize>& oversized) {
    auto rows = [&picture, &oversized](jpeg_decompress_struct& jpeg) {
        // The dimensions come from the JPEG header, so an oversized picture is refused before its
        // pixel buffer is allocated.
        if (std::size_t{jpeg.image_width} * jpeg.image_height > kMaxPhotoPixels) {
            oversized =
                QSize(static_cast<int>(jpeg.image_width), static_cast<int>(jpeg.image_height));
            return false;
        }
        picture = QImage(static_cast<int>(jpeg.image_width), static_cast<int>(jpeg.image_height),
                         QImage::Format_RGB888);
        if (picture.isNull()) return false;
        // By default libjpeg gives a grayscale photo one byte per pixel; asking for RGB fills the
        // three bytes that Format_RGB888 expects.
        jpeg.out_color_space = JCS_RGB;
        // QImage pads rows to a multiple of four bytes, hence the stride: a row 5 pixels wide
        // holds 15 bytes but takes 16.
        return platform::ReadJpegRows(jpeg, picture.bits(),
                                      static_cast<std::size_t>(picture.bytesPerLine()));
    };
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return platform::DecodeWholeJpeg({data, static_cast<std::size_t>(bytes.size())}, rows,
                                     {.outputBytesPerPixel = 3});
}

std::string WhyNotSaved(platform::JpegVerdict verdict, const std::optional<QSize>& oversized) {
    if (!oversized) return "the JPEG photo is " + std::string(platform::Describe(verdict));
    return "the JPEG photo is " + std::to_string(oversized->width()) + " x " +
           std::to_string(oversized->height()) + " pixels, more than the " +
           std::to_string(kMaxPhotoPixels) + " of a photo record";
}

}  // namespace

bool CopyRecordToFile(IEwclidStream& Stream, const std::filesystem::path& Target) {
    platform::ReplacementFile file(Target);
    return ReadRecord(Stream, [&](const std::byte* data,
                                  std::size_t size) { return file.write(data, size); }) &&
           file.commit();
}

bool SaveRecordPhotoAsBmp(IEwclidStream& Stream, const std::filesystem::path& Target,
                          std::string* Reason) {
    QByteArray bytes;
    if (!ReadRecord(
            Stream,
            [&](const std::byte* data, std::size_t size) {
                bytes.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
                return true;
            },
            kMaxPhotoRecord))
        return false;
    QImage picture;
    std::optional<QSize> oversized;
    const platform::JpegVerdict verdict = DecodeJpegPhoto(bytes, picture, oversized);
    // Only data that is not JPEG gets the bitmap attempt; a damaged JPEG fails below with its own
    // verdict.
    if (verdict == platform::JpegVerdict::NotJpeg) {
        if (!picture.loadFromData(bytes, "BMP")) {
            if (Reason) *Reason = "the photo is neither a JPEG picture nor a bitmap";
            return false;
        }
    } else if (verdict != platform::JpegVerdict::Whole) {
        if (Reason) *Reason = WhyNotSaved(verdict, oversized);
        return false;
    }
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    // Encoding into memory first means a failure here returns before a ReplacementFile for Target
    // exists.
    if (!picture.save(&buffer, "BMP")) return false;
    platform::ReplacementFile file(Target);
    return file.write(bmp.constData(), static_cast<std::size_t>(bmp.size())) && file.commit();
}

bool CopyFileTo(const std::filesystem::path& Source, const std::filesystem::path& Target) {
    std::ifstream in(Source, std::ios::binary);
    if (!in) return false;
    platform::ReplacementFile file(Target);
    std::vector<char> block(kCopyBlock);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // A short last read sets eof and fail together, but gcount still tells what arrived: a
        // file of two and a half blocks takes three passes, the last writing half a block.
        if (!file.write(block.data(), static_cast<std::size_t>(in.gcount()))) return false;
    }
    // A read error ends the loop as well; eof tells a finished file from a broken one.
    return in.eof() && file.commit();
}

}  // namespace korvan::ewclid
