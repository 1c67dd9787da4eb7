#pragma once

// A whole JPEG as cameras and broken links deliver it: padded before or after its end marker
// (still the whole picture, to be shown as it is) or cut short (to be refused, also with its end
// marker put back).

#include <string>
#include <vector>

namespace test {

struct JpegVariant {
    const char* name;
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

}  // namespace test
