/*
 * Checks pure conversions without a port or engine: the in-place rewrite of a transaction's event
 * code against a shared case table, and the address text that starts a header, from dotted IP to
 * hex digits and back.
 */
#include <gtest/gtest.h>

#include <string>

#include "korvan/engine/engine_address.h"
#include "korvan/engine/transaction_mapping.h"
#include "mapping_cases.h"

namespace korvan {
namespace {

using Bytes = std::string;
using test_cases::MappingCases;

TEST(TransactionMapping, EveryRowOfTheTable) {
    for (const auto& c : MappingCases()) {
        SCOPED_TRACE(c.name);
        Bytes t = c.answer;
        // The call edits its argument, so the row's own answer stays untouched for the comparisons
        // below.
        EXPECT_EQ(TransactionMapping(t), c.kind);
        ASSERT_EQ(t.size(), c.answer.size());
        // Kind 0x80 means no mapping applied, so the event code must survive; any other kind
        // replaces it with the row's code.
        EXPECT_EQ(static_cast<std::uint8_t>(t[3]),
                  c.kind == 0x80 ? static_cast<std::uint8_t>(c.answer[3]) : c.code);
        // Only byte 4 ever changes.
        EXPECT_EQ(t.substr(0, 3), c.answer.substr(0, 3));
        EXPECT_EQ(t.substr(4), c.answer.substr(4));
    }
}

TEST(TransactionMapping, TextWithoutEventCodeIsNotMapped) {
    // The event code sits at index 3, so three bytes is the longest text without one.
    for (Bytes t : {Bytes(), Bytes("\x85"), Bytes("\x85\xA1\x80")}) {
        const Bytes before = t;
        EXPECT_EQ(TransactionMapping(t), 0x80);
        EXPECT_EQ(t, before);
    }
}

TEST(EngineAddress, IPToHexAndBack) {
    const struct {
        const char* ip;
        // Octets are read as decimal despite leading zeros: 010 gives 0A, not 08.
        const char* hex;
    } cases[] = {
        {"192.168.0.5", "C0A80005"},
        {"10.0.0.1", "0A000001"},
        {"255.255.255.255", "FFFFFFFF"},
        {"0.0.0.0", "00000000"},
        {"010.001.000.009", "0A010009"},
        // Anything else fits no header.
        {"<LocalIP>", "00000000"},
        {"", "00000000"},
        {"1.2.3", "00000000"},
        {"1.2.3.4.5", "00000000"},
        {"1.2.3.256", "00000000"},
        {"1.2.3.99999", "00000000"},
        {"1..3.4", "00000000"},
        {"1.2.3.4.", "00000000"},
        {"1.2.3.0004", "00000000"},
        {"host.example", "00000000"},
        {" 1.2.3.4", "00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        const std::string hex = IPToHex(c.ip);
        EXPECT_EQ(hex, c.hex);
        EXPECT_EQ(hex.size(), 8u);
    }
    EXPECT_EQ(HexToIP("C0A80005"), "192.168.0.5");
    EXPECT_EQ(HexToIP("c0a80005"), "192.168.0.5");
    EXPECT_EQ(HexToIP("C0A80005\x81\x80\x85"), "192.168.0.5");  // a header's first eight
    // A pair that is not hex counts as 0 without spoiling its neighbours; missing pairs do too.
    EXPECT_EQ(HexToIP("C0ZZ0005"), "192.0.0.5");
    EXPECT_EQ(HexToIP("C0A8"), "192.168.0.0");
    EXPECT_EQ(HexToIP(""), "0.0.0.0");
}

TEST(EngineAddress, HeaderCarriesAddressBytesWithBit7) {
    TNetController c;
    c.IP = "192.168.0.5";
    c.Com = 2;
    c.Line = 0;
    c.Addr = 5;
    EXPECT_EQ(AddressHeader(c), Bytes("C0A80005\x82\x80\x85"));
    c.IP = "<LocalIP>";
    c.Line = 0x7F;
    // An unusable IP still fills eight digits, so the bytes after it keep their positions; 0x7F
    // becomes 0xFF.
    EXPECT_EQ(AddressHeader(c), Bytes("00000000\x82\xFF\x85"));
}

}  // namespace
}  // namespace korvan
