#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct jpeg_decompress_struct;

namespace platform {

// How a caller reads a picture whose header was read: it sets the output, starts the
// decompression and reads every row into its target, or returns false to refuse the picture.
// libjpeg may leave it by a jump: its own locals must be trivial.
using JpegRows = bool (*)(jpeg_decompress_struct& jpeg, void* context);

// Decodes one JPEG from memory through libjpeg with a decoder record of its own, set up and freed
// for this picture: no table of an earlier picture is ever used. The picture is taken only when
// it decoded to its end marker and every warning of the decode was harmless: extraneous bytes
// before the end marker, which cameras send as padding once every scan has been read. Every other
// warning means the data was cut short or damaged and the decoder made up the rest (a cut picture
// may warn of padding first, while the decoder looks for its next restart marker, and of the cut
// after). Bytes after the end marker are never read.
bool DecodeWholeJpeg(std::span<const std::uint8_t> bytes, JpegRows rows, void* context);

// Starts the decompression and reads every output row into target, rows stride bytes apart;
// false when the rows did not come. Meant for JpegRows.
bool ReadJpegRows(jpeg_decompress_struct& jpeg, std::uint8_t* target, std::size_t stride);

// The same with any callable bool(jpeg_decompress_struct&) for the rows.
template <typename Rows>
bool DecodeWholeJpeg(std::span<const std::uint8_t> bytes, Rows& rows) {
    return DecodeWholeJpeg(
        bytes,
        [](jpeg_decompress_struct& jpeg, void* context) {
            return (*static_cast<Rows*>(context))(jpeg);
        },
        &rows);
}

}  // namespace platform
