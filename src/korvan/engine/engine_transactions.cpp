// What the engine's own lines and desktop readers report, turned into transactions, status
// changes and errors for the host, and spread over the workstation network.
#include <algorithm>

#include "korvan/comm/bcd_time.h"
#include "korvan/engine/engine.h"
#include "korvan/engine/engine_address.h"
#include "korvan/engine/engine_wire.h"
#include "korvan/engine/transaction_mapping.h"
#include "korvan/log/package_log.h"
#include "platform/datetime.h"

namespace korvan {
namespace {

using namespace engine;

// Positions in an answer (after the line byte), counted from 1.
constexpr std::size_t kDataBytePos = 3;
constexpr std::size_t kEventPos = 4;
constexpr std::size_t kFirstStatusPos = 3;
constexpr std::size_t kWordStatusBytes = 2;
constexpr std::size_t kExtendedStatusBytes = 4;
constexpr std::size_t kCardCodePos = 3;

// Yields 0 for a position outside the string, so a short answer can be tested for its address and
// kind bytes without checking its size first.
std::uint8_t ByteAt(const ByteString& s, std::size_t pos) {
    return pos >= 1 && pos <= s.size() ? static_cast<std::uint8_t>(s[pos - 1]) : 0;
}

// Characters from pos (counted from 1) on, at most n; what lies beyond the end is missing.
ByteString From(const ByteString& s, std::size_t pos, std::size_t n = ByteString::npos) {
    // substr throws when it starts beyond the end, hence the test. A pos of 0 wraps round to the
    // largest size_t and gives an empty string too.
    return pos - 1 < s.size() ? s.substr(pos - 1, n) : ByteString();
}

// Bit 7 marks the byte on top of its two BCD digits: 0x45 goes out as 0xC5. That leaves room for
// values up to 79, enough for the months, days, hours, minutes and seconds passed here.
char Bcd7(int n) { return static_cast<char>(IntToByteBCD(n) | header::kHighBit); }

// The status value of a status answer (address, 0xA0, status bytes): models 1 to 4 a 14-bit
// word, the others 24 bits whose top bits come from byte 6.
int StatusValue(const ByteString& answer, std::int32_t model) {
    const int b3 = ByteAt(answer, 3) & 0x7F;
    const int b4 = ByteAt(answer, 4) & 0x7F;
    // The low byte carries seven bits but the high one is still weighted by 256, so bit 7 of the
    // result stays 0: bytes 0x81 and 0x85 give 1 * 256 + 5 = 261.
    if (model >= kFirstWordStatusModel && model <= kLastWordStatusModel) return b3 * 256 + b4;
    return ExtendedStatusValue(ByteAt(answer, 3), ByteAt(answer, 4), ByteAt(answer, 5),
                               ByteAt(answer, 6));
}

// Header, the status bytes as they came, and the model as decimal text.
ByteString StatusMessage(const TNetController& c, const ByteString& answer) {
    // With the 11-byte header and the model digit, a word status makes 11 + 2 + 1 = 14 bytes, just
    // remote::kMinStatus; model 5 makes 16.
    const std::size_t n = c.Model == kExtendedStatusModel ? kExtendedStatusBytes : kWordStatusBytes;
    return AddressHeader(c) + From(answer, kFirstStatusPos, n) + std::to_string(c.Model);
}

}  // namespace

// ---- Handlers of the six components -----------------------------------------------------------

void TEngine::KorvanCOMTransaction(TCustomKorvanCom& Sender, const ByteString& Str) {
    // Guarantees at least two bytes in answer once the line byte is cut off; StatusReport relies
    // on that when it calls back().
    if (Str.size() < report::kMinReport) return;
    const auto line = static_cast<std::uint8_t>(Str[0] & header::kValueMask);
    ByteString answer = Str.substr(1);
    // The reader's 0x80 stands where a controller's address would be, so it is tested before the
    // kind byte. A report that matches none of the three tests is ignored.
    if (ByteAt(answer, 1) == report::kNoAddress)
        CardReport(Sender, line, answer);
    else if (ByteAt(answer, 2) == report::kTransactionAnswer)
        TransactionReport(Sender, line, std::move(answer));
    else if (ByteAt(answer, 2) == report::kStatusAnswer)
        StatusReport(Sender, line, std::move(answer));
}

TNetController TEngine::OwnController(TCustomKorvanCom& Sender, std::uint8_t line,
                                      std::uint8_t addr) const {
    TNetController c;
    c.IP = LocalIPAddress();
    c.Com = static_cast<std::uint8_t>(Sender.Channel());
    c.Line = line;
    c.Addr = addr;
    // The model is looked up by channel, line and address, so these must be filled in first.
    c.Model = OwnControllerModel(c.Com, c.Line, c.Addr);
    return c;
}

ByteString TEngine::CardTransaction(std::string_view cardCode) const {
    // One reading of the clock serves all five time fields, so they cannot come from two different
    // moments.
    const auto now = platform::ToLocal(clock_.wallNow());
    ByteString text;
    text += static_cast<char>(transaction::kMapped);
    text += static_cast<char>(transaction::kCardEvent);
    text += Bcd7(now.month);
    text += Bcd7(now.day);
    text += Bcd7(now.hour);
    text += Bcd7(now.minute);
    text += cardCode;
    // The seconds follow the card code instead of the minutes. With a full code of eight
    // characters the text is 2 + 4 + 8 + 1 = 15 bytes.
    text += Bcd7(now.second);
    return text;
}

void TEngine::CardReport(TCustomKorvanCom& Sender, std::uint8_t line, const ByteString& answer) {
    // A report that ends early gives a shorter code, not an error.
    const ByteString code = From(answer, kCardCodePos, report::kCardCodeLength);
    OnCardPresent(this, code);
    // A card read by a USB reader names no channel.
    const bool byChannel = &Sender == line1_.get() || &Sender == line2_.get() ||
                           &Sender == serialReader1_.get() || &Sender == serialReader2_.get();
    TNetController c;
    c.IP = LocalIPAddress();
    c.Com = byChannel ? static_cast<std::uint8_t>(Sender.Channel()) : 0;
    c.Line = line;
    // KorvanCOMTransaction only comes here when this byte is 0x80, so the address becomes 0.
    c.Addr = static_cast<std::uint8_t>(ByteAt(answer, 1) & header::kValueMask);
    const ByteString text = CardTransaction(code);
    PostTransaction(c, text);
    if (NetConnected()) NetBroadcast(c.IP, AddressHeader(c) + text, kind::kTransaction);
}

// Rebuilds the answer for the host: the address and 0xA1 are dropped, the kind byte goes in front
// and the data byte moves to the end. An answer of address, A1, D, E, F becomes kind, E, F, D.
void TEngine::TransactionReport(TCustomKorvanCom& Sender, std::uint8_t line, ByteString answer) {
    const TNetController c =
        OwnController(Sender, line, static_cast<std::uint8_t>(ByteAt(answer, 1) & 0x7F));
    // Stays 0x80 when mapping is switched off or the controller is a model 5, which is never
    // mapped.
    std::uint8_t kindByte = transaction::kUnmapped;
    if (UseTransactionMapping && c.Model != kExtendedStatusModel)
        kindByte = TransactionMapping(answer);
    ByteString text(1, static_cast<char>(kindByte));
    text += From(answer, kEventPos);
    // The answer may be only two bytes long; then there is no data byte to append.
    if (answer.size() >= kDataBytePos) text += answer[kDataBytePos - 1];
    if (NetConnected()) {
        try {
            NetBroadcast(c.IP, AddressHeader(c) + text, kind::kTransaction);
        } catch (...) {
            // The host still gets the transaction.
        }
    }
    PostTransaction(c, text);
}

void TEngine::StatusReport(TCustomKorvanCom& Sender, std::uint8_t line, ByteString answer) {
    const TNetController c =
        OwnController(Sender, line, static_cast<std::uint8_t>(ByteAt(answer, 1) & 0x7F));
    const int status = StatusValue(answer, c.Model);
    // The trailing 0xFF tells a status somebody asked for, which is broadcast, from a spontaneous
    // change, which goes to the subscribers only. The host gets both.
    if (static_cast<std::uint8_t>(answer.back()) == report::kRequestedStatus) {
        // The marker is removed so that StatusMessage cannot copy it as a status byte of a short
        // answer.
        answer.pop_back();
        if (NetConnected()) NetBroadcast(c.IP, StatusMessage(c, answer), kind::kStatus);
    } else {
        for (const std::string& ip : StatusSubscribers()) {
            // This workstation is left out because its host hears of the change through
            // OnStatusChanged below. The connection is tested again for each subscriber, as it may
            // drop during the loop.
            if (UseNET() && ip != c.IP && !ip.empty() && NetConnected())
                SendToNet(ip, StatusMessage(c, answer), kind::kStatus);
        }
    }
    OnStatusChanged(this, c, status);
}

void TEngine::KorvanCOMError(TCustomKorvanCom& Sender, const TController& Ctrl,
                             const TCtrlErrorEx& ErrorType) {
    const bool line = &Sender == line1_.get() || &Sender == line2_.get();
    TNetController c;
    c.IP = LocalIPAddress();
    // Only the two lines name their channel here; an error of a reader, serial ones included,
    // carries channel 0. CardReport differs: there the serial readers name theirs.
    c.Com = line ? static_cast<std::uint8_t>(Sender.Channel()) : 0;
    c.Line = Ctrl.Line;
    c.Addr = static_cast<std::uint8_t>(Ctrl.Addr);
    OnError(this, c, ErrorType);
}

void TEngine::KorvanCOMUnsend(TCustomKorvanCom& Sender, const TController& Ctrl,
                              const ByteString& Command) {
    if (!OnUnsendCommand.Assigned()) return;
    TNetController c;
    c.IP = LocalIPAddress();
    c.Com = static_cast<std::uint8_t>(Sender.Channel());
    c.Line = Ctrl.Line;
    c.Addr = static_cast<std::uint8_t>(Ctrl.Addr);
    // The host gets the command without its first byte. The test for empty is needed because
    // substr(1) of an empty string throws.
    OnUnsendCommand(this, c, Command.empty() ? Command : Command.substr(1));
}

// The host gets the transaction first and whatever the network does; a failed broadcast is logged
// and does not reach the caller.
void TEngine::AddTransaction(const TNetController& Controller, std::string_view Transaction) {
    PostTransaction(Controller, Transaction);
    if (!NetConnected()) return;
    try {
        // The local address only says whom the broadcast leaves out. The controller's own address
        // travels in the header.
        NetBroadcast(LocalIPAddress(), AddressHeader(Controller) + ByteString(Transaction),
                     kind::kTransaction);
    } catch (const std::exception& e) {
        LogError(kEFail, std::string("AddTransaction: ") + e.what());
    } catch (...) {
        LogError(kEFail, "AddTransaction: unknown exception");
    }
}

// ---- Network ----------------------------------------------------------------------------------

void TEngine::RaiseNetError(const std::string& IP, TCtrlError kind) {
    TNetController c;
    c.IP = IP;
    TCtrlErrorEx error;
    error.Kind = kind;
    OnError(this, c, error);
}

// A missing network component is not thrown but reported through OnError as seInactive, with the
// address that could not be reached.
void TEngine::SendToNet(const std::string& IP, std::string_view Msg, std::uint8_t Kind) {
    if (auto net = Net())
        net->Send(IP, Msg, Kind);
    else
        RaiseNetError(IP, TCtrlError::seInactive);
}

// Wraps a message for the server to spread: a transaction becomes byte 132 followed by Msg, and
// travels as kind 137.
ByteString TEngine::CreateBroadcastMessage(std::string_view Msg, std::uint8_t Kind) {
    ByteString out(1, static_cast<char>(Kind));
    out += Msg;
    return out;
}

// A server sends to each connected workstation itself; a client hands the wrapped message to its
// server. With no network component both casts give null and nothing is sent or reported.
void TEngine::NetBroadcast(const std::string& FromIP, std::string_view Msg, std::uint8_t Kind) {
    auto net = Net();
    if (auto* server = dynamic_cast<TEngineNetServer*>(net.get())) {
        const bool toEveryType =
            Kind == kind::kDisconnect || Kind == kind::kCommand || Kind == kind::kCheckStatus;
        // A copy of the list: workstations connect and leave on other threads meanwhile.
        for (const TkorWorkstation& ws : server->Workstations()) {
            // Leaving out the sender keeps a message from coming back to the workstation it
            // started from.
            if (!ws.Connected || ws.IP == FromIP) continue;
            if (ws.WSType == kWorkstationType || toEveryType) SendToNet(ws.IP, Msg, Kind);
        }
        return;
    }
    if (auto* client = dynamic_cast<TEngineNetClient*>(net.get()))
        SendToNet(client->ServerAddress(), CreateBroadcastMessage(Msg, Kind), kind::kBroadcast);
}

void TEngine::NeedBroadcast(TKorNETComponent*, const std::string& FromIP, const ByteString& Msg,
                            std::uint8_t PackType) {
    ByteString msg = Msg;
    // Must run before the broadcast, because it may replace the kind byte in msg: the workstations
    // and this engine's own handler then see the same mapped transaction.
    if (PackType == kind::kTransaction && !PreProcessTransaction(FromIP, msg, PackType)) {
        LogError(kEFail, "NeedBroadcast: transaction of " + FromIP + " too short (" +
                             std::to_string(Msg.size()) + " bytes); dropped");
        return;
    }
    NetBroadcast(FromIP, msg, PackType);
    // NetBroadcast reaches other workstations only, so this engine handles the message here
    // itself. Kinds without a case are just passed on.
    switch (PackType) {
        case kind::kTransaction:
            KorvanNetTransaction(nullptr, FromIP, msg);
            break;
        case kind::kStatus:
            KorvanNetStatusChanged(nullptr, FromIP, msg);
            break;
        case kind::kCommunicate:
            KorvanNetCommunicate(nullptr, FromIP, msg);
            break;
        default:
            break;
    }
}

// False means too short to use, and the caller drops the message. True means pass it on, whether
// it was changed or not; away from a server it is left as it is.
bool TEngine::PreProcessTransaction(const std::string& FromIP, ByteString& Msg,
                                    std::uint8_t PackType) {
    (void)PackType;
    auto net = Net();
    auto* server = dynamic_cast<TEngineNetServer*>(net.get());
    if (!server) return true;
    // Header and the transaction's kind byte at least.
    if (Msg.size() < header::kSize + 1) return false;
    TNetController c;
    c.IP = FromIP;
    c.Com = static_cast<std::uint8_t>(Msg[header::kComOffset] & header::kValueMask);
    c.Line = static_cast<std::uint8_t>(Msg[header::kLineOffset] & header::kValueMask);
    c.Addr = static_cast<std::uint8_t>(Msg[header::kAddrOffset] & header::kValueMask);
    {
        // The lock covers just the search; the model is copied out and used after it is released.
        std::lock_guard lock(remoteMutex_);
        const auto it = std::find_if(remote_.begin(), remote_.end(), [&](const TNetCtrl& r) {
            return r.Controller.IP == c.IP && r.Controller.Addr == c.Addr &&
                   r.Controller.Com == c.Com && r.Controller.Line == c.Line;
        });
        // A controller missing from the list gets model 0.
        c.Model = it != remote_.end() ? it->Controller.Model : 0;
    }
    const auto station = server->Workstation(FromIP);
    // Only stations of type 0x82 send transactions that still need mapping here; those of other or
    // unknown stations pass unchanged.
    if (!station || station->WSType != kUnmappedStationType) return true;
    // The transaction as an answer would carry it: its kind byte where the data byte was.
    ByteString t(2, static_cast<char>(report::kNoAddress));
    // The two filler bytes stand for address and answer kind, so the event lands at position 4, as
    // in a line's own answer.
    t += Msg.substr(header::kSize);
    // t[2] exists because the size test above ensured one byte after the header. A transaction
    // that already has another kind byte is not mapped again.
    if (static_cast<std::uint8_t>(t[2]) == transaction::kUnmapped &&
        c.Model == kAlarmControllerModel) {
        const std::uint8_t k = TransactionMapping(t);
        // Skipping three bytes drops the two fillers and the old kind byte.
        Msg = Msg.substr(0, header::kSize) + static_cast<char>(k) + t.substr(3);
    }
    return true;
}

// Sends the one-byte payload 0x85 to the others, then raises the event for this host, which gets
// it without a network too.
void TEngine::SynchronizeDB() {
    if (NetConnected())
        NetBroadcast(LocalIPAddress(),
                     ByteString(1, static_cast<char>(communicate::kSynchronizeDB)),
                     kind::kCommunicate);
    OnSynchronizeDB(this);
}

// Works as SynchronizeDB does, with payload 0x86 and its own event.
void TEngine::SynchronizeSystemTree() {
    if (NetConnected())
        NetBroadcast(LocalIPAddress(),
                     ByteString(1, static_cast<char>(communicate::kSynchronizeSystemTree)),
                     kind::kCommunicate);
    OnSynchronizeSystemTree(this);
}

}  // namespace korvan
