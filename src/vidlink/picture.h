#pragma once

// Live and archive pictures: a JPEG key picture, optionally patched by a delta block, decoded
// to packed YCbCr 4:2:2 (or grey) and converted to 24-bit BGR. Formats, limits and the
// decoding steps; the buffers live in one PictureDecoder per client and are reused for every
// picture.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "vidlink/colour.h"

namespace vidlink {

// Picture sizes and buffers.
namespace picture {
// The largest picture: 1024 x 576.
inline constexpr std::int32_t kMaxWidth = 1024;
inline constexpr std::int32_t kMaxHeight = 576;
// Key pictures and whole-frame deltas: above 64 in both directions.
inline constexpr std::int32_t kMinKeySide = 65;
// Frames and packed pictures of block deltas: 16 and up.
inline constexpr std::int32_t kMinBlockDeltaSide = 16;
// A key JPEG followed directly by its delta block.
inline constexpr std::size_t kReceiveBufferSize = 256000;
// A decoded picture (packed YCbCr or grey, or BGR); the caller's picture buffers have it too.
inline constexpr std::size_t kBufSize = 2359296;
inline constexpr std::size_t kMaxPacked = std::size_t{kMaxWidth} * kMaxHeight * 2;
static_assert(std::size_t{kMaxWidth} * kMaxHeight * 3 <= kBufSize);
}  // namespace picture

// Delta block formats.
namespace delta {
// 0xF3: changed 8 x 8 blocks packed into one JPEG.
inline constexpr std::uint8_t kBlockMark = 0xF3;
inline constexpr std::uint8_t kBlockMark2 = 0xC9;
inline constexpr std::size_t kBlockHeaderSize = 22;  // marks, mask length, four int32 fields
inline constexpr std::size_t kBlockMaskLength = 2;   // offsets into the header
inline constexpr std::size_t kBlockPackedWidth = 6;
inline constexpr std::size_t kBlockFrameWidth = 14;
inline constexpr std::size_t kBlockFrameHeight = 18;
// The block mask buffer; 1152 bytes cover 1024 x 576.
inline constexpr std::size_t kBlockMaskMax = 1728;
inline constexpr int kBlockSide = 8;

// 0xEE: run-coded mask and a nibble-coded JPEG of the whole frame.
inline constexpr std::uint8_t kMaskMark = 0xEE;
inline constexpr std::uint8_t kRunFirst = 0x50;  // 0x50..0x5F: (byte & 0x0F) zero bytes
inline constexpr std::uint8_t kRunLast = 0x5F;
inline constexpr std::size_t kMaskBytes = 1024;
inline constexpr std::size_t kFlagRows = 64;
inline constexpr std::size_t kFlagColumns = 128;
inline constexpr std::size_t kFlagCount = kMaskBytes * 8;
static_assert(kFlagRows * kFlagColumns == kFlagCount);
// The unpacked JPEG stream.
inline constexpr std::size_t kMaxUnpacked = 883712;
// Rows per band of the merge.
inline constexpr std::int32_t kBandRows = 4;
inline constexpr std::size_t kMaxBands = picture::kMaxHeight / kBandRows;
}  // namespace delta

// What the SOF0 segment of a JPEG says.
struct JpegInfo {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Components = 0;
    bool Colour() const { return Components != 1; }
    bool operator==(const JpegInfo&) const = default;
};

// The first SOF0 (baseline) frame header, walking the marker segments from the SOI; nullopt
// when there is none before the first scan, or the data ends first. Never reads outside jpeg.
std::optional<JpegInfo> FindSof0(ByteSpan jpeg);

// Bytes per row of a packed picture: width * 2 for colour (Y0 Cb Y1 Cr per pixel pair; a
// last lone pixel of an odd width has Y and Cb), width for grey.
inline std::size_t PackedStride(std::int32_t width, bool colour) {
    return static_cast<std::size_t>(width) * (colour ? 2 : 1);
}

// Decodes a whole JPEG into a packed picture. Behind an interface so that tests can feed
// exact pictures.
class JpegDecoder {
  public:
    virtual ~JpegDecoder() = default;
    // Decodes jpeg, whose SOF0 said `info`, into target (rows of PackedStride bytes, one
    // directly after the other). False when it does not decode whole to that size and colour
    // or needs more than capacity bytes.
    virtual bool Decode(ByteSpan jpeg, const JpegInfo& info, std::uint8_t* target,
                        std::size_t capacity) = 0;
    // Optional shortcut for a picture without delta: decode straight to BGR (rows of width * 3
    // bytes), giving exactly what Decode and ConvertToBgr give together.
    virtual bool CanDecodeToBgr() const { return false; }
    virtual bool DecodeToBgr(ByteSpan /*jpeg*/, const JpegInfo& /*info*/, std::uint8_t* /*bgr*/,
                             std::size_t /*capacity*/) {
        return false;
    }
};

std::unique_ptr<JpegDecoder> MakeTurboJpegDecoder();

// Packed picture to BGR through the colour tables: B = Y + CbBlue, G = Y - (CbGreen +
// CrGreen), R = Y + CrRed, each clamped to 0..255; grey gives B = G = R = Y. The lone last
// pixel of an odd colour row takes the Cr of the pair before it.
void ConvertToBgr(const std::uint8_t* packed, bool colour, std::int32_t width, std::int32_t height,
                  std::uint8_t* bgr);

// Expands the run mask at data[pos..] into exactly 1024 bytes; runs that would pass the end
// are cut. False when the data ends first. pos moves behind the mask.
bool UnpackRunMask(ByteSpan data, std::size_t& pos, std::uint8_t* mask);
// Unpacks the nibble stream (groups of 3 bytes for colour, 2 for grey) into out; nullopt when
// it would exceed capacity. A lone last nibble and a short last group are dropped.
std::optional<std::size_t> UnpackNibbles(ByteSpan stream, bool colour, std::uint8_t* out,
                                         std::size_t capacity);

// Copies the source bytes of every changed cell into destination: bands of 4 rows take the
// flag rows stretched over them, the 128 flag columns cover cells of stride / 128 bytes;
// bytes outside the covered cells and rows below the last band never change (so nothing does
// in rows narrower than 128 bytes). flags has 8192 entries, nonzero for a changed cell; stride
// is at most 2048.
void MergeChangedBlocks(std::uint8_t* destination, const std::uint8_t* source, std::size_t stride,
                        std::int32_t height, const std::uint8_t* flags);

// A picture buffer left unfilled: pages that a picture never reaches are never touched.
class PictureBuffer {
  public:
    explicit PictureBuffer(std::size_t size)
        : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
};

// The decoding stages and their buffers, allocated once. Not thread-safe: the client keeps one
// per calling thread.
class PictureDecoder {
  public:
    explicit PictureDecoder(std::unique_ptr<JpegDecoder> jpeg = MakeTurboJpegDecoder());

