// Whether a picture is shown, on every decoding path (GOAL, VidLink, Ewclid's photo record),
// beside libjpeg's full list of warnings for the same bytes (djpeg's trace): real JPEGs (grey and
// colour, 4:2:0, 4:2:2 and 4:4:4, with and without restart markers, progressive, arithmetic-coded,
// with flaws that concern nothing drawn) cut at many points and at their restart markers and
// scans, padded and ended. A picture is shown only when every warning is harmless, and then
// exactly as djpeg shows the whole picture; arithmetic coding is refused whole. VidLink's decoder
// gives the same verdict whatever it decoded before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvan/video/ewclid/record_copy.h"
#include "korvan/video/goal/jpeg_picture.h"
#include "support/jpeg_variants.h"
#include "vidlink/picture.h"

// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

namespace {

using vidlink::ByteSpan;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Flaws of a whole picture that concern nothing drawn.
enum class Flaw { None, JfifRevision000, JfifRevision201, ScanParametersZero };

struct Source {
    std::string name;
    int components;
    int across;  // luma samples per chroma sample
    int down;
    int restartRows;
    bool progressive;
    bool scanPerComponent = false;  // sequential, one component a scan
    bool arithmetic = false;        // refused whole or not: its decoder hides a cut
    Flaw flaw = Flaw::None;
};

// The picture with its flaw: the JFIF segment's revision, or every sequential scan's spectral
// selection and successive approximation bytes zero (which a sequential decoder ignores).
std::string WithFlaw(std::string jpeg, Flaw flaw) {
    if (flaw == Flaw::JfifRevision000 || flaw == Flaw::JfifRevision201) {
        if (jpeg.compare(6, 5, std::string("JFIF\0", 5)) != 0) throw std::logic_error("no JFIF");
        jpeg[11] = flaw == Flaw::JfifRevision000 ? 0 : 2;
        jpeg[12] = flaw == Flaw::JfifRevision000 ? 0 : 1;
    } else if (flaw == Flaw::ScanParametersZero) {
        for (const auto& m : ::test::MarkersOf(jpeg)) {
            if (m.code != 0xDA) continue;
            const std::size_t length = std::size_t{static_cast<unsigned char>(jpeg[m.at + 2])}
                                           << 8 |
                                       static_cast<unsigned char>(jpeg[m.at + 3]);
            jpeg[m.at + 2 + length - 2] = 0;  // Se; Ss and Ah/Al are zero already
        }
    }
    return jpeg;
}

// Detail that keeps every block busy, and flat patches between.
std::uint8_t Sample(int x, int y, int c, std::uint32_t& noise) {
    noise = noise * 1664525u + 1013904223u;
    const int patch = ((x / 24 + y / 16) % 3) * 60;
    return static_cast<std::uint8_t>((x * (3 + c) + y * (5 - c) + patch + (noise >> 28)) & 0xFF);
}

// A picture of any size, each row's samples (components interleaved) written by fill(y, row),
// coded as set up by configure (after libjpeg's defaults at that quality).
std::string Compress(int width, int height, int components, int quality,
                     const std::function<void(int, std::uint8_t*)>& fill,
                     const std::function<void(jpeg_compress_struct&)>& configure) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    configure(c);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width * components));
    while (c.next_scanline < c.image_height) {
        fill(static_cast<int>(c.next_scanline), row.data());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return jpeg;
}

std::string Encode(const Source& s) {
    jpeg_scan_info scans[MAX_COMPONENTS] = {};
    std::uint32_t noise = 7;
    const auto fill = [&](int y, std::uint8_t* row) {
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < s.components; ++k) *row++ = Sample(x, y, k, noise);
    };
    const auto configure = [&](jpeg_compress_struct& c) {
        if (s.components == 3) {
            c.comp_info[0].h_samp_factor = s.across;
            c.comp_info[0].v_samp_factor = s.down;
        }
        c.restart_in_rows = s.restartRows;
        c.arith_code = s.arithmetic ? TRUE : FALSE;
        if (s.progressive) jpeg_simple_progression(&c);
        if (s.scanPerComponent) {
            for (int k = 0; k < s.components; ++k) {
                scans[k].comps_in_scan = 1;
                scans[k].component_index[0] = k;
                scans[k].Se = DCTSIZE2 - 1;
            }
            c.scan_info = scans;
            c.num_scans = s.components;
        }
    };
    return WithFlaw(Compress(kWidth, kHeight, s.components, 85, fill, configure), s.flaw);
}

