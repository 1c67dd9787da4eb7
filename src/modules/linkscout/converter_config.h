#pragma once

// The two reads of the converter configuration view, on the window thread. Each turns
// ViewLNKConf on for its commands, so that the converter's answers go to the view instead of the
// saved configuration, and off again at its end. Each read is a ConverterAction (given up on a
// failing line, the stop sent always) and is true when it came whole: everything it was to
// bring reached the view, however many of its exchanges failed.

#include <cstdint>

namespace linkscout {

struct TLinkScoutState;

// Polls after the reads' own commands, for the answers to come in as reports.
inline constexpr int kLinesReadPolls = 10;
inline constexpr int kAddressesReadPolls = 20;

// Start, the configuration request ($F8), polls, stop. The active-line answer shows the view
// modally from inside the dispatcher, so this returns only after the view has closed. Whole when
// the converter named its lines.
bool ReadLNKLines(TLinkScoutState& s, std::int32_t com);
// Start, the address-mask request of line ([$80 | line][$80][$F9]), polls, stop; the answers
// become the view's address rows. Whole when the single mask of the old form or all four group
// masks came.
bool ReadLNKAddresses(TLinkScoutState& s, std::int32_t com, std::int32_t line);

}  // namespace linkscout
