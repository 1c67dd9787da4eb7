/*
 * Drives one line converter: sends it the masks of lines and addresses, polls it for reports, asks
 * controllers for their status and passes queued commands on. Every request goes through Exchange
 * and Transfer; a good answer reaches HandleAnswer by way of Answered, anything else ends in
 * Failed. The status byte of the last answer, kept in status_, steers the rest: it tells how many
 * lines there are and whether reports wait, which Drain must fetch before commands go out.
 * Controller data is shared under ControllerLock and the queue under CommandLock; where both are
 * needed, CommandLock is taken first.
 */
#include "korvan/lines/converter_worker.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "korvan/comm/bcd_time.h"
#include "korvan/lines/converter_protocol.h"
#include "korvan/lines/line_protocol.h"
#include "korvan/lines/line_traffic.h"
#include "korvan/lines/pending_commands.h"
#include "korvan/log/package_log.h"

namespace korvan {
namespace {

using platform::ByteAt;

// Where the card digits lie in a user command (line byte included) and in the desktop reader's
// answer "*", line, address, 0xF3, data, 0xD7, card digits.
constexpr CardSpan kUserCommandCard{line::kCardCodeIndex, line::kCardCodeLength};
constexpr CardSpan kReaderAnswerCard{lnk::kCodeIndex + 1, line::kCardCodeLength};

char Byte(unsigned v) { return static_cast<char>(v & 0xFF); }

// A request to the converter itself.
ByteString Self(std::uint8_t code) { return {Byte(lnk::kSelf), Byte(lnk::kSelf), Byte(code)}; }

ByteString StatusRequestFor(const TController& c) {
    return {Byte(frame::kHighBit | c.Line), Byte(frame::kHighBit | c.Addr),
            Byte(lnk::kStatusRequest)};
}

bool IsConverterLine(int line) { return line >= 1 && line <= lnk::kMaxLines; }

// The size is checked first because a request may be too short to hold a code byte; such a request
// has no card digits to mark.
CardSpan SentCard(const ByteString& request) {
    return request.size() > line::kCodeIndex &&
                   line::IsUserCommand(ByteAt(request, line::kCodeIndex))
               ? kUserCommandCard
               : CardSpan{};
}

// The card span of an answer read, by its content.
CardSpan AnswerCard(const ByteString& frame) {
    // The frame still has its "*" in front, hence the 1 added to each position below. Bytes beyond
    // the end read as 0 and match neither code.
    const auto at = [&](std::size_t i) { return i < frame.size() ? ByteAt(frame, i) : 0; };
    return at(1 + lnk::kRequestIndex) == lnk::kReadDesktopReader &&
                   at(1 + lnk::kCodeIndex) == lnk::kReaderCard
               ? kReaderAnswerCard
               : CardSpan{};
}

}  // namespace

LNKThread::LNKThread(TCustomKorvanCom& line, const platform::Clock& clock)
    : TLineWorker(line), clock_(clock) {}

// ---- The cycle ---------------------------------------------------------------------------------

void LNKThread::Start() {
    if (LinePort* port = Line().Port()) port->SetRts(false);
    // Zero means no reports waiting and eight lines, until the first answer brings the real status
    // byte.
    status_ = 0;
    timeouts_ = 0;
    errors_ = 0;
    lastKey_ = 0;
    lost_ = {};
    // Makes the first cycle ask every enabled controller on a converter line for its status, which
    // also settles whether it accepts commands.
    Line().SetReSync(true);
}

void LNKThread::Cycle() {
    TCustomKorvanCom& line = Line();
    // A converter given up as stuck in the last cycle gets a new chance to be drained in this one.
    stuck_ = false;
    // Flags are taken before they are served, so a change during the work is not lost.
    if (line.TakeMasksFlag()) MaskSequence();
    if (line.ReSync()) {
        line.SetReSync(false);
        Resync();
    }
    if (line.IncludeDTR()) {
        // The reader request counts as one of the converter's own codes, for which ExchangeOne
        // does not drain, so it is done here.
        Drain();
        Exchange(Self(lnk::kReadDesktopReader));
    }
    if (line.TakeStatusFlag()) StatusLoop(true);
    if (line.CheckStatus()) StatusLoop(false);
    // This poll refreshes status_ right before ServeQueued, which sends nothing while the
    // converter still holds reports.
    Poll();
    ServeQueued();
}

// Stops the converter, switches all its lines off with the mask "0000" and polls for what it still
// has to report. If the converter is silent while the worker is being terminated, Failed ends this
// early by throwing.
void LNKThread::Finish() {
    stuck_ = false;
    Exchange(Self(lnk::kStop));
    Exchange(Self(lnk::kActiveLines) + lnk::HexDigits(0, 4));
    for (int i = 0; i < lnk::kExitPolls; ++i) Poll();
}

void LNKThread::Poll() { Exchange(Self(lnk::kPoll)); }

// Follows the last status byte, so a failed exchange, which clears status_, brings the count back
// to eight until the next good answer.
int LNKThread::Lines() const {
    return (status_ & lnk::kSixteenLines) ? lnk::kMaxLines : lnk::kSmallConverterLines;
}

// Only seven bits of the limit fit beside the high bit: 3 becomes 0x83.
std::uint8_t LNKThread::TimeoutsByte() const {
    return static_cast<std::uint8_t>(frame::kHighBit | (Line().MaxTimeouts() & 0x7F));
}

void LNKThread::MaskSequence() {
    Exchange(Self(lnk::kStop));
    // Read after the stop request, because the answer to it carries the status byte that tells
    // eight lines from sixteen.
    const int lines = Lines();
    std::uint16_t active = 0;
    // Indexed by the line number itself, so row 0 stays unused.
    std::array<std::array<std::uint32_t, lnk::kBanks.size()>, lnk::kMaxLines + 1> banks{};
    {
        // Held only while the masks are gathered. The exchanges below wait for the port, and their
        // answers take this lock themselves.
        std::lock_guard lock(Line().ControllerLock());
        for (auto& c : Line().Controllers()) {
            if (!c->Enabled || c->Line < 1 || c->Line > lines) continue;
            active = static_cast<std::uint16_t>(active | 1u << (c->Line - 1));
            c->InMasks = true;
            constexpr int kAddresses =
                lnk::kAddressesPerBank * static_cast<int>(lnk::kBanks.size());
            // Such a controller still makes its line active but has no bit in any bank.
            if (c->Addr < 1 || c->Addr > kAddresses) continue;
            // Address 40 is bit 39, which falls into the second bank as bit 7, sent as "00000080".
            const int bit = c->Addr - 1;
            banks[c->Line][static_cast<std::size_t>(bit / lnk::kAddressesPerBank)] |=
                1u << (bit % lnk::kAddressesPerBank);
        }
    }
    Exchange(Self(lnk::kActiveLines) + lnk::HexDigits(active, 4));
    for (int l = 1; l <= lines; ++l) {
        // Cleared for inactive lines too, so that the next loss of any line is reported again.
        lost_[static_cast<std::size_t>(l)] = false;
        if (!(active & 1u << (l - 1))) continue;
        const auto& bank = banks[static_cast<std::size_t>(l)];
        const ByteString head{Byte(frame::kHighBit | l), Byte(TimeoutsByte())};
        // The first 32 addresses go out twice, here and again as the first of the four banks
        // below.
        Exchange(head + Byte(lnk::kAddressMask) + lnk::HexDigits(bank[0], 8));
        for (std::size_t b = 0; b < lnk::kBanks.size(); ++b)
            Exchange(head + Byte(lnk::kBankMask) + Byte(lnk::kBanks[b]) +
                     lnk::HexDigits(bank[b], 8));
    }
    Exchange(Self(lnk::kStart));
}

void LNKThread::Resync() {
    std::vector<ByteString> requests;
    {
        std::lock_guard lock(Line().ControllerLock());
        for (const auto& c : Line().Controllers())
            if (c->Enabled && IsConverterLine(c->Line)) requests.push_back(StatusRequestFor(*c));
    }
    // Sent after the lock is released, from copies, since the list may change while the exchanges
    // run. The polls that follow collect the status answers that did not come at once.
    for (const auto& r : requests) Exchange(r);
    for (int i = 0; i < lnk::kResyncPolls && !Terminated(); ++i) Poll();
}

// Walks the controllers with the lock released between steps, so the list may change on the way.
// It ends when the list becomes shorter than at the start; controllers added meanwhile are visited
// as well.
void LNKThread::StatusLoop(bool oneShot) {
    TCustomKorvanCom& line = Line();
    std::size_t count = 0;
    {
        std::lock_guard lock(line.ControllerLock());
        count = line.Controllers().size();
    }
    // A copy of controller i, or nothing when the loop must end (the list became shorter).
    const auto controllerAt = [&](std::size_t i) -> std::optional<TController> {
        std::lock_guard lock(line.ControllerLock());
        const auto& list = line.Controllers();
        if (list.size() < count || i >= list.size()) return std::nullopt;
        return *list[i];
    };
    for (std::size_t i = 0; controllerAt(i); ++i) {
        Drain();
        // Copied again, because a status answer handled during Drain may have cleared
        // StatusRequest, or the list may have changed.
        const auto c = controllerAt(i);
        if (!c) break;
        const bool ask =
            oneShot ? c->StatusRequest && c->Enabled : c->Enabled && IsConverterLine(c->Line);
        if (ask) Exchange(StatusRequestFor(*c));
        Drain();
        // Serving the queue after each controller keeps commands from waiting for the whole round.
        ServeQueued();
    }
}

// ---- Exchanges ---------------------------------------------------------------------------------

void LNKThread::Exchange(const ByteString& request) {
    // The request is repeated for all sixteen lines with line bytes 0x81 to 0x90, whatever Lines()
    // says.
    if (!request.empty() && ByteAt(request, 0) == lnk::kAllLines) {
        for (int l = 1; l <= lnk::kMaxLines; ++l) {
            ByteString one = request;
            one[0] = Byte(frame::kHighBit | l);
            ExchangeOne(one);
        }
    } else {
        ExchangeOne(request);
    }
    // Follow-ups are served only here, after the request is finished, never from within Drain or
    // the handling of an answer.
    ServeFollowUps();
}

// Reports still held are fetched before a request meant for a controller or a mask goes out. A
// poll is one of the converter's own codes, which keeps Drain from calling itself through here.
void LNKThread::ExchangeOne(const ByteString& request) {
    if (request.size() <= lnk::kRequestIndex ||
        !lnk::IsOwnRequest(ByteAt(request, lnk::kRequestIndex)))
        Drain();
    Transfer(request);
}

// Sends one request and reads one answer. It returns true for any complete frame, even one that
// Answered then finds corrupted; false means that Failed has counted a timeout.
bool LNKThread::Transfer(const ByteString& request) {
    TCustomKorvanCom& line = Line();
    // While the port is down, transfers are counted as failures without touching it, except when a
    // new attempt to open it is due.
    if (portDown_ && !line.IsPortOpen() && !ReopenWhenDue()) {
        PaceDeadTransfer();
        Failed();
        return false;
    }
    portDown_ = false;  // opened again here, or by the line being switched off and on
    LinePort* port = line.Port();
    const ByteString frame = WrapSendString(request);
    const bool debug = line.IsDebugMode();
    if (debug) TapSentFrame(frame, SentCard(request));
    const bool open = port && port->IsOpen();
    counters_.transfers.fetch_add(1, std::memory_order_relaxed);
    // A closed port counts as zero bytes written and so reports a send error. After a short write
    // on an open port the answer is still awaited.
    if ((open ? port->Write(frame) : 0) < frame.size()) {
        counters_.writeErrors.fetch_add(1, std::memory_order_relaxed);
        line.PostErrorMessage(linereport::kSendError, 0);
    }
    FrameRead read;
    if (open) {
        // The limit includes the "*", so one byte less may be skipped before it.
        constexpr std::size_t kMaxSkip = lnk::kMaxBytesBeforeStart - 1;
        if (debug) {
            DebugTapPort tap(*port);
            read = ReadFrame(tap, kMaxSkip, kMaxLineFrame);
            TapReceived(tap.Received(), AnswerCard(read.frame));
        } else {
            read = ReadFrame(*port, kMaxSkip, kMaxLineFrame);
        }
    }
    if (read.scan != FrameScan::Complete) {
        // A port error or a closed port leads to reopening. Mere silence or garbage only empties
        // both buffers, so that late bytes are not taken for the answer to the next request.
        if (!open || read.last == ReadStatus::IoError || read.last == ReadStatus::InvalidHandle)
            PortGone();
        else
            port->Purge(true, true);
        Failed();
        return false;
    }
    Answered(std::move(read.frame));
    return true;
}

void LNKThread::PortGone() {
    portDown_ = true;
    // With a back-off of 1 the very next transfer tries to open the port again.
    reopenBackOff_ = 1;
    deadTransfers_ = 0;
    Line().Close();
    LogError(0, Line().Name() + ": LNKThread: the port is gone or missing; opening it again");
}

// Each failed attempt doubles the number of transfers until the next, up to kMaxReopenBackOff.
// Below that limit the attempts fall on transfers 1, 3 and 7 after the loss.
bool LNKThread::ReopenWhenDue() {
    if (++deadTransfers_ < reopenBackOff_) return false;
    deadTransfers_ = 0;
    counters_.reopenAttempts.fetch_add(1, std::memory_order_relaxed);
    try {
        Line().Open();
    } catch (const EComPortException&) {
        reopenBackOff_ = std::min(reopenBackOff_ * 2, kMaxReopenBackOff);
        return false;
    }
    counters_.reopens.fetch_add(1, std::memory_order_relaxed);
    LogError(0, Line().Name() + ": LNKThread: the port is open again");
    // Whatever answers now may be a converter that lost its masks.
    Line().SetMasksFlag(true);
    return true;
}

void LNKThread::PaceDeadTransfer() const {
    // No waiting once the worker is to stop, so that the remaining exchanges fail quickly.
    if (Terminated()) return;
    // As long as an exchange with a silent converter: a gone port must not make the worker
    // spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(Line().TimeOut()));
}

void LNKThread::Failed() {
    TCustomKorvanCom& line = Line();
    // Without an answer the old status byte means nothing; a report bit left set would keep Drain
    // polling and block ServeQueued.
    status_ = 0;
    // A silent converter answers no alarm request: none stays outstanding or queued.
    std::vector<std::pair<int, int>> converterControllers;
    {
        std::lock_guard lock(line.ControllerLock());
        for (auto& c : line.Controllers()) {
            if (c->Line == 0) continue;
            c->AlarmBusy = false;
            converterControllers.emplace_back(c->Line, c->Addr);
        }
    }
    // Called after ControllerLock is released, because it takes CommandLock and ServeQueued takes
    // the two in the opposite order.
    DropAlarmRequests(converterControllers);
    const std::int32_t max = line.MaxTimeouts();
    // The count stops one above the limit, so the message below goes out once per outage: with a
    // limit of 3, the third failure reports, the fourth makes the count 4 and there it stays.
    if (timeouts_ <= max) ++timeouts_;
    if (timeouts_ == max) line.PostErrorMessage(linereport::kLnkMaxTimeouts, 0);
    // Stopping, and the converter is gone: end now; every lock unwinds with the exception.
    if (Terminated() && timeouts_ >= max) throw EWorkerEnd{};
}

void LNKThread::Answered(ByteString frame) {
    TCustomKorvanCom& line = Line();
    // Checked before the count is cleared, as it is the only trace of the outage.
    if (timeouts_ >= line.MaxTimeouts()) {
        line.PostErrorMessage(linereport::kLnkConnectRegenerated, 0);
        // It may have restarted without its masks.
        line.SetMasksFlag(true);
    }
    // Even a corrupted answer shows that the converter is there, so it ends the run of timeouts
    // and counts as an error instead.
    timeouts_ = 0;
    if (!UnWrapTransaction(frame) || frame.size() < lnk::kMinAnswer) {
        if (errors_ <= line.MaxErrors()) ++errors_;
        return;
    }
    errors_ = 0;
    // The status byte is taken off here, so handlers see only the answer itself, with at least
    // four bytes left.
    status_ = ByteAt(frame, frame.size() - 1);
    frame.pop_back();
    HandleAnswer(std::move(frame));
}

// Polls until the converter holds no more reports. Each poll renews status_ through Answered, or
// clears it through Failed, so a silent converter ends the loop as well.
void LNKThread::Drain() {
    if (stuck_) return;
    int polls = 0;
    while (status_ & lnk::kMoreReports) {
        if (Terminated()) return;
        if (polls == lnk::kMaxDrainPolls) {
            // Go on without it for the rest of this cycle; the scheduler still waits for the
            // bit to clear.
            stuck_ = true;
            if (!stuckLogged_)
                LogError(0, Line().Name() +
                                ": LNKThread: the converter still holds reports after " +
                                std::to_string(lnk::kMaxDrainPolls) + " polls");
            stuckLogged_ = true;
            return;
        }
        ++polls;
        ExchangeOne(Self(lnk::kPoll));
    }
    // A drain that got through allows the stuck message to be logged again next time.
    stuckLogged_ = false;
}

void LNKThread::ServeFollowUps() {
    if (servingFollowUps_ || followUps_.empty()) return;
    servingFollowUps_ = true;
    // A destructor resets the flag because Failed may throw EWorkerEnd out of an exchange.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{servingFollowUps_};
    // What these exchanges ask for in turn waits for the next one, so this stays bounded.
    auto requests = std::move(followUps_);
    followUps_.clear();
    for (const auto& r : requests) Exchange(r);
}

// ---- Answers -----------------------------------------------------------------------------------

template <typename Fn>
bool LNKThread::WithController(int line, int addr, Fn&& fn) {
    // The lock is held while fn runs, so fn should only touch the controller and local variables;
    // callers post messages and drop requests afterwards. fn also gets the list index, which
    // serves as the controller number in error messages. The result is false when no controller
    // has this line and address.
    std::lock_guard lock(Line().ControllerLock());
    auto& list = Line().Controllers();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->Line == line && list[i]->Addr == addr) {
            fn(static_cast<std::int32_t>(i), *list[i]);
            return true;
        }
    }
    return false;
}

