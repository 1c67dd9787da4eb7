/*
 * Reads a controller's status and configuration and passes results on as posted messages, through
 * a callback or by way of the reply dispatcher. A Target, taken from the shared state at the start
 * of a run, decides the path: with a positive line the requests are relayed through a converter,
 * which is opened first and then polled; otherwise they go straight to the controller. The status
 * loops remember what was last shown and post differences alone. When stopped they leave the
 * converter open, so CloseStatusExchange or CloseVGStatusExchange must follow while the state
 * still names the same controller.
 */
#include "modules/linkscout/view_workers.h"

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "korvan/comm/frame.h"
#include "korvan/lines/converter_protocol.h"
#include "modules/linkscout/read_tally.h"
#include "modules/linkscout/reply_dispatch.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/view_decoding.h"
#include "modules/linkscout/wire.h"
#include "platform/bytes.h"

namespace linkscout {
namespace {

using korvan::lnk::kSelf;
using platform::ByteAt;

// Only the low seven bits of v survive, so 130 gives the same byte as 2; numbers must stay within
// 0..127 to remain distinct.
std::uint8_t High(std::int32_t v) { return static_cast<std::uint8_t>(wire::kHigh | (v & 0x7F)); }

// The controller under view, as the main window set it.
struct Target {
    std::int32_t com, address, line, model;
    bool Converter() const { return line > 0; }
    std::string Plain(std::uint8_t code) const {
        // The braces build a string of exactly two characters, so a zero byte would be kept as
        // data and not end the string.
        return {static_cast<char>(High(address)), static_cast<char>(code)};
    }
    std::string Relayed(std::uint8_t code) const {
        return Command(High(line), High(address), code);
    }
    std::string Request(std::uint8_t code) const {
        return Converter() ? Relayed(code) : Plain(code);
    }
};

// Taken once per run: a worker keeps to the controller it started with even if the fields change
// later.
Target TargetOf(const TLinkScoutState& s) {
    return {s.ThStComID, s.ThStNumCnt, s.ThLine, s.ThStModel};
}

// A port missing from the list counts as dead, the same as one that is not open.
bool PortDead(TLinkScoutState& s, std::int32_t com) {
    const Port* port = s.gPortList.GetPort(com);
    return port == nullptr || !port->IsOpen();
}

// After a failed exchange: a port that would not open is tried again only after a pause.
void BackOffIfDead(const ViewWorker& w, std::int32_t com) {
    // A live port that merely failed to answer costs no pause and is asked again at once. A stop
    // cuts the pause short.
    if (PortDead(w.s, com)) w.stop.Pause(w.deadPortPause);
}

StopCheck StopOf(const ViewWorker& w) {
    // The check holds a reference to the WorkerStop, not a copy of its state, so it sees a later
    // stop; the WorkerStop must outlive it.
    return [&stop = w.stop] { return stop.Requested(); };
}

// count converter polls, each only while no stop is requested; false when stopped.
bool PollsUnlessStopped(const ViewWorker& w, std::int32_t com, int count) {
    return Polls(w.s, com, count, StopOf(w));
}

// Commands through SendLNKCommand, each only while no stop is requested.
bool CommandsUnlessStopped(const ViewWorker& w, std::int32_t com,
                           std::initializer_list<std::string> commands) {
    // The loop has no early exit and ignores each command's outcome. The result says only whether
    // a stop was requested, not whether the commands were answered.
    for (const auto& c : commands) SendLNKCommand(w.s, c, com, StopOf(w));
    return !w.stop.Requested();
}

std::string LineCommand(const Target& t, std::uint8_t code) {
    return Command(High(t.line), kSelf, code);
}
std::string ConverterCommand(std::uint8_t code) { return Command(kSelf, kSelf, code); }

// For the worker's life its reads end soon after its stop, at any read time-out.
PortWaits WorkerWaits(const ViewWorker& w, std::int32_t com) {
    // The caller must keep the result in a named variable for the whole run, since its effect is
    // bound to its lifetime.
    return PortWaits(w.s.gPortList.GetPort(com), StopOf(w), false);
}

// The value a view shows: nullopt is "Unknown".
template <typename T>
bool Changed(std::optional<T>& shown, const std::optional<T>& reading) {
    // Two empty values count as equal. From a fresh start a lost controller is therefore no
    // change; after a shown 5, the first loss is one change and further losses are none.
    if (shown == reading) return false;
    shown = reading;
    return true;
}

std::uintptr_t Kind(std::uint32_t kind, bool valid) {
    // The flag tells a real reading of 0 from an unknown one, as both carry 0 in lParam.
    return kind | (valid ? wire::kValidValue : 0);
}

void PostStatus(const ViewWorker& w, std::optional<std::int32_t>& shown,
                const std::optional<std::int32_t>& reading) {
    // The stop is tested before Changed, which stores the reading: otherwise a value could be
    // remembered as shown without having been posted.
    if (!w.stop.Requested() && Changed(shown, reading))
        w.post(wire::WM_STATUS, Kind(0, reading.has_value()), reading.value_or(0));
}

}  // namespace

void WorkerStop::Request() {
    {
        // The flag is atomic, yet it is set under the mutex: otherwise it could change between the
        // test in Pause and the start of its wait, the notification would be missed and the full
        // pause would run.
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    changed_.notify_all();
}

bool WorkerStop::Pause(std::chrono::milliseconds duration) {
    // Counted before the wait, so a pause that ends at once because a stop is already pending
    // counts as well.
    ++pauses_;
    std::unique_lock lock(mutex_);
    // The result is the flag's state at the end: false after the full time, true on a stop.
    // Spurious wake-ups do not end the wait.
    return changed_.wait_for(lock, duration, [this] { return requested_.load(); });
}

void RunThreadStatus(const ViewWorker& w) {
    const Target t = TargetOf(w.s);
    const PortWaits waits = WorkerWaits(w, t.com);
    std::optional<std::int32_t> shown;  // PrevStat
    if (!t.Converter()) {
        int failures = 0;
        while (!w.stop.Requested()) {
            std::int32_t stat = 0;
            if (SendReceiveStatus(w.s, t.com, t.address, t.model, stat)) {
                failures = 0;
                PostStatus(w, shown, stat);
                continue;
            }
            // With a limit of 3, two failures in a row leave the last status on view and the third
            // posts unknown. Later failures compare equal in Changed and post nothing until an
            // answer returns.
            if (++failures >= kLostAfterFailures) PostStatus(w, shown, std::nullopt);
            BackOffIfDead(w, t.com);
        }
        return;
    }
    // The line is opened before the address behind it, and the converter is started last, with
    // polls in between. A stop at any step skips the rest and returns without closing.
    if (!PollsUnlessStopped(w, t.com, 10) ||
        !CommandsUnlessStopped(w, t.com,
                               {LineCommand(t, wire::kLineOpen), t.Relayed(wire::kAddressOpen)}) ||
        !PollsUnlessStopped(w, t.com, 5) ||
        !CommandsUnlessStopped(w, t.com, {ConverterCommand(korvan::lnk::kStart)}) ||
        !PollsUnlessStopped(w, t.com, 30))
        return;
    while (!w.stop.Requested()) {
        std::int32_t stat = 0;
        switch (SendLNKStatus(w.s, t.line, t.address, t.com, stat, StopOf(w))) {
            case LNKStatusReply::Word:
                PostStatus(w, shown, stat);
                break;
            // A loss reported by the converter shows as unknown at once, with no failure count. No
            // reply at all leaves the shown status as it is.
            case LNKStatusReply::Lost:
                PostStatus(w, shown, std::nullopt);
                break;
            case LNKStatusReply::None:
                BackOffIfDead(w, t.com);
                break;
        }
    }
}

namespace {

constexpr int kConfigParts = 3;
using ConfigParts = std::array<std::optional<std::uint32_t>, kConfigParts>;

// The part (0..2) a configuration answer code names, or -1.
int ConfigPart(std::uint8_t code) {
    // Each part has two answer codes, and both lead to the same slot.
    switch (code) {
        case wire::kAnsContrConfig1:
        case wire::kAnsContrConfig1Alt:
            return 0;
        case wire::kAnsContrConfig2:
        case wire::kAnsContrConfig2Alt:
            return 1;
        case wire::kAnsContrConfig3:
        case wire::kAnsContrConfig3Alt:
            return 2;
        default:
            return -1;
    }
}

bool AllParts(const ConfigParts& parts) {
    for (const auto& p : parts)
        if (!p) return false;
    return true;
}

// Up to 3 attempts of the request $EF and 30 fetches; true when all three parts came.
bool ReadPlainConfig(const ViewWorker& w, const Target& t, ConfigParts& parts) {
    constexpr int kAttempts = 3;
    constexpr int kFetches = 30;
    // Positions count from 1, so the code at position 4 is byte index 3.
    constexpr std::size_t kCodePosition = 4;
    constexpr std::size_t kDigitsPosition = 9;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (w.stop.Requested()) return false;
        std::string ignored;
        // A failed request does not end the attempt: the fetches follow anyway. In all there are
        // at most 3 requests and 90 fetches.
        if (!SendReceive(w.s, korvan::WrapSendString(t.Plain(wire::kConfiguration)), ignored,
                         t.com))
            BackOffIfDead(w, t.com);
        for (int fetch = 0; fetch < kFetches; ++fetch) {
            if (w.stop.Requested()) return false;
            const auto answer = Exchange(w.s, t.Plain(wire::kTransactionRequest), t.com);
            if (!answer) {
                BackOffIfDead(w, t.com);
                continue;
            }
            // An answer that is too short or comes from another address uses up one fetch and
            // changes nothing.
            if (answer->size() < kCodePosition || ByteAt(*answer, 0) != High(t.address)) continue;
            const int part = ConfigPart(ByteAt(*answer, kCodePosition - 1));
            if (part < 0) continue;
            // A part that cannot be decoded leaves an earlier value in place. Parts are kept
            // across attempts, so a repeated request only has to fill the gaps.
            if (const auto value = Hex(*answer, kDigitsPosition, kDigitsPosition + 7))
                parts[static_cast<std::size_t>(part)] = *value;
            if (AllParts(parts)) return true;
        }
    }
    return false;
}

// Everything through the dispatcher, which posts the parts; a stop ends the reading between
// two exchanges, and the close-down follows in any case (the view sends none of its own).
void ReadConverterConfig(const ViewWorker& w, const Target& t) {
    // Each sends nothing once a stop was requested.
    CommandsUnlessStopped(w, t.com,
                          {LineCommand(t, wire::kLineOpen), t.Relayed(wire::kAddressOpen),
                           ConverterCommand(korvan::lnk::kStart)});
    // The results of these steps are ignored on purpose of the flow: after a stop they send
    // nothing and control falls through to the closing commands.
    PollsUnlessStopped(w, t.com, 20);
    CommandsUnlessStopped(w, t.com, {t.Relayed(wire::kConfiguration)});
    PollsUnlessStopped(w, t.com, 50);
    // This action is given no stop check, so the closing commands are not held back by a stop. The
    // address is closed before its line, and the converter is stopped last.
    ConverterAction(w.s, t.com)
        .Close(t.Relayed(wire::kAddressClose))
        .Close(LineCommand(t, wire::kLineClose))
        .Polls(10)
        .Close(ConverterCommand(korvan::lnk::kStop));
}

}  // namespace

void RunThreadContrConfig(const ViewWorker& w, const std::function<void(bool)>& setOKEnabled) {
    const Target t = TargetOf(w.s);
    const PortWaits waits = WorkerWaits(w, t.com);
    if (t.Converter()) {
        setOKEnabled(false);
        ReadConverterConfig(w, t);
    } else if (ConfigParts parts; ReadPlainConfig(w, t, parts)) {
        // Reached only with all three parts present, so an incomplete reading posts nothing. Slots
        // 0..2 are posted as parts 1..3.
        for (int part = 0; part < kConfigParts; ++part)
            w.post(wire::WM_CONTRCONFIG, *parts[static_cast<std::size_t>(part)],
                   static_cast<std::intptr_t>(Kind(static_cast<std::uint32_t>(part + 1), true)));
    }
    // Runs on both paths, also after a stop or a failed reading, so the button cannot stay
    // disabled.
    setOKEnabled(true);
}

namespace {

struct Group {
    std::uint8_t request;
    std::uint8_t code;
    std::uint32_t kind;  // wParam of WM_VGSTATUS
    int firstIndex;      // index of the group's first item in the shown states
    int firstNumber;     // its number in lParam
};

constexpr Group kAreas{wire::kAreaStatusRequest, wire::kGroupAreas, 1, 0, 1};
constexpr Group kZones{wire::kZoneStatusRequest, wire::kGroupZones, 2, 0, 0};
// Both zone groups share kind 2 and one state array; index and number start at 8 here, which puts
// this group's items at 8..15 behind those of kZones.
constexpr Group kZones2{wire::kZoneStatusRequest2, wire::kGroupZones2, 2, 8, 8};
constexpr Group kRelays{wire::kRelayStatusRequest, wire::kGroupRelays, 3, 0, 1};
constexpr int kGroupFetches = 10;
constexpr int kGroupItems = 8;

using ItemStates = std::array<std::optional<std::uint8_t>, 16>;

class VGStatusReader {
  public:
    // offset_ is 1 behind a converter because its answers carry the line in front of the address.
    // It is computed from t_, so t_ must stay declared before it.
    VGStatusReader(const ViewWorker& w, std::int32_t vgExtend)
        : w_(w),
          t_(TargetOf(w.s)),
          zones_(VGZoneCount(vgExtend)),
          offset_(t_.Converter() ? 1 : 0) {}

