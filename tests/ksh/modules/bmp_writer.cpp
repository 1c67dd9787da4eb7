// Writes the pictures of the test modules: a size x size 24-bit BMP, a disc of the given colour
// on a magenta ground (pixel (0, 0), the transparent colour).
// bmp_writer <file> <size> <red> <green> <blue>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// Low byte first, whatever the byte order of the host: 24 becomes 24, 0.
void Put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const int size = std::atoi(argv[2]);
    // atoi gives 0 for text that is no number, so such a size ends here too.
    if (size < 1 || size > 256) return 2;
    const unsigned char rgb[3] = {static_cast<unsigned char>(std::atoi(argv[3])),
                                  static_cast<unsigned char>(std::atoi(argv[4])),
                                  static_cast<unsigned char>(std::atoi(argv[5]))};
    // BMP rows fill whole groups of four bytes: size 10 needs 30, and (30 + 3) & ~3 gives 32.
    const std::uint32_t stride = (static_cast<std::uint32_t>(size) * 3 + 3) & ~3u;
    const std::uint32_t pixels = stride * static_cast<std::uint32_t>(size);

    std::vector<unsigned char> out;
    out.push_back('B');
    out.push_back('M');
    // 54 is the 14-byte file header plus the 40-byte info header, so the pixels start there.
    Put32(out, 54 + pixels);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(size));
    Put32(out, static_cast<std::uint32_t>(size));
    Put16(out, 1);
    Put16(out, 24);
    // Six zero fields complete the 40 bytes; the first says the pixels are uncompressed.
    for (int i = 0; i < 6; ++i) Put32(out, 0);

    // For size 32 the centre is 15.5 and the radius 12.8, so the corner, about 21.9 away, stays
    // magenta.
    const double centre = (size - 1) / 2.0;
    const double radius = size * 0.4;
    for (int row = size - 1; row >= 0; --row) {  // bottom-up
        std::uint32_t written = 0;
        for (int x = 0; x < size; ++x) {
            const double dx = x - centre;
            const double dy = row - centre;
            const bool disc = dx * dx + dy * dy <= radius * radius;
            // The format stores blue, green, red.
            out.push_back(disc ? rgb[2] : 255);
            out.push_back(disc ? rgb[1] : 0);
            out.push_back(disc ? rgb[0] : 255);
            written += 3;
        }
        for (; written < stride; ++written) out.push_back(0);
    }
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return file ? 0 : 1;
}