void LNKThread::DropAlarmRequests(const std::vector<std::pair<int, int>>& controllers) {
    if (controllers.empty()) return;
    std::lock_guard lock(Line().CommandLock());
    std::erase_if(Line().Pending(), [&](const ByteString& e) {
        if (e.size() <= lnk::kRequestIndex || !line::IsAlarmRequest(ByteAt(e, lnk::kRequestIndex)))
            return false;
        const std::pair<int, int> key{ByteAt(e, 0) & 0x7F, ByteAt(e, 1) & 0x7F};
        return std::find(controllers.begin(), controllers.end(), key) != controllers.end();
    });
}

void LNKThread::HandleAnswer(ByteString p) {
    TCustomKorvanCom& line = Line();
    const int lineNo = ByteAt(p, lnk::kLineIndex) & 0x7F;
    const int addr = ByteAt(p, lnk::kAddressIndex) & 0x7F;
    // An answer of four bytes has no code; 0 takes it to the default case, which posts it.
    const std::uint8_t code = p.size() > lnk::kCodeIndex ? ByteAt(p, lnk::kCodeIndex) : 0;
    const bool relayed = ByteAt(p, lnk::kRequestIndex) == lnk::kRelayedTransaction;
    std::int32_t index = -1;
    switch (code) {
        case lnk::kRefusesCommands:
        case lnk::kAcceptsCommands:
            // The state noted here decides in ReadinessOf whether queued commands for this
            // controller are sent or dropped.
            WithController(lineNo, addr, [&](std::int32_t, TController& c) {
                c.AcceptState = code == lnk::kRefusesCommands ? ControllerAcceptState::kRefuses
                                                              : ControllerAcceptState::kAccepts;
            });
            line.PostCommMessage(p);
            return;
        case lnk::kStatusAnswer:
            HandleStatusAnswer(std::move(p));
            return;
        case lnk::kLineLost:
            // In a relayed transaction 0xD0 is not the converter's report of a lost line, so the
            // answer is passed on like any other.
            if (relayed) {
                line.PostCommMessage(p);
                return;
            }
            // Reported once per loss; the flag clears when the line is back or masks go out.
            if (!IsConverterLine(lineNo)) return;
            if (!lost_[static_cast<std::size_t>(lineNo)])
                line.PostErrorMessage(linereport::kLnkLineMaxTimeouts, lineNo);
            lost_[static_cast<std::size_t>(lineNo)] = true;
            return;
        case lnk::kLineBack:
            if (!IsConverterLine(lineNo)) return;
            line.PostErrorMessage(linereport::kLnkLineConnectRegenerated, lineNo);
            lost_[static_cast<std::size_t>(lineNo)] = false;
            return;
        case lnk::kControllerLost: {
            bool alarm = false;
            bool report = false;
            const bool found = WithController(lineNo, addr, [&](std::int32_t i, TController& c) {
                index = i;
                if (c.Model == kAlarmControllerModel) {
                    alarm = true;
                    c.AlarmBusy = false;
                    c.InMasks = false;
                }
                // The count goes from 0 to 1 only once, so a loss is reported a single time until
                // the controller is back and resets it.
                if (c.TimeoutCount == 0) {
                    report = true;
                    c.TimeoutCount = 1;
                }
            });
            if (!found) return;
            // Dropped after WithController has released its lock, to keep the order CommandLock
            // before ControllerLock.
            if (alarm) DropAlarmRequests({{lineNo, addr}});
            if (report) line.PostErrorMessage(linereport::kMaxTimeouts, index);
            return;
        }
        case lnk::kControllerBack: {
            const bool found = WithController(lineNo, addr, [&](std::int32_t i, TController& c) {
                index = i;
                c.TimeoutCount = 0;
                c.InMasks = true;
                c.AlarmBusy = false;
            });
            if (!found) return;
            line.PostErrorMessage(linereport::kConnectRegenerated, index);
            // Only queued, since this runs in the middle of another exchange. The fresh status
            // also shows whether the controller accepts commands again.
            followUps_.push_back(
                {p[lnk::kLineIndex], p[lnk::kAddressIndex], Byte(lnk::kStatusRequest)});
            return;
        }
        case lnk::kReaderCard:
            // Without the request and data bytes, the posted message is line, address, 0xD7 and
            // the card.
            if (ByteAt(p, lnk::kRequestIndex) == lnk::kReadDesktopReader)
                p.erase(lnk::kRequestIndex, lnk::kDataBytes);
            line.PostCommMessage(p);
            return;
        case lnk::kReaderLost:
            line.PostErrorMessage(linereport::kMaxTimeouts, linereport::kDesktopReader);
            return;
        case lnk::kReaderBack:
            line.PostErrorMessage(linereport::kConnectRegenerated, linereport::kDesktopReader);
            return;
        case lnk::kAlarmAnswered:
            WithController(lineNo, addr, [](std::int32_t, TController& c) {
                if (c.Model == kAlarmControllerModel) c.AlarmBusy = false;
            });
            line.PostCommMessage(p);
            return;
        default:
            if (!lnk::IsIgnoredAnswer(code)) line.PostCommMessage(p);
            return;
    }
}

