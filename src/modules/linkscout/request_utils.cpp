/*
 * Talks to a line converter and the controllers behind it, from single framed exchanges up to a
 * routine that reads and restores the converter's configuration. Exchange frames a payload, sends
 * it and checks the reply; SendLNKCommand adds the busy wait and hands the reply to the
 * dispatcher, whose results are read back from LNKStatus and LNKConfig in the shared state.
 * ConverterAction builds on Exchange with resends, a give-up rule and a list of owed undo
 * commands, which Close sends before its own last command. For several ports, each action has its
 * own thread and ReplyHandOver carries the replies to the calling thread.
 */
#include "modules/linkscout/request_utils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "korvan/comm/frame.h"
#include "korvan/lines/converter_protocol.h"
#include "modules/linkscout/reply_dispatch.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/wire.h"

namespace linkscout {
namespace {

char B(std::uint32_t v) { return static_cast<char>(v & 0xFF); }

// Commands the converter takes while busy.
bool SkipsBusyWait(std::uint8_t code) {
    // kPoll has to be in this list: WaitWhileBusy polls through SendLNKCommand, so a poll that
    // itself waited for busy would recurse without end.
    switch (code) {
        case korvan::lnk::kStart:
        case korvan::lnk::kStop:
        case korvan::lnk::kReadDesktopReader:
        case wire::kLineOpen:
        case wire::kLineClose:
        case wire::kAskConfiguration:
        case korvan::lnk::kActiveLines:
        case korvan::lnk::kPoll:
            return true;
        default:
            return false;
    }
}

bool Busy(const TLinkScoutState& s) { return (s.LNKStatus.load() & wire::kBusy) != 0; }

// The code is the third byte; a shorter command has none and goes out without a wait.
bool NeedsBusyWait(std::string_view command) {
    return command.size() >= 3 && !SkipsBusyWait(platform::ByteAt(command, 2));
}

// An empty StopCheck means that no stop is ever asked.
bool Stopped(const StopCheck& stopped) { return stopped && stopped(); }

// The busy wait of a command: polls through SendLNKCommand (which keep LNKStatus), bounded as
// PollWhileBusy's; false when stopped.
bool WaitWhileBusy(TLinkScoutState& s, std::int32_t Com, const StopCheck& stopped) {
    // Running out of polls is not an error: the result is still true and the command goes out to a
    // converter that may be busy.
    for (std::int32_t i = 0; Busy(s) && i < s.BusyPollLimit; ++i) {
        if (Stopped(stopped)) return false;
        if (!SendLNKCommand(s, Poll(), Com)) break;
    }
    // Asked once more because a stop may have come during the last poll.
    return !Stopped(stopped);
}

// The masks of the line that came: the single one of the old form, or the four banks.
int MasksCame(const TLNKConfig& c, std::int32_t line) {
    const auto l = static_cast<std::size_t>(line);
    // The old form fills only KPConfig1, so the count is 0 or 1 there and 0 to 4 otherwise. The
    // line is used as an index unchecked, so callers keep it in range.
    if (c.OldLNK) return c.KPConfig1[l] ? 1 : 0;
    return (c.KPConfig1[l] ? 1 : 0) + (c.KPConfig2[l] ? 1 : 0) + (c.KPConfig3[l] ? 1 : 0) +
           (c.KPConfig4[l] ? 1 : 0);
}

bool MasksRead(const TLNKConfig& c, std::int32_t line) {
    return MasksCame(c, line) == (c.OldLNK ? 1 : 4);
}

// Two banks of four count as in part; no bank at all does not, so a silent line is not asked
// again. The old form, with its single mask, is never in part.
bool MasksReadInPart(const TLNKConfig& c, std::int32_t line) {
    return MasksCame(c, line) > 0 && !MasksRead(c, line);
}

}  // namespace

std::string LNKCommand(std::int32_t line, std::int32_t address, std::uint8_t code) {
    return {B(wire::kHigh | (line & wire::kLow7)), B(wire::kHigh | (address & wire::kLow7)),
            B(code)};
}

std::string LNKOwnCommand(std::uint8_t code) { return LNKCommand(0, 0, code); }

std::string PlainRequest(std::int32_t address, std::uint8_t code) {
    return {B(wire::kHigh | (address & wire::kLow7)), B(code)};
}

// kMaskTimeouts stands in the address place, and the mask follows the three command bytes as text.
std::string SingleMaskCommand(std::int32_t line, std::uint32_t mask) {
    return LNKCommand(line, wire::kMaskTimeouts, korvan::lnk::kAddressMask) +
           korvan::lnk::HexDigits(mask, 8);
}

std::string BankMaskCommand(std::int32_t line, std::uint8_t bank, std::uint32_t mask) {
    return LNKCommand(line, wire::kMaskTimeouts, korvan::lnk::kBankMask) + B(bank) +
           korvan::lnk::HexDigits(mask, 8);
}

// The bytes go in as given; unlike LNKCommand, this sets no high bit.
std::string Command(std::uint8_t line, std::uint8_t address, std::uint8_t code) {
    return {B(line), B(address), B(code)};
}

const std::string& Poll() {
    // Built on first use and then shared; the language makes this initialization thread-safe,
    // which matters because actions on several threads poll.
    static const std::string poll = LNKOwnCommand(korvan::lnk::kPoll);
    return poll;
}

// A poll without a reply does not end the run: true says only that no stop was asked, not that the
// converter answered.
bool Polls(TLinkScoutState& s, std::int32_t com, int count, const StopCheck& stopped) {
    for (int i = 0; i < count; ++i) {
        if (Stopped(stopped)) return false;
        SendLNKCommand(s, Poll(), com);
    }
    return !Stopped(stopped);
}

bool PollWhileBusy(TLinkScoutState& s, std::int32_t com, const StopCheck& stopped) {
    for (std::int32_t i = 0; Busy(s) && i < s.BusyPollLimit; ++i) {
        if (Stopped(stopped)) return false;
        const auto reply = Exchange(s, Poll(), com);
        if (!reply) break;
        // The status is the last byte of the payload. An empty payload leaves the old status, so
        // the loop goes on to its limit.
        if (!reply->empty()) s.LNKStatus = static_cast<std::uint8_t>(reply->back());
    }
    return !Stopped(stopped);
}

// Silence and a frame that fails its check both come back as nullopt. The reply is unwrapped in
// place, so callers see the bare payload.
std::optional<std::string> Exchange(TLinkScoutState& s, std::string_view payload,
                                    std::int32_t com) {
    std::string reply;
    if (!SendReceive(s, korvan::WrapSendString(payload), reply, com) ||
        !korvan::UnWrapTransaction(reply))
        return std::nullopt;
    return reply;
}

bool SendToController(TLinkScoutState& s, std::string_view str, std::int32_t ID) {
    Port* port = s.gPortList.GetPort(ID);
    return port != nullptr && port->SendToController(str);
}

bool GetFromController(TLinkScoutState& s, std::string& str, std::int32_t ID) {
    Port* port = s.gPortList.GetPort(ID);
    return port != nullptr && port->GetFromController(str);
}

// An identifier without a port counts as closed and gives true, while the send and the read above
// give false for it.
bool CloseCOM(TLinkScoutState& s, std::int32_t ID) {
    Port* port = s.gPortList.GetPort(ID);
    return port == nullptr || port->Close();
}

bool SendReceive(TLinkScoutState& s, std::string_view inStr, std::string& outStr,
                 std::int32_t Com) {
    // The send's result is not looked at; the outcome is that of the read alone.
    SendToController(s, inStr, Com);
    return GetFromController(s, outStr, Com);
}

bool SendReceiveStatus(TLinkScoutState& s, std::int32_t Com, std::int32_t Addr, std::int32_t model,
                       std::int32_t& Stat) {
    // Cleared first, so that every failure leaves 0; SendLNKStatus instead keeps the caller's
    // value when no fitting reply came.
    Stat = 0;
    const auto request = PlainRequest(Addr, wire::kStatusRequest);
    const auto answer = Exchange(s, request, Com);
    if (!answer || !answer->starts_with(request)) return false;
    const auto status = Port::ConvertStatus(*answer, wire::kDirectStatusPosition, model);
    if (!status) return false;
    Stat = *status;
    return true;
}

bool SendLNKCommand(TLinkScoutState& s, std::string_view str, std::int32_t Com,
                    const StopCheck& stopped) {
    // The poll may run the dispatcher many times before the command itself goes out, so shared
    // state can have changed by then.
    if (NeedsBusyWait(str) && !WaitWhileBusy(s, Com, stopped)) return false;
    if (!str.empty() && platform::ByteAt(str, 0) == wire::kBroadcastLine) {
        std::string each(str);
        bool answered = true;
        for (int line = 1; line <= wire::kMaxLines; ++line) {
            if (Stopped(stopped)) return false;
            each[0] = B(wire::kHigh | line);
            // The call stands before the && so that the remaining lines still get the command
            // after one of them failed.
            answered = SendLNKCommand(s, each, Com, stopped) && answered;
        }
        return answered;
    }
    if (Stopped(stopped)) return false;
    const auto reply = Exchange(s, str, Com);
    if (!reply) return false;
    DispatchLNKReply(s, *reply, Com);
    return true;
}

// Replies of actions on threads of their own, for the thread that waits for the actions: a
// window the dispatcher calls can only take the call there while it waits. Each action waits
// until its reply was dispatched, so no more replies wait than actions run. What an action may
// have left changed is named there too, once every action has ended.
class ReplyHandOver {
  public:
    // The count is fixed here, so each action has to call Ended exactly once; with one call fewer,
    // DispatchUntilEnded would wait forever.
    ReplyHandOver(TLinkScoutState& s, std::size_t actions) : s_(s), running_(actions) {}