    void Run(const std::atomic<int>& page) {
        if (t_.Converter() && (!CommandsUnlessStopped(w_, t_.com,
                                                      {LineCommand(t_, wire::kLineOpen),
                                                       t_.Relayed(wire::kAddressOpen),
                                                       ConverterCommand(korvan::lnk::kStart)}) ||
                               !PollsUnlessStopped(w_, t_.com, 30)))
            return;
        // The page is read once per round, so a change of page takes effect after the current
        // group's cycle, not in the middle of it.
        while (!w_.stop.Requested()) {
            if (t_.Converter()) PollWhileBusy(w_.s, t_.com, StopOf(w_));
            switch (page.load()) {
                case 0:
                    Controller();
                    break;
                case 1:
                    // Areas are fetched even if their request got no answer; the zone and relay
                    // groups are skipped in that case.
                    GroupCycle(kAreas, areas_, true);
                    break;
                case 2:
                    GroupCycle(kZones, zoneStates_, false);
                    // The second group is asked only for exactly 16 zones.
                    if (zones_ == 16) GroupCycle(kZones2, zoneStates_, false);
                    break;
                default:
                    GroupCycle(kRelays, relays_, false);
                    break;
            }
        }
    }

  private:
    // One exchange, unless a stop was requested; a dead port costs a pause.
    std::optional<std::string> Ask(const std::string& payload) {
        // Callers get the same empty result for a stop and for a failed exchange, and recheck the
        // stop before they post.
        if (w_.stop.Requested()) return std::nullopt;
        auto reply = Exchange(w_.s, payload, t_.com);
        if (!reply) BackOffIfDead(w_, t_.com);
        return reply;
    }

