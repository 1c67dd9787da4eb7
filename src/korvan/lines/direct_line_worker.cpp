#include "korvan/lines/direct_line_worker.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

#include "korvan/comm/bcd_time.h"
#include "korvan/lines/line_protocol.h"
#include "korvan/lines/pending_commands.h"
#include "korvan/log/package_log.h"

namespace korvan {
namespace {

using platform::ByteAt;

// Byte 0 of a pending entry is its line, so the address comes second.
constexpr std::size_t kEntryAddressIndex = 1;
// Line, address, code and the try counter: the least a pending entry needs.
constexpr std::size_t kMinEntry = 4;
// Where the card digits of a user command sit in its payload (no line byte there).
constexpr CardSpan kUserCommandCard{line::kCardCodeIndex - 1, line::kCardCodeLength};
constexpr CardSpan kReaderCard{line::kReaderCardIndex, line::kCardCodeLength};
constexpr auto kGwv01Pause = std::chrono::milliseconds(1);

// Keeps the low seven bits of the address, so 130 becomes 2, and adds the mark bit; code that
// reads an address back masks with 0x7F again.
char AddressByte(std::int32_t addr) { return static_cast<char>((addr & 0x7F) | frame::kHighBit); }

ByteString Request(char address, std::uint8_t code) { return {address, static_cast<char>(code)}; }

// Puts one byte in the place of the line byte in front of an unwrapped answer, the form in which
// this worker posts answers to the line.
ByteString Transaction(std::string_view payload) {
    ByteString t(1, static_cast<char>(frame::kHighBit));
    t += payload;
    return t;
}

// Saturates instead of wrapping: a std::uint8_t counter at 255 stays there and cannot fall back to
// 0 and look like a healthy controller.
template <typename Counter>
void CountUp(Counter& counter) {
    if (counter < std::numeric_limits<Counter>::max()) ++counter;
}

// The first controller of the direct line with this address (under the controller lock).
TController* FindDirect(TCustomKorvanCom& line, std::uint8_t addr) {
    // The pointer still belongs to the list, so it may be used only while the caller keeps the
    // controller lock. With duplicate addresses the first entry wins.
    for (auto& c : line.Controllers())
        if (c->Line == 0 && c->Addr == addr) return c.get();
    return nullptr;
}

}  // namespace

DirectLineWorker::DirectLineWorker(TCustomKorvanCom& line, const platform::Clock& clock)
    : TLineWorker(line), clock_(clock), traffic_(line, *this, clock) {}

// ---- Exchanges ----------------------------------------------------------------------------------

LineAnswer DirectLineWorker::Exchange(std::string_view payload, std::uint8_t expected, bool quiet,
                                      CardSpan sent, CardSpan answer) {
    const bool written = traffic_.SendFrame(payload, sent);
    if (!written && !quiet) lastError_ = TKorvanErrorType::petWriteError;
    LineAnswer a = traffic_.ReadAnswer(expected, kMaxLineFrame, answer);
    // A quiet exchange leaves lastError_ alone and posts nothing, so a side query cannot change
    // the cause that CountTimeout reports later.
    if (!a.ok && !quiet) {
        lastError_ = a.kind;
        if (a.junkOnly)
            Line().PostErrorMessage(linereport::Detail(TKorvanErrorType::petInvalidTransfer),
                                    linereport::kDesktopReader);
    }
    return a;
}

// Reports a silent partner once per outage. With a maximum of 3, the third failure in a row makes
// the counter 3 and reports; the fourth makes it 4, and from then on the first test returns. A
// cause other than a plain timeout is posted first, as its own message.
void DirectLineWorker::CountTimeout(std::int32_t& counter, int lParam) {
    const std::int32_t max = Line().MaxTimeouts();
    if (counter > max) return;
    CountUp(counter);
    if (counter != max) return;
    if (lastError_ != TKorvanErrorType::petTimeout)
        Line().PostErrorMessage(linereport::Detail(lastError_), lParam);
    Line().PostErrorMessage(linereport::kMaxTimeouts, lParam);
}

// True when the silence was long enough to have been reported. Ask before the counter is set back
// to 0, or the return goes unreported.
bool DirectLineWorker::Regenerated(std::int32_t counter) const {
    return counter >= Line().MaxTimeouts();
}

void DirectLineWorker::PauseOnGwv01() {
    if (gwv01_) std::this_thread::sleep_for(kGwv01Pause);
}

// ---- The cycle ----------------------------------------------------------------------------------

void DirectLineWorker::Start() {
    gwv01_ = Line().GetIsGWVK01();
    lastKey_ = 0;
    AcceptanceSweep();
}

// An idle cycle waits for the longer of the two pauses, so a configured cycle pause above the idle
// pause still holds.
std::chrono::milliseconds DirectLineWorker::PauseAfterCycle() const {
    const auto pause = Line().CyclePause();
    return idle_ ? std::max(IdlePause(), pause) : pause;
}

void DirectLineWorker::Cycle() {
    auto& line = Line();
    // The count of sent frames is compared at the end of the cycle; the cycle is idle only if it
    // has not moved and no command is pending.
    const auto sent = traffic_.Stats().framesSent.load(std::memory_order_relaxed);
    idle_ = false;
    gwv01_ = line.GetIsGWVK01();
    // Read once, so that a change during the cycle cannot give some controllers a status request
    // and others none.
    const bool checkStatus = line.CheckStatus();
    if (line.ReSync()) {
        AcceptanceSweep();
        line.SetReSync(false);
    }
    if (line.IncludeDTR()) DesktopReaderExchange();
    try {
        ServeOneCommand();
    } catch (const std::exception& e) {
        // The commands stay queued; polling goes on.
        LogError(0, e.what());
    }
    PollControllers(checkStatus);
    idle_ = traffic_.Stats().framesSent.load(std::memory_order_relaxed) == sent &&
            line.PendingCount() == 0;
}

// Holds the controller lock through all its exchanges, so other users of the list wait until the
// sweep ends. Alarm controllers are left out because ServeOneCommand does not look at their accept
// state.
void DirectLineWorker::AcceptanceSweep() {
    auto& line = Line();
    std::lock_guard lock(line.ControllerLock());
    for (auto& c : line.Controllers())
        if (c->Line == 0 && c->Enabled && c->Model != kAlarmControllerModel) QueryAcceptance(*c);
}

// Takes the accept state from the first status byte, where the bit that means "refuses" depends on
// the model. The callers hold the controller lock. Without a usable status answer the old state
// stays, so kUnknown remains kUnknown and is asked again before the next command.
void DirectLineWorker::QueryAcceptance(TController& c) {
    const auto a = Exchange(Request(AddressByte(c.Addr), line::kStatusRequest),
                            line::kStatusRequest, /*quiet=*/true);
    if (!a.ok) return;
    ByteString p = a.frame;
    if (!UnWrapTransaction(p) || p.size() <= line::kStatusBytesIndex ||
        ByteAt(p, line::kAnswerCodeIndex) != line::kStatusRequest)
        return;
    const bool refuses = ByteAt(p, line::kStatusBytesIndex) & line::RefusesBit(c.Model);
    c.AcceptState = refuses ? ControllerAcceptState::kRefuses : ControllerAcceptState::kAccepts;
}

void DirectLineWorker::DesktopReaderExchange() {
    auto& line = Line();
    auto& counters = line.DtrCounters();
    const auto a = Exchange(Request(static_cast<char>(line::kLocal), line::kReaderRequest),
                            line::kReaderRequest, false, {}, kReaderCard);
    const std::int32_t maxTimeouts = line.MaxTimeouts();
    if (!a.ok) {
        // The shared helper counts in 32 bits. Without this stop, 255 could become 256 there and
        // be cut to 0 when stored back in the byte.
        if (counters.timeouts == std::numeric_limits<std::uint8_t>::max()) return;
        std::int32_t timeouts = counters.timeouts;
        CountTimeout(timeouts, linereport::kDesktopReader);
        counters.timeouts = static_cast<std::uint8_t>(timeouts);
        return;
    }
    if (counters.timeouts >= maxTimeouts)
        line.PostErrorMessage(linereport::kConnectRegenerated, linereport::kDesktopReader);
    counters.timeouts = 0;
    ByteString p = a.frame;
    const bool fits = UnWrapTransaction(p);
    const bool later = fits && p.size() > line::kAnswerCodeIndex &&
                       ByteAt(p, line::kAnswerCodeIndex) == line::kSendLater;
    const std::size_t cardEnd = line::kReaderCardIndex + line::kCardCodeLength;
    // A "later" answer is short but valid, so it clears the error count like a full one. Other
    // answers must reach the end of the card digits, which the comparison below reads.
    if (fits && (later || p.size() >= cardEnd)) {
        counters.errors = 0;
        if (!later && p.compare(line::kReaderCardIndex, line::kCardCodeLength, line::kNoCard) != 0)
            line.PostCommMessage(Transaction(p));
        return;
    }
    // The count stops one past the maximum, so a run of bad answers is reported once, until a good
    // answer clears it.
    if (counters.errors <= line.MaxErrors()) {
        CountUp(counters.errors);
        if (counters.errors == line.MaxErrors())
            line.PostErrorMessage(linereport::Detail(TKorvanErrorType::petCSError),
                                  linereport::kDesktopReader);
    }
}

// ---- Polling ------------------------------------------------------------------------------------

void DirectLineWorker::PollControllers(bool checkStatus) {
    auto& line = Line();
    auto& list = line.Controllers();
    // The caller must hold the controller lock, since the reference into the list is used across
    // up to three exchanges. A status request follows even when the poll failed, and both count in
    // TimeoutCount: with a maximum of 4 and cyclic status on, a silent controller is reported in
    // its second cycle.
    const auto serve = [&](std::size_t i) {
        TController& c = *list[i];
        if (!c.Enabled || c.Line != 0) return;
        const int index = static_cast<int>(i);
        Poll(c, index);
        if (checkStatus) RequestStatus(c, index, false);
        if (c.StatusRequest) RequestStatus(c, index, true);
    };
    if (gwv01_) {
        // A GWV-01 interface serves one controller: address 1.
        std::lock_guard lock(line.ControllerLock());
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i]->Addr == 1) {
                serve(i);
                break;
            }
        }
        return;
    }
    std::size_t count = 0;
    {
        std::lock_guard lock(line.ControllerLock());
        count = list.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        // A line being stopped need not poll the rest of a long list first.
        if (Terminated()) return;
        // Taken anew for each controller, so other threads can reach the list between two polls.
        std::lock_guard lock(line.ControllerLock());
        // A changed length means that an index may now name another controller or none; the round
        // ends and the next cycle starts with the new list.
        if (list.size() != count) return;
        serve(i);
    }
}

