/*
 * Turns packed 32-bit status and configuration words into rows of English text, without touching
 * widgets. The row tables fix what a list shows and in which order. The decoders tie their texts
 * to those rows in three ways: by object name in the status decoders, by row number in
 * ContrConfigChange, and by position in SetAreaConfig, SetZoneConfig and SetRelayConfig. A row
 * that is renamed, inserted or moved may therefore need a matching change in its decoder. The
 * tables are built on first use and stay constant, so the references handed out remain valid while
 * the program runs.
 */
#include "modules/linkscout/view_decoding.h"

#include <algorithm>

#include "modules/linkscout/reply_dispatch.h"
#include "modules/linkscout/wire.h"

namespace linkscout {
namespace {

// Takes an unsigned word so that the shift fills with zeros even when bit 31 is set; bit has to be
// 0 to 31.
bool Bit(std::uint32_t v, int bit) { return ((v >> bit) & 1u) != 0; }

ObjectState Flag(std::uint32_t v, int bit, const char* object, const char* set, const char* clear) {
    return {object, Bit(v, bit) ? set : clear};
}

// A state row and its connection row from a fault bit and a value bit.
void Pair(std::vector<ObjectState>& out, std::uint32_t v, int fault, int value, const char* state,
          const char* connection) {
    // The fault bit decides what the value bit means. For the DC pair of HookStatusChange (fault
    // bit 3, value bit 2), 0100 gives connection "Normal" and state "Is active", while 1100 gives
    // state "Unknown" and connection "Shorted". With a fault the state cannot be told, so it is
    // not left at its last value.
    if (!Bit(v, fault)) {
        out.push_back({connection, "Normal"});
        out.push_back({state, Bit(v, value) ? "Is active" : "Normal"});
    } else {
        out.push_back({state, "Unknown"});
        out.push_back({connection, Bit(v, value) ? "Shorted" : "Failed"});
    }
}

// The two spellings are separate texts for the translator: the alarm-controller decoders use the
// capitalized one, ContrConfigChange the lower-case one.
std::string YesNo(bool on) { return on ? "Yes" : "No"; }
std::string yesno(bool on) { return on ? "yes" : "no"; }

// Index 0 is the lowest byte, index 3 bits 31..24.
std::uint32_t Byte(std::uint32_t v, int index) { return (v >> (8 * index)) & 0xFFu; }

// The numbers of the set bits of bits first..first+7, counted from number, joined by ", ".
std::string Numbers(std::uint32_t v, int first, int number, std::string text = {}) {
    for (int i = 0; i < 8; ++i) {
        if (!Bit(v, first + i)) continue;
        // A text passed in is continued, so the separator depends on the text and not on i. Bits 8
        // and 10 with first 8 and number 1 give "1, 3"; no set bit returns the text unchanged,
        // which may be empty.
        if (!text.empty()) text += ", ";
        text += std::to_string(number + i);
    }
    return text;
}

}  // namespace

// The names have to match the objects HookStatusChange returns; the order is free, since that
// decoder gives names and not row numbers.
const std::vector<StatusRow>& StatusRows14() {
    static const std::vector<StatusRow> rows = {
        {"Battery", 1},           {"Power", 7},         {"Case tamper", 8}, {"Sensor state", 2},
        {"Sensor connection", 9}, {"Guard", 3},         {"DC state", 4},    {"DC connection", 4},
        {"Relative lock", 5},     {"Absolute lock", 5}, {"Lock", 6},        {"Relay", 6}};
    return rows;
}

const std::vector<StatusRow>& StatusRows32() {
    static const std::vector<StatusRow> rows = {{"_Battery", 1},       {"Battery", 1},
                                                {"Power", 7},          {"Case tamper", 8},
                                                {"Sensor state", 2},   {"Sensor connection", 9},
                                                {"Sensor 2 state", 2}, {"Sensor 2 connection", 9},
                                                {"Guard", 3},          {"FireAlarm", 3},
                                                {"DC state", 4},       {"DC connection", 4},
                                                {"Relative lock", 5},  {"Absolute lock", 5},
                                                {"Lock", 6},           {"Relay", 6},
                                                {"Relay 2", 6}};
    return rows;
}

// A set bit picks the first of the two texts, which for Power is "Off". Status 0x1010 has bits 12
// and 4 set, so Guard is "Armed" and Power "Off", the other flags show their clear text and both
// pairs report "Normal".
std::vector<ObjectState> HookStatusChange(std::int32_t Status) {
    const auto v = static_cast<std::uint32_t>(Status);
    std::vector<ObjectState> out = {Flag(v, 5, "Battery", "Discharged", "Normal"),
                                    Flag(v, 4, "Power", "Off", "On"),
                                    Flag(v, 14, "Case tamper", "Open", "Closed"),
                                    Flag(v, 9, "Lock", "Open", "Closed"),
                                    Flag(v, 8, "Relay", "On", "Off"),
                                    Flag(v, 10, "Absolute lock", "On", "Off"),
                                    Flag(v, 11, "Relative lock", "On", "Off"),
                                    Flag(v, 12, "Guard", "Armed", "Disarmed")};
    Pair(out, v, 3, 2, "DC state", "DC connection");
    Pair(out, v, 1, 0, "Sensor state", "Sensor connection");
    return out;
}

// The same idea as HookStatusChange with a different bit layout, so a word must go to the decoder
// of its own model. DC state comes from the single bit 12 here, so it goes through Flag and yields
// no connection state. Status 0x200 sets fault bit 9 without value bit 8: "Sensor state" becomes
// "Unknown" and "Sensor connection" "Failed".
std::vector<ObjectState> HookStatusChange32(std::int32_t Status) {
    const auto v = static_cast<std::uint32_t>(Status);
    std::vector<ObjectState> out = {Flag(v, 23, "_Battery", "Discharged", "Normal"),
                                    Flag(v, 22, "Battery", "Discharged", "Normal"),
                                    Flag(v, 21, "Power", "Off", "On"),
                                    Flag(v, 20, "Case tamper", "Open", "Closed"),
                                    Flag(v, 16, "Absolute lock", "On", "Off"),
                                    Flag(v, 17, "Relative lock", "On", "Off"),
                                    Flag(v, 18, "Guard", "Armed", "Disarmed"),
                                    Flag(v, 19, "FireAlarm", "Alarm", "Normal"),
                                    Flag(v, 13, "Lock", "Open", "Closed"),
                                    Flag(v, 14, "Relay", "On", "Off"),
                                    Flag(v, 15, "Relay 2", "On", "Off"),
                                    Flag(v, 12, "DC state", "Is active", "Normal")};
    Pair(out, v, 9, 8, "Sensor state", "Sensor connection");
    Pair(out, v, 11, 10, "Sensor 2 state", "Sensor 2 connection");
    return out;
}

// ContrConfigChange addresses these rows by index, so a row added or moved shifts the numbers it
// has to use. The headings sit at 19 and 22, and no part writes a state to them.
const std::vector<ConfigRowDef>& ContrConfigRows() {
    static const std::vector<ConfigRowDef> rows = {{"Lock time", 0, false},
                                                   {"Door open time", 0, false},
                                                   {"Exit time", 0, false},
                                                   {"Rele delay", 0, false},
                                                   {"Rele time", 0, false},
                                                   {"Door contact", 0, false},
                                                   {"RTE switch", 0, false},
                                                   {"Alarm sensor", 0, false},
                                                   {"Lock switch", 0, false},
                                                   {"Internal reader", 0, false},
                                                   {"Open door sound", 0, false},
                                                   {"Reset lock by DC", 0, false},
                                                   {"Door control on no arm", 0, false},
                                                   {"Real access", 0, false},
                                                   {"Card led", 0, false},
                                                   {"Card beep", 0, false},
                                                   {"Power led", 0, false},
                                                   {"4 state DC", 0, false},
                                                   {"4 state sensor", 0, false},
                                                   {"Aditional rele", 0, true},
                                                   {"Event work", 1, false},
                                                   {"Online work", 1, false},
                                                   {"Rele work on", 1, true},
                                                   {"Alarm", 2, false},
                                                   {"Door forced", 2, false},
                                                   {"Entry disabled", 2, false},
                                                   {"Normal entry", 2, false},
                                                   {"Normal exit", 2, false},
                                                   {"Time measure", 1, false},
                                                   {"Entry of antipassback", 0, false},
                                                   {"Antipassback in Off-Line", 0, false},
                                                   {"External reader", 0, false},
                                                   {"Rele extra type (trigger)", 0, false},
                                                   {"Turnstile", 0, false}};
    return rows;
}

std::vector<RowState> ContrConfigChange(int part, std::uint32_t Config, std::int32_t cType) {
    const auto b3 = Byte(Config, 3), b2 = Byte(Config, 2), b1 = Byte(Config, 1),
               b0 = Byte(Config, 0);
    std::vector<RowState> out;
    switch (part) {
        case 1:
            // Bits 15..8 are not used in this part. Config 0x05080003 gives row 0 "5", row 1 "8"
            // and row 2 "3".
            out = {{0, std::to_string(b3)}, {1, std::to_string(b2)}, {2, std::to_string(b0)}};
            break;
        case 2:
            out = {{3, std::to_string(b3)}, {4, std::to_string(b2)}};
            // Bits 0..6 of each byte map to consecutive rows, 5 to 11 from b1 and 12 to 18 from
            // b0. Bit 7 is ignored in both.
            for (int bit = 0; bit < 7; ++bit) out.push_back({5 + bit, yesno(Bit(b1, bit))});
            for (int bit = 0; bit < 7; ++bit) out.push_back({12 + bit, yesno(Bit(b0, bit))});
            break;
        case 3:
            out = {{20, yesno(Bit(b3, 0))}, {21, yesno(Bit(b3, 1))}};
            // The offset stays 21 although bit 1 already went to row 21: bit 2 lands on row 23,
            // which steps over the heading at 22, and bit 6 ends at row 27.
            for (int bit = 2; bit < 7; ++bit) out.push_back({21 + bit, yesno(Bit(b3, bit))});
            out.push_back({28, Bit(b2, 0) ? "minutes" : "seconds"});
            // For this model rows 29 and 30 get no entry at all rather than "no", so the caller
            // can tell "not reported" from "switched off".
            if (cType != wire::kModelKT120) {
                out.push_back({29, yesno(Bit(b2, 1))});
                out.push_back({30, yesno(Bit(b2, 2))});
            }
            // Bits 3 to 5 fill rows 31 to 33 for every model, because the row number comes from
            // the bit and not from how many entries were added before.
            for (int bit = 3; bit < 6; ++bit) out.push_back({28 + bit, yesno(Bit(b2, bit))});
            break;
        // An unknown part yields an empty result, so no row changes.
        default:
            break;
    }
    return out;
}

// Decides both how many zone blocks the status view builds and whether SetAreaConfig reads its
// second group of zones.
int VGZoneCount(std::int32_t vgExtend) {
    return (static_cast<std::uint32_t>(vgExtend) & wire::kVGSixteenZones) ? 16 : 8;
}

const std::vector<const char*>& VGControllerStatusRows() {
    static const std::vector<const char*> rows = {"Battery", "Power", "Case tamper"};
    return rows;
}
// The number of entries matters as well as the names: TfrmVGStatus::ChangeState uses the size plus
// one heading as the distance between objects. HookStatusChangeEx may list the same names in
// another order, because rows are matched by caption.
const std::vector<const char*>& VGAreaStatusRows() {
    static const std::vector<const char*> rows = {"Area enabled",    "Bypass zones",
                                                  "Area is armed",   "Alarm in area",
                                                  "Area is shorted", "Tamper is shorted"};
    return rows;
}
const std::vector<const char*>& VGZoneStatusRows() {
    static const std::vector<const char*> rows = {"State", "Guard", "Bypassed", "Zone in work"};
    return rows;
}
const std::vector<const char*>& VGRelayStatusRows() {
    static const std::vector<const char*> rows = {"Activated"};
    return rows;
}

std::optional<VGStatusChange> HookStatusChangeEx(int kind, std::int32_t Status) {
    const auto v = static_cast<std::uint32_t>(Status);
    const auto number = static_cast<int>(v & 15u);
    // For areas, zones and relays the low four bits carry the object number and the flags start
    // above them, so bit n of s is bit n + 4 of the word. The controller case has no object number
    // and tests v directly.
    const auto s = v >> 4;
    switch (kind) {
        case 0:
            return VGStatusChange{
                0,
                0,
                {Flag(v, 5, "Battery", "Discharged", "Normal"), Flag(v, 4, "Power", "Off", "On"),
                 Flag(v, 14, "Case tamper", "Open", "Closed")}};
        case 1:
            // The area number is used as sent. Status 0x33 is area 3 with s = 3, so "Area enabled"
            // and "Area is armed" are "Yes" and the other four are "No".
            return VGStatusChange{1,
                                  number,
                                  {{"Bypass zones", YesNo(Bit(s, 5))},
                                   {"Tamper is shorted", YesNo(Bit(s, 4))},
                                   {"Area is shorted", YesNo(Bit(s, 3))},
                                   {"Alarm in area", YesNo(Bit(s, 2))},
                                   {"Area is armed", YesNo(Bit(s, 1))},
                                   {"Area enabled", YesNo(Bit(s, 0))}}};
        case 2: {
            static const char* const kZoneStates[] = {"DS", "Normal", "Alarm", "Zone tamper"};
            // Zones are numbered from 0 in the word, so the four bits cover zones 1 to 16. Status
            // 0x62 is zone 3 with s = 6: the low two bits pick "Alarm", bit 2 makes Guard "Armed",
            // and Bypassed and "Zone in work" are "No". The mask keeps the index inside the four
            // texts.
            return VGStatusChange{2,
                                  number + 1,
                                  {{"State", kZoneStates[s & 3u]},
                                   {"Bypassed", YesNo(Bit(s, 3))},
                                   {"Zone in work", YesNo(Bit(s, 4))},
                                   Flag(s, 2, "Guard", "Armed", "Disarmed")}};
        }
        case 3:
            // The relay number is used as sent, so 0 is possible here, and ChangeState ignores it.
            // Status 0x25 is relay 5 with s = 2, which means activated.
            return VGStatusChange{3, number, {{"Activated", YesNo(Bit(s, 1))}}};
        default:
            return std::nullopt;
    }
}

const std::vector<const char*>& VGControllerConfigRows() {
    static const std::vector<const char*> rows = {"Zone extender", "Active keyboard"};
    return rows;
}
const std::vector<const char*>& VGAreaConfigRows() {
    static const std::vector<const char*> rows = {"Zone in area"};
    return rows;
}
// SetZoneConfig returns its texts in exactly this order without names, so the two lists have to
// stay the same length and sequence. The same holds for VGRelayConfigRows and SetRelayConfig.
const std::vector<const char*>& VGZoneConfigRows() {
    static const std::vector<const char*> rows = {
        "Sluggishness", "Fire zone", "24 hours zone", "Bypassed", "4 state", "Delay", "Work time"};
    return rows;
}
const std::vector<const char*>& VGRelayConfigRows() {
    static const std::vector<const char*> rows = {"Areas in relay configuration",
                                                  "Work type",
                                                  "On arm",
                                                  "On alarm",
                                                  "On DS",
                                                  "On tamper",
                                                  "Delay",
                                                  "Work time"};
    return rows;
}

// "1, 3" passes, while "none", "Yes" and an empty text do not. The characters are compared
// directly, so the result does not depend on the locale.
bool IsNumberText(std::string_view state) {
    return !state.empty() && std::all_of(state.begin(), state.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ',' || c == ' ';
    });
}

