/*
 * Folds the detail bits of bytes 9, 10 and 14 of a transaction answer into its event code,
 * rewriting the text in place. TransactionMapping strips the high bit from byte 4, Map picks the
 * new code and kind from the event and its details, and the text is touched only when a mapping
 * was found. No state is kept between calls.
 */
#include "korvan/engine/transaction_mapping.h"

#include <cstddef>

#include "korvan/engine/engine_wire.h"

namespace korvan {
namespace {

using engine::transaction::kAlarmClass;
using engine::transaction::kMapped;
using engine::transaction::kUnmapped;

// Positions counted from 1, as controllers document them.
constexpr std::size_t kEventPos = 4;
constexpr std::size_t kDetailPos9 = 9;
constexpr std::size_t kDetailPos10 = 10;
constexpr std::size_t kDetailPos14 = 14;
// Events that read byte 9 or later need at least this many bytes.
constexpr std::size_t kNeeds = 9;

struct Mapped {
    std::uint8_t code;
    std::uint8_t kind;
};

// pos must be at least 1. A byte beyond the end reads as 0, so Map need not check the length
// before each detail byte.
std::uint8_t At(const ByteString& t, std::size_t pos) {
    return pos <= t.size() ? static_cast<std::uint8_t>(t[pos - 1]) : 0;
}

// The new event code and kind for event e, or kind 0x80 when it stays.
Mapped Map(const ByteString& t, std::uint8_t e) {
    const bool long9 = t.size() >= kNeeds;
    // Bits 5 and 6 of byte 9 as a number from 0 to 3, so it can index the four-entry table of
    // event 2 unchecked: 0x40 gives 2 and with it code 0x15.
    const int b9hi = (At(t, kDetailPos9) & 0x60) >> 5;
    const int b10 = At(t, kDetailPos10) & 0x7F;
    const int b14 = At(t, kDetailPos14) & 0x7F;
    constexpr Mapped kNone{0, kUnmapped};
    const auto first = [](int code) { return Mapped{static_cast<std::uint8_t>(code), kMapped}; };
    const auto second = [](int code) {
        return Mapped{static_cast<std::uint8_t>(code), kAlarmClass};
    };

    switch (e) {
        case 29:  // any length
            return second(b10 != 0 ? 0x11 : 0x12);
        case 110:  // any length
            if (b10 == 5) return second(0x13);
            if (b10 == 9) return second(0x14);
            return kNone;
        default:
            break;
    }
    // This guarantees byte 9 only: in a text of exactly nine bytes, bytes 10 and 14 still read as
    // 0.
    if (!long9) return kNone;
    switch (e) {
        case 2: {
            static constexpr Mapped table[] = {
                {0xE0, kMapped}, {0xE1, kMapped}, {0x15, kAlarmClass}, {0x16, kAlarmClass}};
            return table[b9hi];
        }
        case 3:
            if (b9hi == 0) return first(0xE2);
            if (b9hi == 1) return first(0xE3);
            return kNone;
        case 8:
            return first(0xE4);
        case 9:
            return first(0xE5);
        case 15:
            return first(0xE6);
        case 16:
            return first(0xE7);
        case 17:
            return first(0xE8);
        case 51:
            return first(0xE9);
        case 52:
            return first(0xEA);
        case 102:
            return first(0xEB);
        case 103:
            return first(0xEC);
        case 118:
            return first(0xED);
        case 119:
            if (b10 == 5) return first(0xEE);
            if (b10 == 7) return first(0xEF);
            return kNone;
        case 120:
            return first(0xF0);
        case 121:
            return first(0xF1);
        case 122:
            return first(0xF2);
        // The low three bits must be 1 to 6, and bits 3 to 6 select the table: 0x03 gives 0xF5 of
        // the first, 0x0B gives 0x0B of the second.
        case 123: {
            const int n = At(t, kDetailPos10) & 0x07;
            const int h = At(t, kDetailPos10) & 0x78;
            if (n == 0 || n == 7) return kNone;
            return h == 0 ? first(0xF2 + n) : second(0x08 + n);
        }
        case 124: {
            static constexpr std::uint8_t codes[] = {0xF9, 0xFA, 0xFB, 0xFC, 0xDF, 0xDE};
            // A missing byte 14 reads as 0 and ends here, before the index could go below the
            // table.
            if (b14 < 1 || b14 > 6) return kNone;
            return first(codes[b14 - 1]);
        }
        case 125:
            if (b9hi == 1) return first(0xFD);
            if (b9hi == 2) return first(0xFE);
            return kNone;
        case 126:
            return first(0xFF);
        default:
            return kNone;
    }
}

}  // namespace

std::uint8_t TransactionMapping(ByteString& T) {
    if (T.size() < kEventPos) return kUnmapped;
    // Without the high bit, 0x83 and 0x03 are both event 3.
    const auto e = static_cast<std::uint8_t>(At(T, kEventPos) & 0x7F);
    const Mapped m = Map(T, e);
    if (m.kind != kUnmapped) T[kEventPos - 1] = static_cast<char>(m.code);
    return m.kind;
}

}  // namespace korvan