void LNKThread::HandleStatusAnswer(ByteString p) {
    constexpr std::size_t kStatusBytes = 3;
    if (p.size() < lnk::kStatusBytesIndex + kStatusBytes) return;  // no status to read
    const std::uint8_t s1 = ByteAt(p, lnk::kStatusBytesIndex);
    const std::uint8_t s2 = ByteAt(p, lnk::kStatusBytesIndex + 1);
    const std::uint8_t s3 = ByteAt(p, lnk::kStatusBytesIndex + 2);
    bool oneShot = false;
    bool changed = false;
    const bool found = WithController(
        ByteAt(p, lnk::kLineIndex) & 0x7F, ByteAt(p, lnk::kAddressIndex) & 0x7F,
        [&](std::int32_t, TController& c) {
            // Updated by every status answer, whether or not it is posted.
            c.AcceptState = lnk::RefusesCommands(c.Model, s1) ? ControllerAcceptState::kRefuses
                                                              : ControllerAcceptState::kAccepts;
            const std::uint16_t word = lnk::StatusWord(c.Model, s1, s2, s3);
            // A one-shot answer is posted even if nothing changed, and c.Status keeps its old
            // word, so the next regular answer still reports a change. For models other than 1, 2
            // and 4, the bytes 0x08, 0x01, 0x03 give the word 0x8881.
            if (c.StatusRequest) {
                c.StatusRequest = false;
                oneShot = true;
            } else if (word != c.Status) {
                c.Status = word;
                changed = true;
            }
        });
    // Only a listed controller has a model to read the status by.
    if (!found) return;
    p.erase(lnk::kRequestIndex, lnk::kDataBytes);
    if (oneShot)
        Line().PostCommMessage(p + Byte(lnk::kOneShotStatusMark));
    else if (changed)
        Line().PostCommMessage(p);
}