    // From an action's thread: returns once the reply was dispatched.
    void Dispatch(const std::string& reply, std::int32_t com) {
        // Lives on this thread's stack while the queue holds a pointer to it. That holds because
        // the function does not return before done is set.
        Reply r{&reply, com};
        std::unique_lock lock(mutex_);
        waiting_.push_back(&r);
        // Notifies all, since the dispatching thread and the waiting actions share one condition
        // variable and a single wake-up could reach the wrong one.
        changed_.notify_all();
        changed_.wait(lock, [&r] { return r.done; });
    }
    // From an action's thread.
    void LeftChanged(std::int32_t com, std::string what) {
        std::lock_guard lock(mutex_);
        leftChanged_.emplace_back(com, std::move(what));
    }
    // From an action's thread, at its end.
    void Ended() {
        std::lock_guard lock(mutex_);
        // Changed under the lock, so the waiting thread cannot miss the change between testing its
        // condition and going to sleep.
        --running_;
        changed_.notify_all();
    }
    // On the waiting thread: dispatches the replies in the order they came until every action
    // has ended, then names what they may have left changed.
    void DispatchUntilEnded() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !waiting_.empty() || running_ == 0; });
            // An empty queue here means that running_ is 0; replies still queued are dispatched
            // before the loop ends.
            if (waiting_.empty()) break;
            Reply* next = waiting_.front();
            waiting_.pop_front();
            // The lock is released during the dispatch so that other actions can queue their
            // replies meanwhile, however long a window takes.
            lock.unlock();
            DispatchLNKReply(s_, *next->reply, next->com);
            lock.lock();
            // Once the lock is released after this, the action may return and its Reply is gone,
            // so next must not be used again.
            next->done = true;
            changed_.notify_all();
        }
        for (const auto& [com, what] : leftChanged_) ShowLeftChanged(s_, com, what);
    }

  private:
    struct Reply {
        const std::string* reply;
        std::int32_t com;
        bool done = false;
    };
    TLinkScoutState& s_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Reply*> waiting_;
    std::size_t running_;
    std::vector<std::pair<std::int32_t, std::string>> leftChanged_;
};