// Needs the controller lock. The index goes into the error messages to name the controller.
void DirectLineWorker::Poll(TController& c, int index) {
    auto& line = Line();
    const auto a =
        Exchange(Request(AddressByte(c.Addr), line::kPollTransaction), line::kPollTransaction);
    if (!a.ok) {
        // No answer to an outstanding alarm request can be counted on any more, so the flag is
        // released; otherwise it could stay set through the whole outage.
        c.AlarmBusy = false;
        CountTimeout(c.TimeoutCount, index);
        return;
    }
    if (Regenerated(c.TimeoutCount)) {
        line.PostErrorMessage(linereport::kConnectRegenerated, index);
        PauseOnGwv01();
        // The accept state may have changed during the silence. An accept or refuse event in the
        // answer already read is applied further down and so overrides this query.
        if (c.Model != kAlarmControllerModel) QueryAcceptance(c);
    }
    c.TimeoutCount = 0;
    ByteString p = a.frame;
    if (!UnWrapTransaction(p)) {
        c.AlarmBusy = false;
        ++c.ErrorCount;
        // Starting again at 0 repeats the report while the fault lasts: with a maximum of 3, polls
        // failing in a row report on the third and the sixth.
        if (c.ErrorCount >= line.MaxErrors()) {
            line.PostErrorMessage(linereport::Detail(TKorvanErrorType::petCSError), index);
            c.ErrorCount = 0;
        }
        return;
    }
    c.ErrorCount = 0;
    if (p.size() > line::kEventCodeIndex) {
        const auto event = ByteAt(p, line::kEventCodeIndex);
        if (event == line::kEventRefusesCommands || event == line::kEventAcceptsCommands) {
            // The state goes to the controller named in the answer, which is looked up by address
            // and need not be the one polled.
            const auto addr =
                static_cast<std::uint8_t>(ByteAt(p, line::kAnswerAddressIndex) & 0x7F);
            if (TController* target = FindDirect(line, addr))
                target->AcceptState = event == line::kEventRefusesCommands
                                          ? ControllerAcceptState::kRefuses
                                          : ControllerAcceptState::kAccepts;
        }
        // The alarm controller's answer to its request: the next request may go.
        if (event == line::kEventAlarmAnswer && c.Model == kAlarmControllerModel)
            c.AlarmBusy = false;
    }
    // An answer no longer than an empty one carries no event and is not passed on.
    if (p.size() > line::kEmptyPollAnswer) line.PostCommMessage(Transaction(p));
}

