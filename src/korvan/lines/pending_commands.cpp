/*
 * Decides which queued command a line worker sends next. Each entry gets a numeric key, and the
 * search moves upward from the last key served and then wraps, so one busy controller cannot
 * starve the others. Choosing leaves the list unchanged; CountTry alone alters an entry.
 */
#include "korvan/lines/pending_commands.h"

#include <mutex>

#include "korvan/lines/line_component.h"
#include "korvan/lines/line_protocol.h"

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
        if (key > lastKey && (!above || key < aboveKey)) {
            above = i;
            aboveKey = key;
        }
        if (!lowest || key < lowestKey) {
            lowest = i;
            lowestKey = key;
        }
    }
    // With keys 2208 and 2224, lastKey 2208 picks 2224, and lastKey 2224 wraps to 2208.
    return above ? above : lowest;
}

bool WaitsForAlarmAnswer(TCustomKorvanCom& line, std::string_view entry) {
    if (entry.size() <= line::kCodeIndex ||
        !line::IsAlarmRequest(platform::ByteAt(entry, line::kCodeIndex)))
        return false;
    const int lineNo = platform::ByteAt(entry, 0) & 0x7F;
    const int addr = platform::ByteAt(entry, 1) & 0x7F;
    // ChooseCommand comes here with the command lock held, so the order is command lock, then
    // controller lock; the reverse elsewhere could deadlock.
    std::lock_guard lock(line.ControllerLock());
    for (const auto& c : line.Controllers())
        if (c->Model == kAlarmControllerModel && c->Line == lineNo && c->Addr == addr)
            return c->AlarmBusy;
    return false;
}

std::optional<std::size_t> ChooseCommand(TCustomKorvanCom& line, int lastKey,
                                         const std::function<bool(std::size_t)>& skip) {
    const auto& pending = line.Pending();
    return ChoosePending(pending, lastKey, [&](std::size_t i) {
        return !(skip && skip(i)) && !WaitsForAlarmAnswer(line, pending[i]);
    });
}

std::uint8_t CountTry(ByteString& entry) {
    if (entry.empty()) return 0;
    const auto tries = static_cast<std::uint8_t>(static_cast<std::uint8_t>(entry.back()) + 1);
    entry.back() = static_cast<char>(tries);
    return tries;
}

}  // namespace korvan
