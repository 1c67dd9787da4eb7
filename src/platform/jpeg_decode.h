#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

struct jpeg_decompress_struct;

namespace platform {

// How a caller reads a picture whose header was read: it sets the output, starts the
// decompression and reads every row into its target, or returns false to refuse the picture.
// libjpeg may leave it by a jump: its own locals must be trivial.
using JpegRows = bool (*)(jpeg_decompress_struct& jpeg, void* context);

// What became of a picture.
enum class JpegVerdict : std::uint8_t {
    Whole,         // decoded to its end marker, every warning harmless
    NotJpeg,       // no JPEG header could be read
    Damaged,       // cut short or damaged: the decoder would have made up the rest
    NotShown,      // the caller refused its size or kind
    Arithmetic,    // arithmetic coding, which no camera sends and whose decoder hides a cut
    TooManyScans,  // more scans than an encoder makes
    TooCostly,     // more memory or decoding than its bytes can stand for
    Stopped,       // the caller's stop came first
};

// The verdict as a user reads it: "cut short or damaged".
std::string_view Describe(JpegVerdict Verdict);

// What a decode may cost beside libjpeg's own memory, and when it gives up.
struct JpegJob {
    // What the caller allocates for each pixel once the header is read (0: its own fixed buffer).
    std::size_t outputBytesPerPixel = 0;
    std::stop_token stop;
};

// A picture with more scans is refused before anything is decoded. A progressive encoder splits
// a picture at most into a scan per coefficient band and component: libjpeg makes 10, the most
// split pictures met from encoders 83; one scan per coefficient of three components is 192.
inline constexpr int kMaxJpegScans = 256;

// What a picture may cost, judged by the bytes of its scans' entropy-coded data (comment and
// application segments carry nothing drawn). A whole picture spends at least a bit on every block
// of every component, as its DC scans code each block and no code is shorter; bands of empty
// blocks cost next to nothing beside that. Memory (the caller's output and libjpeg's coefficient
// buffer) beyond what any picture may take is allowed to a picture whose scans bring every
// coefficient and whose bytes hold that bit a block; anything else is forged or cut short.
// Work (8 x 8 blocks decoded, counted over all scans) is allowed whatever the size, and beyond
// that per byte. libjpeg's own rows and tables come beside its coefficient buffer.
inline constexpr std::size_t kJpegMemoryAlways = std::size_t{32} << 20;
inline constexpr std::uint64_t kJpegBlocksPerScanByte = 8;
inline constexpr std::uint64_t kJpegDecodesAlways = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kJpegDecodesPerScanByte = 64;
inline constexpr std::size_t kJpegWorkingMemory = std::size_t{32} << 20;

// Decodes one JPEG from memory through libjpeg with a decoder record of its own, set up and freed
// for this picture: no table of an earlier picture is ever used. The picture is taken only when
// it decoded to its end marker and every warning of the decode was harmless: extraneous bytes
// before the end marker, which cameras send as padding once every scan has been read, an unknown
// JFIF revision, and progression parameters on a sequential scan, which its decoder ignores.
// Every other warning means the data was cut short or damaged and the decoder made up the rest (a
// cut picture may warn of padding first, while the decoder looks for its next restart marker,
// and of the cut after). Bytes after the end marker are never read. Arithmetic coding, too many
// scans, and a cost out of proportion to the bytes are refused before the decode; the stop is
// looked at between scans and row groups.
JpegVerdict DecodeWholeJpeg(std::span<const std::uint8_t> bytes, JpegRows rows, void* context,
                            const JpegJob& job = {});

// Starts the decompression and reads every output row into target, rows stride bytes apart;
// false when the rows did not come. Meant for JpegRows.
bool ReadJpegRows(jpeg_decompress_struct& jpeg, std::uint8_t* target, std::size_t stride);

// The same into target, which grows with the rows read: no part of a large picture's memory is
// touched before its rows are decoded, and a stop between row groups finds it barely touched.
bool ReadJpegRows(jpeg_decompress_struct& jpeg, std::vector<std::uint8_t>& target,
                  std::size_t stride);

// The same with any callable bool(jpeg_decompress_struct&) for the rows.
template <typename Rows>
JpegVerdict DecodeWholeJpeg(std::span<const std::uint8_t> bytes, Rows& rows,
                            const JpegJob& job = {}) {
    return DecodeWholeJpeg(
        bytes,
        [](jpeg_decompress_struct& jpeg, void* context) {
            return (*static_cast<Rows*>(context))(jpeg);
        },
        &rows, job);
}

}  // namespace platform