// libjpeg's warning texts, from the library's own message table.
std::vector<std::regex> WarningPatterns() {
    struct Message {
        const char* code;
        const char* format;
    };
// The table names two texts that the library's build defines.
#define JVERSION ""
#define JCOPYRIGHT_SHORT ""
#define JMESSAGE(code, string) {#code, string},
    static const Message kMessages[] = {
#include <jerror.h>
    };
#undef JVERSION
#undef JCOPYRIGHT_SHORT
    std::vector<std::regex> patterns;
    for (const Message& m : kMessages) {
        if (std::string_view(m.code).rfind("JWRN_", 0) != 0) continue;
        std::string pattern;
        for (const char* f = m.format; *f; ++f) {
            if (*f == '%') {  // %d, %u, %02x, %s: one word
                while (*f && !std::isalpha(static_cast<unsigned char>(*f))) ++f;
                if (!*f) break;
                pattern += "\\S+";
            } else if (std::isalnum(static_cast<unsigned char>(*f)) || *f == ' ') {
                pattern += *f;
            } else {
                pattern += std::string("\\") + *f;
            }
        }
        patterns.emplace_back(pattern);
    }
    return patterns;
}

// What djpeg makes of the bytes: whether it decoded them, and every warning it raised (from the
// third -verbose on, libjpeg prints each warning, not only the first). It reads them from memory,
// as the decoders do: libjpeg-turbo's fast Huffman decoding depends on how much data it holds.
struct DjpegView {
    bool decoded = false;
    std::vector<std::string> warnings;

    // Padding before the end marker, an unknown JFIF revision, and ignored parameters of a
    // sequential scan concern nothing drawn.
    bool Harmless() const {
        static const std::regex harmless(
            "Corrupt JPEG data: [0-9]+ extraneous bytes before marker 0xd9|"
            "Warning: unknown JFIF revision number [0-9.]+|"
            "Invalid SOS parameters for sequential JPEG");
        for (const auto& w : warnings)
            if (!std::regex_match(w, harmless)) return false;
        return decoded;
    }
};

using Bytes = std::vector<std::uint8_t>;

// djpeg's pixels of a picture as BGR, grey repeated in all three.
Bytes DjpegBgr(const std::string& jpeg, const std::string& file) {
    std::ofstream(file, std::ios::binary)
        .write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    const std::string out = file + ".pnm";
    const std::string command = "/usr/bin/djpeg -memsrc -pnm -outfile '" + out + "' '" + file + "'";
    // 0: decoded; 2: decoded with warnings.
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
        throw std::runtime_error("djpeg failed");
    std::ifstream in(out, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    const int channels = magic == "P6" ? 3 : 1;
    std::string pixels(static_cast<std::size_t>(width * height * channels), '\0');
    in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    std::remove(out.c_str());
    Bytes bgr;
    bgr.reserve(static_cast<std::size_t>(width * height * 3));
    for (std::size_t i = 0; i < pixels.size(); i += static_cast<std::size_t>(channels)) {
        const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(pixels[i + k]); };
        if (channels == 1) {
            bgr.insert(bgr.end(), 3, at(0));
        } else {
            bgr.insert(bgr.end(), {at(2), at(1), at(0)});
        }
    }
    return bgr;
}