    void Controller() {
        const auto reply = Ask(t_.Request(wire::kStatusRequest));
        // Stays empty unless a status is decoded. Each path below returns early to keep the shown
        // value, or falls through with it empty to report unknown.
        std::optional<std::int32_t> reading;
        if (!t_.Converter()) {
            // As the controller status view: lost after a few requests without its answer.
            const bool fits = reply && reply->size() >= 4 &&
                              ByteAt(*reply, 0) == High(t_.address) &&
                              ByteAt(*reply, 1) == wire::kStatusRequest;
            if (!fits) {
                // The first two misfits return and keep the shown status; from the third on, the
                // empty reading goes through.
                if (++failures_ < kLostAfterFailures) return;
            } else {
                failures_ = 0;
                // The high byte comes first: bytes 1 and 44 give 1 * 256 + 44 = 300.
                reading = ByteAt(*reply, 2) * 256 + ByteAt(*reply, 3);
            }
        } else {
            if (!reply) return;
            const auto& p = *reply;
            if (p.size() < wire::kCodePosition || (ByteAt(p, 0) & wire::kLow7) != t_.line ||
                (ByteAt(p, 1) & wire::kLow7) != t_.address)
                return;
            // Two status bytes between the code and the converter's status byte.
            const auto code = ByteAt(p, wire::kCodePosition - 1);
            // The status is counted from the end, where the last byte belongs to the converter;
            // the size check keeps both bytes behind the code. A lost-controller code falls
            // through with an empty reading, and other codes are ignored.
            if (code == wire::kAnsStatus && p.size() >= wire::kCodePosition + 3)
                reading = ByteAt(p, p.size() - 3) * 256 + ByteAt(p, p.size() - 2);
            else if (code != wire::kAnsControllerLost)
                return;
        }
        if (!w_.stop.Requested() && Changed(controller_, reading))
            w_.post(wire::WM_VGSTATUS, Kind(0, reading.has_value()), reading.value_or(0));
    }

