// What the status and configuration views show for a status word, a configuration part and
// an alarm-controller value, as tables of the decoded rows.

#include "modules/linkscout/view_decoding.h"

#include <gtest/gtest.h>

#include <map>

namespace linkscout {
namespace {

using States = std::map<std::string, std::string>;

// Indexes the rows by object name for lookup. The order of rows is lost, and if an object came
// twice the later state would win, so neither is checked through this map.
States AsMap(const std::vector<ObjectState>& states) {
    States out;
    for (const auto& s : states) out[s.object] = s.state;
    return out;
}

// One status word and the rows expected from it; wide selects the 24-bit decoder instead of the
// 14-bit one.
struct StatusCase {
    const char* name;
    std::int32_t word;
    bool wide;
    States expected;  // objects not named are not checked
};

TEST(StatusDecoding, WordsOfBothLayouts) {
    // Each input has a pair of bits, value low and fault high: 01 is active, 10 is a failed
    // connection, 11 a shorted one, and either fault makes the state Unknown. So 0x000A is the
    // pairs 10 10 and 0x0005 is 01 01. In 0x000B00 the digit B is 10 11, which gives one failed
    // sensor and one shorted. The word 0x5F10 has seven bits set and changes seven rows from their
    // state at zero.
    const std::vector<StatusCase> cases = {
        {"battery only",
         0x0020,
         false,
         {{"Battery", "Discharged"},
          {"Power", "On"},
          {"Case tamper", "Closed"},
          {"Lock", "Closed"},
          {"Relay", "Off"},
          {"Absolute lock", "Off"},
          {"Relative lock", "Off"},
          {"Guard", "Disarmed"},
          {"DC connection", "Normal"},
          {"Sensor connection", "Normal"},
          {"DC state", "Normal"},
          {"Sensor state", "Normal"}}},
        {"zero is a state too",
         0,
         false,
         {{"Battery", "Normal"}, {"Power", "On"}, {"Guard", "Disarmed"}, {"DC state", "Normal"}}},
        {"faults without value",
         0x000A,
         false,
         {{"DC state", "Unknown"},
          {"Sensor state", "Unknown"},
          {"DC connection", "Failed"},
          {"Sensor connection", "Failed"}}},
        {"faults with value",
         0x000F,
         false,
         {{"DC connection", "Shorted"}, {"Sensor connection", "Shorted"}}},
        {"inputs active",
         0x0005,
         false,
         {{"DC state", "Is active"}, {"Sensor state", "Is active"}}},
        {"14-bit high bits",
         0x5F10,
         false,
         {{"Case tamper", "Open"},
          {"Guard", "Armed"},
          {"Relative lock", "On"},
          {"Absolute lock", "On"},
          {"Lock", "Open"},
          {"Relay", "On"},
          {"Power", "Off"}}},
        {"24-bit top byte",
         0xB00000,
         true,
         {{"_Battery", "Discharged"},
          {"Battery", "Normal"},
          {"Power", "Off"},
          {"Case tamper", "Open"},
          {"FireAlarm", "Normal"}}},
        {"24-bit middle",
         0x0FF000,
         true,
         {{"Absolute lock", "On"},
          {"Relative lock", "On"},
          {"Guard", "Armed"},
          {"FireAlarm", "Alarm"},
          {"Lock", "Open"},
          {"Relay", "On"},
          {"Relay 2", "On"},
          {"DC state", "Is active"}}},
        {"24-bit sensors",
         0x000B00,
         true,
         {{"Sensor state", "Unknown"},
          {"Sensor connection", "Shorted"},
          {"Sensor 2 state", "Unknown"},
          {"Sensor 2 connection", "Failed"}}},
    };
    for (const auto& c : cases) {
        const auto got = AsMap(c.wide ? HookStatusChange32(c.word) : HookStatusChange(c.word));
        // The lookup with at throws when a row was not written, so a missing object fails the test
        // instead of passing as an empty state.
        for (const auto& [object, state] : c.expected)
            EXPECT_EQ(got.at(object), state) << c.name << ": " << object;
    }
}

TEST(StatusDecoding, LayoutsAndTheRowsTheyNeverWrite) {
    EXPECT_EQ(StatusRows14().size(), 12u);
    EXPECT_EQ(StatusRows32().size(), 17u);
    // No bits, all 24 bits and a single bit are tried, to show that the row stays unwritten
    // whatever the word holds.
    for (std::int32_t word : {0, 0xFFFFFF, 0x1000})
        EXPECT_EQ(AsMap(HookStatusChange32(word)).count("DC connection"), 0u);
    // The 14-bit decoder writes all of its 12 rows even for a word of 0.
    EXPECT_EQ(HookStatusChange(0).size(), 12u);
}

TEST(ContrConfigDecoding, PartsOfTheConfiguration) {
    const auto rows = ContrConfigRows();
    ASSERT_EQ(rows.size(), 34u);
    // These indexes count from 0, so the two headings are rows 20 and 23 in the view's numbering.
    EXPECT_TRUE(rows[19].heading);
    EXPECT_TRUE(rows[22].heading);
    auto text = [](const std::vector<RowState>& written) {
        std::map<int, std::string> out;
        for (const auto& w : written) out[w.row + 1] = w.state;  // rows as numbered in the view
        return out;
    };
    // The top byte 0x0A gives 10, the next byte 0x05 gives 5 and the low half 0x0003 gives 3.
    EXPECT_EQ(text(ContrConfigChange(1, 0x0A050003, 2)),
              (std::map<int, std::string>{{1, "10"}, {2, "5"}, {3, "3"}}));
    // The two upper bytes fill rows 4 and 5. The low half 0x037F has nine bits set, matching the
    // nine rows that say yes: 6, 7 and 13 to 19.
    auto two = text(ContrConfigChange(2, 0x0102037F, 2));
    EXPECT_EQ(two[4], "1");
    EXPECT_EQ(two[5], "2");
    for (int row = 6; row <= 19; ++row)
        EXPECT_EQ(two[row], row <= 7 || row >= 13 ? "yes" : "no") << row;
    auto kt120 = text(ContrConfigChange(3, 0x41030000, 1));
    EXPECT_EQ(kt120[21], "yes");
    EXPECT_EQ(kt120[28], "yes");
    EXPECT_EQ(kt120[29], "minutes");
    // Asked with count because indexing the map would add the row. The same value with a last
    // argument of 2 does fill rows 30 and 31, so that argument decides whether they are written.
    EXPECT_EQ(kt120.count(30), 0u);
    EXPECT_EQ(kt120.count(31), 0u);
    auto other = text(ContrConfigChange(3, 0x41030000, 2));
    EXPECT_EQ(other[30], "yes");
    EXPECT_EQ(other[31], "no");
    // With all bits set, any flag wrongly tied to a heading would show up. The row numbers here
    // are the raw ones from 0, not those of the view.
    for (int part : {1, 2, 3})
        for (const auto& w : ContrConfigChange(part, 0xFFFFFFFF, 2))
            EXPECT_TRUE(w.row != 19 && w.row != 22) << "headings get no state";
    EXPECT_EQ(text(ContrConfigChange(1, 0, 2))[1], "0") << "a part of 0 is shown";
}

TEST(VGStatusDecoding, ValuesOfEachGroup) {
    // The low digit 3 is the area number. The digit 9 above it has two bits set, and two rows
    // answer Yes.
    const auto area = HookStatusChangeEx(1, 0x093);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->page, 1);
    EXPECT_EQ(area->num, 3);
    EXPECT_EQ(AsMap(area->states), (States{{"Area enabled", "Yes"},
                                           {"Alarm in area", "No"},
                                           {"Area is shorted", "Yes"},
                                           {"Bypass zones", "No"},
                                           {"Area is armed", "No"},
                                           {"Tamper is shorted", "No"}}));
    // Zone numbers are stored from 0, so the low digit 0 means zone 1, whereas areas and relays
    // carry their number as it is.
    const auto zone = HookStatusChangeEx(2, 0x120);
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->num, 1);
    EXPECT_EQ(AsMap(zone->states), (States{{"State", "Alarm"},
                                           {"Guard", "Disarmed"},
                                           {"Bypassed", "No"},
                                           {"Zone in work", "Yes"}}));
    const auto first = HookStatusChangeEx(2, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->num, 1);
    EXPECT_EQ(AsMap(first->states)["State"], "DS") << "zone 1 in state 0 is a real state";
    const auto controller = HookStatusChangeEx(0, 0x4020);
    ASSERT_TRUE(controller);
    EXPECT_EQ(AsMap(controller->states),
              (States{{"Battery", "Discharged"}, {"Power", "On"}, {"Case tamper", "Open"}}));
    const auto relay = HookStatusChangeEx(3, 0x27);
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->num, 7);
    EXPECT_EQ(AsMap(relay->states)["Activated"], "Yes");
    // Groups 0 to 3 decode; group 4 gives an empty result, which is why the other calls are
    // asserted before use.
    EXPECT_FALSE(HookStatusChangeEx(4, 1));
    EXPECT_EQ(VGZoneCount(16), 16);
    // A count of 0 falls back to 8 zones.
    EXPECT_EQ(VGZoneCount(0), 8);
}

