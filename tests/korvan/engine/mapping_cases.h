/*
 * Builds controller answers as byte strings and pairs each with the two bytes expected once the
 * event mapping has been applied. Answer() lays out one message; MappingCases() lists single rows
 * and then adds the numbered runs of events 124 and 123 in a loop. Around an event stand the
 * detail values that select a mapping and the values or lengths that must leave it alone. A row
 * left alone expects 0x80 and its own event number without bit 7.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The rows of the transaction mapping table as answers of a controller, for the mapping itself
// and for the engine that applies it.
namespace korvan::test_cases {

using Bytes = std::string;

// An answer of `length` bytes (counted from 1): address, 0xA1, data byte, event code, then
// 0x80 everywhere but the detail bytes given.
inline Bytes Answer(std::uint8_t event, std::size_t length, std::uint8_t b9 = 0x80,
                    std::uint8_t b10 = 0x80, std::uint8_t b14 = 0x80) {
    // The length must be at least 1, since the address is written unconditionally. The other
    // writes are guarded, and a detail byte beyond the end is dropped: Answer(29, 6) has no byte
    // 10.
    Bytes t(length, '\x80');
    t[0] = '\x85';
    if (length > 1) t[1] = '\xA1';
    if (length > 3) t[3] = static_cast<char>(event);
    if (length >= 9) t[8] = static_cast<char>(b9);
    if (length >= 10) t[9] = static_cast<char>(b10);
    if (length >= 14) t[13] = static_cast<char>(b14);
    return t;
}

struct MappingCase {
    std::string name;
    Bytes answer;
    // 0x81 or 0x82 for a mapped event, 0x80 for one that keeps its number.
    std::uint8_t kind;
    std::uint8_t code;  // byte 4 afterwards
};

// Every row of the mapping table, and the rows' "needs 9" and length edges. Event codes carry
// bit 7 or not, as controllers send them.
inline std::vector<MappingCase> MappingCases() {
    // In the names, "b9hi" is bits 5 and 6 of byte 9, without bit 7: 0xA0 and 0x20 both give 1,
    // 0xC0 and 0x40 both give 2.
    std::vector<MappingCase> c = {
        {"2 b9hi 0", Answer(0x82, 9, 0x80), 0x81, 0xE0},
        {"2 b9hi 1", Answer(0x82, 9, 0xA0), 0x81, 0xE1},
        {"2 b9hi 2 (byte 9 0xC0)", Answer(0x82, 9, 0xC0), 0x82, 0x15},
        {"2 b9hi 3", Answer(0x82, 9, 0xE0), 0x82, 0x16},
        {"3 b9hi 0", Answer(3, 9, 0x00), 0x81, 0xE2},
        {"3 b9hi 1", Answer(3, 9, 0x20), 0x81, 0xE3},
        {"3 b9hi 2", Answer(3, 9, 0x40), 0x80, 3},
        {"3 b9hi 3", Answer(3, 9, 0x60), 0x80, 3},
        {"8, 9 bytes", Answer(8, 9), 0x81, 0xE4},
        {"8, 8 bytes", Answer(8, 8), 0x80, 8},
        {"9", Answer(9, 9), 0x81, 0xE5},
        {"15", Answer(15, 9), 0x81, 0xE6},
        {"16", Answer(16, 9), 0x81, 0xE7},
        {"17", Answer(17, 9), 0x81, 0xE8},
        {"29 b10 set", Answer(29, 10, 0x80, 0x81), 0x82, 0x11},
        {"29 b10 0", Answer(29, 10, 0x80, 0x80), 0x82, 0x12},
        {"29 of 6 bytes: b10 beyond the end", Answer(29, 6), 0x82, 0x12},
        {"51", Answer(51, 9), 0x81, 0xE9},
        {"52", Answer(52, 9), 0x81, 0xEA},
        {"102", Answer(102, 9), 0x81, 0xEB},
        {"103", Answer(103, 9), 0x81, 0xEC},
        {"110 b10 5", Answer(110, 10, 0x80, 0x85), 0x82, 0x13},
        {"110 b10 9", Answer(110, 10, 0x80, 0x89), 0x82, 0x14},
        {"110 other", Answer(110, 10, 0x80, 0x86), 0x80, 110},
        {"110 of 6 bytes", Answer(110, 6), 0x80, 110},
        {"118", Answer(118, 9), 0x81, 0xED},
        {"119 b10 5", Answer(119, 10, 0x80, 0x85), 0x81, 0xEE},
        {"119 b10 7", Answer(119, 10, 0x80, 0x87), 0x81, 0xEF},
        {"119 other", Answer(119, 10, 0x80, 0x86), 0x80, 119},
        {"120", Answer(120, 9), 0x81, 0xF0},
        {"121", Answer(121, 9), 0x81, 0xF1},
        {"122", Answer(122, 9), 0x81, 0xF2},
        {"123 b10 0x83", Answer(123, 10, 0x80, 0x83), 0x81, 0xF5},
        {"123 b10 0x8B", Answer(123, 10, 0x80, 0x8B), 0x82, 0x0B},
        {"123 N 0", Answer(123, 10, 0x80, 0x80), 0x80, 123},
        {"123 N 7", Answer(123, 10, 0x80, 0x87), 0x80, 123},
        {"123 of 8 bytes", Answer(123, 8), 0x80, 123},
        {"125 b9hi 1", Answer(125, 9, 0xA0), 0x81, 0xFD},
        {"125 b9hi 2", Answer(125, 9, 0xC0), 0x81, 0xFE},
        {"125 b9hi 0", Answer(125, 9, 0x80), 0x80, 125},
        {"126", Answer(126, 9), 0x81, 0xFF},
        {"124 of 13 bytes", Answer(124, 13), 0x80, 124},
        {"124 b14 7", Answer(124, 14, 0x80, 0x80, 0x87), 0x80, 124},
        {"4 (not in the table)", Answer(4, 20), 0x80, 4},
    };
    // Indexed by n - 1. The codes do not run on: 4 gives 0xFC but 5 gives 0xDF.
    const std::uint8_t b14Codes[] = {0xF9, 0xFA, 0xFB, 0xFC, 0xDF, 0xDE};
    // Event 123 does run on: n = 4 gives 0xF2 + 4 = 0xF6. The neighbours 0 and 7 are in the list
    // above as unmapped rows. The cast is needed because braces do not allow an int to be
    // narrowed.
    for (int n = 1; n <= 6; ++n) {
        c.push_back({"124 b14 " + std::to_string(n), Answer(124, 14, 0x80, 0x80, 0x80 | n), 0x81,
                     b14Codes[n - 1]});
        c.push_back({"123 N " + std::to_string(n), Answer(123, 10, 0x80, 0x80 | n), 0x81,
                     static_cast<std::uint8_t>(0xF2 + n)});
    }
    return c;
}

}  // namespace korvan::test_cases