    // The group's request, then fetches until its group answer. Without an answer to the
    // request the group is skipped unless fetchAnyway.
    void GroupCycle(const Group& g, ItemStates& shown, bool fetchAnyway) {
        if (w_.stop.Requested()) return;
        std::string answer;
        const bool answered =
            SendReceive(w_.s, korvan::WrapSendString(t_.Request(g.request)), answer, t_.com);
        if (!answered) BackOffIfDead(w_, t_.com);
        if (!answered && !fetchAnyway) return;
        // Behind a converter the group answer is collected by polling; on a plain port the
        // controller itself is asked for it.
        const std::string fetch = t_.Converter() ? Poll() : t_.Plain(wire::kTransactionRequest);
        for (int i = 0; i < kGroupFetches; ++i) {
            const auto reply = Ask(fetch);
            // A missing or unrelated reply uses up one of the 10 fetches. If none brings the
            // group, the shown states stay and the next round asks again.
            if (!reply) continue;
            if (const auto states = GroupStates(*reply, g.code)) {
                Post(g, *states, shown);
                break;
            }
        }
    }

    std::optional<std::string> GroupStates(const std::string& p, std::uint8_t code) const {
        // Positions count from 1. On a plain port the code is at 4, the states at 9..16 and the
        // group at 17; behind a converter each is one higher. The length check up to the group
        // byte thus guarantees eight states.
        const std::size_t codeAt = 4 + offset_, addressAt = 1 + offset_, groupAt = 17 + offset_,
                          statesAt = 9 + offset_;
        if (p.size() < groupAt || ByteAt(p, codeAt - 1) != wire::kAnsGroup ||
            ByteAt(p, addressAt - 1) != High(t_.address) || ByteAt(p, groupAt - 1) != code)
            return std::nullopt;
        return p.substr(statesAt - 1, kGroupItems);
    }