DjpegView Djpeg(const std::string& jpeg, const std::string& file) {
    static const std::vector<std::regex> kWarnings = WarningPatterns();
    std::ofstream(file, std::ios::binary)
        .write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    const std::string command =
        "/usr/bin/djpeg -memsrc -verbose -verbose -verbose -outfile /dev/null '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("djpeg did not start");
    DjpegView view;
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) throw std::runtime_error("no djpeg");
    // 0: decoded; 2: decoded with warnings; 1: refused.
    view.decoded = WEXITSTATUS(status) != 1;
    std::size_t from = 0;
    for (std::size_t to; (to = output.find('\n', from)) != std::string::npos; from = to + 1) {
        const std::string line = output.substr(from, to - from);
        for (const auto& w : kWarnings)
            if (std::regex_match(line, w)) view.warnings.push_back(line);
    }
    return view;
}

// The warnings, each kind once with its count: "extraneous bytes before marker 0xd9 x1; ...".
std::string Summary(const DjpegView& view) {
    std::map<std::string, int> kinds;
    for (const auto& w : view.warnings) {
        std::string kind = std::regex_replace(
            w, std::regex("Corrupt JPEG data: |[0-9]+ (?=extraneous)| RST[0-7]"), "");
        ++kinds[kind];
    }
    std::string text = view.decoded ? "" : "[refused] ";
    for (const auto& [kind, count] : kinds) text += kind + " x" + std::to_string(count) + "; ";
    return text.empty() ? "-" : text;
}

ByteSpan Span(const std::string& s) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// VidLink's verdict on a key picture and the picture it gives, packed and straight to BGR.
struct VidLinkResult {
    bool shown = false;
    Bytes packed;
    Bytes bgr;
    bool operator==(const VidLinkResult&) const = default;
};

VidLinkResult DecodeVidLink(vidlink::JpegDecoder& decoder, const std::string& jpeg) {
    VidLinkResult r;
    const auto info = vidlink::FindSof0(Span(jpeg));
    if (!info) return r;
    r.packed.resize(vidlink::PackedStride(kWidth, true) * kHeight);
    r.bgr.resize(std::size_t{kWidth} * kHeight * 3);
    const bool packed = decoder.Decode(Span(jpeg), *info, r.packed.data(), r.packed.size());
    const bool bgr = decoder.DecodeToBgr(Span(jpeg), *info, r.bgr.data(), r.bgr.size());
    EXPECT_EQ(packed, bgr);
    r.shown = packed && bgr;
    if (!r.shown) r.packed.clear(), r.bgr.clear();
    return r;
}

// A photo record of the Ewclid archive: the bytes as its stream gives them.
class PhotoStream final : public korvan::ewclid::IEwclidStream {
  public:
    explicit PhotoStream(const std::string& bytes) : bytes_(bytes) {}
    korvan::ewclid::HResult GetSize(std::uint64_t& size) override {
        size = bytes_.size();
        return korvan::ewclid::kOk;
    }
    korvan::ewclid::HResult Read(std::byte* buffer, std::size_t count, std::size_t& read) override {
        read = std::min(count, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, read);
        at_ += read;
        return korvan::ewclid::kOk;
    }

