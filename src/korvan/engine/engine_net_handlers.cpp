// Handlers of what the network component receives and reports: remote commands, transactions,
// status and communicate messages, status subscriptions, the server's acceptance of this
// workstation and its loss, the server's acceptance of workstations, and send results.
#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "korvan/comm/host_identity.h"
#include "korvan/engine/engine.h"
#include "korvan/engine/engine_address.h"
#include "korvan/engine/engine_backup.h"
#include "korvan/engine/engine_wire.h"
#include "korvan/log/package_log.h"

namespace korvan {
namespace {

using namespace engine;

// Goes through an unsigned byte so that values from 0x80 up do not turn negative in masks,
// comparisons and sums. The index is not checked: callers compare the size first.
std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The controller of the address header at the start of text; nullopt when text is shorter.
std::optional<TNetController> DecodeAddress(std::string_view text) {
    // Only IP, Com, Line and Addr come from the header. Callers that need Model or Enabled set
    // them afterwards, each by the rule of its own message type.
    if (text.size() < header::kSize) return std::nullopt;
    TNetController c;
    c.IP = HexToIP(text.substr(0, header::kIpDigits));
    c.Com = At(text, header::kComOffset) & header::kValueMask;
    c.Line = At(text, header::kLineOffset) & header::kValueMask;
    c.Addr = At(text, header::kAddrOffset) & header::kValueMask;
    return c;
}

// Returns void so that a handler can log and leave in one statement, "return TooShort(...)".
void TooShort(const char* handler, const std::string& from, std::size_t size) {
    LogError(kEFail, std::string(handler) + ": message of " + from + " too short (" +
                         std::to_string(size) + " bytes); dropped");
}

// Binds a component event to an engine handler through the engine's gate.
template <typename Event, typename Method>
void Bind(Event& event, TEngine* engine, const SharedGate& gate, Method method) {
    // The gate is captured as a shared pointer and so outlives the engine if a callback comes
    // late, while the engine is a raw pointer that is used only after the gate has let the call
    // in. The arguments can be captured by reference because Run calls the handler before it
    // returns.
    event = [engine, gate, method](auto&&... args) {
        gate->Run([&] { (engine->*method)(args...); });
    };
}

// The events both components have.
void BindCommon(TKorNETComponent& component, TEngine* engine, const SharedGate& gate) {
    Bind(component.OnCtrlCommand, engine, gate, &TEngine::KorvanNetCommand);
    Bind(component.OnNetCommunicate, engine, gate, &TEngine::KorvanNetCommunicate);
    Bind(component.OnCheckStatus, engine, gate, &TEngine::KorvanNetCheckStatus);
    Bind(component.OnSendResult, engine, gate, &TEngine::KorvanNetSendResult);
}

}  // namespace

// ---- Checks of remote messages ----------------------------------------------------------------

bool TEngine::KnownPeer(const std::string& IP) const {
    // An empty address is turned away first, since it would otherwise match a ServerAddress that
    // is still empty.
    if (IP.empty()) return false;
    const auto net = Net();
    // The server knows a peer only while its list shows that workstation as connected; being
    // listed is not enough. Without a network view both casts give null and nobody is known.
    if (auto* server = dynamic_cast<TEngineNetServer*>(net.get())) {
        const auto ws = server->Workstation(IP);
        return ws && ws->Connected;
    }
    auto* client = dynamic_cast<TEngineNetClient*>(net.get());
    if (!client) return false;
    // A workstation accepts its server, the addresses in its two workstation lists and the owner
    // of any controller in remote_. The cheapest test comes first and needs no engine lock.
    if (IP == client->ServerAddress()) return true;
    {
        // The inner block releases knownMutex_ before remoteMutex_ is taken, so this method never
        // holds both and sets no lock order between them.
        std::lock_guard lock(knownMutex_);
        for (const auto* list : {&knownWorkstations_, &siteWorkstations_})
            if (std::find(list->begin(), list->end(), IP) != list->end()) return true;
    }
    std::lock_guard lock(remoteMutex_);
    return std::any_of(remote_.begin(), remote_.end(),
                       [&](const TNetCtrl& r) { return r.Controller.IP == IP; });
}

std::vector<std::string> TEngine::KnownWorkstations() const {
    // Returns a copy made under the lock; a reference would let the caller read the list while
    // SetKnownWorkstations replaces it.
    std::lock_guard lock(knownMutex_);
    return knownWorkstations_;
}

void TEngine::SetKnownWorkstations(std::vector<std::string> IPs) {
    std::lock_guard lock(knownMutex_);
    knownWorkstations_ = std::move(IPs);
}

bool TEngine::Refused(const char* handler, const std::string& from, const ByteString& text) {
    // True means that the caller must drop the message. The log entry gives the sender and the
    // size but not the content.
    if (KnownPeer(from)) return false;
    LogError(kEFail, std::string(handler) + ": message of " + from + " (" +
                         std::to_string(text.size()) + " bytes) refused: not a known peer");
    return true;
}

bool TEngine::ForOtherWorkstation(const char* handler, const std::string& from,
                                  const TNetController& controller) {
    // True means that the caller must drop the message. Some handlers ask this only when UseNET is
    // on, others whatever its setting, so that condition stays with the caller.
    if (controller.IP == LocalIPAddress()) return false;
    // Also the normal fate of a command that the server broadcasts to every workstation.
    LogError(0, std::string(handler) + ": message of " + from + " for a controller of " +
                    controller.IP + " is not for this workstation; dropped");
    return true;
}

// ---- Remote messages --------------------------------------------------------------------------

void TEngine::KorvanNetCommand(TKorNETComponent*, const std::string& IPaddress,
                               const ByteString& Text) {
    // The result of DecodeAddress is dereferenced below without a test, so kMinCommand must never
    // be less than header::kSize.
    if (Text.size() < remote::kMinCommand) return;
    if (Refused("KorvanNetCommand", IPaddress, Text)) return;
    const auto c = DecodeAddress(Text);
    // Without UseNET commands are not routed by address: every one is for the own lines.
    if (UseNET() && ForOtherWorkstation("KorvanNetCommand", IPaddress, *c)) return;
    // What follows the address header goes to the command queue unchanged.
    AddCommand(*c, std::string_view(Text).substr(header::kSize));
}

void TEngine::KorvanNetCommunicate(TKorNETComponent*, const std::string& IPaddress,
                                   const ByteString& Text) {
    // The first byte selects the sub-command and rest is its payload. An empty text has to leave
    // here, because both substr(1) and the read of byte 0 need at least one byte.
    if (Text.empty()) return;
    if (Refused("KorvanNetCommunicate", IPaddress, Text)) return;
    const std::string_view rest = std::string_view(Text).substr(1);
    switch (At(Text, 0)) {
        case communicate::kAddController: {
            // The payload is the address header followed by one byte for the enabled state, hence
            // the extra 1.
            if (rest.size() < header::kSize + 1)
                return TooShort("KorvanNetCommunicate", IPaddress, Text.size());
            auto c = DecodeAddress(rest);
            const std::uint8_t lineByte = At(rest, header::kLineOffset);
            c->Model = (lineByte & 0x70) >> communicate::kModelShift;
            c->Line = lineByte & 0x0F;
            // Any value other than kDisabled counts as enabled.
            c->Enabled = At(rest, header::kSize) != communicate::kDisabled;
            // Checked even when UseNET is off, unlike in KorvanNetCommand: a workstation changes
            // its controller list only for its own address.
            if (ForOtherWorkstation("KorvanNetCommunicate", IPaddress, *c)) return;
            AddController(*c);
            return;
        }
        case communicate::kRemoveController: {
            const auto c = DecodeAddress(rest);
            if (!c) return TooShort("KorvanNetCommunicate", IPaddress, Text.size());
            if (ForOtherWorkstation("KorvanNetCommunicate", IPaddress, *c)) return;
            // Keeps an exception from travelling back through the gate into the component that
            // raised the event.
            try {
                RemoveController(*c);
            } catch (const std::exception& e) {
                LogError(kEFail, std::string("KorvanNetCommunicate: ") + e.what());
            }
            return;
        }
        case communicate::kServerRequest: {
            // Without an assigned handler there is no answer at all, so the requester cannot count
            // on getting one.
            if (rest.empty() || !OnServerRequest.Assigned()) return;
            const std::uint8_t id = At(rest, 0);
            ByteString data;
            OnServerRequest(this, id, data);
            // The answer is the sub-command, the request's id and then whatever the handler left
            // in data. With id 7 and data "AB" it is four bytes long; with no data it is two. The
            // echoed id lets the asking side match the answer to its request.
            ByteString answer(1, static_cast<char>(communicate::kServerAnswer));
            answer += static_cast<char>(id);
            answer += data;
            SendToNet(IPaddress, answer, kind::kCommunicate);
            return;
        }
        case communicate::kServerAnswer: {
            if (rest.empty() || !OnServerAnswer.Assigned()) return;
            // rest holds at least the id here, so substr(1) is valid even when no data follows and
            // then gives an empty string.
            ByteString data(rest.substr(1));
            OnServerAnswer(this, At(rest, 0), data);
            return;
        }
        case communicate::kSynchronizeDB:
            OnSynchronizeDB(this);
            return;
        case communicate::kSynchronizeSystemTree:
            OnSynchronizeSystemTree(this);
            return;
        default:
            return;
    }
}

void TEngine::KorvanNetStatusChanged(TKorNETComponent*, const std::string& IPaddress,
                                     const ByteString& Text) {
    // The length is tested before the sender, so a short message is logged as too short even when
    // it comes from an unknown peer.
    if (Text.size() < remote::kMinStatus)
        return TooShort("KorvanNetStatusChanged", IPaddress, Text.size());
    // Subscribed status comes straight from the workstation that owns the controller.
    if (Refused("KorvanNetStatusChanged", IPaddress, Text)) return;
    auto c = DecodeAddress(Text);
    // The last byte names the model as a decimal digit: '5' gives model 5, and anything but a
    // digit gives 0. The unsigned type matters, because isdigit is undefined for negative values.
    const auto last = static_cast<unsigned char>(Text.back());
    c->Model = std::isdigit(last) ? last - '0' : 0;
    const std::size_t s = header::kSize;
    int status = 0;
    if (c->Model == kExtendedStatusModel) {
        // The extended form is longer than kMinStatus has to guarantee: after the header come the
        // status bytes and then the model digit, which accounts for the extra 1.
        if (Text.size() < s + remote::kExtendedStatusBytes + 1)
            return TooShort("KorvanNetStatusChanged", IPaddress, Text.size());
        status =
            ExtendedStatusValue(At(Text, s), At(Text, s + 1), At(Text, s + 2), At(Text, s + 3));
    } else {
        // Each byte contributes its low seven bits, the first one weighted by 256. For example
        // 0x81 and 0x05 give 1 * 256 + 5 = 261, and the largest result is 127 * 256 + 127 = 32639.
        status = (At(Text, s) & 0x7F) * 256 + (At(Text, s + 1) & 0x7F);
    }
    OnStatusChanged(this, *c, status);
}

void TEngine::KorvanNetTransaction(TKorNETComponent*, const std::string&, const ByteString& Text) {
    if (Text.size() < remote::kMinTransaction) {
        LogError(kEFail, "KorvanNetTransaction: Transaction string too short");
        return;
    }
    auto c = DecodeAddress(Text);
    const std::string_view transaction = std::string_view(Text).substr(header::kSize);
    // A transaction carries no model, so it is derived from the address: from kFirstAlarmAddress
    // upwards the controller is treated as an alarm controller, below that the model is 0.
    c->Model = c->Addr >= remote::kFirstAlarmAddress ? remote::kAlarmModel : 0;
    // Reads the second byte after the header, so kMinTransaction has to cover the header and at
    // least two more bytes. The value kUnmapped there marks the controller as not enabled.
    c->Enabled = At(transaction, 1) != transaction::kUnmapped;
    PostTransaction(*c, transaction);
}

void TEngine::KorvanNetCheckStatus(TKorNETComponent*, const std::string& IPaddress,
                                   const ByteString& Text) {
    if (Text.empty()) return;
    if (Refused("KorvanNetCheckStatus", IPaddress, Text)) return;
    switch (At(Text, 0)) {
        case checkstatus::kSubscribe: {
            // A subscription made now would keep a timer past the engine's service.
            if (ShuttingDown()) return;
            const auto net = Net();
            // The sender's address identifies the subscriber. The loop is null when there is no
            // network view or the view has no thread of its own.
            statusList_->StatusOn(*line1_, *line2_, StatusInterval.load(), IPaddress,
                                  net ? net->Loop() : nullptr);
            return;
        }
        case checkstatus::kReport: {
            // The address header starts after the sub-command byte, which is the layout that
            // GetStatusFor builds when it asks another workstation.
            auto c = DecodeAddress(std::string_view(Text).substr(1));
            if (!c) return TooShort("KorvanNetCheckStatus", IPaddress, Text.size());
            if (UseNET() && ForOtherWorkstation("KorvanNetCheckStatus", IPaddress, *c)) return;
            // The request names no model, so it is looked up among the own controllers; it decides
            // below whether the alarm requests are sent as well.
            c->Model = OwnControllerModel(c->Com, c->Line, c->Addr);
            GetStatusFor(*c);
            // An alarm controller gets one single-byte command for each entry of kAlarmRequests,
            // in addition to the ordinary status request.
            if (c->Model == kAlarmControllerModel)
                for (std::uint8_t request : kAlarmRequests)
                    AddCommand(*c, ByteString(1, static_cast<char>(request)));
            return;
        }
        default:  // kCheck and unknown sub-commands
            return;
    }
}

void TEngine::KorvanSockUnsendCommand(TKorNETComponent*, const std::string& IPaddress,
                                      const ByteString& Text) {
    // Byte 0 is skipped, bytes 1 to 3 are Com, Line and Addr, and the command starts at byte 4. A
    // text of six bytes therefore holds a two-byte command, and one of exactly four bytes gives an
    // empty command. There is no hex IP in this layout, so the controller's IP is the address
    // reported with the event.
    constexpr std::size_t kCommandAt = 4;
    if (!OnUnsendCommand.Assigned() || Text.size() < kCommandAt) return;
    TNetController c;
    c.IP = IPaddress;
    c.Com = At(Text, 1) & header::kValueMask;
    c.Line = At(Text, 2) & header::kValueMask;
    c.Addr = At(Text, 3) & header::kValueMask;
    OnUnsendCommand(this, c, Text.substr(kCommandAt));
}

// ---- Status requests --------------------------------------------------------------------------

std::string TEngine::FreshLocalIP() const {
    // A function supplied in parts_ takes precedence over the system lookup.
    return parts_.LocalAddress ? parts_.LocalAddress() : GetLocalIPAddress();
}

void TEngine::GetStatusFor(const TNetController& Controller) {
    const std::string ip = FreshLocalIP();
    // A controller counts as own when its IP is empty, is this machine's address or is the local
    // marker.
    const bool own =
        Controller.IP.empty() || Controller.IP == ip || Controller.IP == kLocalIPMarker;
    // With UseNET off the enabled lines are asked about every controller, including those with a
    // foreign IP; with it on, only about own ones.
    for (TKorvanCOM* line : Lines())
        if (line->Enabled() && (!UseNET() || own)) line->GetStatusFor(Controller);
    // Only a foreign, enabled controller is also requested over the network, and only while
    // connected. The receiving workstation ends up in its own GetStatusFor through
    // KorvanNetCheckStatus.
    if (own || !NetConnected() || !Controller.Enabled) return;
    ByteString msg(1, static_cast<char>(checkstatus::kReport));
    msg += AddressHeader(Controller);
    SendToNet(Controller.IP, msg, kind::kCheckStatus);
}

int TEngine::GetConnectionsCount() const {
    const auto net = Net();
    // Only the server keeps such a count; a workstation or an engine without a network view
    // reports 0.
    auto* server = dynamic_cast<TEngineNetServer*>(net.get());
    return server ? server->GetConnectionsCount() : 0;
}

int TEngine::GetWSConnectionsCount() const {
    const auto net = Net();
    auto* server = dynamic_cast<TEngineNetServer*>(net.get());
    return server ? server->GetWSConnectionsCount() : 0;
}

// ---- The server's acceptance of this workstation, and its loss -------------------------------

void TEngine::KorvanSockConnect(TKorNETComponent*, const std::string& IPaddress) {
    // The order is lines first, then the event, then the replay, so OnConnect handlers have run
    // before old messages are queued. A failure to enable the lines stops neither of the later
    // steps.
    try {
        SetEnabled(true);
    } catch (const std::exception& e) {
        // The network side is up all the same; the port is tried again at the next switch.
        LogError(kEFail, std::string("KorvanSockConnect: ") + e.what());
    }
    OnConnect(this, IPaddress);
    const auto net = Net();
    if (auto* client = dynamic_cast<TEngineNetClient*>(net.get())) ReplayBackup(*client);
}

int TEngine::SendToNetResult(const std::string& IP, std::string_view Msg, std::uint8_t Kind) {
    // Gives the caller the result code, which ReplayBackup needs to decide whether the file may be
    // deleted. Without a network view the error event is raised and a failure code is returned, so
    // the message is not taken for queued.
    if (auto net = Net()) return net->Send(IP, Msg, Kind);
    RaiseNetError(IP, TCtrlError::seInactive);
    return udp::result::kNotEnabled;
}

void TEngine::ReplayBackup(TEngineNetClient& client) {
    // What the client kept in memory first, then the file's items, each with its own kind.
    if (auto kept = client.TakeBackupList()) {
        for (int i = 0; i < kept->Count(); ++i) {
            const TzemBackupData& item = kept->GetItem(i);
            SendToNet(item.IP, item.Msg, item.Code);
        }
    }
    const auto path = BackupFilePath();
    const BackupFile file = ReadBackupFile(path);
    // The filesystem calls below take an error code and report a failure through it instead of
    // throwing, so it ends up in the log and not in the event handler's caller.
    std::error_code ec;
    switch (file.state) {
        case BackupFile::State::Missing:
            // The normal case: there is nothing to replay and nothing to log.
            return;
        case BackupFile::State::Rejected: {
            // Moved aside, so that it is neither sent nor read again at every connection.
            const auto aside = path.parent_path() / kRejectedBackupFileName;
            std::filesystem::rename(path, aside, ec);
            LogError(kEFail, "KorvanSockConnect: " + path.string() + " rejected (" + file.Reason +
                                 (ec ? "); it could not be moved aside: " + ec.message()
                                     : "); moved to " + aside.string()));
            return;
        }
        case BackupFile::State::Read:
            break;
    }
    // kOk means that the item was queued, not that it arrived. The loop stops at the first failure
    // and leaves the whole file in place: if the third of five items fails, the first two are sent
    // again next time.
    for (const TzemBackupData& item : file.Items) {
        if (SendToNetResult(item.IP, item.Msg, item.Code) != udp::result::kOk) {
            // Kept for the next connection: nothing of it is lost, though the items queued
            // before this one will go twice.
            LogError(kEFail, "KorvanSockConnect: " + path.string() + " kept: an item to " +
                                 item.IP + " could not be queued");
            return;
        }
    }
    // Reached only when every item that passed the checks has been queued, or when none passed. If
    // the deletion fails, the file is read and replayed again at the next connection.
    std::filesystem::remove(path, ec);
    if (ec)
        LogError(kEFail, "KorvanSockConnect: " + path.string() +
                             " replayed but not deleted: " + ec.message());
}

void TEngine::ServerDisconnect(TKorNETComponent*, const std::string& IPaddress, int Reason) {
    // The counterpart of KorvanSockConnect: the lines are disabled first, then the event is
    // raised, and last the client keeps its queued broadcasts, which ReplayBackup sends after the
    // next acceptance.
    try {
        SetEnabled(false);
    } catch (const std::exception& e) {
        LogError(kEFail, std::string("ServerDisconnect: ") + e.what());
    }
    OnDisconnect(this, IPaddress, Reason);
    const auto net = Net();
    if (auto* client = dynamic_cast<TEngineNetClient*>(net.get())) client->BackupData();
}

// ---- Send results -----------------------------------------------------------------------------

void TEngine::OnNetThread(TKorNETComponent* component, std::function<void()> task) {
    // The component's own loop is preferred; the loop of the engine's view is the fallback when no
    // component is given.
    NetLoop* loop = component ? &component->Loop() : nullptr;
    if (!loop) {
        const auto net = Net();
        loop = net ? net->Loop() : nullptr;
    }
    // Runs the task at once when there is no network thread or this is that thread. Otherwise the
    // task is only posted, and the caller continues before it has run.
    if (!loop || loop->InLoopThread()) {
        task();
        return;
    }
    // The posted task may come up after the engine has begun to close, so it holds the gate itself
    // and is dropped if the gate is shut by then.
    loop->Post([gate = gate_, task = std::move(task)] { gate->Run(task); });
}

void TEngine::KorvanNetSendResult(TKorNETComponent* Sender, const std::string& IP, int res) {
    // ceLast stands for "nothing to raise" and is tested at the end.
    TCtrlError kind = TCtrlError::ceLast;
    // The result codes count downwards from kNotEnabled to kInvalidHost while the error values
    // count upwards from seInactive. A code two below kNotEnabled thus becomes seInactive + 2, so
    // both sequences must keep the same order. A timeout is left out because its meaning depends
    // on the peer and is decided below.
    if (res <= udp::result::kNotEnabled && res >= udp::result::kInvalidHost &&
        res != udp::result::kTimeout)
        kind = static_cast<TCtrlError>(static_cast<int>(TCtrlError::seInactive) +
                                       (udp::result::kNotEnabled - res));
    if (res == udp::result::kTimeout) {
        LogError(0, "NET_RES_SND_TIMEOUT Begin " + IP);
        const auto net = Net();
        // This runs on the result reader; the disconnection changes what the network thread
        // works with, so it runs there, in turn with the frames it receives.
        if (dynamic_cast<TEngineNetServer*>(net.get())) {
            // IP is captured by value because the task may run after this call has returned and
            // its reference argument is gone. The reason passed on for a timeout is -1, here and
            // for the lost server below.
            OnNetThread(Sender, [this, Sender, IP] { KorvanNetClientDisconnect(Sender, IP, -1); });
        } else if (auto* client = dynamic_cast<TEngineNetClient*>(net.get())) {
            // For a workstation, a timeout towards any other peer is only a send error. A timeout
            // towards its server means that the server is lost, which is handled as a
            // disconnection and raises no network error.
            if (IP != client->ServerAddress())
                kind = TCtrlError::seSndTimeout;
            else
                OnNetThread(Sender, [this, Sender, IP] { ServerDisconnect(Sender, IP, -1); });
        }
        // Marks the end of this handler only; a posted disconnection may still be waiting for the
        // network thread.
        LogError(0, "NET_RES_SND_TIMEOUT End " + IP);
    }
    if (kind != TCtrlError::ceLast) RaiseNetError(IP, kind);
}

// ---- The server's acceptance of workstations --------------------------------------------------

void TEngine::KorvanNetClientConnect(TKorNETComponent*, const std::string& IPaddress,
                                     std::uint8_t WSType) {
    const auto net = Net();
    auto* server = dynamic_cast<TEngineNetServer*>(net.get());
    if (!server) return;
    // Workstations of other types are never limited; the server counts itself.
    const bool accept =
        WSType != kWorkstationType || server->GetWSConnectionsCount() < server->MaxConnections();
    if (!accept) {
        LogError(0, "KorvanNetClientConnect: " + IPaddress +
                        " rejected: " + std::to_string(server->GetWSConnectionsCount()) + " of " +
                        std::to_string(server->MaxConnections()) + " connections in use");
        // A rejected workstation still gets a reply, but it is not marked connected and OnConnect
        // is not raised.
        SendToNet(IPaddress, ByteString(1, static_cast<char>(reply::kRejected)),
                  kind::kConnectReply);
        return;
    }
    // Marked as connected before the reply goes out, because KnownPeer refuses messages from a
    // workstation that is not, and the first ones may follow the reply at once.
    server->ConnectWorkstation(IPaddress, WSType);
    SendToNet(IPaddress, ByteString(1, static_cast<char>(reply::kAccepted)), kind::kConnectReply);
    OnConnect(this, IPaddress);
}

void TEngine::KorvanNetClientDisconnect(TKorNETComponent*, const std::string& IPaddress,
                                        int Reason) {
    const auto net = Net();
    auto* server = dynamic_cast<TEngineNetServer*>(net.get());
    // An address that is not in the list ends here, so OnDisconnect is raised only for a
    // workstation the server knows.
    if (!server || !server->SetWorkstationConnected(IPaddress, false)) return;
    LogError(0, "FOnDisconnect Begin " + IPaddress);
    OnDisconnect(this, IPaddress, Reason);
    LogError(0, "FOnDisconnect End " + IPaddress);
}

// ---- Wiring -----------------------------------------------------------------------------------

void TEngine::WireNetEvents(TkorNetClient& client) {
    // Status and transaction events are bound for the workstation only; the server's overload
    // leaves them alone. Each binding goes through gate_, so closing the gate stops them all
    // together.
    BindCommon(client, this, gate_);
    Bind(client.OnStatus, this, gate_, &TEngine::KorvanNetStatusChanged);
    Bind(client.OnTransaction, this, gate_, &TEngine::KorvanNetTransaction);
    Bind(client.OnConnect, this, gate_, &TEngine::KorvanSockConnect);
    Bind(client.OnServerDisconnect, this, gate_, &TEngine::ServerDisconnect);
    Bind(client.OnUnsendCommand, this, gate_, &TEngine::KorvanSockUnsendCommand);
}

void TEngine::WireNetEvents(TkorNetServer& server) {
    BindCommon(server, this, gate_);
    Bind(server.OnClientConnect, this, gate_, &TEngine::KorvanNetClientConnect);
    Bind(server.OnClientDisconnect, this, gate_, &TEngine::KorvanNetClientDisconnect);
    Bind(server.OnNeedBroadcast, this, gate_, &TEngine::NeedBroadcast);
}

// Clears the events of both flavours, so one method undoes either WireNetEvents; the casts pick
// out those that only one component type has. Clearing does not wait for a handler that is already
// running, which is the task of HandlerGate::Close.
void TEngine::UnwireNetEvents(TKorNETComponent& component) {
    component.OnCtrlCommand = nullptr;
    component.OnNetCommunicate = nullptr;
    component.OnCheckStatus = nullptr;
    component.OnSendResult = nullptr;
    component.OnStatus = nullptr;
    component.OnTransaction = nullptr;
    component.OnConnect = nullptr;
    component.OnUnsendCommand = nullptr;
    if (auto* client = dynamic_cast<TkorNetClient*>(&component))
        client->OnServerDisconnect = nullptr;
    if (auto* server = dynamic_cast<TkorNetServer*>(&component)) {
        server->OnClientConnect = nullptr;
        server->OnClientDisconnect = nullptr;
        server->OnNeedBroadcast = nullptr;
    }
}

}  // namespace korvan
