#include "modules/linkscout/request_utils.h"

#include <algorithm>
#include <array>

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

bool NeedsBusyWait(std::string_view command) {
    return command.size() >= 3 && !SkipsBusyWait(platform::ByteAt(command, 2));
}

bool Stopped(const StopCheck& stopped) { return stopped && stopped(); }

// The busy wait of a command: polls through SendLNKCommand (which keep LNKStatus), bounded as
// PollWhileBusy's; false when stopped.
bool WaitWhileBusy(TLinkScoutState& s, std::int32_t Com, const StopCheck& stopped) {
    for (std::int32_t i = 0; Busy(s) && i < s.BusyPollLimit; ++i) {
        if (Stopped(stopped)) return false;
        if (!SendLNKCommand(s, Poll(), Com)) break;
    }
    return !Stopped(stopped);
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

std::string SingleMaskCommand(std::int32_t line, std::uint32_t mask) {
    return LNKCommand(line, wire::kMaskTimeouts, korvan::lnk::kAddressMask) +
           korvan::lnk::HexDigits(mask, 8);
}

std::string BankMaskCommand(std::int32_t line, std::uint8_t bank, std::uint32_t mask) {
    return LNKCommand(line, wire::kMaskTimeouts, korvan::lnk::kBankMask) + B(bank) +
           korvan::lnk::HexDigits(mask, 8);
}

std::string Command(std::uint8_t line, std::uint8_t address, std::uint8_t code) {
    return {B(line), B(address), B(code)};
}

const std::string& Poll() {
    static const std::string poll = LNKOwnCommand(korvan::lnk::kPoll);
    return poll;
}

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
        if (!reply->empty()) s.LNKStatus = static_cast<std::uint8_t>(reply->back());
    }
    return !Stopped(stopped);
}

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

bool CloseCOM(TLinkScoutState& s, std::int32_t ID) {
    Port* port = s.gPortList.GetPort(ID);
    return port == nullptr || port->Close();
}

bool SendReceive(TLinkScoutState& s, std::string_view inStr, std::string& outStr,
                 std::int32_t Com) {
    SendToController(s, inStr, Com);
    return GetFromController(s, outStr, Com);
}

