/*
 * Makes a JPEG of a single colour in memory with TurboJPEG, for use as a picture body in tests.
 */
#include <turbojpeg.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "goal/goal_server_sim.h"

namespace goal::test {

std::string SolidJpeg(int width, int height, std::uint8_t red, std::uint8_t green,
                      std::uint8_t blue) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = red;
        rgb[i + 1] = green;
        rgb[i + 2] = blue;
    }
    const std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), &tjDestroy);
    if (!tj) throw std::runtime_error("tjInitCompress failed");
    // Left null so that TurboJPEG allocates the buffer itself, which is why tjFree must release it
    // once the bytes are copied.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Pitch 0 means tightly packed rows; full chroma resolution and quality 95 keep the decoded
    // colour close to the one asked for.
    if (tjCompress2(tj.get(), rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 95,
                    0) != 0)
        throw std::runtime_error(tjGetErrorStr2(tj.get()));
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return jpeg;
}

}  // namespace goal::test
