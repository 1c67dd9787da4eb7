// Seeded random replies through the dispatcher: every code with every length, digits and
// noise, under every switch state (run under AddressSanitizer in sanitizer builds).

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "dispatch_input.h"

namespace {

TEST(DispatchRandom, AnyReplyIsHandledWithinItsBounds) {
    constexpr std::uint32_t kSeed = 20261217;
    std::mt19937 rng(kSeed);
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    constexpr std::array<std::uint8_t, 20> kCodes = {0x97, 0x98, 0xA0, 0xCC, 0xD2, 0xD4, 0xD5,
                                                     0xD6, 0xDA, 0xDB, 0xDC, 0xDE, 0xF0, 0xF1,
                                                     0xF2, 0x81, 0x82, 0x84, 0x88, 0xD8};
    constexpr std::string_view kDigits = "0123456789ABCDEFabcdefG ";
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 200000; ++i) {
        std::string input;
        input += static_cast<char>(byte(rng));
        input += static_cast<char>(byte(rng));
        const int length = std::uniform_int_distribution<int>(0, 24)(rng);
        for (int k = 0; k < length; ++k) {
            const int kind = byte(rng) % 4;
            if (k == 4)  // position 5 of the reply: the code
                input +=
                    static_cast<char>(kCodes[static_cast<std::size_t>(byte(rng)) % kCodes.size()]);
            else if (kind == 0)
                input += static_cast<char>(byte(rng));
            else
                input += kDigits[static_cast<std::size_t>(byte(rng)) % kDigits.size()];
        }
        test::DispatchInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
}

}  // namespace