    // Key JPEG followed by its delta block; picture::kReceiveBufferSize bytes.
    std::uint8_t* ReceiveBuffer() { return receive_.data(); }
    // An archive picture's delta block; picture::kReceiveBufferSize bytes.
    std::uint8_t* ArchiveDeltaBuffer() { return archiveDelta_.data(); }
    // The packed picture that the last whole-frame delta was applied to (with a decoder that
    // can, a picture without delta or with a block delta goes straight to BGR), and the last
    // picture as BGR (rows of width * 3 bytes).
    const std::uint8_t* FullPicture() const { return full_.data(); }
    bool Colour() const { return colour_; }
    const std::uint8_t* BgrPicture() const { return bgr_.data(); }
    // Room for a composite or a repacked copy of a picture, picture::kBufSize bytes each.
    std::uint8_t* StereoPicture() { return stereo_.data(); }
    std::uint8_t* PaintBuffer() { return paint_.data(); }

    // Decodes the key picture at the start of the receive buffer, applies the delta behind it
    // and converts the result to BGR. A faulty delta is ignored. False when the key is not a
    // baseline JPEG of 65..1024 x 65..576 that decodes whole.
    bool DecodeFrameToBgr(std::int32_t deltaLength, std::int32_t jpegLength, std::int32_t& width,
                          std::int32_t& height);
    // The same for a key and a delta anywhere.
    bool DecodeFrameToBgr(ByteSpan key, ByteSpan delta, std::int32_t& width, std::int32_t& height);
    // The same into bgr (capacity bytes) in place of the BGR picture: the caller's buffer takes
    // the picture without a copy. False, with nothing written, for a picture that does not fit;
    // after any other failure bgr may hold a part of a picture.
    bool DecodeFrameToBgr(std::int32_t deltaLength, std::int32_t jpegLength, std::uint8_t* bgr,
                          std::size_t capacity, std::int32_t& width, std::int32_t& height);
    bool DecodeFrameToBgr(ByteSpan key, ByteSpan delta, std::uint8_t* bgr, std::size_t capacity,
                          std::int32_t& width, std::int32_t& height);

