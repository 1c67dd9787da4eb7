/*
 * Turns a key JPEG and an optional delta into one BGR picture. FindSof0 reads the size and colour
 * of the key, and the later steps are checked against them. If the decoder can write BGR, a key
 * alone or with a block delta is decoded straight into the output and patched there; otherwise the
 * key goes to full_, the delta is applied in packed form and ConvertToBgr finishes. Both kinds of
 * delta decode their own JPEG into deltaPicture_ first, so the frame is touched only after the
 * checks have passed. The working buffers are reused, so a decode overwrites what an earlier one
 * left there.
 */
#include "vidlink/picture.h"

#include <algorithm>
#include <cstring>

namespace vidlink {

namespace {

// JPEG markers used by the frame-header walk.
constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kSof0 = 0xC0;
// Meeting this marker or the next one ends the walk without a result.
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kEoi = 0xD9;
// This marker and the RST range stand alone, with no length field behind them.
constexpr std::uint8_t kTem = 0x01;
constexpr std::uint8_t kRst0 = 0xD0;
constexpr std::uint8_t kRst7 = 0xD7;
// SOF0 segment from its marker: length 2, precision 1, height 2, width 2, components 1.
constexpr std::size_t kSofHeight = 5;
constexpr std::size_t kSofWidth = 7;
constexpr std::size_t kSofComponents = 9;

// Little-endian: the loop starts at the last byte, so 00 04 00 00 gives 1024. The caller must have
// checked that four bytes are there.
std::int32_t ReadI32(ByteSpan d, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = (v << 8) | d[at + i];
    return static_cast<std::int32_t>(v);
}

std::int32_t ReadU16be(ByteSpan d, std::size_t at) { return (d[at] << 8) | d[at + 1]; }

bool InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }

// A frame we can hold: its size within the limits and grey or three-component colour.
bool Usable(const JpegInfo& info, std::int32_t minSide) {
    // The upper limits also keep a picture inside the fixed buffers: 1024 * 576 * 3 is 1769472
    // bytes, below kBufSize. Colour() only tells one component from the rest, so other counts have
    // to be refused here.
    return InRange(info.Width, minSide, picture::kMaxWidth) &&
           InRange(info.Height, minSide, picture::kMaxHeight) &&
           (info.Components == 1 || info.Components == 3);
}

// Merge limits: a row of the largest colour picture.
constexpr std::size_t kMaxMergeStride = picture::kMaxPacked / picture::kMaxHeight;

}  // namespace