    void Post(const Group& g, const std::string& states, ItemStates& shown) {
        for (int i = 0; i < kGroupItems; ++i) {
            const auto state = ByteAt(states, static_cast<std::size_t>(i));
            auto& entry = shown[static_cast<std::size_t>(g.firstIndex + i)];
            // The stop comes first here too, so an item is not marked as shown without its
            // message.
            if (w_.stop.Requested() || !Changed(entry, std::optional<std::uint8_t>(state)))
                continue;
            // The item number takes the low four bits and the state the bits above. State 3 of the
            // third area gives 3 * 16 + 1 + 2 = 51. The highest number is 15, for the last zone,
            // so the two never overlap.
            w_.post(wire::WM_VGSTATUS, Kind(g.kind, true), state * 16 + g.firstNumber + i);
        }
    }

    // Held by reference: the ViewWorker must outlive the reader.
    const ViewWorker& w_;
    const Target t_;
    const int zones_;
    const std::size_t offset_;
    std::optional<std::int32_t> controller_;  // PrevContrStat
    int failures_ = 0;                        // plain port: status requests without answer
    ItemStates areas_, zoneStates_, relays_;  // PrevAreaStat, PrevZoneStat, PrevRelayStat
};

}  // namespace

void ThreadVGStatus(const ViewWorker& w, const std::atomic<int>& page, std::int32_t vgExtend) {
    // Must be set up before the reader runs and live until it returns, as it governs the waits of
    // its exchanges.
    const PortWaits waits = WorkerWaits(w, w.s.ThStComID);
    VGStatusReader(w, vgExtend).Run(page);
}

void CloseStatusExchange(TLinkScoutState& s) {
    const Target t = TargetOf(s);
    if (t.Converter()) {
        // Undoes the opening in reverse, the address before the line and the converter last. The
        // target is read from the state again, so the state must not have moved to another
        // controller yet.
        ConverterAction(s, t.com)
            .Polls(30)
            .Close(t.Relayed(wire::kAddressClose))
            .Close(LineCommand(t, wire::kLineClose))
            .Polls(10)
            .Close(ConverterCommand(korvan::lnk::kStop));
        return;
    }
    // Not used by name, but its lifetime marks the exchanges below as one action on the line.
    const LineAction action(s.gPortList.GetPort(t.com));
    std::string ignored;
    // One read and two fetches; their replies and failures are both discarded.
    GetFromController(s, ignored, t.com);
    for (int i = 0; i < 2; ++i)
        SendReceive(s, korvan::WrapSendString(t.Plain(wire::kTransactionRequest)), ignored, t.com);
}

void CloseVGStatusExchange(TLinkScoutState& s) {
    const Target t = TargetOf(s);
    // A plain port has no line or address to close, so nothing is sent.
    if (!t.Converter()) return;
    ConverterAction(s, t.com)
        .Close(t.Relayed(wire::kAddressClose))
        .Close(LineCommand(t, wire::kLineClose))
        .Polls(20)
        .Close(ConverterCommand(korvan::lnk::kStop));
}

namespace {

// The plain-port reading of alarm objects, a LineAction under the line's failure rule.
class PlainObjectRead {
  public:
    PlainObjectRead(TLinkScoutState& s, const Target& t)
        : s_(s), t_(t), action_(s.gPortList.GetPort(t.com)) {}