  private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

// The Ewclid archive's photo saved as a bitmap, its pixels as BGR; nullopt when it was refused,
// which must leave no file.
std::optional<Bytes> SavedPhoto(const std::string& jpeg, const std::string& file) {
    PhotoStream stream(jpeg);
    const bool saved = korvan::ewclid::SaveRecordPhotoAsBmp(stream, file);
    EXPECT_EQ(std::filesystem::exists(file), saved);
    if (!saved) return std::nullopt;
    QImage bmp(QString::fromStdString(file), "BMP");
    std::filesystem::remove(file);
    Bytes bgr;
    for (int y = 0; y < bmp.height(); ++y) {
        for (int x = 0; x < bmp.width(); ++x) {
            const QRgb p = bmp.pixel(x, y);
            bgr.insert(bgr.end(),
                       {static_cast<std::uint8_t>(qBlue(p)), static_cast<std::uint8_t>(qGreen(p)),
                        static_cast<std::uint8_t>(qRed(p))});
        }
    }
    return bgr;
}

const char* Verdict(bool shown) { return shown ? "shown" : "refused"; }

const Source kSources[] = {
    {"colour 4:2:0", 3, 2, 2, 0, false},
    {"colour 4:2:0, restarts", 3, 2, 2, 2, false},
    {"colour 4:2:2", 3, 2, 1, 0, false},
    {"colour 4:2:2, restarts", 3, 2, 1, 2, false},
    {"colour 4:4:4", 3, 1, 1, 0, false},
    {"colour 4:4:4, restarts", 3, 1, 1, 2, false},
    {"grey", 1, 1, 1, 0, false},
    {"grey, restarts", 1, 1, 1, 2, false},
    {"colour 4:2:0, progressive", 3, 2, 2, 0, true},
    {"grey, progressive", 1, 1, 1, 0, true},
    {"colour 4:2:0, a scan per component", 3, 2, 2, 0, false, true},
    {"colour 4:2:0, arithmetic", 3, 2, 2, 0, false, false, true},
    {"colour 4:2:0, arithmetic, restarts", 3, 2, 2, 2, false, false, true},
    {"colour 4:2:0, arithmetic, progressive", 3, 2, 2, 0, true, false, true},
    {"colour 4:2:0, JFIF revision 0.00", 3, 2, 2, 0, false, false, false, Flaw::JfifRevision000},
    {"grey, JFIF revision 2.01", 1, 1, 1, 0, false, false, false, Flaw::JfifRevision201},
    {"colour 4:2:2, scan parameters zero", 3, 2, 1, 0, false, false, false,
     Flaw::ScanParametersZero},
    {"colour 4:2:0, a scan per component, scan parameters zero", 3, 2, 2, 0, false, true, false,
     Flaw::ScanParametersZero},
};

std::string TempFile() {
    return ::testing::TempDir() + "jpeg_verdict_" + std::to_string(getpid()) + ".jpg";
}

// What one source's variants came to: the table's rows and their counts.
struct SourceRows {
    std::string table;
    int rows = 0, damaged = 0, noWarning = 0, arithmeticHidden = 0;
};

void JudgeVariants(const Source& s, const std::string& file, SourceRows& out) {
    SCOPED_TRACE(s.name);
    std::ostringstream table;
    const std::string bmpFile = file + ".bmp";
    // VidLink's decoder that takes every picture in turn.
    const auto shared = vidlink::MakeTurboJpegDecoder();
    const std::string whole = Encode(s);
    const auto goalWhole = korvan::goal::DecodeJpeg(whole);
    ASSERT_EQ(goalWhole.has_value(), !s.arithmetic);
    if (goalWhole) {
        EXPECT_TRUE(goalWhole->Bgr == DjpegBgr(whole, file));
    }
    ASSERT_EQ(SavedPhoto(whole, bmpFile).has_value(), !s.arithmetic);
    // VidLink takes baseline pictures only.
    const bool vidlink = !s.progressive;
    VidLinkResult vidlinkWhole;
    if (vidlink && !s.arithmetic) {
        vidlinkWhole = DecodeVidLink(*vidlink::MakeTurboJpegDecoder(), whole);
        ASSERT_TRUE(vidlinkWhole.shown);
    }
    for (const auto& v : ::test::CutAndPaddedJpegs(whole, 16, !s.progressive)) {
        SCOPED_TRACE(v.name);
        ++out.rows;
        out.damaged += v.whole ? 0 : 1;
        const bool shown = v.whole && !s.arithmetic;
        const DjpegView djpeg = Djpeg(v.jpeg, file);
        platform::JpegVerdict verdict{};
        const auto goal = korvan::goal::DecodeJpeg(v.jpeg, {}, &verdict);
        const auto photo = SavedPhoto(v.jpeg, bmpFile);
        table << s.name << " | " << v.name << " | " << v.jpeg.size() << " | " << Summary(djpeg)
              << " | " << Verdict(goal.has_value()) << " | " << Verdict(photo.has_value());
        if (s.arithmetic) {
            // libjpeg's arithmetic decoder fills a cut with zeros and says nothing.
            out.arithmeticHidden += !v.whole && djpeg.Harmless() ? 1 : 0;
            EXPECT_EQ(verdict, platform::JpegVerdict::Arithmetic);
        } else if (!v.whole && djpeg.Harmless()) {
            // Pictures cut between scans raise no warning at all; they are refused for the
            // coefficients or components their scans left out.
            ++out.noWarning;
            EXPECT_TRUE((s.progressive || s.scanPerComponent) &&
                        v.name.find("before scan") != std::string::npos);
        } else {
            EXPECT_EQ(djpeg.Harmless(), v.whole);
        }
        EXPECT_EQ(goal.has_value(), shown);
        EXPECT_EQ(photo.has_value(), shown);
        if (goal) {
            EXPECT_TRUE(goal->Bgr == goalWhole->Bgr);
        }
        if (photo) {
            EXPECT_TRUE(*photo == goalWhole->Bgr);
        }
        if (vidlink) {
            const auto fresh = DecodeVidLink(*vidlink::MakeTurboJpegDecoder(), v.jpeg);
            table << " | " << Verdict(fresh.shown);
            EXPECT_EQ(fresh.shown, shown);
            if (fresh.shown) {
                EXPECT_TRUE(fresh == vidlinkWhole);
            }
            // After a whole picture, whose tables the decoder could still hold.
            ASSERT_EQ(DecodeVidLink(*shared, whole).shown, !s.arithmetic);
            EXPECT_TRUE(DecodeVidLink(*shared, v.jpeg) == fresh);
        }
        table << "\n";
    }
    out.table = table.str();
    std::remove(file.c_str());
}

// The sources side by side, each on a thread of its own as the cores allow.
TEST(JpegVerdicts, APictureIsShownOnlyWhenEveryWarningIsHarmless) {
    constexpr std::size_t kSourceCount = std::size(kSources);
    std::vector<SourceRows> results(kSourceCount);
    std::atomic<std::size_t> next{0};
    const auto judge = [&] {
        for (std::size_t i; (i = next++) < kSourceCount;)
            JudgeVariants(kSources[i], TempFile() + std::to_string(i), results[i]);
    };
    std::vector<std::thread> threads(
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kSourceCount));
    for (auto& t : threads) t = std::thread(judge);
    for (auto& t : threads) t.join();

