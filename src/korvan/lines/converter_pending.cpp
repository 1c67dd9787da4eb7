/*
 * Orders queued commands round robin, by address first and line second, and counts the tries of an
 * entry in its last byte.
 */
#include "korvan/lines/converter_pending.h"

namespace korvan {

int PendingKey(std::string_view entry) {
    const int line = entry.size() > 0 ? static_cast<std::uint8_t>(entry[0]) : 0;
    const int addr = entry.size() > 1 ? static_cast<std::uint8_t>(entry[1]) : 0;
    return addr * 16 + line - 1;
}

std::optional<std::size_t> ChoosePending(const std::vector<ByteString>& pending, int lastKey,
                                         const std::function<bool(std::size_t)>& eligible) {
    std::optional<std::size_t> above;
    std::optional<std::size_t> lowest;
    int aboveKey = 0;
    int lowestKey = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!eligible(i)) continue;
        const int key = PendingKey(pending[i]);
        // The strict comparisons keep the earliest of entries with equal keys, so commands to one
        // controller stay in queue order.
        if (key > lastKey && (!above || key < aboveKey)) {
            above = i;
            aboveKey = key;
        }
        if (!lowest || key < lowestKey) {
            lowest = i;
            lowestKey = key;
        }
    }
    // With no key above lastKey, the round starts again at the lowest.
    return above ? above : lowest;
}

std::uint8_t CountTry(ByteString& entry) {
    if (entry.empty()) return 0;
    // The one-byte count wraps from 255 to 0.
    const auto tries = static_cast<std::uint8_t>(static_cast<std::uint8_t>(entry.back()) + 1);
    entry.back() = static_cast<char>(tries);
    return tries;
}

}  // namespace korvan