// Other frame types, such as progressive, are skipped like an ordinary segment; such a JPEG then
// reaches its scan header and gives nullopt.
std::optional<JpegInfo> FindSof0(ByteSpan jpeg) {
    const std::size_t n = jpeg.size();
    if (n < 2 || jpeg[0] != kMarker || jpeg[1] != kSoi) return std::nullopt;
    std::size_t pos = 2;
    while (pos + 1 < n) {
        if (jpeg[pos] != kMarker) {
            ++pos;  // stray bytes between segments: look for the next marker
            continue;
        }
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == kMarker) {
            ++pos;  // fill byte
            continue;
        }
        if (marker == kSof0) {
            // The component count is the furthest byte read, so this one check covers the height
            // and width as well.
            if (pos + kSofComponents >= n) return std::nullopt;
            return JpegInfo{ReadU16be(jpeg, pos + kSofWidth), ReadU16be(jpeg, pos + kSofHeight),
                            jpeg[pos + kSofComponents]};
        }
        if (marker == kSos || marker == kEoi) return std::nullopt;
        if (marker == kTem || (marker >= kRst0 && marker <= kRst7) || marker == 0) {
            pos += 2;
            continue;
        }
        if (pos + 3 >= n) return std::nullopt;
        const std::int32_t length = ReadU16be(jpeg, pos + 2);
        // The length counts its own two bytes but not the marker: with pos at 20 and a length of
        // 17 the walk goes on at 39. A value below 2 would lead back into the length field.
        if (length < 2) return std::nullopt;
        pos += 2 + static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

void ConvertToBgr(const std::uint8_t* packed, bool colour, std::int32_t width, std::int32_t height,
                  std::uint8_t* bgr) {
    const auto w = static_cast<std::size_t>(width);
    if (!colour) {
        // Grey rows lie directly after one another with one byte per pixel, so the picture
        // converts as a single run.
        const std::size_t n = w * static_cast<std::size_t>(height);
        for (std::size_t i = 0; i < n; ++i) {
            bgr[0] = bgr[1] = bgr[2] = packed[i];
            bgr += 3;
        }
        return;
    }
    // Colour goes row by row because pixel pairs start afresh in each row, and an odd width ends
    // in a lone pixel.
    for (std::int32_t y = 0; y < height; ++y) {
        PackedRowToBgr(packed + static_cast<std::size_t>(y) * w * 2, width,
                       bgr + static_cast<std::size_t>(y) * w * 3);
    }
}

bool UnpackRunMask(ByteSpan data, std::size_t& pos, std::uint8_t* mask) {
    std::size_t produced = 0;
    while (produced < delta::kMaskBytes) {
        if (pos >= data.size()) return false;
        const std::uint8_t b = data[pos++];
        // 0x53 stands for three zero bytes and 0x50 for none; a byte outside the range is copied
        // as it is. Each turn uses up one input byte, so even a series of empty runs ends.
        if (b >= delta::kRunFirst && b <= delta::kRunLast) {
            const std::size_t run = std::min<std::size_t>(b & 0x0F, delta::kMaskBytes - produced);
            std::memset(mask + produced, 0, run);
            produced += run;
        } else {
            mask[produced++] = b;
        }
    }
    return true;
}

// Each group holds 5 or 3 nibbles and, in its last low nibble, how often to repeat them. The grey
// group 12 32 gives the nibbles 1 2 3 1 2 3, so the bytes 12 31 23. A repeat of 0 writes nothing,
// and an odd nibble is carried over into the next group.
std::optional<std::size_t> UnpackNibbles(ByteSpan stream, bool colour, std::uint8_t* out,
                                         std::size_t capacity) {
    const std::size_t group = colour ? 3 : 2;
    std::size_t bytes = 0;
    bool half = false;  // a high nibble is waiting for its low half
    std::uint8_t nibbles[5];
    for (std::size_t at = 0; at + group <= stream.size(); at += group) {
        const std::uint8_t* g = stream.data() + at;
        std::size_t count;
        int repeat;
        if (colour) {
            nibbles[0] = g[0] >> 4;
            nibbles[1] = g[0] & 0x0F;
            nibbles[2] = g[1] >> 4;
            nibbles[3] = g[1] & 0x0F;
            nibbles[4] = g[2] >> 4;
            count = 5;
            repeat = g[2] & 0x0F;
        } else {
            nibbles[0] = g[0] >> 4;
            nibbles[1] = g[0] & 0x0F;
            nibbles[2] = g[1] >> 4;
            count = 3;
            repeat = g[1] & 0x0F;
        }
        // Checked before writing: every byte the group touches must fit.
        const std::size_t total = (half ? 1 : 0) + count * static_cast<std::size_t>(repeat);
        // Rounding up counts a half-filled byte as whole: 5 nibbles need 3 bytes. A waiting nibble
        // is part of total because bytes has not yet moved past the byte it sits in.
        if (bytes + (total + 1) / 2 > capacity) return std::nullopt;
        for (int r = 0; r < repeat; ++r) {
            for (std::size_t i = 0; i < count; ++i) {
                if (half) {
                    out[bytes++] |= nibbles[i];
                } else {
                    // Assigned, not or-ed, to clear what the buffer held before. bytes moves on
                    // only when the low half arrives, which is why a lone last nibble is not in
                    // the returned length.
                    out[bytes] = static_cast<std::uint8_t>(nibbles[i] << 4);
                }
                half = !half;
            }
        }
    }
    return bytes;
}

void MergeChangedBlocks(std::uint8_t* destination, const std::uint8_t* source, std::size_t stride,
                        std::int32_t height, const std::uint8_t* flags) {
    const std::int32_t bands = height / delta::kBandRows;
    // A colour row 1024 pixels wide has 2048 bytes and cells of 16. A grey row of 700 has cells of
    // 5, so 640 bytes are covered and the last 60 keep the key's content. Cells are cut by bytes,
    // not by pixels.
    const std::size_t cell = stride / delta::kFlagColumns;
    const std::size_t covered = cell * delta::kFlagColumns;
    if (bands <= 0 || cell == 0 || stride > kMaxMergeStride) return;
    // One band's byte mask: 0xFF where the byte's cell is flagged.
    std::array<std::uint8_t, kMaxMergeStride> selected;
    for (std::int32_t band = 0; band < bands; ++band) {
        // Spreads the 64 flag rows over the bands: a height of 576 has 144 bands, so band 3 takes
        // row 1 and band 143 takes row 63. With fewer than 64 bands some flag rows are passed
        // over.
        const std::size_t flagRow =
            static_cast<std::size_t>(band) * delta::kFlagRows / static_cast<std::size_t>(bands);
        const std::uint8_t* rowFlags = flags + flagRow * delta::kFlagColumns;
        bool any = false;
        for (std::size_t c = 0; c < delta::kFlagColumns; ++c) {
            const bool on = rowFlags[c] != 0;
            any = any || on;
            std::memset(selected.data() + c * cell, on ? 0xFF : 0, cell);
        }
        if (!any) continue;
        const std::size_t firstRow = static_cast<std::size_t>(band) * delta::kBandRows;
        // covered is a multiple of 128, so steps of 8 end exactly on it and the unset rest of
        // selected is never read.
        for (std::size_t g = 0; g < covered; g += 8) {
            std::uint64_t mask;
            std::memcpy(&mask, selected.data() + g, 8);
            if (mask == 0) continue;
            for (std::size_t r = 0; r < static_cast<std::size_t>(delta::kBandRows); ++r) {
                const std::size_t at = (firstRow + r) * stride + g;
                std::uint64_t d, s;
                std::memcpy(&d, destination + at, 8);
                std::memcpy(&s, source + at, 8);
                // A word can span several cells, so the choice is made per byte: flagged bytes
                // come from source, the others stay. Byte order does not matter, as all three
                // words are loaded the same way.
                d = (d & ~mask) | (s & mask);
                std::memcpy(destination + at, &d, 8);
            }
        }
    }
}

// A null jpeg is allowed; decoding a picture then returns false.
PictureDecoder::PictureDecoder(std::unique_ptr<JpegDecoder> jpeg)
    : jpeg_(std::move(jpeg)),
      receive_(picture::kReceiveBufferSize),
      archiveDelta_(picture::kReceiveBufferSize),
      full_(picture::kBufSize),
      bgr_(picture::kBufSize),
      stereo_(picture::kBufSize),
      paint_(picture::kBufSize),
      deltaPicture_(picture::kBufSize),
      unpacked_(delta::kMaxUnpacked) {}

bool PictureDecoder::DecodeJpeg(ByteSpan jpeg, const JpegInfo& info, std::uint8_t* target,
                                std::size_t capacity) {
    // The size is that of the packed form, 2 bytes per pixel for colour and 1 for grey, not that
    // of BGR.
    if (PackedStride(info.Width, info.Colour()) * static_cast<std::size_t>(info.Height) >
        capacity) {
        return false;
    }
    return jpeg_ && jpeg_->Decode(jpeg, info, target, capacity);
}

bool PictureDecoder::DecodeFrameToBgr(std::int32_t deltaLength, std::int32_t jpegLength,
                                      std::int32_t& width, std::int32_t& height) {
    return DecodeFrameToBgr(deltaLength, jpegLength, bgr_.data(), bgr_.size(), width, height);
}

bool PictureDecoder::DecodeFrameToBgr(ByteSpan key, ByteSpan delta, std::int32_t& width,
                                      std::int32_t& height) {
    return DecodeFrameToBgr(key, delta, bgr_.data(), bgr_.size(), width, height);
}

bool PictureDecoder::DecodeFrameToBgr(std::int32_t deltaLength, std::int32_t jpegLength,
                                      std::uint8_t* bgr, std::size_t capacity, std::int32_t& width,
                                      std::int32_t& height) {
    // The sum is taken in 64 bits, so two large lengths cannot wrap round and pass. The delta may
    // be empty, the key may not.
    if (jpegLength <= 0 || deltaLength < 0 ||
        static_cast<std::int64_t>(jpegLength) + deltaLength >
            static_cast<std::int64_t>(receive_.size())) {
        return false;
    }
    const auto key = static_cast<std::size_t>(jpegLength);
    return DecodeFrameToBgr(ByteSpan(receive_.data(), key),
                            ByteSpan(receive_.data() + key, static_cast<std::size_t>(deltaLength)),
                            bgr, capacity, width, height);
}

// The other overloads end here. width and height are set only on success, so a failed call leaves
// the caller's values alone.
bool PictureDecoder::DecodeFrameToBgr(ByteSpan key, ByteSpan delta, std::uint8_t* bgr,
                                      std::size_t capacity, std::int32_t& width,
                                      std::int32_t& height) {
    const auto info = FindSof0(key);
    // Usable comes before the product, so the sides are known to be positive and small when they
    // are multiplied.
    if (!info || !Usable(*info, picture::kMinKeySide) || bgr == nullptr ||
        static_cast<std::size_t>(info->Width) * static_cast<std::size_t>(info->Height) * 3 >
            capacity) {
        return false;
    }
    const bool blockDelta = !delta.empty() && delta[0] == delta::kBlockMark;
    // A mask delta cannot take this path, since its merge works on packed bytes in full_. Here
    // full_ is not written and still holds an earlier picture.
    if ((delta.empty() || blockDelta) && jpeg_ && jpeg_->CanDecodeToBgr()) {
        // Straight to BGR: changed blocks are converted in place, the packed picture is not
        // needed.
        if (!jpeg_->DecodeToBgr(key, *info, bgr, capacity)) return false;
        colour_ = info->Colour();
        width = info->Width;
        height = info->Height;
        // A faulty delta leaves the key picture as it is.
        if (blockDelta) PatchBgrBlocks(delta, colour_, width, height, bgr);
        return true;
    }
    if (!DecodeJpeg(key, *info, full_.data(), full_.size())) return false;
    // Must be set before ApplyDelta, which compares the delta's colour with it.
    colour_ = info->Colour();
    // A faulty delta leaves the key picture as it is.
    if (!delta.empty()) ApplyDelta(delta, info->Width, info->Height);
    ConvertToBgr(full_.data(), colour_, info->Width, info->Height, bgr);
    width = info->Width;
    height = info->Height;
    return true;
}

bool PictureDecoder::ApplyDelta(ByteSpan delta, std::int32_t width, std::int32_t height) {
    // Reads the first byte unchecked, so the caller must not pass an empty delta.
    if (delta[0] == delta::kBlockMark) return DecodeBlockDeltaFrame(delta, colour_, width, height);
    return DecodeMaskDeltaFrame(delta, colour_, width, height);
}

// Leaves the decoded blocks in deltaPicture_ and the changed bits in blockMask_ for
// CopyChangedBlocks, which has to follow before another delta is prepared. The frame itself is not
// touched, so a refusal at any check leaves it whole.
std::optional<PictureDecoder::BlockDeltaLayout> PictureDecoder::PrepareBlockDelta(
    ByteSpan d, bool colour, std::int32_t width, std::int32_t height, bool toBgr) {
    using namespace delta;
    if (d.size() < kBlockHeaderSize || d[0] != kBlockMark || d[1] != kBlockMark2) return {};
    const std::int32_t maskLength = ReadI32(d, kBlockMaskLength);
    const std::int32_t perPackedRow = ReadI32(d, kBlockPackedWidth);
    const std::int32_t frameWidth = ReadI32(d, kBlockFrameWidth);
    const std::int32_t frameHeight = ReadI32(d, kBlockFrameHeight);
    // The header size was checked first, so the subtraction cannot wrap; a negative length is
    // refused before the casts.
    if (maskLength < 0 || static_cast<std::size_t>(maskLength) > kBlockMaskMax ||
        static_cast<std::size_t>(maskLength) > d.size() - kBlockHeaderSize) {
        return {};
    }
    if (!InRange(frameWidth, picture::kMinBlockDeltaSide, picture::kMaxWidth) ||
        !InRange(frameHeight, picture::kMinBlockDeltaSide, picture::kMaxHeight)) {
        return {};
    }
    // Blocks of another frame size would land anywhere in this one.
    if (frameWidth != width || frameHeight != height) return {};

    const ByteSpan packed = d.subspan(kBlockHeaderSize + static_cast<std::size_t>(maskLength));
    const auto info = FindSof0(packed);
    if (!info || !Usable(*info, picture::kMinBlockDeltaSide) || info->Colour() != colour) {
        return {};
    }
    // The packed picture must hold that many whole blocks side by side: at a width of 64, at most
    // 8. The lower bound also keeps CopyChangedBlocks from dividing by zero.
    if (perPackedRow < 1 || perPackedRow > info->Width / kBlockSide) return {};
    // toBgr is passed as true only from the path that has already found a decoder with
    // CanDecodeToBgr, so jpeg_ is not null here.
    const bool decoded =
        toBgr ? jpeg_->DecodeToBgr(packed, *info, deltaPicture_.data(), deltaPicture_.size())
              : DecodeJpeg(packed, *info, deltaPicture_.data(), deltaPicture_.size());
    if (!decoded) return {};

    // A mask may be shorter than the frame needs. Clearing first makes the blocks beyond it count
    // as unchanged, instead of taking bits from an earlier delta.
    blockMask_.fill(0);
    std::memcpy(blockMask_.data(), d.data() + kBlockHeaderSize,
                static_cast<std::size_t>(maskLength));
    const auto perRow = static_cast<std::size_t>(perPackedRow);
    // One block row is 24 bytes in BGR, 16 in packed colour and 8 in grey. The stride follows the
    // JPEG's real width, which may be more than perPackedRow blocks.
    const std::size_t pixelBytes = toBgr ? 3 : PackedStride(1, colour);
    return BlockDeltaLayout{perRow, perRow * static_cast<std::size_t>(info->Height / kBlockSide),
                            static_cast<std::size_t>(info->Width) * pixelBytes,
                            static_cast<std::size_t>(kBlockSide) * pixelBytes};
}

// Walks the frame's blocks in reading order and hands the next packed block to each set bit. Only
// whole blocks are covered: at a height of 100 the last 4 rows are never patched.
void PictureDecoder::CopyChangedBlocks(const BlockDeltaLayout& layout, std::uint8_t* target,
                                       std::size_t targetStride, std::int32_t width,
                                       std::int32_t height) const {
    using namespace delta;
    constexpr auto kSide = static_cast<std::size_t>(kBlockSide);
    const std::size_t blocksPerRow = static_cast<std::size_t>(width / kBlockSide);
    const std::size_t blockRows = static_cast<std::size_t>(height / kBlockSide);
    static_assert(std::size_t{picture::kMaxWidth / kBlockSide} *
                      (picture::kMaxHeight / kBlockSide) <=
                  kBlockMaskMax * 8);
    std::size_t next = 0;  // the packed block that the next set bit takes
    // Set bits left over once the packed blocks run out are ignored, so nothing is read past the
    // decoded picture.
    for (std::size_t by = 0; by < blockRows && next < layout.PackedBlocks; ++by) {
        for (std::size_t bx = 0; bx < blocksPerRow && next < layout.PackedBlocks; ++bx) {
            // Bits count from the lowest in each byte. In a frame 640 wide, with 80 blocks per
            // row, block 3 of row 1 is bit 83: byte 10, bit 3.
            const std::size_t bit = by * blocksPerRow + bx;
            if (((blockMask_[bit / 8] >> (bit % 8)) & 1) == 0) continue;
            // With 8 blocks per packed row, packed block 9 lies in row 1, column 1.
            const std::size_t py = next / layout.PerPackedRow;
            const std::size_t px = next % layout.PerPackedRow;
            ++next;
            for (std::size_t r = 0; r < kSide; ++r) {
                std::memcpy(target + (by * kSide + r) * targetStride + bx * layout.BlockBytes,
                            deltaPicture_.data() + (py * kSide + r) * layout.PackedStride +
                                px * layout.BlockBytes,
                            layout.BlockBytes);
            }
        }
    }
}

// Patches full_ in packed form, so ConvertToBgr has to run afterwards for the change to show in a
// BGR picture.
bool PictureDecoder::DecodeBlockDeltaFrame(ByteSpan d, bool colour, std::int32_t width,
                                           std::int32_t height) {
    const auto layout = PrepareBlockDelta(d, colour, width, height, false);
    if (!layout) return false;
    CopyChangedBlocks(*layout, full_.data(), PackedStride(width, colour), width, height);
    return true;
}

bool PictureDecoder::PatchBgrBlocks(ByteSpan d, bool colour, std::int32_t width,
                                    std::int32_t height, std::uint8_t* bgr) {
    // The packed picture is decoded to BGR whole; its blocks are pixel pairs apart, so each
    // converts as it would on its own.
    const auto layout = PrepareBlockDelta(d, colour, width, height, true);
    if (!layout) return false;
    CopyChangedBlocks(*layout, bgr, static_cast<std::size_t>(width) * 3, width, height);
    return true;
}

// The delta is laid out as the mark and a zero byte, the run-coded mask, the mark again, a colour
// byte, and then the nibble stream up to the end.
bool PictureDecoder::DecodeMaskDeltaFrame(ByteSpan d, bool colour, std::int32_t width,
                                          std::int32_t height) {
    using namespace delta;
    if (d.size() < 2 || d[0] != kMaskMark || d[1] != 0x00) return false;
    std::size_t pos = 2;
    if (!UnpackRunMask(d, pos, runMask_.data())) return false;
    // UnpackRunMask never moves pos past the end, so the subtraction cannot wrap.
    if (d.size() - pos < 2 || d[pos] != kMaskMark) return false;
    // This byte only selects the group size of the nibble stream. The colour of the picture comes
    // from the JPEG inside and is compared with the frame below.
    const bool streamColour = d[pos + 1] != 0;
    pos += 2;
    // Spreads the bits to one byte per flag, lowest bit first: flag 130 is bit 2 of byte 16 and
    // stands for row 1, column 2.
    for (std::size_t n = 0; n < kFlagCount; ++n) flags_[n] = (runMask_[n / 8] >> (n % 8)) & 1;

    const auto length =
        UnpackNibbles(d.subspan(pos), streamColour, unpacked_.data(), unpacked_.size());
    if (!length) return false;
    const ByteSpan jpeg(unpacked_.data(), *length);
    const auto info = FindSof0(jpeg);
    if (!info || !Usable(*info, picture::kMinKeySide)) return false;
    if (info->Width != width || info->Height != height || info->Colour() != colour) return false;
    // Decoded beside the frame, not over it: the JPEG holds a whole picture, of which only flagged
    // cells may reach full_, and a failure here must leave the key as it was.
    if (!DecodeJpeg(jpeg, *info, deltaPicture_.data(), deltaPicture_.size())) return false;
    MergeChangedBlocks(full_.data(), deltaPicture_.data(), PackedStride(width, colour), height,
                       flags_.data());
    return true;
}

}  // namespace vidlink
