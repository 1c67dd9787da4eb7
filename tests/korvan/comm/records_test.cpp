/*
 * Pins the comm library's record defaults, clock bytes, number parsing, hex dump and choice of
 * local address. The plain functions are held against literal values and a fixed clock. The Host
 * fixture points system settings and data folder at one temporary folder, so Configure can write
 * the LocalIP setting and ErrorLog can read what the lookup reported. OwnInterfaceAddresses asks
 * the operating system itself, and the address tests adapt to what this computer has.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvan/comm/bcd_time.h"
#include "korvan/comm/controller_records.h"
#include "korvan/comm/host_identity.h"
#include "korvan/comm/text_utils.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"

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
    // 44 characters go in and 31 stay, so the tail must be gone.
    auto c = Controller(3, 0, 5, 2, true, std::string(40, 'x') + "tail");
    EXPECT_EQ(c->Name, std::string(31, 'x'));
    EXPECT_EQ(c->Status, 0xFFFF);
    EXPECT_EQ(c->AcceptState, ControllerAcceptState::kUnknown);
    EXPECT_TRUE(c->InMasks);
    EXPECT_FALSE(c->StatusRequest || c->AlarmBusy);
    EXPECT_EQ(c->ErrorCount + c->TimeoutCount + c->CommandTimeouts, 0);

    // Turns the same record into a desktop reader: name, port and address are overwritten, the
    // address with 0.
    DRAsController(*c, 7);
    EXPECT_EQ(c->Name, "Desktop Reader");
    EXPECT_EQ(c->Port, 7);
    EXPECT_EQ(c->Addr, 0);
    EXPECT_TRUE(c->Enabled);  // left as it was
}

TEST(Records, LineErrorTypesMapOntoDetailKinds) {
    EXPECT_EQ(ErrorKindOf(TKorvanErrorType::petTimeout), TCtrlError::ceExNoAnswer);
    EXPECT_EQ(ErrorKindOf(TKorvanErrorType::petCSError), TCtrlError::ceExCSError);
    // Pins the numeric value of the last kind, so an enumerator inserted before it is noticed.
    EXPECT_EQ(static_cast<int>(TCtrlError::ceLast), 26);
}

TEST(Bcd, TimeBytesOfTheClock) {
    const auto clock = FixedClock();
    // BCD puts one decimal digit in each half byte: 59 becomes 0x59, not 0x3B.
    EXPECT_EQ(IntToByteBCD(59), 0x59);
    EXPECT_EQ(IntToByteBCD(7), 0x07);
    // The bytes carry the high bit on top of the BCD value: minute 07 is 0x87, hour 09 is 0x89,
    // month 03 is 0x83. Year 26 is split into 0x86 and 0x82, units first.
    EXPECT_EQ(CreateDateTimeCorrectionTransaction(clock),
              Bytes({0x87, 0x89, 0x84, 0x84, 0x83, 0x86, 0x82}));
    EXPECT_EQ(CodeCurrentDate(clock), 0x8483);
    EXPECT_EQ(CodeCurrentTime(clock), 0x8789);
    EXPECT_EQ(GetCurrentSec(clock), 5);
}

// The third byte decides: 0x87 appends the seven time bytes, 0xC2 appends the seconds as well,
// giving 3 + 7 + 1 = 11 bytes with 5 sent as 0x85. Another third byte, or a command too short to
// have one, gives an empty string.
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
    // Blanks around a number and a "$" for hex are accepted, and eight hex digits wrap into the
    // signed range, so "$FFFFFFFF" is -1. Trailing letters or a decimal beyond 32 bits give the
    // default 9, while the smallest 32-bit value still parses.
    struct Case {
        const char* text;
        std::int32_t expected;
    } cases[] = {{"42", 42}, {" -17 ", -17}, {"$1F", 31},        {"$FFFFFFFF", -1},         {"", 9},
                 {"12a", 9}, {"abc", 9},     {"99999999999", 9}, {"-2147483648", INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(Str2Int(c.text, 9), c.expected) << c.text;
    EXPECT_EQ(Str2Int64("9999999999", 0), 9999999999LL);
    EXPECT_EQ(Str2IntDef("x", -3), -3);
}

TEST(Text, HexDump) {
    // A blank follows the last byte too.
    EXPECT_EQ(ConvertToHex(Bytes({0x81, 0xA1})), "81 A1 ");
    EXPECT_EQ(ConvertToHex(""), "");
}

// The IPv4 addresses of this computer's interfaces that are up, loopback ones left out.
std::vector<std::string> OwnInterfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (auto* p = list; p; p = p->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !(p->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr, text,
                    sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) out.push_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

// The environment variable and the data folder belong to the whole process, so TearDown resets
// both; the temporary folder, a member, is deleted after that.
class Host : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KORVAN_SYSTEM_SETTINGS_DIR", folder_.path().c_str(), 1);
        platform::SetDataFolder(folder_.path());
    }
    void TearDown() override {
        ::unsetenv("KORVAN_SYSTEM_SETTINGS_DIR");
        platform::SetDataFolder({});
    }
    void Configure(const std::string& value) {
        ASSERT_TRUE(platform::SettingsStore(platform::SettingsScope::System)
                        .writeString(kNetworkSettingsKey, kLocalIPValue, value));
    }
    // A log that was never written reads as an empty string, which lets a test expect "" for no
    // error.
    std::string ErrorLog() const {
        std::ifstream in(folder_.path() / "error.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    test::TempFolder folder_;
};

TEST_F(Host, OwnAddressIsNeverLoopback) {
    EXPECT_EQ(ComputerWinName(), ComputerName().substr(0, kMaxComputerName));
    const auto own = OwnInterfaceAddresses();
    const auto ip = GetLocalIPAddress();
    if (own.empty()) {
        EXPECT_EQ(ip, "127.0.0.1");  // nothing else to be had
        return;
    }
    // rfind with position 0 tests the start alone: it returns 0 just when the text begins with
    // "127.".
    EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
}

TEST_F(Host, TheLocalIPSettingIsTakenOnlyWhenItIsAnAddressOfThisComputer) {
    const auto own = OwnInterfaceAddresses();
    if (own.empty()) GTEST_SKIP() << "this computer has no address but loopback";
    // The choice made without a setting, which is what a refused setting must fall back to.
    const std::string unset = GetLocalIPAddress();
    Configure(own.back());
    EXPECT_EQ(GetLocalIPAddress(), own.back());
    EXPECT_EQ(ErrorLog(), "");

    // The refused values cover a host name, an octet above 255, a well-formed address of another
    // computer, loopback, a valid address with something appended, and one with too few parts.
    for (const std::string& bad :
         std::vector<std::string>{"localhost", "192.0.2.300", "198.51.100.77", "127.0.0.1",
                                  own.back() + "/24", own.back() + "x", "1.2.3"}) {
        Configure(bad);
        EXPECT_EQ(GetLocalIPAddress(), unset) << bad;
        // The log grows from one value to the next, so the search includes the quoted value to
        // find its own entry.
        EXPECT_NE(ErrorLog().find("LocalIP \"" + bad + "\" is no IPv4 address"), std::string::npos)
            << bad;
    }
}

}  // namespace
}  // namespace korvan
