/*
 * Keeps the workstation list and runs the server's side of the frame exchange. CommandReceived
 * confirms frames from connected workstations, filters repeats and passes the rest to Dispatch,
 * which raises the events; from other addresses only connection requests go on, to ConnectRequest.
 * Send checks the target's state, numbers the frame and queues it. The ping timer counts down each
 * connected workstation's silence, while received frames and send results refill the count. Where
 * both locks are needed, the send list's comes before the workstation list's.
 */
#include "korvan/net/net_server.h"

#include "korvan/log/package_log.h"
#include "korvan/net/udp_frame.h"

namespace korvan {

// ---- TkorWorkstationList ----

TkorWorkstation* TkorWorkstationList::Find(const std::string& IP) {
    // The caller must hold mutex_, and the pointer is good only that long, since an added
    // workstation can move the items. Addresses are compared as plain text.
    for (auto& w : items_)
        if (w.IP == IP) return &w;
    return nullptr;
}

const TkorWorkstation* TkorWorkstationList::Find(const std::string& IP) const {
    for (const auto& w : items_)
        if (w.IP == IP) return &w;
    return nullptr;
}

int TkorWorkstationList::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

TkorWorkstation TkorWorkstationList::GetItem(int index) const {
    std::lock_guard lock(mutex_);
    // A negative index becomes a huge unsigned value, so at() throws std::out_of_range for it as
    // for one past the end.
    return items_.at(static_cast<std::size_t>(index));
}

void TkorWorkstationList::SetItem(int index, const TkorWorkstation& item) {
    std::lock_guard lock(mutex_);
    // Replaces the whole record, address and sequence state included, so whatever changed since a
    // matching GetItem is overwritten.
    items_.at(static_cast<std::size_t>(index)) = item;
}

std::optional<TkorWorkstation> TkorWorkstationList::GetByIP(const std::string& IP) const {
    std::lock_guard lock(mutex_);
    const auto* w = Find(IP);
    if (!w) return std::nullopt;
    return *w;
}

std::vector<TkorWorkstation> TkorWorkstationList::Snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
}

bool TkorWorkstationList::Add(const std::string& IP) {
    std::lock_guard lock(mutex_);
    if (Find(IP)) return false;
    TkorWorkstation w;
    w.IP = IP;
    items_.push_back(w);
    return true;
}

void TkorWorkstationList::Connect(const std::string& IP, std::uint8_t wsType) {
    std::lock_guard lock(mutex_);
    TkorWorkstation* w = Find(IP);
    if (!w) {
        items_.emplace_back();
        w = &items_.back();
        w->IP = IP;
    }
    w->WSType = wsType;
    // Connecting a known workstation again keeps its send number and last received sequence; only
    // a disconnect resets them.
    w->SetConnected(true);
}

bool TkorWorkstationList::SetConnected(const std::string& IP, bool value) {
    std::lock_guard lock(mutex_);
    TkorWorkstation* w = Find(IP);
    if (!w) return false;
    w->SetConnected(value);
    return true;
}

int TkorWorkstationList::GetConnectionsCount() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& w : items_) n += w.Connected ? 1 : 0;
    return n;
}

int TkorWorkstationList::GetWSConnectionsCount() const {
    std::lock_guard lock(mutex_);
    // Two connected clients and one connected workstation of another type give 3; with no clients
    // the result is 1.
    int n = 1;
    for (const auto& w : items_)
        n += (w.Connected && w.WSType == udp::kClientWorkstationType) ? 1 : 0;
    return n;
}

TkorWorkstationList::SeqFor TkorWorkstationList::State(const std::string& IP) const {
    std::lock_guard lock(mutex_);
    const TkorWorkstation* w = Find(IP);
    if (!w) return SeqFor::Unknown;
    return w->Connected ? SeqFor::Taken : SeqFor::NotConnected;
}

TkorWorkstationList::SeqFor TkorWorkstationList::TakeSequence(const std::string& IP,
                                                              std::uint8_t& seq) {
    std::lock_guard lock(mutex_);
    TkorWorkstation* w = Find(IP);
    if (!w) return SeqFor::Unknown;
    if (!w->Connected) return SeqFor::NotConnected;
    // Hands out the current number, then advances; after 255 the byte wraps to 0.
    seq = w->Count++;
    return SeqFor::Taken;
}

bool TkorWorkstationList::StoreRxSeq(const std::string& IP, std::string_view seq) {
    std::lock_guard lock(mutex_);
    TkorWorkstation* w = Find(IP);
    if (!w) return true;
    // Only the latest sequence is remembered: of 07, 07, 08, 07 the second is a repeat, but the
    // fourth counts as new. An unknown address has nothing to compare with and passes as new.
    if (w->LastRxSeq == seq) return false;
    w->LastRxSeq.assign(seq);
    return true;
}