namespace {

// Exchanges a converter action looks back over, and how many of them may miss.
constexpr int kRecentExchanges = 20;
constexpr int kRecentMissesToGiveUp = 4;
// Also the limit for busy waits in a row that left the converter busy.
constexpr int kFailuresInRowToGiveUp = 2;
// Tries of a closing command in all.
constexpr int kClosingTries = 3;

// The reply names the command's line and address: not an answer left from an earlier request.
bool AnswersTo(std::string_view reply, std::string_view command) {
    // Only the low seven bits are compared, so $03 matches $83. The code byte is not compared, as
    // an answer may carry another one.
    const auto low = [](std::string_view s, std::size_t i) {
        return platform::ByteAt(s, i) & wire::kLow7;
    };
    return reply.size() >= 2 && command.size() >= 2 && low(reply, 0) == low(command, 0) &&
           low(reply, 1) == low(command, 1);
}

// What an unheard closing command may have left as it was.
std::string LeftBy(std::string_view undo) {
    // Without a code byte there is nothing to name.
    if (undo.size() < 3) return {};
    const int line = platform::ByteAt(undo, 0) & wire::kLow7;
    const int address = platform::ByteAt(undo, 1) & wire::kLow7;
    switch (platform::ByteAt(undo, 2)) {
        case wire::kLineClose:
        case wire::kRestoreEnd:
            return "line " + std::to_string(line) + " open";
        case wire::kAddressClose:
            return "address " + std::to_string(address) + " of line " + std::to_string(line) +
                   " open";
        // Both mask forms give the same text, so several unheard bank commands of a line are named
        // once by LeftChanged.
        case korvan::lnk::kAddressMask:
        case korvan::lnk::kBankMask:
            return "masks of line " + std::to_string(line);
        case korvan::lnk::kActiveLines:
            return "active lines";
        case korvan::lnk::kStop:
            return "converter started";
        default:
            return "command " + korvan::lnk::HexDigits(platform::ByteAt(undo, 2), 2) + " of line " +
                   std::to_string(line);
    }
}

}  // namespace

