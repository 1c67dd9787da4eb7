#pragma once

// A whole JPEG as cameras and broken links deliver it: padded before or after its end marker
// (still the whole picture, to be shown as it is) or cut short (to be refused, also with its end
// marker put back), and the segments that a motion-JPEG picture may leave out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct JpegVariant {
    std::string name;
    std::string jpeg;
    bool whole;
};

inline std::vector<JpegVariant> PaddedAndCutJpegs(const std::string& whole) {
    const std::string body = whole.substr(0, whole.size() - 2);
    const std::string end = "\xFF\xD9";
    const std::string cut = whole.substr(0, whole.size() * 2 / 3);
    return {
        {"zeros before the end marker", body + std::string(16, '\0') + end, true},
        {"zeros after the end marker", whole + std::string(100, '\0'), true},
        {"fill bytes before the end marker", body + std::string(8, '\xFF') + end, true},
        {"zeros on both sides", body + std::string(5, '\0') + end + std::string(7, '\0'), true},
        {"cut to two thirds", cut, false},
        {"cut to two thirds, end marker put back", cut + end, false},
        {"cut, padded and ended", cut + std::string(16, '\0') + end, false},
        {"no end marker", body, false},
    };
}

// Where the marker segments of a JPEG lie: each marker's position (its 0xFF) and code, the
// segments before the first scan and every marker met in the entropy-coded data after it
// (restart markers, further scans, the end marker).
struct JpegMarker {
    std::size_t at;
    unsigned char code;
};

inline std::vector<JpegMarker> MarkersOf(const std::string& jpeg) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    std::vector<JpegMarker> markers;
    bool inScan = false;
    for (std::size_t i = 2; i + 1 < jpeg.size();) {
        if (byte(i) != 0xFF) {
            ++i;
            continue;
        }
        const unsigned char code = byte(i + 1);
        if (code == 0x00 || code == 0xFF) {  // stuffed byte or fill
            i += code == 0x00 ? 2 : 1;
            continue;
        }
        markers.push_back({i, code});
        const bool standalone = (code >= 0xD0 && code <= 0xD7) || code == 0xD9;
        if (standalone) {
            i += 2;
            continue;
        }
        if (inScan && code != 0xDA && code != 0xC4 && code != 0xDB && code != 0xDD) break;
        if (i + 3 >= jpeg.size()) break;
        i += 2 + (std::size_t{byte(i + 2)} << 8 | byte(i + 3));
        inScan = inScan || code == 0xDA;
    }
    return markers;
}

// The JPEG without any segment of that marker before its first scan.
inline std::string WithoutSegments(const std::string& jpeg, unsigned char code) {
    std::string out = jpeg.substr(0, 2);
    std::size_t from = 2;
    for (const JpegMarker& m : MarkersOf(jpeg)) {
        if (m.code == 0xDA) break;
        if (m.code != code) continue;
        const std::size_t length = std::size_t{static_cast<unsigned char>(jpeg[m.at + 2])} << 8 |
                                   static_cast<unsigned char>(jpeg[m.at + 3]);
        out += jpeg.substr(from, m.at - from);
        from = m.at + 2 + length;
    }
    return out + jpeg.substr(from);
}

// Every way this project has met a picture cut short, padded or ended, on one whole JPEG: cut at
// `cuts` points through its scan data, just before and just after restart markers and further
// scans; each cut as it is, with its end marker put back, and padded before it. Beside them the
// whole picture padded, and without its quantisation or Huffman tables (a motion-JPEG picture
// leaves out the standard Huffman tables, which the decoder supplies: still whole when the
// picture was coded with them).
inline std::vector<JpegVariant> CutAndPaddedJpegs(const std::string& whole, int cuts,
                                                  bool standardHuffmanTables) {
    const std::string end = "\xFF\xD9";
    const std::string padding(16, '\0');
    std::vector<JpegVariant> variants = PaddedAndCutJpegs(whole);
    const auto cutThree = [&](const std::string& where, std::size_t at) {
        const std::string cut = whole.substr(0, at);
        variants.push_back({"cut " + where, cut, false});
        variants.push_back({"cut " + where + ", ended", cut + end, false});
        variants.push_back({"cut " + where + ", padded and ended", cut + padding + end, false});
    };
    const std::vector<JpegMarker> markers = MarkersOf(whole);
    std::size_t scan = 0;
    for (const JpegMarker& m : markers)
        if (m.code == 0xDA && scan == 0) scan = m.at;
    const std::size_t last = whole.size() - 2;
    for (int k = 1; k < cuts; ++k) {
        const std::size_t at =
            scan + (last - scan) * static_cast<std::size_t>(k) / static_cast<std::size_t>(cuts);
        cutThree("at " + std::to_string(k) + "/" + std::to_string(cuts) + " of the scans", at);
    }
    int restarts = 0, scans = 0;
    for (const JpegMarker& m : markers) {
        if (m.at <= scan) continue;
        if (m.code >= 0xD0 && m.code <= 0xD7) {
            const std::string n = std::to_string(++restarts);
            cutThree("before restart marker " + n, m.at);
            cutThree("after restart marker " + n, m.at + 2);
        } else if (m.code == 0xDA) {
            cutThree("before scan " + std::to_string(++scans + 1), m.at);
        }
    }
    variants.push_back({"whole", whole, true});
    variants.push_back({"no quantisation tables", WithoutSegments(whole, 0xDB), false});
    variants.push_back({"no Huffman tables", WithoutSegments(whole, 0xC4), standardHuffmanTables});
    return variants;
}