// ---- The scheduler -----------------------------------------------------------------------------

LNKThread::Readiness LNKThread::ReadinessOf(const ByteString& entry, std::int32_t& model) {
    // A controller that is not listed, or whose accept state is still unknown, is NotReady and
    // leaves model untouched. Alarm controllers are Ready whatever their accept state.
    const int lineNo = ByteAt(entry, 0) & 0x7F;
    const int addr = ByteAt(entry, 1) & 0x7F;
    const std::uint8_t code = ByteAt(entry, line::kCodeIndex);
    Readiness r = Readiness::NotReady;
    WithController(lineNo, addr, [&](std::int32_t, TController& c) {
        model = c.Model;
        if (c.Model == kAlarmControllerModel) {
            r = Readiness::Ready;
            // Marked before sending, as a Ready entry goes out next. The mark is cleared by the
            // alarm answer, by the loss or return of the controller, or by a failed exchange.
            if (line::IsAlarmRequest(code)) c.AlarmBusy = true;
        } else if (c.AcceptState == ControllerAcceptState::kRefuses) {
            r = Readiness::Refused;
        } else if (c.AcceptState == ControllerAcceptState::kAccepts) {
            r = Readiness::Ready;
        }
    });
    if (addr == lnk::kBroadcastAddress) r = Readiness::Ready;
    return r;
}

