#include "platform/jpeg_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

namespace platform {
namespace {

// Errors and harmful warnings end the decode by a jump back to where it began.
struct JumpingErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JumpingErrors*>(info->err)->back, 1);
}

bool IsPaddingBeforeEnd(const jpeg_error_mgr& err) {
    constexpr int kEndMarker = 0xD9;
    return err.msg_code == JWRN_EXTRANEOUS_DATA && err.msg_parm.i[1] == kEndMarker;
}

void JumpBackUnlessHarmless(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    if (!IsPaddingBeforeEnd(*info->err)) JumpBack(info);
}

void Quiet(j_common_ptr) {}

// The components the scans brought, as the decoder reports its progress scan by scan.
struct ScansSeen {
    jpeg_progress_mgr manager;
    unsigned components = 0;
};

void NoteScan(j_common_ptr info) {
    const auto& jpeg = *reinterpret_cast<j_decompress_ptr>(info);
    auto& seen = *reinterpret_cast<ScansSeen*>(info->progress);
    for (int i = 0; i < jpeg.comps_in_scan; ++i)
        seen.components |= 1u << jpeg.cur_comp_info[i]->component_index;
}

// The record lives until the decode returns, also when a jump ended it.
struct Record {
    jpeg_decompress_struct jpeg{};
    JumpingErrors errors{};
    ScansSeen scans{};
    Record() {
        jpeg.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = JumpBack;
        errors.manager.emit_message = JumpBackUnlessHarmless;
        errors.manager.output_message = Quiet;
    }
    ~Record() { jpeg_destroy_decompress(&jpeg); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

// Whether the scans brought every component, and a progressive picture's every coefficient to
// full precision. Scans left out (a picture cut between scans, its end marker put back) raise no
// warning: the picture would be shown blurred or without a colour. The rows were read, so every
// scan was.
bool EveryCoefficientRead(const jpeg_decompress_struct& jpeg, const ScansSeen& scans) {
    if (scans.components != (1u << jpeg.num_components) - 1) return false;
    if (!jpeg.progressive_mode) return true;
    for (int c = 0; c < jpeg.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (jpeg.coef_bits[c][k] != 0) return false;
    return true;
}

}  // namespace

bool ReadJpegRows(jpeg_decompress_struct& jpeg, std::uint8_t* target, std::size_t stride) {
    jpeg_start_decompress(&jpeg);
    // Several rows a call, as the upsampling makes them, with no copy in between.
    constexpr JDIMENSION kRowsPerCall = 16;
    JSAMPROW rows[kRowsPerCall];
    while (jpeg.output_scanline < jpeg.output_height) {
        const JDIMENSION first = jpeg.output_scanline;
        const JDIMENSION count = std::min(kRowsPerCall, jpeg.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = target + (first + i) * stride;
        if (jpeg_read_scanlines(&jpeg, rows, count) == 0) return false;
    }
    return true;
}

bool DecodeWholeJpeg(std::span<const std::uint8_t> bytes, JpegRows rows, void* context) {
    if (bytes.empty()) return false;
    Record record;
    jpeg_decompress_struct& jpeg = record.jpeg;
    if (setjmp(record.errors.back) != 0) return false;
    jpeg_create_decompress(&jpeg);
    // After the create, which clears the record.
    record.scans.manager.progress_monitor = NoteScan;
    jpeg.progress = &record.scans.manager;
    jpeg_mem_src(&jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&jpeg, TRUE) != JPEG_HEADER_OK || !rows(jpeg, context) ||
        !EveryCoefficientRead(jpeg, record.scans))
        return false;
    // Reads on to the end marker: padding, a cut end marker and rows never read show here.
    jpeg_finish_decompress(&jpeg);
    return true;
}

}  // namespace platform
