/*
 * Makes test pictures, and from them both the encoded data a video client has to decode and the
 * pixels to compare with. A picture is held as full-size Y, Cb and Cr planes; encoding reduces the
 * chroma planes to the chosen subsampling and hands all planes to libturbojpeg. Two kinds of delta
 * are built around such JPEGs: one carries only the changed 8x8 blocks, packed into a small
 * picture, the other a run-coded mask and a whole JPEG spread over nibbles. The finished blocks
 * can then be put into a simulator reply.
 */
#include "vidlink/vrx_pictures.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vidlink::test {

namespace {

// A grey picture ignores the sampling asked for; anything but 4:4:4 and 4:2:0 becomes 4:2:2.
int TjSampling(const YccPicture& p, Sampling s) {
    if (!p.colour) return TJSAMP_GRAY;
    switch (s) {
        case Sampling::S444:
            return TJSAMP_444;
        case Sampling::S420:
            return TJSAMP_420;
        default:
            return TJSAMP_422;
    }
}

// Plane c of the picture at libturbojpeg's plane size: each sample is the rounded mean of the
// pixels it covers, the picture's edge repeated into the padding.
std::vector<unsigned char> Plane(const YccPicture& p, int c, int subsampling) {
    const auto& src = c == 0 ? p.y : c == 1 ? p.cb : p.cr;
    const int pw = tjPlaneWidth(c, p.width, subsampling);
    const int ph = tjPlaneHeight(c, p.height, subsampling);
    // How many pixels one sample covers: 4:2:0 has 16x16 MCUs, so a chroma sample covers 2x2
    // pixels, while 4:2:2 with 16x8 gives 2x1. Luma is never reduced.
    const int across = c == 0 ? 1 : tjMCUWidth[subsampling] / 8;
    const int down = c == 0 ? 1 : tjMCUHeight[subsampling] / 8;
    std::vector<unsigned char> plane(static_cast<std::size_t>(pw) * ph);
    for (int py = 0; py < ph; ++py) {
        for (int px = 0; px < pw; ++px) {
            int sum = 0, n = 0;
            for (int y = py * down; y < (py + 1) * down; ++y) {
                for (int x = px * across; x < (px + 1) * across; ++x) {
                    const int cx = std::min(x, p.width - 1);
                    const int cy = std::min(y, p.height - 1);
                    sum += src[static_cast<std::size_t>(cy) * p.width + cx];
                    ++n;
                }
            }
            // Adding n / 2 rounds to nearest, halves up: 10 and 11 give (21 + 1) / 2 = 11.
            plane[static_cast<std::size_t>(py) * pw + px] =
                static_cast<unsigned char>((sum + n / 2) / n);
        }
    }
    return plane;
}

std::string Encode(const YccPicture& p, int quality, int subsampling, int flags) {
    tjhandle h = tjInitCompress();
    if (!h) throw std::runtime_error("tjInitCompress failed");
    const int planes = p.colour ? 3 : 1;
    std::array<std::vector<unsigned char>, 3> data;
    std::array<const unsigned char*, 3> pointers{};
    std::array<int, 3> strides{};
    for (int c = 0; c < planes; ++c) {
        data[c] = Plane(p, c, subsampling);
        pointers[c] = data[c].data();
        strides[c] = tjPlaneWidth(c, p.width, subsampling);
    }
    // Left null so that the library allocates the output, which tjFree must release. The bytes are
    // copied out first, and the error is thrown only after both the buffer and the handle are
    // gone.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompressFromYUVPlanes(h, pointers.data(), p.width, strides.data(), p.height,
                                           subsampling, &out, &size, quality, flags);
    std::string jpeg;
    if (rc == 0) jpeg.assign(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(h);
    if (rc != 0) throw std::runtime_error("JPEG encoding failed");
    return jpeg;
}

void PutBe16(std::string& s, int v) {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

}  // namespace

// A grey picture still gets full chroma planes, at the neutral 128, so code such as BlockDelta can
// copy all three planes without asking for the colour flag.
YccPicture YccPicture::Flat(int width, int height, bool colour, std::uint8_t y, std::uint8_t cb,
                            std::uint8_t cr) {
    YccPicture p;
    p.width = width;
    p.height = height;
    p.colour = colour;
    const auto n = static_cast<std::size_t>(width) * height;
    p.y.assign(n, y);
    p.cb.assign(n, colour ? cb : 128);
    p.cr.assign(n, colour ? cr : 128);
    return p;
}

// The rectangle is clipped to the picture: x0 = -4 with w = 16 fills columns 0 to 11. On a grey
// picture the chroma stays neutral.
void YccPicture::Fill(int x0, int y0, int w, int h, std::uint8_t luma, std::uint8_t blue,
                      std::uint8_t red) {
    for (int yy = std::max(y0, 0); yy < std::min(y0 + h, height); ++yy) {
        for (int xx = std::max(x0, 0); xx < std::min(x0 + w, width); ++xx) {
            const auto i = static_cast<std::size_t>(yy) * width + xx;
            y[i] = luma;
            if (colour) {
                cb[i] = blue;
                cr[i] = red;
            }
        }
    }
}

YccPicture YccPicture::Patches(int width, int height, bool colour, int seed) {
    YccPicture p = Flat(width, height, colour, 128);
    for (int py = 0; py * 16 < height; ++py) {
        for (int px = 0; px * 16 < width; ++px) {
            // For seeds from 0 up, luma stays within 40..219 and chroma within 80..176. With seed
            // 0 the patch at px 1, py 0 gets 77, 103 and 97. Patches start at multiples of 16, so
            // averaging chroma over 2x2 pixels never mixes two of them.
            const auto luma = static_cast<std::uint8_t>(40 + (px * 37 + py * 59 + seed * 13) % 180);
            const auto blue = static_cast<std::uint8_t>(80 + (px * 23 + py * 11 + seed * 7) % 97);
            const auto red = static_cast<std::uint8_t>(80 + (px * 17 + py * 29 + seed * 5) % 97);
            p.Fill(px * 16, py * 16, 16, 16, luma, blue, red);
        }
    }
    return p;
}

std::string EncodeJpeg(const YccPicture& p, int quality, Sampling sampling) {
    return Encode(p, quality, TjSampling(p, sampling), 0);
}

std::string EncodeProgressiveJpeg(const YccPicture& p, int quality) {
    return Encode(p, quality, TjSampling(p, Sampling::S422), TJFLAG_PROGRESSIVE);
}

// Two pixels become four bytes, Y Cb Y Cr, with each chroma value the rounded mean of the pair.
// The last pixel of an odd row gives only Y and Cb, so a colour row is always 2 * width bytes:
// width 3 makes 4 + 2 = 6. Grey rows are plain luma.
std::string PackedOf(const YccPicture& p) {
    std::string out;
    for (int y = 0; y < p.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * p.width;
        if (!p.colour) {
            out.append(reinterpret_cast<const char*>(p.y.data() + row), p.width);
            continue;
        }
        int x = 0;
        for (; x + 1 < p.width; x += 2) {
            const std::size_t i = row + x;
            out.push_back(static_cast<char>(p.y[i]));
            out.push_back(static_cast<char>((p.cb[i] + p.cb[i + 1] + 1) / 2));
            out.push_back(static_cast<char>(p.y[i + 1]));
            out.push_back(static_cast<char>((p.cr[i] + p.cr[i + 1] + 1) / 2));
        }
        if (x < p.width) {
            out.push_back(static_cast<char>(p.y[row + x]));
            out.push_back(static_cast<char>(p.cb[row + x]));
        }
    }
    return out;
}

// An empty result means that the header or the picture could not be decoded; width and height may
// be set even then. Rows are top down without padding. Fast upsampling repeats chroma samples
// instead of interpolating between them.
std::vector<std::uint8_t> ReferenceBgr(const std::string& jpeg, int& width, int& height) {
    tjhandle h = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    std::vector<std::uint8_t> out;
    if (tjDecompressHeader3(h, data, jpeg.size(), &width, &height, &subsampling, &colourspace) ==
        0) {
        out.resize(static_cast<std::size_t>(width) * height * 3);
        if (tjDecompress2(h, data, jpeg.size(), out.data(), width, width * 3, height, TJPF_BGR,
                          TJFLAG_FASTUPSAMPLE) != 0) {
            out.clear();
        }
    }
    tjDestroy(h);
    return out;
}

// Only a start marker, a baseline frame header and an end marker: enough to read the dimensions
// from, but with no tables or scan to decode. The segment length counts itself but not its marker,
// so three components give 17, and height comes before width.
std::string FakeJpeg(int width, int height, int components) {
    std::string s = "\xFF\xD8\xFF\xC0";
    PutBe16(s, 8 + 3 * components);
    s.push_back(8);
    PutBe16(s, height);
    PutBe16(s, width);
    s.push_back(static_cast<char>(components));
    for (int c = 0; c < components; ++c) {
        s.push_back(static_cast<char>(c + 1));
        s.push_back(0x11);
        s.push_back(0);
    }
    s += "\xFF\xD9";
    return s;
}

void PutLe32(std::string& bytes, std::size_t at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 22-byte header, then the mask, then the JPEG. Only the mask's length is stored, so the JPEG is
// whatever follows it; bytes 10 to 13 stay zero. Nothing is compared with the mask or the JPEG, so
// the caller answers for fields that agree.
std::string BlockDeltaOf(std::int32_t frameWidth, std::int32_t frameHeight, int perPackedRow,
                         const std::string& mask, const std::string& packedJpeg) {
    std::string d(22, '\0');
    d[0] = static_cast<char>(0xF3);
    d[1] = static_cast<char>(0xC9);
    PutLe32(d, 2, static_cast<std::int32_t>(mask.size()));
    PutLe32(d, 6, perPackedRow);
    PutLe32(d, 14, frameWidth);
    PutLe32(d, 18, frameHeight);
    return d + mask + packedJpeg;
}

std::string BlockDelta(const YccPicture& target, const std::vector<std::pair<int, int>>& blocks,
                       int perPackedRow, int quality) {
    auto sorted = blocks;
    // Blocks are (column, row) pairs in units of 8 pixels. Sorting by row, then column, puts them
    // in the order of their mask bits, so the k-th set bit belongs to the k-th packed block. A
    // pair must not occur twice: it would set one bit but take two packed places.
    std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) {
        return std::pair(a.second, a.first) < std::pair(b.second, b.first);
    });
    const int across = target.width / 8;
    std::string mask(static_cast<std::size_t>((across * (target.height / 8) + 7) / 8), '\0');
    // Rounds up, so 9 blocks at 4 per row need (9 + 3) / 4 = 3 rows. The packed picture is at
    // least 16x16 pixels, and places without a block keep luma 0. perPackedRow must be at least 1.
    const int rows =
        std::max<int>(2, (static_cast<int>(sorted.size()) + perPackedRow - 1) / perPackedRow);
    YccPicture packed = YccPicture::Flat(std::max(perPackedRow, 2) * 8, rows * 8, target.colour, 0);
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        const auto [bx, by] = sorted[k];
        // In a target 64 pixels wide, 8 blocks across, block (3, 2) is bit 2 * 8 + 3 = 19: bit 3
        // of byte 2, counted from the lowest.
        const int bit = by * across + bx;
        mask[static_cast<std::size_t>(bit / 8)] |= static_cast<char>(1 << (bit % 8));
        const int px = static_cast<int>(k % perPackedRow) * 8;
        const int py = static_cast<int>(k / perPackedRow) * 8;
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                const auto from = static_cast<std::size_t>(by * 8 + r) * target.width + bx * 8 + c;
                const auto to = static_cast<std::size_t>(py + r) * packed.width + px + c;
                packed.y[to] = target.y[from];
                packed.cb[to] = target.cb[from];
                packed.cr[to] = target.cr[from];
            }
        }
    }
    return BlockDeltaOf(target.width, target.height, perPackedRow, mask,
                        EncodeJpeg(packed, quality));
}

