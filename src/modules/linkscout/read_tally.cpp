/*
 * Keeps one bit for each object whose configuration has arrived and tests whether a whole set is
 * there.
 */
#include "modules/linkscout/read_tally.h"

#include "modules/linkscout/view_decoding.h"
#include "modules/linkscout/wire.h"

namespace linkscout {
namespace {

// Bits 1..count.
constexpr std::uint32_t Objects(int count) { return ((1u << count) - 1) << 1; }

// Objects(8) is 0xFF << 1 = 0x1FE, so bit 0, which object number 0 would set, does not count.
bool Has(std::uint32_t got, int count) { return (got & Objects(count)) == Objects(count); }

}  // namespace

void ReadTally::NoteObject(std::uint8_t answerCode, std::uint32_t value) {
    const auto number = value >> 24;
    // Also keeps the shift below in range, as a shift by 32 or more is undefined.
    if (number > 16) return;
    const auto bit = 1u << number;
    if (answerCode == wire::kAnsVGAreas) areas_ |= bit;
    if (answerCode == wire::kAnsVGZones) zones_ |= bit;
    if (answerCode == wire::kAnsVGRelays) relays_ |= bit;
}

bool ReadTally::ObjectsCame(int zones) const {
    return Has(areas_, kVGObjects) && Has(zones_, zones) && Has(relays_, kVGObjects);
}

}  // namespace linkscout