// Serves both the cyclic status check and a single request. The single request is used up by the
// sending: a timeout or a "not now" does not set its flag again.
void DirectLineWorker::RequestStatus(TController& c, int index, bool oneShot) {
    auto& line = Line();
    // Nothing sees the flag between this and the sending: the controller lock is held.
    if (oneShot) c.StatusRequest = false;
    const auto a =
        Exchange(Request(AddressByte(c.Addr), line::kStatusRequest), line::kStatusRequest);
    if (!a.ok) {
        CountTimeout(c.TimeoutCount, index);
        return;
    }
    if (Regenerated(c.TimeoutCount))
        line.PostErrorMessage(linereport::kConnectRegenerated, line.IndexOf(c.Line, c.Addr));
    c.TimeoutCount = 0;
    ByteString p = a.frame;
    const bool fits = UnWrapTransaction(p);
    // "Not now": an answer, but no status this time.
    if (fits && p.size() > line::kAnswerCodeIndex &&
        ByteAt(p, line::kAnswerCodeIndex) == line::kSendLater)
        return;
    if (fits && p.size() >= line::kStatusBytesIndex + line::kStatusBytes) {
        c.ErrorCount = 0;
        const auto word = line::StatusWord(c.Model, ByteAt(p, line::kStatusBytesIndex),
                                           ByteAt(p, line::kStatusBytesIndex + 1),
                                           ByteAt(p, line::kStatusBytesIndex + 2));
        // A one-shot answer is posted even if nothing changed, with a mark at its end to tell it
        // apart. The cyclic check posts only a changed word. Both store the word, so the next
        // cyclic check does not post the same status again.
        if (oneShot) {
            line.PostCommMessage(Transaction(p) + static_cast<char>(line::kOneShotStatusMark));
            c.Status = word;
        } else if (word != c.Status) {
            line.PostCommMessage(Transaction(p));
            c.Status = word;
        }
        return;
    }
    // A wrong checksum, or a status answer without its three bytes.
    if (c.ErrorCount <= line.MaxErrors()) {
        ++c.ErrorCount;
        if (c.ErrorCount == line.MaxErrors())
            line.PostErrorMessage(linereport::Detail(TKorvanErrorType::petCSError), index);
    }
}

