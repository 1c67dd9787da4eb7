// Seeded random replies through the dispatcher: every code with every length, digits and
// noise, under every switch state (run under AddressSanitizer in sanitizer builds). Every
// window effect must be one that its reply's code and switches allow, and every kind of
// effect must be reached often, so that the checks are not idle.

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "dispatch_input.h"

namespace {

TEST(DispatchRandom, EffectsOnlyWhereTheirCodeAndSwitchAllowThem) {
    constexpr std::uint32_t kSeed = 20261217;
    std::mt19937 rng(kSeed);
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    constexpr std::array<std::uint8_t, 20> kCodes = {0x97, 0x98, 0xA0, 0xCC, 0xD2, 0xD4, 0xD5,
                                                     0xD6, 0xDA, 0xDB, 0xDC, 0xDE, 0xF0, 0xF1,
                                                     0xF2, 0x81, 0x82, 0x84, 0x88, 0xD8};
    // Per reply one alphabet for its data: decimal digits, hex digits, or hex digits with
    // characters that are none.
    constexpr std::array<std::string_view, 3> kDigits = {"0123456789", "0123456789ABCDEF",
                                                         "0123456789ABCDEFabcdefG "};
    std::uniform_int_distribution<int> byte(0, 255);
    std::array<int, static_cast<std::size_t>(test::Effect::Count)> reached{};
    for (int i = 0; i < 200000; ++i) {
        std::string input;
        input += static_cast<char>(byte(rng));
        input += static_cast<char>(byte(rng));
        const int length = std::uniform_int_distribution<int>(0, 24)(rng);
        const auto digits = kDigits[static_cast<std::size_t>(byte(rng)) % kDigits.size()];
        for (int k = 0; k < length; ++k) {
            const int kind = byte(rng) % 8;
            if (k == 4)  // position 5 of the reply: the code
                input +=
                    static_cast<char>(kCodes[static_cast<std::size_t>(byte(rng)) % kCodes.size()]);
            else if (k < 2 && kind < 4)  // a line and an address of a converter's size
                input += static_cast<char>(0x80 | (byte(rng) % 20));
            else if (kind == 0)
                input += static_cast<char>(byte(rng));
            else
                input += digits[static_cast<std::size_t>(byte(rng)) % digits.size()];
        }
        const auto out =
            test::DispatchInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        ASSERT_TRUE(out.allowed) << "input " << i;
        ASSERT_TRUE(out.atMostOne) << "input " << i;
        ASSERT_TRUE(out.statusKept) << "input " << i;
        ASSERT_TRUE(out.noViewsNoEffect) << "input " << i;
        for (std::size_t e = 0; e < reached.size(); ++e) reached[e] += out.effects[e];
    }
    for (std::size_t e = 0; e < reached.size(); ++e) EXPECT_GE(reached[e], 100) << "effect " << e;
}

}  // namespace
