/*
 * Sends numbered frames to the server and other workstations, and turns the frames that arrive
 * into events. Send queues a frame for its destination, and the outcome comes back later through
 * OnSendNETResult. An arriving datagram passes through CommandReceived, which checks, confirms and
 * filters out repeats, and then Dispatch, which raises the event. An accepted connect reply opens
 * the session with the server; ResetServerSession ends it and restarts the numbering in both
 * directions.
 */
#include "korvan/net/net_client.h"

#include "korvan/log/package_log.h"
#include "korvan/net/udp_frame.h"

namespace korvan {

namespace {
// Stands for "nothing received yet". A sender's first frame counts as new because its sequence
// digits differ from these two blanks.
const ByteString kNoSeq = "  ";

// Frames only the central server sends to a workstation. Status reports (0x85) also come
// straight from the workstation whose controller changed, to its status subscribers; the
// engine checks that sender.
bool ServerOnly(std::uint8_t command) {
    return command == udp::cmd::kDisconnect || command == udp::cmd::kTransaction ||
           command == udp::cmd::kConnectReply;
}

std::string CommandHex(std::uint8_t command) { return udp::Hex2(command); }
}  // namespace

TkorNetClient::TkorNetClient(const NetOptions& options)
    : TKorNETComponent("TkorNetClient", options) {
    // The timer must exist before StartThreads, because the network thread restarts it by this id
    // as soon as server frames arrive.
    keepAliveTimer_ = loop_.AddTimer(
        std::chrono::milliseconds(keepAliveMs_.load()), [this] { OnKeepAliveTimer(); }, false);
    clientThread_ = &StartThreads<TUDPClientSendThread>();
}

// The threads call this class's overrides and use its maps, so they must end before its members
// are destroyed; the base destructor would be too late.
TkorNetClient::~TkorNetClient() { StopThreads(); }

std::string TkorNetClient::ServerAddress() const {
    std::lock_guard lock(addressMutex_);
    return serverAddress_;
}

void TkorNetClient::SetServerAddress(const std::string& value) {
    {
        std::lock_guard lock(addressMutex_);
        serverAddress_ = value;
    }
    clientThread_->SetServerAddress(value);
}

std::string TkorNetClient::ServerHost() const {
    std::lock_guard lock(addressMutex_);
    return serverHost_;
}

void TkorNetClient::SetServerHost(const std::string& value) {
    std::lock_guard lock(addressMutex_);
    serverHost_ = value;
}

void TkorNetClient::SetKeepAliveInterval(int ms) {
    keepAliveMs_ = ms;
    loop_.SetTimerInterval(keepAliveTimer_, std::chrono::milliseconds(ms));
}

ByteString TkorNetClient::LastRxSeq(const std::string& fromIP) const {
    std::lock_guard lock(rxMutex_);
    auto it = lastRxSeq_.find(fromIP);
    return it == lastRxSeq_.end() ? kNoSeq : it->second;
}

int TkorNetClient::Send(const std::string& IP, std::string_view Msg, std::uint8_t Cmd) {
    if (!enabled_) return Refuse(IP, udp::result::kNotEnabled, TErrorEvent::eeNotEnabled);
    // The connect request is the one command let through without a session, since connected_
    // becomes true through the reply to it.
    if (Cmd != udp::cmd::kConnect && !connected_)
        return Refuse(IP, udp::result::kNotConnected, TErrorEvent::eeServerNotConnected);
    ByteString payload;
    switch (Cmd) {
        case udp::cmd::kConnect:
        case udp::cmd::kDisconnect:
            // Msg is ignored for these two commands: the payload is the single workstation type
            // byte.
            payload.assign(1, static_cast<char>(udp::kClientWorkstationType));
            break;
        case udp::cmd::kCtrlCommand:
        case udp::cmd::kTransaction:
        case udp::cmd::kStatus:
        case udp::cmd::kCommunicate:
        case udp::cmd::kNeedBroadcast:
        case udp::cmd::kCheckStatus:
            payload.assign(Msg);
            break;
        default:
            return Refuse(IP, udp::result::kWrongCommand, TErrorEvent::eePacketTypeError);
    }
    // Tested before a number is taken, so an oversized frame leaves no gap. The result of
    // BuildFrame is dereferenced unchecked below and relies on this limit.
    if (payload.size() > udp::kMaxPayload)
        return Refuse(IP, udp::result::kOverflow, TErrorEvent::eePacketSizeError);

    InsertResult result;
    {
        // Numbering and queuing are one step, so frames leave in the order of their numbers.
        auto lock = sendList_.Lock();
        // A destination not seen before, or erased by ResetServerSession, starts at 0.
        std::uint8_t& seq = sequence_[IP];
        auto item = std::make_unique<TzemExchangeData>();
        item->IP = IP;
        item->Packet = *udp::BuildFrame(seq, Cmd, payload);
        item->Command = Cmd;
        // A connect request is inserted at index 0, so it does not wait behind frames already
        // queued for that address.
        result = sendList_.InsertLocked(IP, Cmd == udp::cmd::kConnect ? 0 : -1, std::move(item));
        // Wraps from 255 to 0. The number is used up even when the insertion overflowed;
        // CommandReceived compares a number only with the last one, so it accepts gaps.
        ++seq;
    }
    return Queued(IP, result);
}

// The next frame to the server gets number 0 again, and the next one from it counts as new
// whatever its number. The send list's lock is released before rxMutex_ is taken, so the two are
// never nested here.
void TkorNetClient::ResetServerSession() {
    connected_ = false;
    const std::string server = ServerAddress();
    {
        auto lock = sendList_.Lock();
        sequence_.erase(server);
    }
    std::lock_guard lock(rxMutex_);
    lastRxSeq_.erase(server);
}

void TkorNetClient::CommandReceived(const udp::Datagram& d) {
    udp::FrameView frame;
    if (!CheckDatagram(d, frame)) return;

    const bool fromServer = !d.fromIP.empty() && d.fromIP == ServerAddress();
    // Any well-formed frame from the server proves that it is alive, even a repeated one or one
    // answered as busy, so this comes before those tests.
    if (fromServer) loop_.RestartTimer(keepAliveTimer_);
    if (!fromServer && ServerOnly(frame.command)) {
        // Left unconfirmed: a forged server frame must neither act nor look accepted.
        receiveResult_ = udp::result::kWrongCommand;
        LogError(0, "TkorNetClient.CommandReceived: command " + CommandHex(frame.command) +
                        " from " + d.fromIP + " refused; only the server sends it");
        OnError(this, d.fromIP, TErrorEvent::eePacketTypeError);
        return;
    }
    // busy_ is set while a frame is handled on this same thread, so it is true here when a handler
    // leads back into CommandReceived. The sequence is not recorded, so the same frame is handled
    // if it is sent again later.
    if (busy_) {
        Confirm(d, frame, udp::kConfirmBusy);
        return;
    }
    // Sent before the handling, so a slow handler does not delay the sender. It tells that the
    // frame arrived, not that its handler succeeded.
    Confirm(d, frame, udp::kConfirmAccepted);
    BusyScope busy(busy_);
    {
        // The lock must end before Dispatch, which can reach ResetServerSession; that locks the
        // same non-recursive mutex.
        std::lock_guard lock(rxMutex_);
        auto [it, added] = lastRxSeq_.try_emplace(d.fromIP, kNoSeq);
        // Only the latest number per sender is kept: 05 after 05 is dropped, while 05 after 06 is
        // handled.
        if (it->second == frame.seq) return;  // repeated frame: confirmed again, not handled
        it->second.assign(frame.seq);
    }
    Dispatch(d, frame);
}

void TkorNetClient::Dispatch(const udp::Datagram& d, const udp::FrameView& frame) {
    const ByteString payload(frame.payload);
    const std::string& ip = d.fromIP;
    switch (frame.command) {
        case udp::cmd::kDisconnect:
            // Reset before the event, so handlers see Connected() as false and a new connect
            // request starts from number 0.
            ResetServerSession();
            Trace("OnServerDisconnect before");
            OnServerDisconnect(this, ip, 0);
            Trace("OnServerDisconnect after");
            return;
        case udp::cmd::kCtrlCommand:
            OnCtrlCommand(this, ip, payload);
            return;
        case udp::cmd::kTransaction:
            OnTransaction(this, ip, payload);
            return;
        case udp::cmd::kStatus:
            OnStatus(this, ip, payload);
            return;
        case udp::cmd::kConnectReply:
            if (payload.empty()) {
                receiveResult_ = udp::result::kEmptyReply;
                OnError(this, ip, TErrorEvent::eePacketFormatError);
                return;
            }
            switch (static_cast<std::uint8_t>(payload[0])) {
                case udp::reply::kKeepAlive:
                    // Nothing left to do: CommandReceived has already restarted the timer.
                    return;
                case udp::reply::kAccepted:
                    loop_.SetTimerEnabled(keepAliveTimer_, true);
                    // Set before OnConnect, so its handlers can call Send at once.
                    connected_ = true;
                    Trace("OnConnect before");
                    OnConnect(this, ip);
                    Trace("OnConnect after");
                    return;
                case udp::reply::kRejected:
                    // The session ends here as with a disconnection, so the next acceptance is
                    // not taken for a repeated frame.
                    ResetServerSession();
                    Trace("OnServerConnectRejest before");
                    OnServerConnectRejest(this, ip);
                    Trace("OnServerConnectRejest after");
                    return;
                default:
                    receiveResult_ = udp::result::kUnknownReply;
                    Trace("OnError before");
                    OnError(this, ip, TErrorEvent::eeCmdUnknown);
                    Trace("OnError after");
                    return;
            }
        case udp::cmd::kCommunicate:
            OnNetCommunicate(this, ip, payload);
            return;
        case udp::cmd::kCheckStatus:
            OnCheckStatus(this, ip, payload);
            return;
        default:
            receiveResult_ = udp::result::kWrongCommand;
            OnError(this, ip, TErrorEvent::eePacketTypeError);
            return;
    }
}

void TkorNetClient::OnSendNETResult(TSendResult& Result) {
    const bool forServer = Result.IP == ServerAddress();
    if (forServer) loop_.RestartTimer(keepAliveTimer_);
    // Without a session no result is passed on, not even that of a connect request. The reset
    // comes last, so the timeout that ends a session is still reported.
    if (connected_) OnSendResult(this, Result.IP, Result.Code);
    if (Result.Code == udp::result::kTimeout && forServer) ResetServerSession();
}

void TkorNetClient::OnKeepAliveTimer() {
    // Unlike a disconnection frame, the event comes before the reset, so handlers still see
    // Connected() as true.
    OnServerDisconnect(this, ServerAddress(), 0);
    ResetServerSession();
}

void TkorNetClient::BackupData() {
    auto kept = sendList_.Backup();
    std::lock_guard lock(backupMutex_);
    if (!backup_) {
        backup_ = std::move(kept);
    } else if (kept) {
        // Backups add up until they are taken: one of 3 broadcasts followed by one of 2 leaves 5.
        for (int i = 0; i < kept->Count(); ++i) backup_->Add(std::move(kept->GetItem(i)));
    }
}

std::unique_ptr<TzemBackupDataList> TkorNetClient::TakeBackupList() {
    std::lock_guard lock(backupMutex_);
    // The move leaves backup_ null, so a second call returns null and BackupCount gives 0.
    return std::move(backup_);
}

int TkorNetClient::BackupCount() const {
    std::lock_guard lock(backupMutex_);
    return backup_ ? backup_->Count() : 0;
}

}  // namespace korvan