void ShowLeftChanged(TLinkScoutState& s, std::int32_t com, const std::string& what) {
    // Without views nothing is shown.
    if (auto* views = s.Views.load()) views->ShowLeftChanged(com, what);
}

// status_ starts from the shared LNKStatus and then follows only this action's replies, so actions
// on other ports running at the same time do not disturb its busy waits.
ConverterAction::ConverterAction(TLinkScoutState& s, std::int32_t com, LineAction::Start start,
                                 ReplyHandOver* handOver)
    : s_(s),
      com_(com),
      action_(s.gPortList.GetPort(com), start),
      handOver_(handOver),
      status_(static_cast<std::uint8_t>(s.LNKStatus.load())) {}

ConverterAction::~ConverterAction() {
    if (unheard_.empty()) return;
    if (handOver_ != nullptr)
        handOver_->LeftChanged(com_, LeftChanged());
    else
        ShowLeftChanged(s_, com_, LeftChanged());
}

std::string ConverterAction::LeftChanged() const {
    std::vector<std::string> named;
    for (const auto& undo : unheard_)
        if (auto what = LeftBy(undo); std::find(named.begin(), named.end(), what) == named.end())
            named.push_back(std::move(what));
    std::string out;
    for (const auto& what : named) out += (out.empty() ? "" : ", ") + what;
    return out;
}

ConverterAction& ConverterAction::Within(std::chrono::milliseconds bound) {
    bound_ = bound;
    return *this;
}

void LineFailures::Exchanged(bool inRoom) {
    // Keeps the low twenty bits, with the newest exchange in bit 0. Miss, answer, miss gives
    // binary 101: two misses, and MissedBefore reads bit 1 as an answer.
    constexpr std::uint32_t kRecent = (1u << kRecentExchanges) - 1;
    recentMisses_ = ((recentMisses_ << 1) | (inRoom ? 0u : 1u)) & kRecent;
}

void LineFailures::StepEnded(bool answered) { failuresInRow_ = answered ? 0 : failuresInRow_ + 1; }

bool LineFailures::Failed() const {
    // The two rules catch different lines: a dead one fails after two steps, a noisy one by its
    // misses. One miss in every seven exchanges gives at most three in twenty and does not fail.
    return failuresInRow_ >= kFailuresInRowToGiveUp ||
           std::popcount(recentMisses_) >= kRecentMissesToGiveUp;
}

bool ConverterAction::LineFailed() const {
    return failures_.Failed() || busyWaitsOut_ >= kFailuresInRowToGiveUp;
}

bool ConverterAction::GivenUp() const { return LineFailed() || action_.Over(); }

bool ConverterAction::Busy() const { return (status_ & wire::kBusy) != 0; }