    SourceRows all;
    std::cout << "source | variant | bytes | djpeg's warnings | GOAL | Ewclid | VidLink\n";
    for (const SourceRows& r : results) {
        std::cout << r.table;
        all.rows += r.rows;
        all.damaged += r.damaged;
        all.noWarning += r.noWarning;
        all.arithmeticHidden += r.arithmeticHidden;
    }
    std::cout << all.rows << " variants, " << all.damaged << " damaged, " << all.noWarning
              << " of them without a warning, " << all.arithmeticHidden
              << " arithmetic-coded ones shown by djpeg without a warning\n";
    EXPECT_GT(all.arithmeticHidden, 0);
}

// A byte changed inside the scan mostly still decodes to valid codes, or to codes that
// libjpeg-turbo's fast Huffman decoding takes without a warning: such a picture is out of reach of
// any warning. Every decoder still judges it as libjpeg's own list of warnings does.
TEST(JpegVerdicts, AByteChangedInTheScanIsJudgedByItsWarnings) {
    const std::string file = TempFile();
    int rows = 0, refused = 0, shownDamaged = 0;
    for (const Source& s : kSources) {
        if (s.arithmetic) continue;  // refused whole
        SCOPED_TRACE(s.name);
        const std::string whole = Encode(s);
        const auto goalWhole = korvan::goal::DecodeJpeg(whole);
        ASSERT_TRUE(goalWhole);
        std::size_t scan = 0;
        for (const auto& m : ::test::MarkersOf(whole))
            if (m.code == 0xDA && scan == 0) scan = m.at + 14;
        for (int k = 1; k < 8; ++k) {
            std::size_t at = scan + (whole.size() - 2 - scan) * static_cast<std::size_t>(k) / 8;
            // Neither a marker nor a stuffed byte.
            while (static_cast<unsigned char>(whole[at]) >= 0xEF ||
                   static_cast<unsigned char>(whole[at - 1]) == 0xFF)
                ++at;
            std::string changed = whole;
            changed[at] = static_cast<char>(changed[at] ^ 0x10);
            SCOPED_TRACE(at);
            ++rows;
            const bool judged = Djpeg(changed, file).Harmless();
            const auto goal = korvan::goal::DecodeJpeg(changed);
            EXPECT_EQ(goal.has_value(), judged);
            refused += judged ? 0 : 1;
            if (goal && goal->Bgr != goalWhole->Bgr) ++shownDamaged;
            if (!s.progressive) {
                const auto fresh = DecodeVidLink(*vidlink::MakeTurboJpegDecoder(), changed);
                EXPECT_EQ(fresh.shown, judged);
            }
        }
    }
    std::cout << rows << " pictures with a byte changed in the scan: " << refused
              << " refused for their warnings, " << shownDamaged
              << " shown damaged without any warning\n";
    std::remove(file.c_str());
}

}  // namespace