// Sends at most one command per call. Entries that are refused or too short are dropped on the
// way, those not ready are held back until the next call.
void LNKThread::ServeQueued() {
    // Reports first: the converter still holds some.
    if (status_ & lnk::kMoreReports) return;
    TCustomKorvanCom& line = Line();
    // Kept through the Exchange at the end, where Failed or a lost controller can reach
    // DropAlarmRequests, which locks again on the same thread; the lock must therefore be
    // recursive.
    std::lock_guard lock(line.CommandLock());
    auto& pending = line.Pending();
    std::vector<bool> held(pending.size(), false);
    std::size_t heldCount = 0;
    // held runs parallel to pending, so both must lose the same position.
    const auto erase = [&](std::size_t i) {
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    };
    const std::int32_t maxTries = line.MaxTranErrors();
    while (heldCount < pending.size()) {
        const auto chosen = ChooseCommand(line, lastKey_, [&](std::size_t i) { return held[i]; });
        // Going from the back keeps the positions still to be visited valid when an entry is
        // erased.
        if (!chosen) {
            // Only busy alarm requests are left: every entry counts a try, those held back in
            // this run once more.
            for (std::size_t i = pending.size(); i-- > 0;)
                if (CountTry(pending[i]) == maxTries) erase(i);
            return;
        }
        const std::size_t i = *chosen;
        if (pending[i].size() <= line::kCodeIndex + 1) {  // no code byte before the counter
            erase(i);
            continue;
        }
        std::int32_t model = 0;
        const Readiness readiness = ReadinessOf(pending[i], model);
        // A refused command is given up at once, without counting tries.
        if (readiness == Readiness::Refused) {
            erase(i);
            continue;
        }
        if (readiness == Readiness::NotReady) {
            if (CountTry(pending[i]) == maxTries) {
                erase(i);
                return;
            }
            held[i] = true;
            ++heldCount;
            continue;
        }
        // Must be read before the entry is erased; the next call goes on with the key above it, so
        // one busy controller cannot starve the others.
        lastKey_ = PendingKey(pending[i]);
        // The last byte is the try counter and is not sent.
        ByteString command = pending[i].substr(0, pending[i].size() - 1);
        // Removed before it is sent, so a command that gets no answer is not repeated from the
        // queue.
        erase(i);
        const std::uint8_t code = ByteAt(command, line::kCodeIndex);
        if (code == line::kSetClock || code == line::kSetClockWithSeconds) {
            // With eight lines this adds seven entries. held is not extended along with pending,
            // so the run has to end with this command.
            if (ByteAt(command, 0) == lnk::kAllLines) {
                // Line 1 now, every other line as an entry of its own with its own time.
                for (int l = 2; l <= Lines(); ++l)
                    pending.push_back(Byte(frame::kHighBit | l) + command.substr(1) +
                                      line::kFirstTry);
                command[0] = Byte(frame::kHighBit | 1);
            } else if (code == line::kSetClockWithSeconds && !lnk::TakesClockWithSeconds(model) &&
                       (ByteAt(command, 1) & 0x7F) != lnk::kBroadcastAddress) {
                return;  // this model has no seconds
            }
            // The time is filled in just before sending, so waiting in the queue does not make it
            // stale.
            command = GetStringWithCurrentTime(command, clock_);
        }
        // The exchange may remove alarm requests from pending, after which held and its positions
        // no longer fit; hence the return right behind it.
        Exchange(command);
        return;
    }
}

}  // namespace korvan