void TkorWorkstationList::SetKeepAlive(const std::string& IP, int value) {
    std::lock_guard lock(mutex_);
    if (TkorWorkstation* w = Find(IP)) w->KeepAlive = value;
}

std::vector<std::string> TkorWorkstationList::CountDownKeepAlive() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> silent;
    for (auto& w : items_) {
        if (!w.Connected || w.KeepAlive <= 0) continue;
        // With a count of 3 the address is reported on the third tick. At 0 the entry is skipped,
        // so one silence gives one report until SetKeepAlive refills it.
        if (--w.KeepAlive == 0) silent.push_back(w.IP);
    }
    return silent;
}

// ---- TkorNetServer ----

TkorNetServer::TkorNetServer(const NetOptions& options)
    : TKorNETComponent("TkorNetServer", options) {
    connected_ = true;
    pingTimer_ = loop_.AddTimer(
        std::chrono::milliseconds(pingMs_.load()), [this] { OnKeepAliveTimer(); }, true);
    StartThreads<TUDPServerSendThread>();
}

// The threads must end before workstations_ and the other members that their handlers use are
// destroyed, which happens before the base destructor runs.
TkorNetServer::~TkorNetServer() { StopThreads(); }

void TkorNetServer::SetPingInterval(int ms) {
    pingMs_ = ms;
    // The current period starts over with the new length.
    loop_.SetTimerInterval(pingTimer_, std::chrono::milliseconds(ms));
}

int TkorNetServer::Send(const std::string& IP, std::string_view Msg, std::uint8_t Cmd) {
    if (!enabled_) return Refuse(IP, udp::result::kNotEnabled, TErrorEvent::eeNotEnabled);
    const bool rejection = Cmd == udp::cmd::kConnectReply && Msg.size() == 1 &&
                           static_cast<std::uint8_t>(Msg[0]) == udp::reply::kRejected;
    // Stays empty for a command the server does not send. That is refused only after the state
    // check, so an unknown address is reported first. A disconnect ignores Msg and carries a fixed
    // byte.
    std::optional<ByteString> payload;
    switch (Cmd) {
        case udp::cmd::kDisconnect:
            payload.emplace(1, static_cast<char>(udp::kServerDisconnectPayload));
            break;
        case udp::cmd::kCtrlCommand:
        case udp::cmd::kTransaction:
        case udp::cmd::kStatus:
        case udp::cmd::kConnectReply:
        case udp::cmd::kCommunicate:
        case udp::cmd::kCheckStatus:
            payload.emplace(Msg);
            break;
        default:
            break;
    }

    InsertResult result = InsertResult::Queued;
    {
        // Numbering and queuing are one step under the send list's lock.
        auto lock = sendList_.Lock();
        // State only looks and uses up no number, so the refusals below leave no gap in the
        // sequence. Holding the lock until the insert keeps queue order equal to number order:
        // otherwise a thread with number 6 could queue ahead of one with 5.
        const auto state = workstations_.State(IP);
        if (state != TkorWorkstationList::SeqFor::Taken && !rejection) {
            lock.unlock();
            if (state == TkorWorkstationList::SeqFor::Unknown)
                return Refuse(IP, udp::result::kUnknownWorkstation, TErrorEvent::eeNoWSFound);
            return Refuse(IP, udp::result::kNotConnected, TErrorEvent::eeWSNotConnected);
        }
        if (!payload) {
            lock.unlock();
            return Refuse(IP, udp::result::kWrongCommand, TErrorEvent::eePacketTypeError);
        }
        if (payload->size() > udp::kMaxPayload) {
            lock.unlock();
            return Refuse(IP, udp::result::kOverflow, TErrorEvent::eePacketSizeError);
        }
        std::uint8_t seq = 0;
        if (workstations_.TakeSequence(IP, seq) != TkorWorkstationList::SeqFor::Taken) {
            if (!rejection) {
                // Disconnected a moment ago by another thread.
                lock.unlock();
                return Refuse(IP, udp::result::kNotConnected, TErrorEvent::eeWSNotConnected);
            }
            // A rejection to a connected workstation uses that workstation's own numbering; other
            // addresses count here, each from 0.
            seq = rejectSequence_[IP]++;
        }
        auto item = std::make_unique<TzemExchangeData>();
        item->IP = IP;
        // The result is dereferenced unchecked, so the command and size checks must come before
        // this.
        item->Packet = *udp::BuildFrame(seq, Cmd, *payload);
        item->Command = Cmd;
        result = sendList_.InsertLocked(IP, -1, std::move(item));
    }
    return Queued(IP, result);
}

