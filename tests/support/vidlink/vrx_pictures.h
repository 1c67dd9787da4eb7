#pragma once

// Pictures for the video server simulator: known YCbCr content, real JPEG files made from it
// with libturbojpeg's encoder, the two delta formats built from it, and live-picture replies.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vidlink/vrx_server_sim.h"

namespace vidlink::test {

// Y, Cb and Cr of every pixel (grey pictures use Y only).
struct YccPicture {
    int width = 0;
    int height = 0;
    bool colour = true;
    std::vector<std::uint8_t> y, cb, cr;

    static YccPicture Flat(int width, int height, bool colour, std::uint8_t y,
                           std::uint8_t cb = 128, std::uint8_t cr = 128);
    void Fill(int x, int y, int w, int h, std::uint8_t luma, std::uint8_t blue = 128,
              std::uint8_t red = 128);
    // A pattern of flat patches of 16 x 16 pixels, colour by position and seed.
    static YccPicture Patches(int width, int height, bool colour, int seed = 0);
};

// Subsampling of encoded colour pictures, as libturbojpeg names them.
enum class Sampling { S444, S422, S420 };

// A baseline JPEG of the picture (grey pictures as one component).
std::string EncodeJpeg(const YccPicture& p, int quality, Sampling sampling = Sampling::S422);
std::string EncodeProgressiveJpeg(const YccPicture& p, int quality);
// The picture as the decoder packs it (Y0 Cb Y1 Cr per pixel pair, chroma averaged over the
// pair; grey: Y), without any JPEG loss.
std::string PackedOf(const YccPicture& p);
// libturbojpeg's own BGR decode, with fast (replicating) upsampling.
std::vector<std::uint8_t> ReferenceBgr(const std::string& jpeg, int& width, int& height);

// The start of a JPEG up to its SOF0 header, nothing decodable behind it: for stub decoders.
std::string FakeJpeg(int width, int height, int components);

// 0xF3 delta: the listed 8 x 8 blocks (column, row) of the target, in frame order, packed
// perPackedRow to a row into one JPEG.
std::string BlockDelta(const YccPicture& target, const std::vector<std::pair<int, int>>& blocks,
                       int perPackedRow, int quality);
// 0xF3 delta from its parts.
std::string BlockDeltaOf(std::int32_t frameWidth, std::int32_t frameHeight, int perPackedRow,
                         const std::string& mask, const std::string& packedJpeg);

// The 1024 mask bytes with zero runs coded as 0x50..0x5F.
std::string RunMask(const std::vector<std::uint8_t>& mask);
// The nibble stream of a JPEG, one repeat per group, padded to whole groups.
std::string NibbleStream(const std::string& jpeg, bool colour);
// 0xEE delta: the run-coded mask (1024 bytes of flags, bit n for cell n of 64 x 128) and the
// whole frame as JPEG.
std::string MaskDelta(const std::vector<std::uint8_t>& mask, const std::string& frameJpeg,
                      bool colour);

// A reply to a live request (0xF2): key, delta and third block with their lengths.
SimReply LiveReply(const SimRequest& request, const std::string& key, const std::string& delta = {},
                   const std::string& extra = {}, double time = 45000.5);

// Writes a little-endian int32 into a byte string.
void PutLe32(std::string& bytes, std::size_t at, std::int32_t value);

}  // namespace vidlink::test
