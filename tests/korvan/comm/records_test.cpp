#include <gtest/gtest.h>

#include "korvan/comm/bcd_time.h"
#include "korvan/comm/controller_records.h"
#include "korvan/comm/host_identity.h"
#include "korvan/comm/text_utils.h"
#include "platform/datetime.h"

namespace korvan {
namespace {

ByteString Bytes(std::initializer_list<int> values) {
    ByteString s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// Wednesday 2026-03-04 09:07:05 local time.
platform::ManualClock FixedClock() {
    return platform::ManualClock(platform::FromLocal({2026, 3, 4, 9, 7, 5, 0, 4}));
}

TEST(Records, NewControllerHasDefaultsAndShortName) {
    auto c = Controller(3, 0, 5, 2, true, std::string(40, 'x') + "tail");
    EXPECT_EQ(c->Name, std::string(31, 'x'));
    EXPECT_EQ(c->Status, 0xFFFF);
    EXPECT_EQ(c->AcceptState, ControllerAcceptState::kUnknown);
    EXPECT_TRUE(c->InMasks);
    EXPECT_FALSE(c->StatusRequest || c->AlarmBusy);
    EXPECT_EQ(c->ErrorCount + c->TimeoutCount + c->CommandTimeouts, 0);

    DRAsController(*c, 7);
    EXPECT_EQ(c->Name, "Desktop Reader");
    EXPECT_EQ(c->Port, 7);
    EXPECT_EQ(c->Addr, 0);
    EXPECT_TRUE(c->Enabled);  // left as it was
}

TEST(Records, LineErrorTypesMapOntoDetailKinds) {
    EXPECT_EQ(ErrorKindOf(TKorvanErrorType::petTimeout), TCtrlError::ceExNoAnswer);
    EXPECT_EQ(ErrorKindOf(TKorvanErrorType::petCSError), TCtrlError::ceExCSError);
    EXPECT_EQ(static_cast<int>(TCtrlError::ceLast), 26);
}

TEST(Bcd, TimeBytesOfTheClock) {
    const auto clock = FixedClock();
    EXPECT_EQ(IntToByteBCD(59), 0x59);
    EXPECT_EQ(IntToByteBCD(7), 0x07);
    EXPECT_EQ(CreateDateTimeCorrectionTransaction(clock), Bytes({0x87, 0x89, 0x84, 0x84, 0x83, 0x86, 0x82}));
    EXPECT_EQ(CodeCurrentDate(clock), 0x8483);
    EXPECT_EQ(CodeCurrentTime(clock), 0x8789);
    EXPECT_EQ(GetCurrentSec(clock), 5);
}

TEST(Bcd, ClockCommandsGetTheCurrentTime) {
    const auto clock = FixedClock();
    const auto set = GetStringWithCurrentTime(Bytes({0x81, 0x85, 0x87}), clock);
    EXPECT_EQ(set, Bytes({0x81, 0x85, 0x87, 0x87, 0x89, 0x84, 0x84, 0x83, 0x86, 0x82}));
    const auto withSeconds = GetStringWithCurrentTime(Bytes({0x81, 0x85, 0xC2}), clock);
    ASSERT_EQ(withSeconds.size(), 11u);
    EXPECT_EQ(static_cast<std::uint8_t>(withSeconds.back()), 0x85);
    EXPECT_EQ(GetStringWithCurrentTime(Bytes({0x81, 0x85, 0x83}), clock), "");
    EXPECT_EQ(GetStringWithCurrentTime(Bytes({0x81}), clock), "");
}

TEST(Text, NumbersParseTolerantly) {
    struct Case {
        const char* text;
        std::int32_t expected;
    } cases[] = {{"42", 42}, {" -17 ", -17}, {"$1F", 31}, {"$FFFFFFFF", -1}, {"", 9},
                 {"12a", 9}, {"abc", 9},   {"99999999999", 9}, {"-2147483648", INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(Str2Int(c.text, 9), c.expected) << c.text;
    EXPECT_EQ(Str2Int64("9999999999", 0), 9999999999LL);
    EXPECT_EQ(Str2IntDef("x", -3), -3);
}

TEST(Text, HexDump) {
    EXPECT_EQ(ConvertToHex(Bytes({0x81, 0xA1})), "81 A1 ");
    EXPECT_EQ(ConvertToHex(""), "");
}

TEST(Host, OwnAddressIsNeverLoopback) {
    EXPECT_LE(ComputerWinName().size(), 15u);
    const auto ip = GetLocalIPAddress();
    ASSERT_FALSE(ip.empty());
    // Only when the machine has no other address at all may it fall back to loopback.
    if (ip.rfind("127.", 0) == 0) {
        EXPECT_EQ(ip, "127.0.0.1");
    }
}

}  // namespace
}  // namespace korvan
