#include "korvan/net/udp_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace korvan::udp {
namespace {

ByteString Bytes(std::initializer_list<int> v) {
    ByteString s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

TEST(UdpFrame, ConnectionRequestAndItsAcceptanceMatchTheGoldenBytes) {
    const ByteString request =
        Bytes({0x11, 0x30, 0x30, 0x81, 0x30, 0x30, 0x30, 0x31, 0x81, 0x36, 0x45, 0x12});
    EXPECT_EQ(BuildFrame(0, cmd::kConnect, Bytes({0x81})), request);
    EXPECT_EQ(BuildConfirmation("00", kConfirmAccepted, "6E"),
              Bytes({0x11, 0x30, 0x30, 0x87, 0x36, 0x45, 0x41, 0x37, 0x12}));

    const auto view = ParseFrame(request);
    ASSERT_EQ(view.check, FrameCheck::Ok);
    EXPECT_EQ(view.seq, "00");
    EXPECT_EQ(view.command, cmd::kConnect);
    EXPECT_EQ(view.payload, Bytes({0x81}));
    EXPECT_EQ(view.crc, "6E");
}

TEST(UdpFrame, PayloadOf243BytesIsTheLargestFrame) {
    const auto frame = BuildFrame(0xAB, cmd::kCommunicate, ByteString(243, '\xC5'));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 254u);
    EXPECT_EQ(frame->substr(1, 2), "AB");
    EXPECT_EQ(frame->substr(4, 4), "00F3");
    EXPECT_EQ(ParseFrame(*frame).payload.size(), 243u);
    EXPECT_FALSE(BuildFrame(0, cmd::kCommunicate, ByteString(244, 'x')));
}

TEST(UdpFrame, EveryDefectOfAReceivedDatagramHasItsOwnVerdict) {
    const ByteString good = *BuildFrame(7, cmd::kTransaction, "abc");
    auto withCrc = [](ByteString body) {  // a frame body with a sound CRC and end byte
        body += Hex2(Crc8(body));
        body.push_back(static_cast<char>(kEnd));
        return body;
    };
    struct Case {
        const char* name;
        ByteString datagram;
        FrameCheck expected;
    };
    ByteString badStart = good;
    badStart[0] = 0x10;
    ByteString badEnd = good;
    badEnd.back() = 0x13;
    ByteString badCrc = good;
    badCrc[9] ^= 0x01;
    ByteString lowerCrc = good;
    for (auto i = lowerCrc.size() - 3; i < lowerCrc.size() - 1; ++i)
        lowerCrc[i] = static_cast<char>(std::tolower(lowerCrc[i]));
    const Case cases[] = {
        {"good", good, FrameCheck::Ok},
        {"eight bytes", good.substr(0, 8), FrameCheck::WrongSize},
        {"256 bytes", ByteString(256, '\x11'), FrameCheck::WrongSize},
        {"start byte", badStart, FrameCheck::Corrupted},
        {"end byte", badEnd, FrameCheck::Corrupted},
        {"payload bit", badCrc, FrameCheck::BadCrc},
        {"crc digits in lower case", lowerCrc, FrameCheck::BadCrc},
        {"length says more",
         withCrc(Bytes({0x11, '0', '7', 0x84, '0', '0', '0', '4', 'a', 'b', 'c'})),
         FrameCheck::WrongSize},
        {"length says less",
         withCrc(Bytes({0x11, '0', '7', 0x84, '0', '0', '0', '2', 'a', 'b', 'c'})),
         FrameCheck::WrongSize},
        {"length not hex",
         withCrc(Bytes({0x11, '0', '7', 0x84, '0', '0', 'G', '3', 'a', 'b', 'c'})),
         FrameCheck::WrongSize},
        // A confirmation sent to the frame port passes the CRC but is no frame.
        {"confirmation", BuildConfirmation("00", kConfirmAccepted, "6E"), FrameCheck::WrongSize},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseFrame(c.datagram).check, c.expected) << c.name;
}

TEST(UdpFrame, ConfirmationsAreCheckedForSizeStartEndAndTheirOwnCrc) {
    const ByteString good = BuildConfirmation("3F", kConfirmBusy, "A0");
    const auto ok = ParseConfirmation(good);
    ASSERT_EQ(ok.check, ConfirmationCheck::Ok);
    EXPECT_EQ(ok.seq, "3F");
    EXPECT_EQ(ok.code, kConfirmBusy);
    EXPECT_EQ(ok.frameCrc, "A0");

    ByteString badOwnCrc = good;
    badOwnCrc[3] = static_cast<char>(kConfirmAccepted);  // code changed on the way
    EXPECT_EQ(ParseConfirmation(badOwnCrc).check, ConfirmationCheck::Malformed);
    EXPECT_EQ(ParseConfirmation(good.substr(1)).check, ConfirmationCheck::WrongSize);
    EXPECT_EQ(ParseConfirmation(good + "x").check, ConfirmationCheck::WrongSize);
    ByteString badEnd = good;
    badEnd.back() = 'x';
    EXPECT_EQ(ParseConfirmation(badEnd).check, ConfirmationCheck::Malformed);
}

TEST(UdpFrame, CrcIsTheReflectedMaximCrcWithTheNetworksInitialValue) {
    EXPECT_EQ(Crc8(""), kCrcInit);
    // The standard check value of CRC-8/MAXIM (initial 0) over "123456789".
    EXPECT_EQ(Crc8("123456789", 0x00), 0xA1);
    EXPECT_EQ(ParseHex("00F3"), 0xF3u);
    EXPECT_FALSE(ParseHex("0x"));
    EXPECT_FALSE(ParseHex(""));
}

}  // namespace
}  // namespace korvan::udp
