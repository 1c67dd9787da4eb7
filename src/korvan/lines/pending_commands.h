#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "korvan/comm/frame.h"

namespace korvan {

class TCustomKorvanCom;

// The commands a line's worker has yet to deliver, as both line workers serve them.

// Pending entries are line byte, address byte, code, arguments and a try counter. Their key
// orders them by address, then line: address byte x 16 + line byte - 1, on the stored bytes
// (bit 7 included); missing bytes count as 0.
int PendingKey(std::string_view entry);

// The entry to serve next among those that `eligible` accepts: the smallest key above
// lastKey, else the smallest key (the round wraps); of equal keys the first in the list.
// nullopt when no entry is eligible.
std::optional<std::size_t> ChoosePending(const std::vector<ByteString>& pending, int lastKey,
                                         const std::function<bool(std::size_t)>& eligible);

// True for an alarm request (0xB0..0xB3) to an alarm controller that still owes the answer to
// an earlier one: it waits. Takes the controller lock.
bool WaitsForAlarmAnswer(TCustomKorvanCom& line, std::string_view entry);

// ChoosePending over the line's pending list (under the command lock), passing over entries
// that wait for an alarm answer and those that skip accepts.
std::optional<std::size_t> ChooseCommand(TCustomKorvanCom& line, int lastKey,
                                         const std::function<bool(std::size_t)>& skip = {});

// One more try for an entry: its last byte counts, 255 wrapping to 0. The new count.
std::uint8_t CountTry(ByteString& entry);

}  // namespace korvan