// ---- Commands -----------------------------------------------------------------------------------

void DirectLineWorker::ServeOneCommand() {
    enum class Readiness { Ready, Refused, NotReady };
    auto& line = Line();
    // Held until the method returns, exchange included, so the chosen index stays valid and
    // threads that queue commands wait meanwhile.
    std::lock_guard commands(line.CommandLock());
    auto& pending = line.Pending();
    const auto erase = [&](std::size_t i) {
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    };
    // Goes round again only after dropping an entry that was never sent, because it was too short
    // or its controller had gone. Every other outcome returns, so a long queue cannot hold up
    // polling.
    while (!pending.empty()) {
        const auto chosen = ChooseCommand(line, lastKey_);
        if (!chosen) return;
        const std::size_t e = *chosen;
        if (pending[e].size() < kMinEntry) {
            erase(e);  // no code byte
            continue;
        }
        // A copy, because the queue entry may be erased or have its try counter changed while its
        // bytes are still needed.
        const ByteString entry = pending[e];
        const auto addr = static_cast<std::uint8_t>(ByteAt(entry, kEntryAddressIndex) & 0x7F);
        const auto code = ByteAt(entry, line::kCodeIndex);
        const bool broadcast = addr == line::kBroadcastAddress;
        // Cuts off the line byte in front and the try counter at the end: a 6-byte entry gives
        // bytes 1 to 4, starting with the address.
        ByteString k = entry.substr(1, entry.size() - 2);

        Readiness readiness = Readiness::Ready;
        std::int32_t model = 0;
        if (!broadcast) {
            std::lock_guard lock(line.ControllerLock());
            TController* c = FindDirect(line, addr);
            if (!c) {
                readiness = Readiness::NotReady;
            } else if (c->Model == kAlarmControllerModel) {
                model = c->Model;
                // Set before the request goes out. It is released by the alarm answer in Poll, by
                // a failed poll, or below when the command is not taken.
                if (line::IsAlarmRequest(code)) c->AlarmBusy = true;
            } else {
                model = c->Model;
                if (c->AcceptState == ControllerAcceptState::kUnknown) QueryAcceptance(*c);
                readiness = c->AcceptState == ControllerAcceptState::kAccepts ? Readiness::Ready
                            : c->AcceptState == ControllerAcceptState::kRefuses
                                ? Readiness::Refused
                                : Readiness::NotReady;
            }
        }
        // Remembered for refused and unready entries too, so the next choice starts from the entry
        // just tried, whatever became of it.
        lastKey_ = PendingKey(entry);
        if (readiness == Readiness::Refused) {
            erase(e);
            return;
        }
        if (readiness == Readiness::NotReady) {
            // An unknown controller or accept state costs the entry one try; it stays queued until
            // the limit is reached, then goes without a message.
            if (CountTry(pending[e]) == line.MaxTranErrors()) erase(e);
            return;
        }

        // Clock commands carry the time of their sending.
        if (code == line::kSetClock || code == line::kSetClockWithSeconds) {
            if (code == line::kSetClockWithSeconds && !broadcast &&
                !line::TakesClockWithSeconds(model)) {
                erase(e);
                return;
            }
            // Built from the line, address and code of the entry, so a time queued with it is not
            // sent; the line byte is then cut off as above.
            k = GetStringWithCurrentTime(std::string_view(entry).substr(0, 3), clock_).substr(1);
        }
        int index = -1;
        if (!broadcast) {
            // The controller lock was released after the readiness check, so the controller may
            // have been removed since.
            index = line.IndexOf(0, addr);
            if (index < 0) {
                erase(e);
                continue;
            }
        }
        const CardSpan card = line::IsUserCommand(code) ? kUserCommandCard : CardSpan{};
        if (broadcast) {
            // No answer is read for a broadcast, so there is nothing to confirm it and the entry
            // goes after this one sending.
            traffic_.SendFrame(k, card);
            erase(e);
            return;
        }

        const auto a = Exchange(k, code, false, card);
        std::lock_guard lock(line.ControllerLock());
        // The controller lock was free during the exchange, so the controller may have gone and
        // its position may have moved; earlier results must not be used.
        TController* c = FindDirect(line, addr);
        index = line.IndexOf(0, addr);
        if (!a.ok) {
            if (!c) return;
            c->AlarmBusy = false;
            // An unanswered command stays queued and is sent again. With a maximum of 3, the third
            // miss drops it, reports it and clears the count. The count belongs to the controller,
            // so misses of different commands add up until one is answered.
            if (c->CommandTimeouts <= line.MaxTimeouts()) {
                CountUp(c->CommandTimeouts);
                if (c->CommandTimeouts == line.MaxTimeouts()) {
                    erase(e);
                    c->CommandTimeouts = 0;
                    const auto plain = static_cast<std::uint8_t>(code & 0x7F);
                    // The range is tested without the top bit, but the message carries the code as
                    // it was sent, or 0 outside the range.
                    const bool named =
                        plain >= line::kNamedCommandFirst && plain <= line::kNamedCommandLast;
                    line.PostErrorMessage(linereport::Detail(lastError_, named ? code : 0), index);
                }
            }
            return;
        }
        if (c) {
            c->CommandTimeouts = 0;
            if (Regenerated(c->TimeoutCount)) {
                PauseOnGwv01();
                line.PostErrorMessage(linereport::kConnectRegenerated, index);
                c->TimeoutCount = 0;
            }
        }
        // Looks into the frame before it is unwrapped, hence the frame index. The entry stays
        // queued and no error is counted.
        if (ByteAt(a.frame, line::kFrameCodeIndex) == line::kSendLater) {
            // Not taken: nothing is outstanding at an alarm controller now.
            if (c && line::IsAlarmRequest(code)) c->AlarmBusy = false;
            return;
        }
        ByteString p = a.frame;
        // A command is confirmed by an answer that consists of exactly its address and code. Any
        // other content counts as an error and leaves the entry queued.
        if (UnWrapTransaction(p) && std::string_view(p) == std::string_view(k).substr(0, 2)) {
            if (c) c->ErrorCount = 0;
            erase(e);
            return;
        }
        if (!c) return;
        c->AlarmBusy = false;
        if (c->ErrorCount <= line.MaxErrors()) {
            ++c->ErrorCount;
            if (c->ErrorCount == line.MaxErrors())
                line.PostErrorMessage(linereport::Detail(TKorvanErrorType::petCSError), index);
        }
        return;
    }
}

}  // namespace korvan
