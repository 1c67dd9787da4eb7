/*
 * Checks how raw reader data becomes card codes: text frames with an XOR check, USB packets with a
 * CRC, and the loading of a sector key from an ini file. The tests are largely table-driven;
 * inputs come from helpers such as WithCheck and UsbReaderModel::Packet, and several are then
 * damaged in one place so that a single rule decides the result. The packet tests talk to a
 * ScriptedPort, whose queued reads play the device and whose kept writes show what was sent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <fstream>
#include <random>

#include "ftdi/usb_reader_model.h"
#include "korvan/readers/mx21_frame.h"
#include "korvan/readers/reader_events.h"
#include "korvan/readers/reader_protocol.h"
#include "korvan/readers/sector_key.h"
#include "korvan/readers/usb_reader_packet.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using Bytes = std::string;

// body followed by the upper-case XOR of its digit pairs (a pair that is no hex number: 0).
Bytes WithCheck(const Bytes& body) {
    // For "1F000012ab" the pairs give 1F^00^00^12^AB = A6, so the result is "1F000012abA6". An odd
    // last character would not enter the sum.
    std::uint8_t x = 0;
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
        unsigned v = 0;
        // sscanf alone would accept "1G" as 1, so both characters must be hex digits before the
        // pair counts.
        if (std::sscanf(body.substr(i, 2).c_str(), "%2x", &v) == 1 &&
            std::isxdigit(static_cast<unsigned char>(body[i])) &&
            std::isxdigit(static_cast<unsigned char>(body[i + 1])))
            x ^= static_cast<std::uint8_t>(v);
    }
    char check[3];
    std::snprintf(check, sizeof check, "%02X", x);
    return body + check;
}

TEST(MX21Frames, DecodeTable) {
    using M = TMX21Model;
    using S = MX21Scan;
    // The lower-case digits are deliberate: the K21 code is expected back in upper case, as
    // "000012AB".
    const Bytes k21 = WithCheck("1F000012ab");
    // Shows that AB is the right check for this body, so the variant below differs from a valid
    // frame in letter case alone.
    ASSERT_EQ(WithCheck("00000000AB"), "00000000ABAB");
    const Bytes k21LowerCheck = "00000000ABab";
    // K21 rows hold 10 characters plus the check, 12 in all, with the code in characters 2 to 9;
    // R21 rows hold 12 plus 2, with the code in characters 4 to 11. With Wiegand-26 the outer two
    // of those eight digits are dropped and "00" is put in front: 01A2B3C0 becomes 001A2B3C, and
    // 1000000F leaves only zeros, hence NoCard. K21 codes must be hex numbers, while R21 text
    // passes through unchanged.
    const struct {
        const char* name;
        Bytes text;
        M model;
        bool wiegand;
        S scan;
        const char* code;
    } cases[] = {
        {"K21 code read as a number", k21, M::MXK21, false, S::Card, "000012AB"},
        {"K21 without a card", WithCheck("1F00000000"), M::MXK21, false, S::NoCard, ""},
        {"K21 wrong check", "1F000012AB00", M::MXK21, false, S::BadCheck, ""},
        {"K21 lower-case check digits", k21LowerCheck, M::MXK21, false, S::BadCheck, ""},
        {"K21 pair that is no number counts 0", WithCheck("ZZ000012AB"), M::MXK21, false, S::Card,
         "000012AB"},
        {"K21 code of no number", WithCheck("1F0000G2AB"), M::MXK21, false, S::Malformed, ""},
        {"K21 frame too long", WithCheck("1F000012AB") + "0", M::MXK21, false, S::WrongLength, ""},
        {"R21 as received", WithCheck("0A1B1A2B3C4D"), M::MXR21, false, S::Card, "1A2B3C4D"},
        {"R21 Wiegand-26", WithCheck("0A1B01A2B3C0"), M::MXR21, true, S::Card, "001A2B3C"},
        {"R21 code of no number as received", WithCheck("0A1B1a2G3c4D"), M::MXR21, false, S::Card,
         "1a2G3c4D"},
        {"R21 Wiegand-26 of no number", WithCheck("0A1B01a2G3c0"), M::MXR21, true, S::Card,
         "001a2G3c"},
        {"R21 13 characters", WithCheck("0A1B1A2B3C4D").substr(0, 13), M::MXR21, false,
         S::WrongLength, ""},
        {"R21 12 characters that would fit K21", k21, M::MXR21, false, S::WrongLength, ""},
        {"R21 Wiegand-26 all zero", WithCheck("0A1B1000000F"), M::MXR21, true, S::NoCard, ""},
        {"empty", "", M::MXK21, false, S::WrongLength, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = DecodeMX21Frame(c.text, c.model, c.wiegand);
        EXPECT_EQ(frame.scan, c.scan);
        EXPECT_EQ(frame.code, c.code);
    }
}

TEST(UsbPackets, CrcAndGoldenRequest) {
    EXPECT_EQ(mxusb::CRC8("123456789"), 0xA1);
    // The length 8 is spelled out because the packet contains zero bytes. Byte 4 is the command,
    // byte 5 the data length; after the data come the CRC and the end byte 0x03, so N data bytes
    // make a packet of N + 8.
    EXPECT_EQ(mxusb::BuildPacket(0, mxusb::kCmdCard, {}),
              Bytes("\x02\x00\x00\x00\x32\x00\xD2\x03", 8));
    // The product's CRC against the test's own, over packets of every length class.
    std::mt19937 rng(20240611);
    SCOPED_TRACE("seed 20240611");
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 39, so empty data is covered too.
        Bytes data(static_cast<std::size_t>(rng() % 40), '\0');
        for (char& c : data) c = static_cast<char>(rng());
        const Bytes packet = mxusb::BuildPacket(0, static_cast<std::uint8_t>(rng()), data);
        // The command was drawn inside the call above, so it is read back from byte 4 to build the
        // expected packet.
        EXPECT_EQ(packet,
                  test::UsbReaderModel::Packet(0, static_cast<std::uint8_t>(packet[4]), data));
    }
}

// A port whose reads are scripted and whose writes are kept.
class ScriptedPort final : public LinePort {
  public:
    struct Step {
        ReadStatus status;
        Bytes bytes;
    };
    // One step answers one Read, and an empty queue reads as Timeout, so a test that runs out of
    // steps does not block.
    std::deque<Step> reads;
    Bytes written;
    // Most bytes a single Write accepts; npos means no limit. A smaller value produces a short
    // write.
    std::size_t writeLimit = Bytes::npos;

    PortKind Kind() const override { return PortKind::Ftdi; }
    std::string Device() const override { return "scripted"; }
    bool IsOpen() const override { return true; }
    void Open(const PortSettings&) override {}
    bool Close() override { return true; }
    std::size_t Write(std::string_view bytes) override {
        const auto n = std::min(bytes.size(), writeLimit);
        written.append(bytes.substr(0, n));
        return n;
    }
    ReadStatus Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) override {
        got = 0;
        if (reads.empty()) return ReadStatus::Timeout;
        Step s = reads.front();
        reads.pop_front();
        // Bytes beyond max are lost with the step; they are not kept for the next Read.
        got = std::min(max, s.bytes.size());
        std::copy_n(s.bytes.begin(), got, buffer);
        return s.status;
    }
    bool Purge(bool, bool) override { return true; }
    bool SetTimeouts(const PortTimeouts&) override { return true; }
    bool SetDtr(bool) override { return false; }
    bool SetRts(bool) override { return false; }
};

TEST(UsbPackets, ReceiveChecksEveryAnswer) {
    const Bytes good = test::UsbReaderModel::Packet(0, 0, Bytes("\x11\x22\x33", 3));
    Bytes badCrc = good;
    // The CRC is the last byte but one; flipping one bit of it leaves the rest of the packet
    // valid.
    badCrc[badCrc.size() - 2] ^= 1;
    Bytes endsInStart = good;
    endsInStart.back() = 0x02;
    Bytes wrongStart = good;
    wrongStart[0] = 0x05;
    // The CRC is computed anew, so that the start byte is the only thing left to refuse.
    wrongStart[wrongStart.size() - 2] =
        static_cast<char>(mxusb::CRC8(wrongStart.substr(0, wrongStart.size() - 2)));
    Bytes longerThanDeclared = good;
    // The CRC is renewed here as well, leaving the declared length of 2 against three carried
    // bytes as the only mismatch.
    longerThanDeclared[5] = 2;  // declares two data bytes, carries three
    longerThanDeclared[longerThanDeclared.size() - 2] =
        static_cast<char>(mxusb::CRC8(longerThanDeclared.substr(0, longerThanDeclared.size() - 2)));
    const struct {
        const char* name;
        ReadStatus status;
        Bytes bytes;
        // N + 2 for a valid answer, so three data bytes give 5; 0 for a refused packet, a timeout
        // or a general failure; negative for a lost device or closed handle.
        int result;
    } cases[] = {
        {"valid", ReadStatus::Ok, good, 5},
        {"seven bytes", ReadStatus::Ok, good.substr(0, 7), 0},
        {"last byte 0x02", ReadStatus::Ok, endsInStart, 0},
        {"wrong CRC", ReadStatus::Ok, badCrc, 0},
        {"wrong start byte", ReadStatus::Ok, wrongStart, 0},
        {"length does not match", ReadStatus::Ok, longerThanDeclared, 0},
        {"nothing came", ReadStatus::Timeout, "", 0},
        {"device gone", ReadStatus::IoError, "", -4},
        {"handle closed", ReadStatus::InvalidHandle, "", -1},
        {"other failure", ReadStatus::Failed, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort port;
        port.reads.push_back({c.status, c.bytes});
        // Old content shows that a valid answer replaces the buffer instead of being appended to
        // it.
        Bytes data = "stale";
        EXPECT_EQ(mxusb::Receive(port, data), c.result);
        if (c.result > 0) {
            EXPECT_EQ(data, Bytes("\x11\x22\x33", 3));
        }
    }
}

TEST(UsbPackets, ReceiveExGivesTheResultCodeAndNeverTakesSilenceForSuccess) {
    ScriptedPort port;
    // The script holds one step for each ReceiveEx call below, in the same order. With a data
    // buffer the call returns the packet's result code, here 7.
    port.reads.push_back({ReadStatus::Ok, test::UsbReaderModel::Packet(0, 7, "ab")});
    port.reads.push_back({ReadStatus::Ok, test::UsbReaderModel::Packet(0, 0, "abcd")});
    port.reads.push_back({ReadStatus::Timeout, ""});
    port.reads.push_back({ReadStatus::IoError, ""});
    Bytes data;
    std::uint8_t length = 0;
    EXPECT_EQ(mxusb::ReceiveEx(port, &data, length), 7);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(data, "ab");
    EXPECT_EQ(mxusb::ReceiveEx(port, nullptr, length), 6);  // without data: N + 2
    EXPECT_EQ(length, 4);
    // Receive reports this timeout as 0; here the return value can be the device's own result
    // code, so silence needs a value of its own.
    EXPECT_EQ(mxusb::ReceiveEx(port, &data, length), mxusb::kNoAnswer);
    EXPECT_EQ(mxusb::ReceiveEx(port, &data, length), mxusb::kIoError);
}

TEST(UsbPackets, SendWritesWholePacketsOnly) {
    ScriptedPort port;
    EXPECT_TRUE(mxusb::Send(port, 0, mxusb::kCmdMode, mxusb::kModeV21Idle));
    EXPECT_EQ(port.written, test::UsbReaderModel::Packet(0, 0x3B, Bytes("\x05\x01", 2)));
    port.written.clear();
    // The length field is one byte, so 256 data bytes cannot be declared; Send must refuse before
    // anything reaches the port.
    EXPECT_FALSE(mxusb::Send(port, 0, 0x10, Bytes(256, 'x')));
    EXPECT_TRUE(port.written.empty());
    // Even a packet without data has 8 bytes, so a port that takes 5 forces a short write, which
    // must count as failure.
    port.writeLimit = 5;
    EXPECT_FALSE(mxusb::Send(port, 0, mxusb::kCmdCard, {}));
}

TEST(UsbPackets, CardCodes) {
    const auto b = test::ByteList;
    const struct {
        const char* name;
        MxType type;
        bool wiegand;
        Bytes data;
        // 0 means that the data gives no code: too short, empty, an unknown QR21 type, or a V41.
        // For R21 with Wiegand-26, byte 1 is the flag: with 1 the value 0x123456 is shifted right
        // by four bits to 0x012345, with 0 it is doubled first, giving 0x02468A. The result is cut
        // to 24 bits. For QR21, byte 0 chooses between bytes 2 to 5 and the R21 layout.
        std::uint32_t code;
    } cases[] = {
        {"K21 bytes 2..5", MxType::K21, false, b({9, 9, 0x12, 0x34, 0x56, 0x78}), 0x12345678},
        {"K21 too short", MxType::K21, false, b({9, 9, 0x12, 0x34, 0x56}), 0},
        {"W21 five bytes kept to 32 bits", MxType::W21, false,
         b({9, 9, 0xAA, 0x12, 0x34, 0x56, 0x78}), 0x12345678},
        {"R21 bytes 3..6", MxType::R21, false, b({9, 0, 9, 0x00, 0x12, 0x34, 0x56}), 0x123456},
        {"R21 Wiegand-26, flag 0", MxType::R21, true, b({9, 0, 9, 0x00, 0x12, 0x34, 0x56}),
         (0x123456u * 2) >> 4},
        {"R21 Wiegand-26, flag 1", MxType::R21, true, b({9, 1, 9, 0x00, 0x12, 0x34, 0x56}),
         0x012345},
        {"R21 Wiegand-26 keeps 24 bits", MxType::R21, true, b({9, 1, 9, 0xFF, 0xFF, 0xFF, 0xFF}),
         0xFFFFFF},
        {"R21 too short", MxType::R21, false, b({9, 0, 9, 0x00, 0x12, 0x34}), 0},
        {"QR21 type 0", MxType::QR21, false, b({0, 9, 0x12, 0x34, 0x56, 0x78}), 0x12345678},
        {"QR21 type 0 Wiegand-26", MxType::QR21, true, b({0, 9, 0x12, 0x34, 0x56, 0x78}), 0x345678},
        {"QR21 type 1 as R21", MxType::QR21, true, b({1, 1, 9, 0x00, 0x12, 0x34, 0x56}), 0x012345},
        {"QR21 other type", MxType::QR21, false, b({2, 9, 0x12, 0x34, 0x56, 0x78}), 0},
        {"QR21 empty", MxType::QR21, false, "", 0},
        {"V41 reads nothing", MxType::V41, false, b({9, 9, 0x12, 0x34, 0x56, 0x78}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mxusb::CardCodeOf(c.type, c.wiegand, c.data), c.code);
    }
    EXPECT_EQ(deskreader::CardCodeText(0xAB), "000000AB");
    // The literal is split because a hex escape takes every hex digit after it; joined up, \x95
    // would swallow the code.
    EXPECT_EQ(deskreader::CardTransaction("000000AB"),
              "\x80\x80\x95"
              "000000AB");
}

TEST(SectorKeys, LoadedOnlyFromAPrivateFile) {
    test::TempFolder folder;
    const auto file = folder.path() / "readers.ini";
    std::string warning;
    EXPECT_FALSE(LoadSectorKey(file, &warning));
    EXPECT_NE(warning.find("not found"), std::string::npos);

    const auto write = [&](const std::string& value, mode_t mode) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the mode changes. Setting the mode explicitly makes it independent of the umask.
        std::ofstream(file) << "[Software\\Korvan\\Readers]\nSectorKey=" << value << "\n";
        ::chmod(file.c_str(), mode);
    };
    // The key itself is well formed, so only the 0644 mode can cause the refusal.
    write("a1B2c3D4e5F6", 0644);
    warning.clear();
    EXPECT_FALSE(LoadSectorKey(file, &warning));
    EXPECT_NE(warning.find("read by others"), std::string::npos);

    // Ten digits make five bytes, one short of a key, while the mode is now acceptable.
    write("a1B2c3D4e5", 0600);
    warning.clear();
    EXPECT_FALSE(LoadSectorKey(file, &warning));
    EXPECT_EQ(warning.find("a1B2"), std::string::npos);  // never the value itself

    write("a1B2c3D4e5F6", 0600);
    // Called without a warning string, which is optional.
    const auto key = LoadSectorKey(file);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Reveal(), (TSectorKey::Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));
    // The right length, but the last character is no hex digit.
    EXPECT_FALSE(TSectorKey::FromHex("a1B2c3D4e5Fg"));
}

}  // namespace
}  // namespace korvan