std::string RunMask(const std::vector<std::uint8_t>& mask) {
    std::string out;
    std::size_t i = 0;
    while (i < mask.size()) {
        if (mask[i] == 0) {
            std::size_t run = 0;
            // The run length has only the low four bits, so longer runs are split: 20 zeros become
            // 0x5F 0x55.
            while (i < mask.size() && mask[i] == 0 && run < 15) {
                ++run;
                ++i;
            }
            out.push_back(static_cast<char>(0x50 | run));
            continue;
        }
        // Such a byte, copied as it is, would read as a run of zeros.
        if (mask[i] >= 0x50 && mask[i] <= 0x5F)
            throw std::invalid_argument("mask byte not codable");
        out.push_back(static_cast<char>(mask[i++]));
    }
    return out;
}

std::string NibbleStream(const std::string& jpeg, bool colour) {
    std::vector<std::uint8_t> nibbles;
    for (unsigned char b : jpeg) {
        nibbles.push_back(b >> 4);
        nibbles.push_back(b & 0x0F);
    }
    // Five nibbles fill three bytes in colour, three fill two in grey, and the last low nibble of
    // a group is always 1. Grey FF D9 is padded to the nibbles F F D 9 0 0 and becomes FF D1 90
    // 01. The padding comes after the JPEG's own end.
    const std::size_t group = colour ? 5 : 3;
    while (nibbles.size() % group != 0) nibbles.push_back(0);
    std::string out;
    for (std::size_t i = 0; i < nibbles.size(); i += group) {
        const auto* n = nibbles.data() + i;
        if (colour) {
            out.push_back(static_cast<char>(n[0] << 4 | n[1]));
            out.push_back(static_cast<char>(n[2] << 4 | n[3]));
            out.push_back(static_cast<char>(n[4] << 4 | 1));
        } else {
            out.push_back(static_cast<char>(n[0] << 4 | n[1]));
            out.push_back(static_cast<char>(n[2] << 4 | 1));
        }
    }
    return out;
}

std::string MaskDelta(const std::vector<std::uint8_t>& mask, const std::string& frameJpeg,
                      bool colour) {
    std::string d = "\xEE";
    // Pushed separately, since a string built from a literal stops at the first zero byte.
    d.push_back('\0');
    d += RunMask(mask);
    d.push_back(static_cast<char>(0xEE));
    d.push_back(colour ? 1 : 0);
    return d + NibbleStream(frameJpeg, colour);
}

SimReply LiveReply(const SimRequest& request, const std::string& key, const std::string& delta,
                   const std::string& extra, double time) {
    SimReply r = Echo(request);
    r.header.time = time;
    r.header.param[0] = static_cast<std::int32_t>(key.size());
    r.header.param[1] = static_cast<std::int32_t>(extra.size());
    r.header.param[2] = static_cast<std::int32_t>(delta.size());
    // The blocks go out as key, delta, extra, although extra's length stands in param[1], before
    // delta's. Empty ones are left out and show only as length 0: a key of 100 bytes, no delta and
    // 7 extra bytes give lengths 100, 7, 0 and two blocks.
    for (const auto* b : {&key, &delta, &extra}) {
        if (!b->empty()) r.blocks.push_back(*b);
    }
    return r;
}

}  // namespace vidlink::test