ConverterAction::Heard ConverterAction::Exchanged(std::string_view command, bool again,
                                                  bool ownAnswer) {
    // A late answer to the try before is as good as the answer to this one.
    if (Port* port = s_.gPortList.GetPort(com_); port != nullptr && !again) port->DropUnread();
    // Taken before the send, so the room covers the whole exchange.
    const auto began = std::chrono::steady_clock::now();
    const auto reply = Exchange(s_, command, com_);
    // A reply that names another line or address is still dispatched and still updates status_
    // below; it just does not count as heard.
    const bool heard = reply && (!ownAnswer || AnswersTo(*reply, command));
    const bool inRoom = heard && action_.InRoom(began);
    if (reply && !reply->empty()) {
        status_ = static_cast<std::uint8_t>(reply->back());
        if (handOver_ != nullptr)
            handOver_->Dispatch(*reply, com_);
        else
            DispatchLNKReply(s_, *reply, com_);
    }
    // A late reply is recorded as a miss as well, although the caller learns that it came.
    failures_.Exchanged(inRoom);
    if (!heard) return Heard::No;
    return inRoom ? Heard::InRoom : Heard::Late;
}

// nullopt means the command never went out, which Change needs to know: only a command that was
// sent can have altered the converter.
std::optional<bool> ConverterAction::Send(std::string_view command) {
    if (GivenUp()) return std::nullopt;
    if (NeedsBusyWait(command) && !WaitedOutBusy()) {
        failures_.StepEnded(false);
        return std::nullopt;
    }
    auto heard = Exchanged(command);
    // A rare lost frame costs nothing; after two misses in a row the line is more likely failing.
    if (heard == Heard::No && !failures_.MissedBefore() && !GivenUp())
        heard = Exchanged(command, true);
    // A late answer is a failure for the line but still true for the caller. It is not sent again,
    // since the converter has evidently received it.
    failures_.StepEnded(heard == Heard::InRoom);
    return heard != Heard::No;
}

bool ConverterAction::Step(std::string_view command) { return Send(command).value_or(false); }

bool ConverterAction::Change(std::string_view command, std::string undo) {
    const auto sent = Send(command);
    // Owed even when no answer came, because the converter may have carried out the command and
    // only its reply was lost.
    if (sent && std::find(owed_.begin(), owed_.end(), undo) == owed_.end())
        owed_.push_back(std::move(undo));
    return sent.value_or(false);
}

bool ConverterAction::PollsAnswered(int count) {
    for (int i = 0; i < count; ++i)
        if (!Step(Poll())) return false;
    return true;
}

ConverterAction& ConverterAction::Polls(int count) {
    // Goes on after a missed poll; once the action has given up, Send returns at once and the
    // remaining turns send nothing.
    for (int i = 0; i < count; ++i) Step(Poll());
    return *this;
}

bool ConverterAction::WaitedOutBusy() {
    // A converter stuck at busy answers each poll at once, so the pace alone would not end it.
    constexpr int kBusyPolls = 16;
    // Uses Exchanged rather than Step, so a missed poll counts among the recent misses but not as
    // a failed step. After a give-up the loop sends nothing.
    for (int i = 0; Busy() && i < kBusyPolls && !GivenUp(); ++i)
        if (Exchanged(Poll()) == Heard::No) break;
    // A wait broken off by a silent poll leaves status_ at busy and counts as well; one that finds
    // the converter free resets the count.
    busyWaitsOut_ = Busy() ? busyWaitsOut_ + 1 : 0;
    return !Busy();
}

bool ConverterAction::MayTryAgain(std::size_t closingAfter) const {
    // The try again and a first try of each closing command known to come. The pace is no
    // reason not to: a try again follows a miss, and misses make the line fail soon.
    return !LineFailed() || action_.ClosingFits(static_cast<int>(closingAfter) + 1, bound_);
}

void ConverterAction::Closing(std::string_view command, std::size_t closingAfter) {
    // The result is ignored on purpose: a closing command goes out even to a converter that is
    // still busy.
    if (NeedsBusyWait(command)) WaitedOutBusy();
    for (int tries = 1;; ++tries) {
        action_.Closing();
        // A late answer is good enough here, but it has to name this command's line and address,
        // so a leftover reply cannot pass for the close.
        if (Exchanged(command, tries > 1, true) != Heard::No) return;
        if (tries == kClosingTries || !MayTryAgain(closingAfter)) break;
    }
    unheard_.emplace_back(command);
}