bool SendReceiveStatus(TLinkScoutState& s, std::int32_t Com, std::int32_t Addr, std::int32_t model,
                       std::int32_t& Stat) {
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
    if (NeedsBusyWait(str) && !WaitWhileBusy(s, Com, stopped)) return false;
    if (!str.empty() && platform::ByteAt(str, 0) == wire::kBroadcastLine) {
        std::string each(str);
        bool answered = true;
        for (int line = 1; line <= wire::kMaxLines; ++line) {
            if (Stopped(stopped)) return false;
            each[0] = B(wire::kHigh | line);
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

ConverterAction::ConverterAction(TLinkScoutState& s, std::int32_t com, LineAction::Start start)
    : s_(s), com_(com), action_(s.gPortList.GetPort(com), start) {}

bool ConverterAction::GivenUp() const {
    constexpr int kUnansweredToGiveUp = 2;
    return unanswered_ >= kUnansweredToGiveUp || busyWaitsOut_ >= kUnansweredToGiveUp ||
           action_.Over();
}

bool ConverterAction::Step(std::string_view command) {
    if (GivenUp()) return false;
    if (NeedsBusyWait(command) && !WaitedOutBusy()) {
        ++unanswered_;
        return false;
    }
    const bool answered = SendLNKCommand(s_, command, com_, [this] { return action_.Over(); });
    unanswered_ = answered ? 0 : unanswered_ + 1;
    return answered;
}

bool ConverterAction::PollsAnswered(int count) {
    for (int i = 0; i < count; ++i)
        if (!Step(Poll())) return false;
    return true;
}

ConverterAction& ConverterAction::Polls(int count) {
    for (int i = 0; i < count; ++i) Step(Poll());
    return *this;
}

bool ConverterAction::WaitedOutBusy() {
    // A converter stuck at busy answers each poll at once, so the pace alone would not end it.
    constexpr int kBusyPolls = 16;
    for (int i = 0; Busy(s_) && i < kBusyPolls && !GivenUp(); ++i)
        if (!SendLNKCommand(s_, Poll(), com_, [this] { return action_.Over(); })) break;
    busyWaitsOut_ = Busy(s_) ? busyWaitsOut_ + 1 : 0;
    return !Busy(s_);
}

ConverterAction& ConverterAction::Close(std::string_view command) {
    if (NeedsBusyWait(command)) WaitedOutBusy();
    action_.Closing();
    const auto reply = Exchange(s_, command, com_);
    if (reply) DispatchLNKReply(s_, *reply, com_);
    unanswered_ = reply ? 0 : unanswered_ + 1;
    return *this;
}

LNKStatusReply SendLNKStatus(TLinkScoutState& s, std::int32_t Line, std::int32_t Addr,
                             std::int32_t com, std::int32_t& status, const StopCheck& stopped) {
    if (!PollWhileBusy(s, com, stopped)) return LNKStatusReply::None;
    const auto reply = Exchange(s, LNKCommand(Line, Addr, wire::kStatusRequest), com);
    if (!reply || reply->size() < wire::kCodePosition) return LNKStatusReply::None;
    const auto& p = *reply;
    if ((platform::ByteAt(p, 0) & wire::kLow7) != Line ||
        (platform::ByteAt(p, 1) & wire::kLow7) != Addr)
        return LNKStatusReply::None;
    const auto code = platform::ByteAt(p, wire::kCodePosition - 1);
    if (code == wire::kAnsStatus) {
        constexpr std::size_t kStatusPartsPosition = 6;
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
    a.Step(LNKOwnCommand(korvan::lnk::kStart));
    a.Polls(10);
    a.Step(LNKOwnCommand(wire::kAskConfiguration));
    a.Polls(5);
    s.CPNum = (s.LNKStatus.load() & wire::kSixteenLines) ? wire::kMaxLines : wire::kSmallLines;

    for (std::int32_t l = 1; l <= s.CPNum; ++l) {
        const auto line = static_cast<std::uint8_t>(wire::kHigh | l);
        a.Step(LNKCommand(line, 0, wire::kLineOpen));
        a.Polls(1);
        a.Step(LNKCommand(line, 0, wire::kAskLineMask));
        a.Polls(10);
        a.Step(LNKCommand(line, 0, wire::kLineClose));
    }

    // Line 1's masks go back through the line byte $82.
    const auto& c = s.LNKConfig;
    const std::array lineOne = {c.KPConfig1[1], c.KPConfig2[1], c.KPConfig3[1], c.KPConfig4[1]};
    const bool masksRead = c.OldLNK ? lineOne[0].has_value()
                                    : std::all_of(lineOne.begin(), lineOne.end(),
                                                  [](auto m) { return m.has_value(); });
    if (masksRead) {
        a.Step(LNKCommand(wire::kRestoreLine, 0, wire::kLineOpen));
        a.Step(SingleMaskCommand(wire::kRestoreLine, 0));
        for (auto selector : korvan::lnk::kBanks)
            a.Step(BankMaskCommand(wire::kRestoreLine, selector, 0));
        a.Step(LNKCommand(wire::kRestoreLine, 0, wire::kRestoreEnd));
        a.Polls(10);
        if (!c.OldLNK) {
            for (std::size_t g = 0; g < lineOne.size(); ++g)
                a.Step(BankMaskCommand(wire::kRestoreLine, korvan::lnk::kBanks[g], *lineOne[g]));
        } else {
            a.Step(SingleMaskCommand(wire::kRestoreLine, *lineOne[0]));
        }
    }
    if (c.Config)
        a.Step(LNKOwnCommand(korvan::lnk::kActiveLines) + korvan::lnk::HexDigits(*c.Config, 4));
    a.Polls(5).Close(LNKOwnCommand(korvan::lnk::kStop));
}

PortProbe ProbePort(TLinkScoutState& s, std::int32_t ID) {
    Port* port = s.gPortList.GetPort(ID);
    if (port == nullptr) return PortProbe::Used;
    try {
        port->Open();
        if (!port->Close()) return PortProbe::Used;
    } catch (const std::exception&) {
        return PortProbe::Used;
    }
    const LineAction action(port);
    std::string answer;
    if (!SendReceive(s, korvan::WrapSendString(std::string{B(wire::kHigh), B(wire::kProbe)}),
                     answer, ID))
        return PortProbe::Free;
    if (!SendReceive(s, korvan::WrapSendString(Poll()), answer, ID)) return PortProbe::Interface;
    return PortProbe::Converter;
}

}  // namespace linkscout