VGConfigChange SetAreaConfig(std::uint32_t config, std::int32_t vgExtend) {
    // Zones 1 to 8 are in bits 8..15 and zones 9 to 16 below them in bits 0..7, so the higher byte
    // is read first to keep the list ascending. With sixteen zones 0x02050001 gives area 2 and "1,
    // 3, 9"; with eight the low byte is ignored and the text is "1, 3".
    std::string zones = Numbers(config, 8, 1);
    if (VGZoneCount(vgExtend) == 16) zones = Numbers(config, 0, 9, zones);
    return {static_cast<int>(Byte(config, 3)), {zones.empty() ? "none" : zones}};
}

// Example: 0x03000A25 is zone 3. Bits 8..10 hold 2, shown as "200", bit 11 makes "Fire zone"
// "Yes", and the low byte splits into delay 2 and work time 5. The first value moves in steps of
// 100 from 0 to 700.
VGConfigChange SetZoneConfig(std::uint32_t config) {
    return {static_cast<int>(Byte(config, 3)),
            {std::to_string(((config >> 8) & 7u) * 100), YesNo(Bit(config, 11)),
             YesNo(Bit(config, 12)), YesNo(Bit(config, 13)), YesNo(Bit(config, 14)),
             std::to_string((config >> 4) & 15u), std::to_string(config & 15u)}};
}