    // Patch the full picture, which holds a decoded key of the given size and colour. A delta
    // of another size or colour is refused. Nothing changes unless the result is true.
    bool DecodeBlockDeltaFrame(ByteSpan delta, bool colour, std::int32_t width,
                               std::int32_t height);
    bool DecodeMaskDeltaFrame(ByteSpan delta, bool colour, std::int32_t width, std::int32_t height);

  private:
    // Where the packed blocks of a checked block delta lie in the decoded delta picture.
    struct BlockDeltaLayout {
        std::size_t PerPackedRow;
        std::size_t PackedBlocks;
        std::size_t PackedStride;  // bytes per row of the decoded delta picture
        std::size_t BlockBytes;    // bytes per row of one block
    };
    // Checks a block delta against the frame, decodes its packed picture (to BGR, or packed)
    // and takes its mask.
    std::optional<BlockDeltaLayout> PrepareBlockDelta(ByteSpan delta, bool colour,
                                                      std::int32_t width, std::int32_t height,
                                                      bool toBgr);
    // Copies the block of the decoded delta picture for each set mask bit that has one into
    // the frame's block of target, whose rows are targetStride bytes apart.
    void CopyChangedBlocks(const BlockDeltaLayout& layout, std::uint8_t* target,
                           std::size_t targetStride, std::int32_t width, std::int32_t height) const;
    // Converts the changed blocks straight into bgr, the BGR picture of the key.
    bool PatchBgrBlocks(ByteSpan delta, bool colour, std::int32_t width, std::int32_t height,
                        std::uint8_t* bgr);
    // Decodes a JPEG whose SOF0 was checked into target.
    bool DecodeJpeg(ByteSpan jpeg, const JpegInfo& info, std::uint8_t* target,
                    std::size_t capacity);
    bool ApplyDelta(ByteSpan delta, std::int32_t width, std::int32_t height);

    std::unique_ptr<JpegDecoder> jpeg_;
    bool colour_ = false;
    PictureBuffer receive_;
    PictureBuffer archiveDelta_;
    PictureBuffer full_;
    PictureBuffer bgr_;
    PictureBuffer stereo_;
    PictureBuffer paint_;
    PictureBuffer deltaPicture_;  // a decoded delta JPEG, packed or BGR
    PictureBuffer unpacked_;      // the JPEG stream of an 0xEE delta
    std::array<std::uint8_t, delta::kMaskBytes> runMask_{};
    std::array<std::uint8_t, delta::kFlagCount> flags_{};
    std::array<std::uint8_t, delta::kBlockMaskMax> blockMask_{};
};

}  // namespace vidlink