namespace {

// Pictures made to cost: every scan of every coefficient apart, or one bit a block over a large
// picture. What a picture may cost follows from the bytes of its scans; beyond that it is refused
// before it is decoded. Pictures within the bounds are shown.
TEST(JpegVerdicts, PicturesCostlierThanTheirBytesAreRefused) {
    using platform::JpegVerdict;
    using Flat = ::test::FlatProgressive;
    const struct {
        const char* name;
        Flat picture;
        JpegVerdict verdict;
    } cases[] = {
        {"grey 8192 x 8192, 694 scans", {8192, 8192, 1, 10}, JpegVerdict::TooManyScans},
        {"4:4:4 8192 x 8192, 2080 scans", {8192, 8192, 3, 10}, JpegVerdict::TooManyScans},
        {"4:4:4 64 x 64, 379 scans", {64, 64, 3, 1}, JpegVerdict::TooManyScans},
        {"4:4:4 8192 x 8192, DC only", {8192, 8192, 3, 0, true}, JpegVerdict::TooCostly},
        {"grey 8192 x 8192, 64 scans", {8192, 8192, 1, 0}, JpegVerdict::TooCostly},
        // Comments carry nothing drawn: they pay for nothing.
        {"grey 8192 x 8192, DC only, 210 KB of comments",
         {.width = 8192, .height = 8192, .dcOnly = true, .commentBytes = 210 << 10},
         JpegVerdict::TooCostly},
        // Within the memory anything may take, more block decodes than its bytes stand for.
        {"grey 2528 x 2528, 190 scans", {2528, 2528, 1, 2}, JpegVerdict::TooCostly},
        {"grey 1024 x 1024, 253 scans", {1024, 1024, 1, 3}, JpegVerdict::Whole},
        {"4:4:4 2048 x 1024, 190 scans", {2048, 1024, 3, 0}, JpegVerdict::Whole},
        {"grey 2528 x 2528, DC only", {2528, 2528, 1, 0, true}, JpegVerdict::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = ::test::FlatProgressiveJpeg(c.picture);
        JpegVerdict verdict{};
        const auto picture = korvan::goal::DecodeJpeg(jpeg, {}, &verdict);
        std::cout << c.name << ": " << jpeg.size() << " bytes, " << c.picture.Scans()
                  << " scans: " << platform::Describe(verdict) << "\n";
        EXPECT_EQ(verdict, c.verdict);
        // A refusal comes before anything is decoded, in the time and memory of a look at the
        // bytes.
        bool decoded = false;
        auto rows = [&decoded](jpeg_decompress_struct&) { return decoded = true, false; };
        platform::DecodeWholeJpeg({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()},
                                  rows, {.outputBytesPerPixel = 3});
        const bool refused =
            c.verdict == JpegVerdict::TooCostly || c.verdict == JpegVerdict::TooManyScans;
        EXPECT_NE(decoded, refused);
        if (picture) {
            EXPECT_EQ(picture->Width, c.picture.width);
            EXPECT_TRUE(std::all_of(picture->Bgr.begin(), picture->Bgr.end(),
                                    [](std::uint8_t v) { return v == 128; }));
        }
    }
}

}  // namespace

namespace {

// Screens a camera shows when it has no picture, and a dark scene at a low quality: whole
// progressive pictures (as cjpeg -progressive makes them) that hold little more than the bit a
// block their DC scans must spend; cjpeg codes the DC twice, a first scan and a refinement, and a
// DC scan without refinement codes it once. Each is shown as djpeg shows it.
TEST(JpegVerdicts, UniformProgressivePicturesAreShown) {
    using Fill = std::function<void(int, std::uint8_t*)>;
    const auto uniform = [](int width, std::vector<std::uint8_t> colour) -> Fill {
        return [=](int, std::uint8_t* row) {
            for (int x = 0; x < width; ++x, row += colour.size())
                std::copy(colour.begin(), colour.end(), row);
        };
    };
    // Night at quality 20: dim tiles, their steps too small to outlast the quantisation.
    const Fill dark = [](int y, std::uint8_t* row) {
        for (int x = 0; x < 3840; ++x)
            for (int k = 0; k < 3; ++k)
                *row++ = static_cast<std::uint8_t>(5 + (x / 640 + y / 540) % 2 * 3 + k);
    };
    const auto progressive = [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); };
    static const jpeg_scan_info kDcOnce[] = {
        {3, {0, 1, 2}, 0, 0, 0, 0},
        {1, {0}, 1, 63, 0, 0},
        {1, {1}, 1, 63, 0, 0},
        {1, {2}, 1, 63, 0, 0},
    };
    const auto dcOnce = [](jpeg_compress_struct& c) {
        c.scan_info = kDcOnce;
        c.num_scans = static_cast<int>(std::size(kDcOnce));
    };
    struct Case {
        const char* name;
        int width, height, components, quality;
        Fill fill;
        std::function<void(jpeg_compress_struct&)> configure;
    };
    const Case cases[] = {
        {"black 3840 x 2160", 3840, 2160, 3, 75, uniform(3840, {0, 0, 0}), progressive},
        {"blue 3840 x 2160", 3840, 2160, 3, 75, uniform(3840, {0, 0, 255}), progressive},
        {"grey 3840 x 2160", 3840, 2160, 3, 75, uniform(3840, {128, 128, 128}), progressive},
        {"black 4096 x 2160", 4096, 2160, 3, 75, uniform(4096, {0, 0, 0}), progressive},
        {"grey 4096 x 2160, one component", 4096, 2160, 1, 75, uniform(4096, {128}), progressive},
        {"dark scene 3840 x 2160, quality 20", 3840, 2160, 3, 20, dark, progressive},
        {"blue 4096 x 2160, DC without refinement", 4096, 2160, 3, 75, uniform(4096, {0, 0, 255}),
         dcOnce},
    };
    std::vector<std::string> rows(std::size(cases));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        threads.emplace_back([&, i] {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            const std::string jpeg =
                Compress(c.width, c.height, c.components, c.quality, c.fill, c.configure);
            platform::JpegVerdict verdict{};
            const auto picture = korvan::goal::DecodeJpeg(jpeg, {}, &verdict);
            rows[i] = std::string(c.name) + " | " + std::to_string(jpeg.size()) + " bytes | " +
                      std::string(platform::Describe(verdict)) + "\n";
            EXPECT_EQ(verdict, platform::JpegVerdict::Whole);
            const std::string file = TempFile() + std::to_string(i);
            if (picture) {
                EXPECT_TRUE(picture->Bgr == DjpegBgr(jpeg, file));
            }
            std::remove(file.c_str());
        });
    }
    for (auto& t : threads) t.join();
    for (const std::string& row : rows) std::cout << row;
}

}  // namespace
