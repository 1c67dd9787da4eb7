/*
 * Checks the byte layout of UDP frames and confirmations by building them, parsing them back and
 * damaging them in one place at a time. Golden bytes fix what goes on the wire, so an error made
 * alike in building and parsing would still show. Later tests separate what the parser insists on
 * from what it lets pass: frames are held to their size, first and last bytes and CRC,
 * confirmations to their size alone. The tests share no state and can run in any order.
 */
#include "korvan/net/udp_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace korvan::udp {
namespace {

// Takes ints because a value such as 0x81 does not fit a signed char and would be rejected as
// narrowing in a braced list. The cast keeps the bit pattern, and zero bytes are kept too.
ByteString Bytes(std::initializer_list<int> v) {
    ByteString s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

TEST(UdpFrame, ConnectionRequestAndItsAcceptanceMatchTheGoldenBytes) {
    // Start 0x11, sequence "00", command 0x81, length "0001" in hex digits, the payload byte 0x81,
    // CRC "6E", end 0x12.
    const ByteString request =
        Bytes({0x11, 0x30, 0x30, 0x81, 0x30, 0x30, 0x30, 0x31, 0x81, 0x36, 0x45, 0x12});
    EXPECT_EQ(BuildFrame(0, cmd::kConnect, Bytes({0x81})), request);
    // A confirmation names the frame it answers by sequence and by that frame's CRC digits, here
    // "6E"; its own CRC "A7" follows.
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
    // The frame adds 11 bytes to the payload: start, two sequence digits, command, four length
    // digits, two CRC digits and end, so 243 + 11 = 254.
    EXPECT_EQ(frame->size(), 254u);
    EXPECT_EQ(frame->substr(1, 2), "AB");
    EXPECT_EQ(frame->substr(4, 4), "00F3");
    EXPECT_EQ(ParseFrame(*frame).payload.size(), 243u);
    // One byte over the limit gives an empty result, not a shortened frame.
    EXPECT_FALSE(BuildFrame(0, cmd::kCommunicate, ByteString(244, 'x')));
}

TEST(UdpFrame, EveryDefectOfAReceivedDatagramHasItsOwnVerdict) {
    const ByteString good = *BuildFrame(7, cmd::kTransaction, "abc");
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
    // The payload starts at index 8, so this flips a bit of 'b' and leaves the CRC digits as they
    // were.
    badCrc[9] ^= 0x01;
    ByteString lowerCrc = good;
    // The CRC digits are the two characters before the end byte. The case needs a CRC with at
    // least one letter, or lower case would change nothing; keep that in mind when altering the
    // frame above.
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
    };
    for (const auto& c : cases) EXPECT_EQ(ParseFrame(c.datagram).check, c.expected) << c.name;
}

// Peers correct clock commands in place and leave the length field as it was; the payload is
// whatever lies between the header and the CRC.
TEST(UdpFrame, TheLengthFieldIsNeverComparedWithTheDatagram) {
    // The CRC covers everything from the start byte on, so it must be computed before the end byte
    // is appended.
    auto withCrc = [](ByteString body) {
        body += Hex2(Crc8(body));
        body.push_back(static_cast<char>(kEnd));
        return body;
    };
    // These are 19 bytes, or 0x13. The field "0019" therefore claims 25 and "0002" claims 2, yet
    // both parse to the full 19.
    const ByteString clock = "7F000002\x81\x80\x81\x87\x95\x92\x84\x97\x92\x85\x82";
    struct Case {
        const char* name;
        ByteString datagram;
        ByteString payload;
    };
    const Case cases[] = {
        {"stale, says more", withCrc(Bytes({0x11, '0', '7', 0x83, '0', '0', '1', '9'}) + clock),
         clock},
        {"stale, says less", withCrc(Bytes({0x11, '0', '7', 0x83, '0', '0', '0', '2'}) + clock),
         clock},
        {"not hex", withCrc(Bytes({0x11, '0', '7', 0x84, '0', '0', 'G', '3', 'a', 'b', 'c'})),
         "abc"},
        {"zero with a payload", withCrc(Bytes({0x11, '0', '7', 0x84, '0', '0', '0', '0', 'x'})),
         "x"},
        {"243 with none", withCrc(Bytes({0x11, '0', '7', 0x88, '0', '0', 'F', '3'})), ""},
        // Nine and ten bytes: the header overlaps the CRC, so there is no payload.
        {"nine bytes", withCrc(Bytes({0x11, '0', '7', 0x88, '0', '0'})), ""},
        {"ten bytes", withCrc(Bytes({0x11, '0', '7', 0x88, '0', '0', '0'})), ""},
    };
    for (const auto& c : cases) {
        const auto v = ParseFrame(c.datagram);
        ASSERT_EQ(v.check, FrameCheck::Ok) << c.name;
        EXPECT_EQ(v.seq, "07") << c.name;
        EXPECT_EQ(v.payload, c.payload) << c.name;
        EXPECT_EQ(v.crc, c.datagram.substr(c.datagram.size() - 3, 2)) << c.name;
    }
}

// A confirmation is taken by its size alone; its sequence, code and frame CRC are read, and
// its own CRC, first and last bytes are whatever the peer put there.
TEST(UdpFrame, ConfirmationsAreTakenByTheirSizeAndReadForSequenceCodeAndFrameCrc) {
    const ByteString good = BuildConfirmation("3F", kConfirmBusy, "A0");
    // Changes one byte of a copy without recomputing the CRC, so each case below disagrees with
    // its own CRC or framing.
    auto with = [&](std::size_t at, char value) {
        ByteString c = good;
        c[at] = value;
        return c;
    };
    struct Case {
        const char* name;
        ByteString datagram;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"as built", good, kConfirmBusy},
        {"own crc stale", with(3, static_cast<char>(kConfirmAccepted)), kConfirmAccepted},
        {"own crc blank", with(6, ' '), kConfirmBusy},
        {"own crc not hex", with(7, 'z'), kConfirmBusy},
        {"first byte", with(0, 0x00), kConfirmBusy},
        {"last byte", with(8, 'x'), kConfirmBusy},
        {"unknown code", with(3, 0x42), 0x42},
    };
    for (const auto& c : cases) {
        const auto v = ParseConfirmation(c.datagram);
        ASSERT_EQ(v.check, ConfirmationCheck::Ok) << c.name;
        EXPECT_EQ(v.seq, "3F") << c.name;
        EXPECT_EQ(v.code, c.code) << c.name;
        EXPECT_EQ(v.frameCrc, "A0") << c.name;
    }
    // A confirmation has nine bytes; eight and ten are both refused.
    EXPECT_EQ(ParseConfirmation(good.substr(1)).check, ConfirmationCheck::WrongSize);
    EXPECT_EQ(ParseConfirmation(good + "x").check, ConfirmationCheck::WrongSize);
}

TEST(UdpFrame, CrcIsTheReflectedMaximCrcWithTheNetworksInitialValue) {
    // Over no input the initial value comes back unchanged, so no final XOR is applied.
    EXPECT_EQ(Crc8(""), kCrcInit);
    // The standard check value of CRC-8/MAXIM (initial 0) over "123456789".
    EXPECT_EQ(Crc8("123456789", 0x00), 0xA1);
    EXPECT_EQ(ParseHex("00F3"), 0xF3u);
    EXPECT_FALSE(ParseHex("0x"));
    EXPECT_FALSE(ParseHex(""));
}

}  // namespace
}  // namespace korvan::udp