// A flat progressive picture written bit by bit, every coefficient zero (a mid-grey picture), as
// a hostile server would make it as cheaply as it can: the DC scan spends one bit a block, each
// AC scan a handful of bytes in runs of 32,767 empty blocks. Each AC coefficient of each
// component comes in a scan of its own, and then in `refinements` more (successive
// approximation): 1 + components x 63 x (1 + refinements) scans, or the DC scan alone. Comment
// segments before the frame and padding before the end marker are harmless.
struct FlatProgressive {
    int width = 0;
    int height = 0;
    int components = 1;  // 1, or 3 at 4:4:4
    int refinements = 0;
    bool dcOnly = false;
    std::size_t paddingBeforeEnd = 0;
    std::size_t commentBytes = 0;

    int Scans() const { return dcOnly ? 1 : 1 + components * 63 * (1 + refinements); }
};

class JpegBitWriter {
  public:
    explicit JpegBitWriter(std::string& out) : out_(out) {}
    void Put(std::uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>(byte_ << 1 | (bits >> i & 1));
            if (++filled_ == 8) Flush();
        }
    }
    // Pads the last byte with one bits, as the standard asks.
    void End() {
        while (filled_ != 0) Put(1, 1);
    }

  private:
    void Flush() {
        out_ += static_cast<char>(byte_);
        if (byte_ == 0xFF) out_ += '\0';  // stuffed
        byte_ = 0;
        filled_ = 0;
    }
    std::string& out_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

inline std::string FlatProgressiveJpeg(const FlatProgressive& p) {
    std::string jpeg = "\xFF\xD8";
    const auto segment = [&jpeg](std::uint8_t marker, const std::string& body) {
        const std::size_t length = body.size() + 2;
        jpeg += '\xFF';
        jpeg += static_cast<char>(marker);
        jpeg += static_cast<char>(length >> 8);
        jpeg += static_cast<char>(length & 0xFF);
        jpeg += body;
    };
    for (std::size_t left = p.commentBytes; left > 0;) {
        const std::size_t part = std::min<std::size_t>(left, 65533);
        segment(0xFE, std::string(part, '\0'));
        left -= part;
    }
    segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
    std::string frame = {8,
                         static_cast<char>(p.height >> 8),
                         static_cast<char>(p.height & 0xFF),
                         static_cast<char>(p.width >> 8),
                         static_cast<char>(p.width & 0xFF),
                         static_cast<char>(p.components)};
    for (int c = 1; c <= p.components; ++c) frame += {static_cast<char>(c), 0x11, 0};
    segment(0xC2, frame);
    // DC: one symbol, no difference, code 0. AC: the fifteen end-of-band runs, EOB0 to EOB14,
    // codes of four bits in their order.
    std::string dc(1 + 16 + 1, '\0');
    dc[1] = 1;
    std::string ac(1 + 16, '\0');
    ac[0] = 0x10;
    ac[4] = 15;
    for (int r = 0; r < 15; ++r) ac += static_cast<char>(r << 4);
    segment(0xC4, dc);
    segment(0xC4, ac);

    const std::size_t blocks =
        static_cast<std::size_t>((p.width + 7) / 8) * static_cast<std::size_t>((p.height + 7) / 8);
    std::string dcScan = {static_cast<char>(p.components)};
    for (int c = 1; c <= p.components; ++c) dcScan += {static_cast<char>(c), 0};
    dcScan += {0, 0, 0};
    segment(0xDA, dcScan);
    {
        JpegBitWriter bits(jpeg);
        for (std::size_t i = 0; i < blocks * static_cast<std::size_t>(p.components); ++i)
            bits.Put(0, 1);
        bits.End();
    }
    // Every block of a component in end-of-band runs: run r covers 2^r blocks and r more bits.
    const auto acData = [&] {
        std::string data;
        JpegBitWriter bits(data);
        for (std::size_t left = blocks; left > 0;) {
            int r = 14;
            while ((std::size_t{1} << r) > left) --r;
            const std::size_t run = std::min<std::size_t>(left, (std::size_t{2} << r) - 1);
            bits.Put(static_cast<std::uint32_t>(r), 4);
            bits.Put(static_cast<std::uint32_t>(run - (std::size_t{1} << r)), r);
            left -= run;
        }
        bits.End();
        return data;
    }();
    if (!p.dcOnly) {
        for (int c = 1; c <= p.components; ++c) {
            for (int k = 1; k < 64; ++k) {
                for (int ah = 0, al = p.refinements; al >= 0; ah = al, --al) {
                    segment(0xDA, {1, static_cast<char>(c), 0, static_cast<char>(k),
                                   static_cast<char>(k), static_cast<char>(ah << 4 | al)});
                    jpeg += acData;
                }
            }
        }
    }
    jpeg += std::string(p.paddingBeforeEnd, '\0');
    return jpeg + "\xFF\xD9";
}

}  // namespace test