    // The line failed or the reading fell behind the line's pace: nothing more is asked.
    bool GivenUp() const { return failures_.Failed() || action_.Over(); }

    // One object: the request, then up to 20 fetches until its answer; a step that fails
    // leaves the object unread. A request sent again whose first try was heard brings its
    // answer twice: an answer naming another object is delivered, and the fetching goes on.
    void Object(std::uint8_t request, std::uint8_t answerCode, int num,
                const std::function<void(std::uint8_t, std::uint32_t)>& deliver) {
        constexpr int kFetches = 20;
        // The request is three bytes: address, request code and object number, the last with its
        // high bit set like the address.
        if (!Step(t_.Plain(request) + static_cast<char>(High(num)))) return;
        for (int i = 0; i < kFetches; ++i) {
            const auto answer = Step(t_.Plain(wire::kTransactionRequest));
            // A fetch that fails even after its repeat abandons the object; the remaining fetches
            // are not tried.
            if (!answer) return;
            if (answer->size() < 4 || ByteAt(*answer, 3) != answerCode ||
                ByteAt(*answer, 0) != High(t_.address))
                continue;
            // The top byte of the value is the object number. When object 6 is asked for and
            // 0x05001234 arrives, 5 is delivered and fetching goes on; a top byte of 6 ends it. An
            // answer that cannot be decoded ends it too, with nothing delivered.
            const auto value = VGConfigValue(*answer, answerCode);
            if (value) deliver(answerCode, *value);
            if (!value || *value >> 24 == static_cast<std::uint32_t>(num)) return;
        }
    }

