#include "platform/jpeg_decode.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

namespace platform {
namespace {

// Errors, harmful warnings and refusals end the decode by a jump back to where it began.
struct JumpingErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    bool headerRead = false;
    JpegVerdict verdict = JpegVerdict::Damaged;
};

JumpingErrors& ErrorsOf(j_common_ptr info) { return *reinterpret_cast<JumpingErrors*>(info->err); }

[[noreturn]] void Refuse(j_common_ptr info, JpegVerdict verdict) {
    ErrorsOf(info).verdict = verdict;
    std::longjmp(ErrorsOf(info).back, 1);
}

[[noreturn]] void RefuseForError(j_common_ptr info) {
    const JumpingErrors& errors = ErrorsOf(info);
    if (errors.manager.msg_code == JERR_NO_BACKING_STORE) Refuse(info, JpegVerdict::TooCostly);
    Refuse(info, errors.headerRead ? JpegVerdict::Damaged : JpegVerdict::NotJpeg);
}

// Warnings about nothing drawn: padding before the end marker, an unknown JFIF revision, and
// progression parameters on a sequential scan, which its decoder ignores.
bool IsHarmless(const jpeg_error_mgr& err) {
    constexpr int kEndMarker = 0xD9;
    return (err.msg_code == JWRN_EXTRANEOUS_DATA && err.msg_parm.i[1] == kEndMarker) ||
           err.msg_code == JWRN_JFIF_MAJOR || err.msg_code == JWRN_NOT_SEQUENTIAL;
}

void RefuseUnlessHarmless(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    if (!IsHarmless(*info->err)) Refuse(info, JpegVerdict::Damaged);
}

void Quiet(j_common_ptr) {}

std::uint64_t BlocksOf(const jpeg_component_info& component) {
    return std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
}

// The decoder reports its progress before every row group and, while it reads the scans of a
// picture held whole, before every block row of a scan: the place to look at the stop, and at
// each new scan what it costs and which components it brings.
struct Progress {
    jpeg_progress_mgr manager;
    const JpegJob* job = nullptr;
    std::uint64_t blocksAllowed = 0;
    std::uint64_t blocks = 0;
    int scan = 0;
    unsigned components = 0;
};

void OnProgress(j_common_ptr info) {
    const auto& jpeg = *reinterpret_cast<j_decompress_ptr>(info);
    auto& progress = *reinterpret_cast<Progress*>(info->progress);
    if (progress.job->stop.stop_requested()) Refuse(info, JpegVerdict::Stopped);
    if (jpeg.input_scan_number == progress.scan) return;
    progress.scan = jpeg.input_scan_number;
    for (int i = 0; i < jpeg.comps_in_scan; ++i) {
        const jpeg_component_info& component = *jpeg.cur_comp_info[i];
        progress.components |= 1u << component.component_index;
        progress.blocks += BlocksOf(component);
    }
    if (progress.blocks > progress.blocksAllowed) Refuse(info, JpegVerdict::TooCostly);
}

// The record lives until the decode returns, also when a jump ended it.
struct Record {
    jpeg_decompress_struct jpeg{};
    JumpingErrors errors{};
    Progress progress{};
    explicit Record(const JpegJob& job) {
        jpeg.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = RefuseForError;
        errors.manager.emit_message = RefuseUnlessHarmless;
        errors.manager.output_message = Quiet;
        progress.job = &job;
    }
    ~Record() { jpeg_destroy_decompress(&jpeg); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

// A scan's header as the bytes give it: its components' identifiers, its band of coefficients and
// the bits of them it brings (successive approximation). A count of 0: no header could be read.
struct ScanHeader {
    std::array<std::uint8_t, MAX_COMPS_IN_SCAN> components{};
    int count = 0;
    int firstCoefficient = 0;
    int lastCoefficient = 0;
    int lowBit = 0;
};

// What the bytes hold up to the end marker: the scans' headers, counted no further than one past
// the limit, and the bytes of their entropy-coded data, which alone carry what is drawn (comment
// and application segments, and bytes after the end marker, carry nothing). Marker segments are
// passed by their length, entropy-coded data is searched for its next marker.
struct Survey {
    std::vector<ScanHeader> scans;
    std::size_t scanBytes = 0;
};

ScanHeader ScanHeaderAt(const std::uint8_t* segment, std::size_t available) {
    ScanHeader header;
    if (available < 5) return header;
    const int count = segment[4];
    const std::size_t length = 5 + 2 * static_cast<std::size_t>(count) + 3;
    if (count > MAX_COMPS_IN_SCAN || available < length) return header;
    header.count = count;
    for (int i = 0; i < count; ++i) header.components[i] = segment[5 + 2 * i];
    const std::uint8_t* const band = segment + 5 + 2 * count;
    header.firstCoefficient = band[0];
    header.lastCoefficient = band[1];
    header.lowBit = band[2] & 0x0F;
    return header;
}

Survey SurveyOf(std::span<const std::uint8_t> bytes, int limit) {
    const std::uint8_t* const data = bytes.data();
    const std::size_t size = bytes.size();
    Survey survey;
    bool inScan = false;
    std::size_t at = 2;  // after the start marker
    while (at + 1 < size && static_cast<int>(survey.scans.size()) <= limit) {
        if (data[at] != 0xFF) {
            const void* next = std::memchr(data + at, 0xFF, size - at);
            const std::size_t to =
                next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data)
                     : size;
            if (inScan) survey.scanBytes += to - at;
            at = to;
            continue;
        }
        const std::uint8_t code = data[at + 1];
        const bool inData = code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7);
        if (code == 0xFF) {  // fill
            ++at;
        } else if (inData) {  // a stuffed byte or a restart marker
            survey.scanBytes += inScan ? 2 : 0;
            at += 2;
        } else if (code == 0xD9) {
            break;
        } else {
            inScan = code == 0xDA;
            if (inScan) survey.scans.push_back(ScanHeaderAt(data + at, size - at));
            if (at + 3 >= size) break;
            at += 2 + (std::size_t{data[at + 2]} << 8 | data[at + 3]);
        }
    }
    return survey;
}

// libjpeg holds a picture whole as 64 two-byte coefficients a block, padded to whole MCUs, when
// its scans are not one interleaved scan: a progressive picture, or a scan per component.
std::size_t CoefficientBytes(const jpeg_decompress_struct& jpeg) {
    if (!jpeg.progressive_mode && jpeg.comps_in_scan == jpeg.num_components) return 0;
    const auto roundUp = [](std::size_t n, int m) {
        const auto step = static_cast<std::size_t>(std::max(m, 1));
        return (n + step - 1) / step * step;
    };
    std::size_t blocks = 0;
    for (int c = 0; c < jpeg.num_components; ++c) {
        const jpeg_component_info& component = jpeg.comp_info[c];
        blocks += roundUp(component.width_in_blocks, component.h_samp_factor) *
                  roundUp(component.height_in_blocks, component.v_samp_factor);
    }
    return blocks * sizeof(JBLOCK);
}

// What the scans' headers ask of the frame: the blocks their decoding goes through, and whether
// they bring every coefficient of every component to full precision (a sequential scan brings
// all of its components' coefficients whatever its header says).
struct ScanPlan {
    std::uint64_t blocks = 0;
    std::uint64_t blockDecodes = 0;
    bool everyCoefficient = true;
};

ScanPlan PlanOf(const jpeg_decompress_struct& jpeg, const std::vector<ScanHeader>& scans) {
    constexpr int kNone = -1;
    // The lowest bit of each coefficient of each component that a scan brought so far.
    int lowBit[MAX_COMPONENTS][DCTSIZE2];
    std::fill_n(&lowBit[0][0], MAX_COMPONENTS * DCTSIZE2, kNone);
    ScanPlan plan;
    for (const ScanHeader& scan : scans) {
        for (int i = 0; i < scan.count; ++i) {
            const jpeg_component_info* const begin = jpeg.comp_info;
            const jpeg_component_info* const end = begin + jpeg.num_components;
            const auto* component = std::find_if(begin, end, [&](const jpeg_component_info& c) {
                return c.component_id == scan.components[i];
            });
            if (component == end) continue;  // libjpeg refuses the scan
            plan.blockDecodes += BlocksOf(*component);
            const bool band = jpeg.progressive_mode;
            const int last = band ? std::min(scan.lastCoefficient, DCTSIZE2 - 1) : DCTSIZE2 - 1;
            for (int k = band ? scan.firstCoefficient : 0; k <= last; ++k)
                lowBit[component - begin][k] = band ? scan.lowBit : 0;
        }
    }
    for (int c = 0; c < jpeg.num_components; ++c) {
        plan.blocks += BlocksOf(jpeg.comp_info[c]);
        for (int k = 0; k < DCTSIZE2; ++k) plan.everyCoefficient &= lowBit[c][k] == 0;
    }
    return plan;
}

// Whether the picture may cost what it asks, judged by the bytes of its scans before anything is
// decoded; sets libjpeg's own limit to its coefficient buffer and working memory.
bool Affordable(jpeg_decompress_struct& jpeg, const Survey& survey, const JpegJob& job,
                Progress& progress) {
    const ScanPlan plan = PlanOf(jpeg, survey.scans);
    const std::size_t coefficients = CoefficientBytes(jpeg);
    const std::size_t memory =
        std::size_t{jpeg.image_width} * jpeg.image_height * job.outputBytesPerPixel + coefficients;
    const bool paidFor =
        plan.everyCoefficient && plan.blocks <= kJpegBlocksPerScanByte * survey.scanBytes;
    if (memory > kJpegMemoryAlways && !paidFor) return false;
    const std::uint64_t decodesAllowed =
        std::max(kJpegDecodesAlways, kJpegDecodesPerScanByte * survey.scanBytes);
    if (plan.blockDecodes > decodesAllowed) return false;
    jpeg.mem->max_memory_to_use = static_cast<long>(
        std::min<std::size_t>(coefficients + kJpegWorkingMemory, std::numeric_limits<long>::max()));
    progress.blocksAllowed = decodesAllowed;
    return true;
}

// Whether the scans brought every component, and a progressive picture's every coefficient to
// full precision. Scans left out (a picture cut between scans, its end marker put back) raise no
// warning: the picture would be shown blurred or without a colour. The rows were read, so every
// scan was.
bool EveryCoefficientRead(const jpeg_decompress_struct& jpeg, const Progress& progress) {
    if (progress.components != (1u << jpeg.num_components) - 1) return false;
    if (!jpeg.progressive_mode) return true;
    for (int c = 0; c < jpeg.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (jpeg.coef_bits[c][k] != 0) return false;
    return true;
}

// Starts the decompression and reads every output row, rows stride bytes apart from where
// room(rows) says the first of that many rows lies.
template <typename Room>
bool ReadRows(jpeg_decompress_struct& jpeg, std::size_t stride, Room room) {
    jpeg_start_decompress(&jpeg);
    // Several rows a call, as the upsampling makes them, with no copy in between.
    constexpr JDIMENSION kRowsPerCall = 16;
    JSAMPROW rows[kRowsPerCall];
    while (jpeg.output_scanline < jpeg.output_height) {
        const JDIMENSION first = jpeg.output_scanline;
        const JDIMENSION count = std::min(kRowsPerCall, jpeg.output_height - first);
        std::uint8_t* const target = room(std::size_t{first} + count);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = target + (first + i) * stride;
        if (jpeg_read_scanlines(&jpeg, rows, count) == 0) return false;
    }
    return true;
}

}  // namespace

std::string_view Describe(JpegVerdict Verdict) {
    switch (Verdict) {
        case JpegVerdict::Whole:
            return "a whole picture";
        case JpegVerdict::NotJpeg:
            return "not a JPEG picture";
        case JpegVerdict::Damaged:
            return "cut short or damaged";
        case JpegVerdict::NotShown:
            return "of a size or kind that is not shown";
        case JpegVerdict::Arithmetic:
            return "arithmetic-coded, which cameras do not send";
        case JpegVerdict::TooManyScans:
            return "split into more scans than an encoder makes";
        case JpegVerdict::TooCostly:
            return "asking for more memory or work than its bytes hold";
        case JpegVerdict::Stopped:
            return "stopped";
    }
    return "refused";
}

bool ReadJpegRows(jpeg_decompress_struct& jpeg, std::uint8_t* target, std::size_t stride) {
    return ReadRows(jpeg, stride, [target](std::size_t) { return target; });
}

bool ReadJpegRows(jpeg_decompress_struct& jpeg, std::vector<std::uint8_t>& target,
                  std::size_t stride) {
    return ReadRows(jpeg, stride, [&jpeg, &target, stride](std::size_t rows) {
        target.reserve(stride * jpeg.output_height);
        if (target.size() < rows * stride) target.resize(rows * stride);
        return target.data();
    });
}

JpegVerdict DecodeWholeJpeg(std::span<const std::uint8_t> bytes, JpegRows rows, void* context,
                            const JpegJob& job) {
    if (bytes.empty()) return JpegVerdict::NotJpeg;
    const Survey survey = SurveyOf(bytes, kMaxJpegScans);
    if (survey.scans.size() > std::size_t{kMaxJpegScans}) return JpegVerdict::TooManyScans;
    Record record(job);
    jpeg_decompress_struct& jpeg = record.jpeg;
    if (setjmp(record.errors.back) != 0) return record.errors.verdict;
    jpeg_create_decompress(&jpeg);
    // After the create, which clears the record.
    record.progress.manager.progress_monitor = OnProgress;
    jpeg.progress = &record.progress.manager;
    jpeg_mem_src(&jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&jpeg, TRUE) != JPEG_HEADER_OK) return JpegVerdict::NotJpeg;
    record.errors.headerRead = true;
    if (jpeg.arith_code) return JpegVerdict::Arithmetic;
    if (!Affordable(jpeg, survey, job, record.progress)) return JpegVerdict::TooCostly;
    if (!rows(jpeg, context)) return JpegVerdict::NotShown;
    if (!EveryCoefficientRead(jpeg, record.progress)) return JpegVerdict::Damaged;
    // Reads on to the end marker: padding, a cut end marker and rows never read show here.
    jpeg_finish_decompress(&jpeg);
    return JpegVerdict::Whole;
}

}  // namespace platform