TEST(VGConfigDecoding, AreasZonesAndRelays) {
    // Zones 1..8 in bits 8..15, zones 9..16 in bits 0..7; bits 23..16 name no zone.
    EXPECT_EQ(SetAreaConfig(0x02000380, 16).states, std::vector<std::string>{"1, 2, 16"});
    // In 0x0380 bits 8 and 9 are zones 1 and 2, and bit 7 is zone 16. With a count of 0 only eight
    // zones apply, so zone 16 drops out.
    EXPECT_EQ(SetAreaConfig(0x02000380, 0).states, std::vector<std::string>{"1, 2"});
    // Bit 16 names no zone and bit 7 is zone 16, beyond the eight in use, so nothing is left to
    // list.
    EXPECT_EQ(SetAreaConfig(0x02010080, 0).states, std::vector<std::string>{"none"});
    EXPECT_EQ(SetAreaConfig(0x02000000, 0x13).states, std::vector<std::string>{"none"});
    EXPECT_EQ(SetAreaConfig(0x02000000, 0x13).num, 2);
    // The top byte is the zone number, and the two digits of the low byte, 2 and 5, become the
    // last two states.
    const auto zone = SetZoneConfig(0x03001D25);
    EXPECT_EQ(zone.num, 3);
    EXPECT_EQ(zone.states, (std::vector<std::string>{"500", "Yes", "Yes", "No", "No", "2", "5"}));
    // The low byte 0x0F splits into its two digits, shown as 0 and 15.
    const auto relay = SetRelayConfig(0x0100070F);
    EXPECT_EQ(relay.num, 1);
    EXPECT_EQ(relay.states,
              (std::vector<std::string>{"none", "Trigger", "Yes", "No", "No", "No", "0", "15"}));
    // The second byte is a bit list counted from 1: 0x05 has bits 0 and 2 set, hence 1 and 3.
    EXPECT_EQ(SetRelayConfig(0x02050000).states[0], "1, 3");

    // Plain-port answers: digits from byte 9; zone and relay end in two 7-bit numbers.
    const std::string head = "\x85\xA1\x80\xF1\x80\x80\x80\x80";
    // Six hex digits give the upper three bytes. The last two bytes lose their top bit, leaving 3
    // and 5, which become the digits of the low byte 0x35.
    const auto zoneValue = VGConfigValue(head + "03001D" + "\x83\x85", 0xF1);
    ASSERT_TRUE(zoneValue);
    EXPECT_EQ(*zoneValue, 0x03001D35u);
    EXPECT_EQ(SetZoneConfig(*zoneValue).states[5], "3");
    EXPECT_EQ(SetZoneConfig(*zoneValue).states[6], "5");
    // A character that is no hex digit voids the whole value, and so does an answer with fewer
    // than eight digits.
    EXPECT_EQ(VGConfigValue(head + "0201008X", 0xF0), std::nullopt);
    EXPECT_EQ(VGConfigValue(head + "020100", 0xF0), std::nullopt);
    // With 0xF0 all eight characters are read as hex digits. The head is the same as for the zone,
    // so the second argument selects the format.
    EXPECT_EQ(VGConfigValue(head + "02010080", 0xF0), 0x02010080u);
}

}  // namespace
}  // namespace linkscout