  private:
    // The checked reply within the exchange room; a step without a reply is sent once more.
    std::optional<std::string> Step(const std::string& payload) {
        // At most two passes. Only silence leads to the second, and only if no earlier miss or
        // give-up rules it out; an answer that came too late is not asked for again but still
        // counts as a failed step.
        for (bool again = false;; again = true) {
            const auto began = std::chrono::steady_clock::now();
            auto answer = Exchange(s_, payload, t_.com);
            const bool inRoom = answer && action_.InRoom(began);
            // Each exchange is noted before the tests below consult the failure state; StepEnded
            // is called once, when the step is left.
            failures_.Exchanged(inRoom);
            if (inRoom || answer || again || failures_.MissedBefore() || GivenUp()) {
                failures_.StepEnded(inRoom);
                return inRoom ? answer : std::nullopt;
            }
        }
    }

    TLinkScoutState& s_;
    // A reference, so the caller's Target must live as long as this object.
    const Target& t_;
    const LineAction action_;
    LineFailures failures_;
};

struct VGConfigKind {
    std::uint8_t request, answer;
    int count;
};

// Opening, every object's request with its polls: the line and the address opened owe their
// close.
void ReadVGConfigBehindConverter(ConverterAction& a, const Target& t,
                                 std::span<const VGConfigKind> kinds) {
    // Each opening command is handed over together with the command that undoes it, so the action
    // knows what it still owes if the reading breaks off.
    a.Change(LineCommand(t, wire::kLineOpen), LineCommand(t, wire::kLineClose));
    a.Change(t.Relayed(wire::kAddressOpen), t.Relayed(wire::kAddressClose));
    a.Step(ConverterCommand(korvan::lnk::kStart));
    a.Polls(20);
    // Objects are numbered from 1, and a count of 0 sends nothing. The answers are not looked at
    // here: they arrive during the polls and go through the dispatcher.
    for (const auto& k : kinds)
        for (int n = 1; n <= k.count; ++n) {
            a.Step(t.Relayed(k.request) + static_cast<char>(High(n)));
            a.Polls(5);
        }
}

void ReadVGConfigOnPlainPort(TLinkScoutState& s, const Target& t,
                             std::span<const VGConfigKind> kinds,
                             const std::function<void(std::uint8_t, std::uint32_t)>& deliver) {
    // One reader serves all kinds, so its failure state carries over: once it has given up on
    // areas, zones and relays are not asked either.
    PlainObjectRead read(s, t);
    for (const auto& k : kinds)
        for (int n = 1; n <= k.count && !read.GivenUp(); ++n)
            read.Object(k.request, k.answer, n, deliver);
}

}  // namespace

bool ReadVGConfig(TLinkScoutState& s, int zones,
                  const std::function<void(std::uint8_t, std::uint32_t)>& deliver) {
    const Target t = TargetOf(s);
    const VGConfigKind kinds[] = {{wire::kAskAreaConfig, wire::kAnsVGAreas, kVGObjects},
                                  {wire::kAskZoneConfig, wire::kAnsVGZones, zones},
                                  {wire::kAskRelayConfig, wire::kAnsVGRelays, kVGObjects}};
    ReadTally tally;
    if (!t.Converter()) {
        ReadVGConfigOnPlainPort(s, t, kinds, [&](std::uint8_t code, std::uint32_t value) {
            // Noted before delivery, so the tally does not depend on what deliver does with the
            // value.
            tally.NoteObject(code, value);
            deliver(code, value);
        });
        return tally.ObjectsCame(zones);
    }
    // On this path deliver is not called; the tally is tied to the shared state instead, and must
    // stay so until the closing polls are done.
    const ReadingTally reading(s, tally);
    ConverterAction a(s, t.com, LineAction::Start::Fresh);
    ReadVGConfigBehindConverter(a, t, kinds);
    a.Undo(LineCommand(t, wire::kLineClose))
        .Undo(t.Relayed(wire::kAddressClose))
        .Polls(5)
        .Close(ConverterCommand(korvan::lnk::kStop));
    // Judged after the closing steps, so objects that arrive in the last polls still count.
    return tally.ObjectsCame(zones);
}

}  // namespace linkscout