void TkorNetServer::CommandReceived(const udp::Datagram& d) {
    udp::FrameView frame;
    if (!CheckDatagram(d, frame)) return;

    const auto ws = workstations_.GetByIP(d.fromIP);
    if (!ws || !ws->Connected) {
        // Only a connection request is taken from an address that is not connected.
        if (frame.command == udp::cmd::kConnect) ConnectRequest(d, frame, ws.has_value());
        // Other frames from such an address are dropped without a confirmation.
        return;
    }
    // Refilled before the busy and repeat checks, since even those frames show that the
    // workstation is alive.
    workstations_.SetKeepAlive(d.fromIP, pingCount_);
    if (busy_) {
        // The sequence is not stored here, so when the sender repeats the frame later it is
        // handled as new.
        Confirm(d, frame, udp::kConfirmBusy);
        return;
    }
    // Confirmed before the handlers run, so a slow one does not delay the answer. Repeats are
    // confirmed too, as the earlier confirmation may have been lost.
    Confirm(d, frame, udp::kConfirmAccepted);
    BusyScope busy(busy_);
    if (!workstations_.StoreRxSeq(d.fromIP, frame.seq)) {
        // Repeated frame. A repeated connection request still gets its acceptance, since the
        // first one may be what was lost.
        if (frame.command == udp::cmd::kConnect)
            Send(d.fromIP, ByteString(1, static_cast<char>(udp::reply::kAccepted)),
                 udp::cmd::kConnectReply);
        return;
    }
    Dispatch(d, frame);
}

void TkorNetServer::ConnectRequest(const udp::Datagram& d, const udp::FrameView& frame,
                                   bool known) {
    Confirm(d, frame, udp::kConfirmAccepted);
    Trace("Server: OnClientConnect Begin: " + d.fromIP);
    // The first byte is the workstation type; without it the request is confirmed but raises no
    // event. Nothing here connects or replies: that is left to the event's handler, and until the
    // workstation is connected each repeated request raises the event again.
    if (!frame.payload.empty())
        OnClientConnect(this, d.fromIP, static_cast<std::uint8_t>(frame.payload[0]));
    Trace((known ? "Server: OnClientConnect End: " : "Server: OnClientConnect end: ") + d.fromIP);
}

void TkorNetServer::Dispatch(const udp::Datagram& d, const udp::FrameView& frame) {
    const std::string& ip = d.fromIP;
    switch (frame.command) {
        // Reached only when the workstation is already connected: it is accepted again without
        // OnClientConnect, and its stored type stays.
        case udp::cmd::kConnect:
            Trace("Server: KN_CODE_CONNECT Begin: " + ip);
            Send(ip, ByteString(1, static_cast<char>(udp::reply::kAccepted)),
                 udp::cmd::kConnectReply);
            Trace("Server: KN_CODE_CONNECT End: " + ip);
            return;
        case udp::cmd::kDisconnect:
            // Done before the event, so its handler already sees the workstation as disconnected
            // and Send to it takes nothing but a rejection.
            workstations_.SetConnected(ip, false);
            Trace("Server: OnClientDisconnect Begin: " + ip);
            OnClientDisconnect(this, ip, 0);
            Trace("Server: OnClientDisconnect End: " + ip);
            return;
        case udp::cmd::kCtrlCommand:
            OnCtrlCommand(this, ip, ByteString(frame.payload));
            return;
        case udp::cmd::kTransaction:
        case udp::cmd::kStatus:
            // Transactions and status come as broadcast requests.
            Trace("Bad packet type: (" + udp::Hex2(frame.command) + ") KN_NEED_BROADCAST needed");
            return;
        case udp::cmd::kCommunicate:
            OnNetCommunicate(this, ip, ByteString(frame.payload));
            return;
        case udp::cmd::kNeedBroadcast:
            if (frame.payload.empty()) {
                receiveResult_ = udp::result::kEmptyReply;
                OnError(this, ip, TErrorEvent::eePacketFormatError);
                return;
            }
            // The first byte travels as a separate argument; a payload of one byte therefore gives
            // an empty message.
            OnNeedBroadcast(this, ip, ByteString(frame.payload.substr(1)),
                            static_cast<std::uint8_t>(frame.payload[0]));
            return;
        case udp::cmd::kCheckStatus:
            OnCheckStatus(this, ip, ByteString(frame.payload));
            return;
        default:
            return;
    }
}

void TkorNetServer::OnSendNETResult(TSendResult& Result) {
    // Any outcome but a timeout refills the count. After a ping that times out it stays at 0, and
    // no further ping follows until something refills it.
    if (Result.Code != udp::result::kTimeout) workstations_.SetKeepAlive(Result.IP, pingCount_);
    OnSendResult(this, Result.IP, Result.Code);
}

void TkorNetServer::OnKeepAliveTimer() {
    // The addresses are copied out and the list's lock released before Send, which takes the send
    // list's lock first and then the list's own again.
    for (const auto& ip : workstations_.CountDownKeepAlive())
        Send(ip, ByteString(1, static_cast<char>(udp::reply::kKeepAlive)), udp::cmd::kConnectReply);
}

}  // namespace korvan