ConverterAction& ConverterAction::Undo(std::string_view undo) {
    const auto it = std::find(owed_.begin(), owed_.end(), undo);
    // Undoing something that is not owed does nothing, so callers need not check whether the
    // change went out.
    if (it == owed_.end()) return *this;
    const std::string command = std::move(*it);
    // Removed before sending, so that owed_.size() counts only the commands still to follow.
    owed_.erase(it);
    Closing(command, owed_.size());
    return *this;
}

ConverterAction& ConverterAction::Close(std::string_view command) {
    const auto owed = std::exchange(owed_, {});
    // With three owed, the first has three after it: the two other owed ones and the final
    // command.
    for (std::size_t i = 0; i < owed.size(); ++i) Closing(owed[i], owed.size() - i);
    Closing(command, 0);
    return *this;
}

void ConverterActionsAtOnce(TLinkScoutState& s, const std::vector<std::int32_t>& coms,
                            const std::function<void(ConverterAction&)>& steps) {
    // One port needs no hand-over: the action runs on the calling thread and dispatches its own
    // replies.
    if (coms.size() == 1) {
        ConverterAction a(s, coms.front(), LineAction::Start::Fresh);
        steps(a);
        return;
    }
    ReplyHandOver handOver(s, coms.size());
    std::vector<std::thread> threads;
    threads.reserve(coms.size());
    for (const auto com : coms)
        threads.emplace_back([&, com] {
            {
                // The inner scope ends the action before Ended is called, so its destructor can
                // still report what was left changed while the waiting thread listens.
                ConverterAction a(s, com, LineAction::Start::Fresh, &handOver);
                steps(a);
            }
            handOver.Ended();
        });
    // Must come before the joins: the actions block until their replies are dispatched here, so
    // joining first would deadlock.
    handOver.DispatchUntilEnded();
    for (auto& t : threads) t.join();
}

LNKStatusReply SendLNKStatus(TLinkScoutState& s, std::int32_t Line, std::int32_t Addr,
                             std::int32_t com, std::int32_t& status, const StopCheck& stopped) {
    if (!PollWhileBusy(s, com, stopped)) return LNKStatusReply::None;
    const auto reply = Exchange(s, LNKCommand(Line, Addr, wire::kStatusRequest), com);
    if (!reply || reply->size() < wire::kCodePosition) return LNKStatusReply::None;
    const auto& p = *reply;
    // Line and Addr are compared with the low seven bits, so they have to be plain numbers without
    // the high bit.
    if ((platform::ByteAt(p, 0) & wire::kLow7) != Line ||
        (platform::ByteAt(p, 1) & wire::kLow7) != Addr)
        return LNKStatusReply::None;
    const auto code = platform::ByteAt(p, wire::kCodePosition - 1);
    if (code == wire::kAnsStatus) {
        constexpr std::size_t kStatusPartsPosition = 6;
        // A status that cannot be converted falls through to None and leaves status as it was.
        if (const auto word = Port::ConvertStatus(p, kStatusPartsPosition, s.ThStModel)) {
            status = *word;
            return LNKStatusReply::Word;
        }
    } else if (code == wire::kAnsControllerLost) {
        status = 0;
        return LNKStatusReply::Lost;
    }
    return LNKStatusReply::None;
}

