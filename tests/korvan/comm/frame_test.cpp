/*
 * Pins the line framing byte by byte: a star, the payload, two checksum digits and an end byte
 * that differs between sending and answering. Literal frames cover wrapping and the ways an answer
 * can be refused, and a round trip over all byte values ties the two directions together.
 */
#include "korvan/comm/frame.h"

#include <gtest/gtest.h>

namespace korvan {
namespace {

ByteString Bytes(std::initializer_list<int> values) {
    ByteString s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// The checksum is the XOR of the bytes, star included, as two upper-case hex digits: 0x2A ^ 0x81 ^
// 0xA1 = 0x0A gives "0A", and an empty payload leaves 0x2A, "2A".
TEST(Frame, WrapsPayloadWithStarChecksumAndSendEnd) {
    EXPECT_EQ(WrapSendString(Bytes({0x81, 0xA1})), Bytes({0x2A, 0x81, 0xA1, 0x30, 0x41, 0x40}));
    EXPECT_EQ(WrapSendString(""), Bytes({0x2A, 0x32, 0x41, 0x40}));
    EXPECT_EQ(AddCheckSumm(Bytes({0x0F, 0xF0})), Bytes({0x0F, 0xF0, 'F', 'F'}));
}

struct UnwrapCase {
    const char* name;
    ByteString input;
    bool ok;
    ByteString payload;
};

// The string is cut down in place even when the frame is refused, so callers must go by the result
// and not by the remaining text. Fewer than four bytes leave it empty.
TEST(Frame, UnwrapChecksStartChecksumAndAnswerEnd) {
    const UnwrapCase cases[] = {
        {"valid answer", Bytes({0x2A, 0x81, 0xA1, 0x30, 0x41, 0x23}), true, Bytes({0x81, 0xA1})},
        {"send end instead of answer end", Bytes({0x2A, 0x81, 0xA1, 0x30, 0x41, 0x40}), false, Bytes({0x81, 0xA1})},
        {"lower-case checksum digit", Bytes({0x2A, 0x81, 0xA1, 0x30, 0x61, 0x23}), false, Bytes({0x81, 0xA1})},
        {"wrong checksum", Bytes({0x2A, 0x81, 0xA1, 0x30, 0x42, 0x23}), false, Bytes({0x81, 0xA1})},
        {"missing start", Bytes({0x2B, 0x81, 0xA1, 0x30, 0x41, 0x23}), false, Bytes({0x81, 0xA1})},
        {"empty payload", Bytes({0x2A, 0x32, 0x41, 0x23}), true, ""},
        {"three bytes", Bytes({0x2A, 0x32, 0x41}), false, ""},
        {"nothing", "", false, ""},
        {"one payload byte", Bytes({0x2A, 0x85, 0x41, 0x46, 0x23}), true, Bytes({0x85})},
    };
    for (const auto& c : cases) {
        ByteString s = c.input;
        EXPECT_EQ(UnWrapTransaction(s), c.ok) << c.name;
        EXPECT_EQ(s, c.payload) << c.name;
    }
}

TEST(Frame, EverySingleBytePayloadRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const ByteString payload(1, static_cast<char>(b));
        ByteString answer = WrapSendString(payload);
        // WrapSendString closes with the send end, which unwrapping refuses; swapping that one
        // byte turns the frame into an answer.
        answer.back() = frame::kAnswerEnd;
        ASSERT_TRUE(UnWrapTransaction(answer)) << b;
        EXPECT_EQ(answer, payload) << b;
    }
}

}  // namespace
}  // namespace korvan