// Example: 0x01030634 is relay 1 with areas "1, 2". The low two bits of 0x06 select "By Event",
// bit 10 makes "On arm" "Yes", and the low byte gives delay 3 and work time 4. The two-bit mask
// cannot index past the four work types.
VGConfigChange SetRelayConfig(std::uint32_t config) {
    static const char* const kWorkTypes[] = {"From PC", "At time", "By Event", "Trigger"};
    const std::string areas = Numbers(config, 16, 1);
    return {static_cast<int>(Byte(config, 3)),
            {areas.empty() ? "none" : areas, kWorkTypes[(config >> 8) & 3u], YesNo(Bit(config, 10)),
             YesNo(Bit(config, 11)), YesNo(Bit(config, 12)), YesNo(Bit(config, 13)),
             std::to_string((config >> 4) & 15u), std::to_string(config & 15u)}};
}

std::optional<std::uint32_t> VGConfigValue(std::string_view payload, std::uint8_t answerCode) {
    constexpr std::size_t kDigits = 9;
    // Both readers start at the same offset, but the area answer holds its value as one hex field,
    // while other answer codes go through AlarmElementsWord. The answer code therefore has to
    // belong to this payload.
    if (answerCode == wire::kAnsVGAreas) return Hex(payload, kDigits, kDigits + 7);
    return AlarmElementsWord(payload, kDigits);
}

}  // namespace linkscout