void CheckLNKVersion(TLinkScoutState& s, std::int32_t com) {
    // Only what this converter reports now is written back, never an earlier converter's.
    s.LNKConfig = {};
    ConverterAction a(s, com, LineAction::Start::Fresh);
    a.Within(ConverterAction::kLongBound);
    a.Step(LNKOwnCommand(korvan::lnk::kStart));
    // The replies to these polls carry the reports, which the dispatcher stores; the answer to a
    // command alone need not hold them.
    a.Polls(10);
    a.Step(LNKOwnCommand(wire::kAskConfiguration));
    a.Polls(5);
    // Read only after the polls, when LNKStatus comes from this converter.
    s.CPNum = (s.LNKStatus.load() & wire::kSixteenLines) ? wire::kMaxLines : wire::kSmallLines;

    // A reference, so what the dispatcher stores during the polls below shows up in c.
    const auto& c = s.LNKConfig;
    // Each line takes fourteen commands when nothing is repeated: open, one poll, the question,
    // ten polls and the close.
    for (std::int32_t l = 1; l <= s.CPNum; ++l) {
        const auto line = static_cast<std::uint8_t>(wire::kHigh | l);
        const auto close = LNKCommand(line, 0, wire::kLineClose);
        a.Change(LNKCommand(line, 0, wire::kLineOpen), close);
        a.Polls(1);
        // A report is gone with a damaged poll answer: a line whose masks came in part is
        // asked once more.
        for (int ask = 0; ask < 2 && (ask == 0 || MasksReadInPart(c, l)); ++ask) {
            a.Step(LNKCommand(line, 0, wire::kAskLineMask));
            a.Polls(10);
        }
        a.Undo(close);
    }

    // Line 1's masks go back through the line byte $82.
    const std::array lineOne = {c.KPConfig1[1], c.KPConfig2[1], c.KPConfig3[1], c.KPConfig4[1]};
    // lineOne is a copy made before anything is cleared, so later reports cannot alter the values
    // to write back. This test also makes the dereferences in writeBack valid: bank 0 for the old
    // form, all four otherwise.
    if (MasksRead(c, 1)) {
        // Each cleared mask owes the value read: the single mask's form of the old converters,
        // the four banks' otherwise (the single mask is the first bank).
        const auto writeBack = [&](std::size_t bank) {
            return c.OldLNK ? SingleMaskCommand(wire::kRestoreLine, *lineOne[0])
                            : BankMaskCommand(wire::kRestoreLine, korvan::lnk::kBanks[bank],
                                              *lineOne[bank]);
        };
        const auto restoreEnd = LNKCommand(wire::kRestoreLine, 0, wire::kRestoreEnd);
        a.Change(LNKCommand(wire::kRestoreLine, 0, wire::kLineOpen), restoreEnd);
        // On newer converters clearing the first bank owes this same write-back again; Change
        // keeps it once, so it is sent once.
        a.Change(SingleMaskCommand(wire::kRestoreLine, 0), writeBack(0));
        for (std::size_t g = 0; g < korvan::lnk::kBanks.size(); ++g) {
            const auto clear = BankMaskCommand(wire::kRestoreLine, korvan::lnk::kBanks[g], 0);
            if (c.OldLNK)
                a.Step(clear);
            else
                a.Change(clear, writeBack(g));
        }
        // The commands are undone in the order they became owed, the same order Close would use.
        a.Undo(restoreEnd);
        a.Polls(10);
        // After a give-up some clears may not have gone out; their write-backs are not owed and
        // Undo skips them.
        for (std::size_t g = 0; g < (c.OldLNK ? 1 : lineOne.size()); ++g) a.Undo(writeBack(g));
    }
    // Written back only if a configuration was reported in this run.
    if (c.Config)
        a.Step(LNKOwnCommand(korvan::lnk::kActiveLines) + korvan::lnk::HexDigits(*c.Config, 4));
    a.Polls(5).Close(LNKOwnCommand(korvan::lnk::kStop));
}

PortProbe ProbePort(TLinkScoutState& s, std::int32_t ID) {
    Port* port = s.gPortList.GetPort(ID);
    if (port == nullptr) return PortProbe::Used;
    try {
        // Tests that the port can be opened before anything is sent on it; an unknown identifier,
        // an exception and a failed close all give Used.
        port->Open();
        if (!port->Close()) return PortProbe::Used;
    } catch (const std::exception&) {
        return PortProbe::Used;
    }
    const LineAction action(port);
    std::string answer;
    // The frame is not checked, so any frame that arrives rules out Free; the poll then tells a
    // converter from a plain interface.
    if (!SendReceive(s, korvan::WrapSendString(std::string{B(wire::kHigh), B(wire::kProbe)}),
                     answer, ID))
        return PortProbe::Free;
    if (!SendReceive(s, korvan::WrapSendString(Poll()), answer, ID)) return PortProbe::Interface;
    return PortProbe::Converter;
}

}  // namespace linkscout
