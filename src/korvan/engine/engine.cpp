/*
 * Ties two controller lines, two serial readers and two USB readers to one engine and, when a
 * network component is set, to other workstations. Component events enter through handlers guarded
 * by a shared gate. Transactions posted to the queue are handed to OnTransaction through the
 * reader, apart from the code that posted them. Commands go the other way: AddCommand picks local
 * delivery or the network by the controller's IP, and controllers of other workstations are kept
 * in a separate list. Separate mutexes guard the switches, the properties, the network pointer and
 * the lists, so calls can come from several threads. Teardown order matters: the gate closes
 * first, then the components go, then the reader, and the queue last.
 */
#include "korvan/engine/engine.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "korvan/comm/host_identity.h"
#include "korvan/comm/text_utils.h"
#include "korvan/engine/engine_address.h"
#include "korvan/engine/engine_wire.h"
#include "korvan/lines/kor_messages.h"
#include "korvan/log/package_log.h"
#include "platform/settings_store.h"

namespace korvan {
namespace {

using namespace engine;

// Positions in KorMessages, used through Raise.
constexpr std::size_t kIndexMessage = 2;
constexpr std::size_t kNetSettingsMessage = 3;
constexpr std::size_t kLoadDataMessage = 4;
constexpr const char* kRemoveControllerText = "Error removing controller";
constexpr const char* kRemoveMessageText = "Error remove controller message send";

// Being noreturn, it can end a catch block of a function that must return a value, as in
// GetDataToLoad.
[[noreturn]] void Raise(std::size_t message) {
    throw EEngineException(std::string(KorMessages[message]));
}

// Rethrowing is the way to get at the text of a stored exception; one not derived from
// std::exception gives a fixed text.
const char* WhatOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The dotted addresses of a list separated by commas or blanks; anything else is logged and
// left out.
std::vector<std::string> AddressList(const std::string& text) {
    std::vector<std::string> out;
    std::string item;
    auto take = [&] {
        if (item.empty()) return;
        // IPToHex is the test here: text that converts to the same result as empty text counts as
        // no address.
        if (IPToHex(item) != IPToHex(""))
            out.push_back(item);
        else
            LogError(0, "TEngine: \"" + item + "\" of the known workstations is no address");
        item.clear();
    };
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t')
            take();
        else
            item += c;
    }
    // The last item has no separator after it, so it is taken here.
    take();
    return out;
}

}  // namespace

// ---- Records ----------------------------------------------------------------------------------

std::string TEngineMessage::getLogString() const {
    // snprintf cuts a long IP text to fit the buffer. The transaction is of open length and is
    // therefore appended as a string below.
    char head[160];
    std::snprintf(head, sizeof head, "IP: %s Com: %2X Line: %2X Address: %2X Model: %1d",
                  Controller.IP.c_str(), Controller.Com, Controller.Line, Controller.Addr,
                  Controller.Model);
    return std::string(head) + "Data: " + ConvertToHex(Transaction);
}

std::string TNetCtrl::getDataAsString() const {
    char text[200];
    std::snprintf(text, sizeof text, "IP: %s; Com: %d; Line: %d; Addr: %d; Model: %d; Enabled: %d",
                  Controller.IP.c_str(), Controller.Com, Controller.Line, Controller.Addr,
                  Controller.Model, Controller.Enabled ? 1 : 0);
    return text;
}

// ---- Creation and destruction -----------------------------------------------------------------

TEngine::TEngine(Parts parts)
    : parts_(std::move(parts)),
      clock_(parts_.Clock ? *parts_.Clock : platform::DefaultClock()),
      line1_(std::make_unique<TKorvanCOM>(parts_.LineWorkers)),
      line2_(std::make_unique<TKorvanCOM>(parts_.LineWorkers)),
      serialReader1_(std::make_unique<TKorvanMX21Com>()),
      serialReader2_(std::make_unique<TKorvanMX21Com>()),
      usbReader1_(std::make_unique<TKorvanMXV21USB>()),
      usbReader2_(std::make_unique<TKorvanMXV21USB>()),
      Fiber1(*this, 1),
      Fiber2(*this, 2) {
    // The names appear in log lines, and the channel is what LineOfChannel and the command routing
    // compare with a controller's Com.
    WireComponent(*line1_, "KorvanCOM1", 1);
    WireComponent(*line2_, "KorvanCOM2", 2);
    WireComponent(*serialReader1_, "KorvanMXK21COM1", 1);
    WireComponent(*serialReader2_, "KorvanMXK21COM2", 2);
    WireComponent(*usbReader1_, "KorvanMXV21USB1", 1);
    WireComponent(*usbReader2_, "KorvanMXV21USB2", 2);

    Fiber1.SetDefault(1);
    Fiber2.SetDefault(2);

    // The setters are used rather than the fields, so that the line components receive the same
    // starting values as the engine.
    SetSleepTimeBeforeSend(0);
    SetSleepTimeWaiting(20);
    SetSleepTimeBeforeRead(2);
    localIP_ = parts_.LocalAddress ? parts_.LocalAddress() : GetLocalIPAddress();
    SetMaxErrors(2);
    SetMaxTimeouts(5);
    // As a 16-byte buffer takes it: a longer name is none rather than a cut one.
    if (const std::string name = ComputerName(); name.size() <= kMaxComputerName)
        localHostName_ = name;
    statusList_ = std::make_unique<TStatusList>(*this, gate_);

    // Made after the components and the status list, since its callback runs engine code. It gets
    // a bare pointer to the queue, which must therefore outlive it.
    reader_ = std::make_unique<TReaderThread<TEngineMessage>>(
        [this](TEngineMessage& m) { TransactionProcessor(m); }, queue_.get());
}

TEngine::~TEngine() {
    // Handlers of the components may look at the other components: none runs once the first
    // component goes.
    gate_->Close();
    // Subscription timers live on the network component's thread: they go while it is there.
    statusList_->Clear();
    // All six components learn that the engine is going before any of them is disabled or
    // destroyed.
    for (TCustomKorvanCom* c : std::initializer_list<TCustomKorvanCom*>{
             line1_.get(), line2_.get(), serialReader1_.get(), serialReader2_.get(),
             usbReader1_.get(), usbReader2_.get()})
        c->SetEngineOff(true);
    try {
        // Does nothing when the engine is already disabled.
        SetEnabled(false);
    } catch (...) {
        // Disabling only closes ports; nothing of it may stop the destruction.
    }
    line1_.reset();
    line2_.reset();
    serialReader1_.reset();
    serialReader2_.reset();
    // The USB readers go before the queue too: their reader threads post into it.
    usbReader1_.reset();
    usbReader2_.reset();
    // The reader uses the queue through a bare pointer, so it has to finish and be destroyed
    // before the queue is.
    if (reader_) reader_->WaitFor();
    reader_.reset();
    queue_.reset();
}

// Gives a component its identity, settings and handlers. Each handler holds its own copy of the
// gate and enters the engine only through Run, so closing the gate in the destructor cuts off all
// of them at once.
void TEngine::WireComponent(TCustomKorvanCom& component, const char* name, std::uint32_t channel) {
    component.SetName(name);
    component.SetChannel(channel);
    // Without settings from the parts, the component keeps whatever it uses by default.
    if (parts_.PortSettings) component.SetSettings(parts_.PortSettings);
    component.SetOnTransaction(
        [this, gate = gate_](TCustomKorvanCom& sender, const ByteString& str) {
            gate->Run([&] { KorvanCOMTransaction(sender, str); });
        });
    component.SetOnError([this, gate = gate_](TCustomKorvanCom& sender, const TController& ctrl,
                                              const TCtrlErrorEx& error) {
        gate->Run([&] { KorvanCOMError(sender, ctrl, error); });
    });
    component.SetOnUnsend([this, gate = gate_](TCustomKorvanCom& sender, const TController& ctrl,
                                               const ByteString& command) {
        gate->Run([&] { KorvanCOMUnsend(sender, ctrl, command); });
    });
}

// ---- Components and network component ---------------------------------------------------------

TKorvanCOM& TEngine::Line(int channel) const { return channel == 2 ? *line2_ : *line1_; }
// As with Line, a channel other than 2 means the first one; there is no error for an unknown
// channel.
TKorvanMX21Com& TEngine::SerialReader(int channel) const {
    return channel == 2 ? *serialReader2_ : *serialReader1_;
}
TKorvanMXV21USB& TEngine::UsbReader(int channel) const {
    return channel == 2 ? *usbReader2_ : *usbReader1_;
}
TFiber& TEngine::Fiber(int channel) { return channel == 2 ? Fiber2 : Fiber1; }

// Unlike Line, this gives null when no line has the channel, so a controller with an unknown Com
// is not put on the wrong line.
TKorvanCOM* TEngine::LineOfChannel(std::uint8_t com) const {
    for (TKorvanCOM* l : Lines())
        if (l->Channel() == com) return l;
    return nullptr;
}

void TEngine::SetNetComponent(TKorNETComponent* component) {
    SetNetComponent(MakeEngineNet(component));
}

// The mutex is released while the subscriptions are cleared, so code run from Clear can still call
// Net. Clearing has to come before the swap, because the assignment may drop the last reference to
// the old network object.
void TEngine::SetNetComponent(std::shared_ptr<TEngineNet> net) {
    {
        std::lock_guard lock(netMutex_);
        if (net_ == net) return;
    }
    // The subscriptions' timers are on the old component's thread, which may go with it.
    statusList_->Clear();
    std::lock_guard lock(netMutex_);
    net_ = std::move(net);
}

// The returned pointer is not kept alive by this call; it is good only as long as the component
// itself exists.
TKorNETComponent* TEngine::NetComponent() const {
    auto net = Net();
    return net ? net->Component() : nullptr;
}

// Hands out a shared copy, so a caller can go on using the network object while SetNetComponent
// replaces it on another thread. Callers take one copy and work with that instead of asking twice.
std::shared_ptr<TEngineNet> TEngine::Net() const {
    std::lock_guard lock(netMutex_);
    return net_;
}

bool TEngine::NetConnected() const {
    auto net = Net();
    return net && net->Connected();
}

// ---- Properties -------------------------------------------------------------------------------

std::string TEngine::Version() const {
    std::lock_guard lock(propsMutex_);
    return version_;
}

std::string TEngine::LocalIPAddress() const {
    std::lock_guard lock(propsMutex_);
    return localIP_;
}

std::string TEngine::LocalHostName() const {
    std::lock_guard lock(propsMutex_);
    return localHostName_;
}

// An empty IP also stands for this workstation.
bool TEngine::IsOwnIP(const std::string& ip) const { return ip.empty() || ip == LocalIPAddress(); }

// The new value is stored before the components are tried and stays when one of them fails. A
// second call with the same value then returns at once.
void TEngine::SetEnabled(bool Value) {
    std::lock_guard lock(switchMutex_);
    if (Value == enabled_.load()) return;
    enabled_ = Value;
    // Every component that can follow does; each one that cannot is logged, and the first
    // failure reaches the caller once all have been tried.
    std::exception_ptr first;
    // Parameter used says whether the channel is set up for this component. A failure is logged
    // and remembered, so one bad port does not keep the others from being switched.
    const auto apply = [&](bool used, TCustomKorvanCom& component) {
        if (!used) return;
        try {
            component.SetEnabled(Value);
        } catch (const std::exception& e) {
            LogError(kEFail, "TEngine.SetEnabled: " + component.Name() + ": " + e.what());
            if (!first) first = std::current_exception();
        }
    };
    apply(UseCOM2(), *line2_);
    apply(UseCOM1(), *line1_);
    // A serial reader follows only when its fiber says it is used, a USB reader only when its
    // fiber has a serial number.
    apply(Fiber2.SerialReaderUsed(), *serialReader2_);
    apply(Fiber1.SerialReaderUsed(), *serialReader1_);
    apply(!Fiber1.Serial().empty(), *usbReader1_);
    apply(!Fiber2.Serial().empty(), *usbReader2_);
    if (first) std::rethrow_exception(first);
}

// Shares switchMutex_ with SetEnabled, so the flag and the state of the ports change together.
void TEngine::SetUseCOM1(bool Value) {
    std::lock_guard lock(switchMutex_);
    if (Value == useCom1_.load()) return;
    useCom1_ = Value;
    if (Value) {
        // The serial reader belongs to the same channel and is switched off before the line comes
        // on. With the engine disabled the line stays off too, until SetEnabled(true) reaches it
        // through UseCOM1.
        serialReader1_->SetEnabled(false);
        line1_->SetEnabled(Enabled());
    } else {
        line1_->SetEnabled(false);
    }
}

// The counterpart of SetUseCOM1 for channel 2, with the same order of steps.
void TEngine::SetUseCOM2(bool Value) {
    std::lock_guard lock(switchMutex_);
    if (Value == useCom2_.load()) return;
    useCom2_ = Value;
    if (Value) {
        serialReader2_->SetEnabled(false);
        line2_->SetEnabled(Enabled());
    } else {
        line2_->SetEnabled(false);
    }
}

void TEngine::SetUseNet(bool Value) {
    // The exchange sets the flag and gives the old value in one step, so of two callers setting
    // the same value only one goes on.
    if (Value == useNet_.exchange(Value)) return;
    // The address is looked up again at each change, and before the lock is taken, so that readers
    // of the properties do not wait for the lookup.
    const std::string ip = parts_.LocalAddress ? parts_.LocalAddress() : GetLocalIPAddress();
    std::lock_guard lock(propsMutex_);
    localIP_ = ip;
}

// This and the next five setters keep the value in the engine and pass it on to the lines; the
// serial and USB readers do not get it. The values are not checked here.
void TEngine::SetMaxErrors(std::int32_t Value) {
    maxErrors_ = Value;
    for (TKorvanCOM* l : Lines()) l->SetMaxErrors(Value);
}

void TEngine::SetMaxTimeouts(std::int32_t Value) {
    maxTimeouts_ = Value;
    for (TKorvanCOM* l : Lines()) l->SetMaxTimeouts(Value);
}

void TEngine::SetMaxTranErrors(std::int32_t Value) {
    maxTranErrors_ = Value;
    for (TKorvanCOM* l : Lines()) l->SetMaxTranErrors(Value);
}

void TEngine::SetSleepTimeBeforeSend(std::uint32_t Value) {
    sleepBeforeSend_ = Value;
    for (TKorvanCOM* l : Lines()) l->SetSleepTimeBeforeSend(Value);
}

void TEngine::SetSleepTimeWaiting(std::uint32_t Value) {
    sleepWaiting_ = Value;
    for (TKorvanCOM* l : Lines()) l->SetSleepTimeWaiting(Value);
}

void TEngine::SetSleepTimeBeforeRead(std::uint32_t Value) {
    sleepBeforeRead_ = Value;
    for (TKorvanCOM* l : Lines()) l->SetSleepTimeBeforeRead(Value);
}

std::string TEngine::ServerAddress() const {
    std::lock_guard lock(propsMutex_);
    return serverAddress_;
}

std::string TEngine::ServerName() const {
    std::lock_guard lock(propsMutex_);
    return serverName_;
}

// Takes effect only on a client. With a server or no network component the cast gives null and the
// stored address stays as it was.
void TEngine::SetServerAddress(const std::string& Value) {
    try {
        if (Value == ServerAddress()) return;
        auto net = Net();
        auto* client = dynamic_cast<TEngineNetClient*>(net.get());
        if (!client) return;
        // The client is told first: if it throws, the stored address is unchanged and the same
        // value can be set again. The caller sees one EEngineException text whatever the cause.
        client->SetServerAddress(Value);
        std::lock_guard lock(propsMutex_);
        serverAddress_ = Value;
    } catch (...) {
        Raise(kNetSettingsMessage);
    }
}

// Works like SetServerAddress, but passes a host name to the client.
void TEngine::SetServerName(const std::string& Value) {
    try {
        if (Value == ServerName()) return;
        auto net = Net();
        auto* client = dynamic_cast<TEngineNetClient*>(net.get());
        if (!client) return;
        client->SetServerHost(Value);
        std::lock_guard lock(propsMutex_);
        serverName_ = Value;
    } catch (...) {
        Raise(kNetSettingsMessage);
    }
}

void TEngine::SetWSCount(int Value) {
    wsCount_ = Value;
    MaxConnections = Value;
}

// Counts real connections only on a server; a client, and an engine without a network component,
// report 1.
int TEngine::ActiveConnections() const {
    auto net = Net();
    if (auto* server = dynamic_cast<TEngineNetServer*>(net.get()))
        return server->GetConnectionsCount();
    return 1;
}

void TEngine::SetPortsTimeout(int Value) {
    // A negative time-out would become a wait of weeks on an unsigned line.
    if (Value < 0) {
        LogError(
            0, "TEngine.SetPortsTimeout: negative time-out " + std::to_string(Value) + " ignored");
        return;
    }
    const auto v = static_cast<std::uint32_t>(Value);
    // A line that already has this time-out is not set again.
    for (TKorvanCOM* l : Lines())
        if (l->TimeOut() != v) l->SetTimeOut(v);
}

// Passed on only when the value changes, to the lines and serial readers; the USB readers are not
// told.
void TEngine::SetIsDebugMode(bool Value) {
    if (Value == debug_.exchange(Value)) return;
    line1_->SetIsDebugMode(Value);
    line2_->SetIsDebugMode(Value);
    serialReader1_->SetIsDebugMode(Value);
    serialReader2_->SetIsDebugMode(Value);
}

void TEngine::ReSync() {
    for (TKorvanCOM* l : Lines()) l->SetReSync(true);
}

// ---- Shutdown ---------------------------------------------------------------------------------

void TEngine::Shutdown() {
    {
        // The lock covers only the flag, so ShuttingDown answers true while the steps below still
        // run. A second caller returns at once and may do so before the first has finished.
        std::lock_guard lock(shutdownMutex_);
        if (shutDown_) return;
        shutDown_ = true;
    }
    if (auto net = Net(); net && net->Connected()) {
        // A server tells its clients by broadcast; a client tells only its server.
        if (dynamic_cast<TEngineNetServer*>(net.get())) {
            NetBroadcast(LocalIPAddress(), ByteString(1, static_cast<char>(kServerDisconnect)),
                         kind::kDisconnect);
        } else if (auto* client = dynamic_cast<TEngineNetClient*>(net.get())) {
            SendToNet(client->ServerAddress(), ByteString(1, static_cast<char>(kClientDisconnect)),
                      kind::kDisconnect);
            // A client's frames wait in a queue, and the notice would be lost if the connection
            // closed first. The wait ends when the queue is empty or the time is up, so a dead
            // server cannot block the shutdown.
            const auto deadline = std::chrono::steady_clock::now() + ShutdownSendWait();
            while (client->HasQueuedFrames() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(kShutdownSendPoll);
        }
    }
    // No subscription outlives the service (nor keeps a timer on a component the host may
    // free next).
    statusList_->Clear();
    // The reader is waited for before the lines shut down. It is not freed here; the destructor
    // does that.
    if (reader_) reader_->WaitFor();
    line1_->Shutdown();
    line2_->Shutdown();
}

bool TEngine::ShuttingDown() {
    std::lock_guard lock(shutdownMutex_);
    return shutDown_;
}

// ---- Controllers ------------------------------------------------------------------------------

int TEngine::GetControllersCount() const { return line1_->GetCtrlCount() + line2_->GetCtrlCount(); }

// One index runs over both lines, the first line's controllers coming first. With 3 on the first
// line, index 2 is its last one and index 4 is position 1 on the second line.
TNetController TEngine::GetController(int Index) const {
    const int n1 = line1_->GetCtrlCount();
    if (Index >= n1 + line2_->GetCtrlCount()) Raise(kIndexMessage);
    TKorvanCOM& line = Index < n1 ? *line1_ : *line2_;
    TController rec;
    line.GetCtrl(Index < n1 ? Index : Index - n1, rec);
    TNetController c;
    // The IP is filled in so that RemoveController takes the record for an own controller. Enabled
    // is not set and keeps the record's default.
    c.IP = LocalIPAddress();
    c.Com = static_cast<std::uint8_t>(line.Channel());
    c.Line = rec.Line;
    c.Addr = static_cast<std::uint8_t>(rec.Addr);
    c.Model = rec.Model;
    return c;
}

// Uses the same running index as GetController.
void TEngine::PutController(int Index, const TNetController& Controller) {
    const int n1 = line1_->GetCtrlCount();
    if (Index >= n1 + line2_->GetCtrlCount()) Raise(kIndexMessage);
    TKorvanCOM& line = Index < n1 ? *line1_ : *line2_;
    const int at = Index < n1 ? Index : Index - n1;
    // The fields not given here keep their stored values.
    TController rec;
    try {
        line.GetCtrl(at, rec);
    } catch (const EComPortException&) {
        // PutCtrl below reports the bad index.
    }
    // The port comes from the line, not from the caller, and the count of command time-outs starts
    // again at zero.
    rec.Port = static_cast<std::uint8_t>(line.FiberPort());
    rec.Line = Controller.Line;
    rec.Addr = Controller.Addr;
    rec.Model = Controller.Model;
    rec.CommandTimeouts = 0;
    line.PutCtrl(at, rec);
}

// Own controllers go straight to the line with their channel; the others are remembered in remote_
// and announced to their owner. An own controller whose Com matches no line is not added.
void TEngine::AddController(const TNetController& Controller) {
    if (IsOwnIP(Controller.IP)) {
        if (TKorvanCOM* line = LineOfChannel(Controller.Com)) {
            line->CtrlAdd(static_cast<std::uint8_t>(line->FiberPort()), Controller.Line,
                          Controller.Addr, Controller.Model, Controller.Enabled, "");
            line->SetReSync(true);
        }
        return;
    }
    {
        std::lock_guard lock(remoteMutex_);
        // Stored whether or not the network is up, and without a check for duplicates.
        remote_.push_back(TNetCtrl{Controller});
    }
    if (!NetConnected()) return;
    // Line and model share one byte of the message: a controller that does not fit would be
    // announced as another one.
    if (Controller.Line > communicate::kMaxAnnouncedLine || Controller.Model < 0 ||
        Controller.Model > communicate::kMaxAnnouncedModel) {
        LogError(kEFail, "TEngine.AddController: line " + std::to_string(Controller.Line) +
                             " or model " + std::to_string(Controller.Model) +
                             " cannot be announced to " + Controller.IP + "; not announced");
        return;
    }
    // Order of the message: command, owner's address, Com, Line and Model in one byte, Addr,
    // enabled flag. The receiver depends on this order, so it cannot be changed on one side alone.
    ByteString msg(1, static_cast<char>(communicate::kAddController));
    msg += IPToHex(Controller.IP);
    msg += static_cast<char>(Controller.Com | header::kHighBit);
    msg += static_cast<char>(Controller.Line | header::kHighBit |
                             (Controller.Model << communicate::kModelShift));
    msg += static_cast<char>(Controller.Addr | header::kHighBit);
    msg += static_cast<char>(Controller.Enabled ? communicate::kEnabled : communicate::kDisabled);
    try {
        SendToNet(Controller.IP, msg, kind::kCommunicate);
    } catch (...) {
        // The owner learns of it at its next update.
    }
}

void TEngine::RemoveController(const TNetController& Controller) {
    if (!Controller.IP.empty() && Controller.IP == LocalIPAddress()) {
        try {
            for (TKorvanCOM* line : Lines()) {
                if (line->Channel() != Controller.Com) continue;
                // A controller the line does not know is passed over without an error.
                const int i = line->IndexOf(Controller.Line, Controller.Addr);
                if (i >= 0) line->CtrlDel(i);
            }
        } catch (...) {
            throw EComPortException(kRemoveControllerText);
        }
        return;
    }
    {
        std::lock_guard lock(remoteMutex_);
        // Model and Enabled play no part in the match. Only the first matching entry is erased, so
        // a controller added twice needs two removals.
        const auto it = std::find_if(remote_.begin(), remote_.end(), [&](const TNetCtrl& r) {
            return r.Controller.IP == Controller.IP && r.Controller.Addr == Controller.Addr &&
                   r.Controller.Com == Controller.Com && r.Controller.Line == Controller.Line;
        });
        if (it != remote_.end()) remote_.erase(it);
    }
    // The owner is told even when the controller was not in the remote list.
    if (Controller.IP.empty() || !NetConnected()) return;
    ByteString msg(1, static_cast<char>(communicate::kRemoveController));
    msg += AddressHeader(Controller);
    try {
        SendToNet(Controller.IP, msg, kind::kCommunicate);
    } catch (...) {
        // Unlike a failed announcement in AddController, a failed removal is reported to the
        // caller, with one fixed text.
        throw EComPortException(kRemoveMessageText);
    }
}

void TEngine::ClearRemoteControllers() {
    std::lock_guard lock(remoteMutex_);
    remote_.clear();
}

std::vector<TNetCtrl> TEngine::RemoteControllers() const {
    std::lock_guard lock(remoteMutex_);
    return remote_;
}

// Replaces all controllers by those of the list. engineLock_ is held throughout, so two updates
// cannot mix their removals and additions.
void TEngine::UpdateControllers(const TControllerListView& List, bool AddAll, bool OwnOnly,
                                bool FirstAddressOnly) {
    std::lock_guard lock(engineLock_);
    ClearRemoteControllers();
    // Index 0 is removed each time, because the rest move up. With 3 controllers the count goes 3,
    // 2, 1, 0; a round that leaves it unchanged ends the loop.
    for (int count = GetControllersCount(); count > 0;) {
        RemoveController(GetController(0));
        const int left = GetControllersCount();
        // A controller that cannot be removed must not hold the update up for ever.
        if (left >= count) {
            LogError(kEFail, "TEngine.UpdateControllers: an own controller could not be removed");
            break;
        }
        count = left;
    }
    const std::string localIP = LocalIPAddress();
    // Starts from the workstations named in the settings, read from the system store when the
    // parts bring none; owners found in the list are added below.
    std::vector<std::string> site =
        AddressList((parts_.PortSettings ? *parts_.PortSettings
                                         : platform::SettingsStore(platform::SettingsScope::System))
                        .readString(kNetworkSettingsKey, kKnownWorkstationsValue, ""));
    for (int i = 0; i < List.getCount(); ++i) {
        const TControllerConfigRO* item = List.GetItems(i);
        if (!item) continue;
        TNetController c = item->GetConfig();
        // Every owner in the site's list may command this workstation, loaded or not.
        if (!c.IP.empty() && c.IP != kLocalIPMarker && c.IP != localIP &&
            std::find(site.begin(), site.end(), c.IP) == site.end())
            site.push_back(c.IP);
        // AddAll overrides OwnOnly. When only own controllers are wanted, an empty IP and the
        // local marker are replaced by the real address, so AddController takes them as own.
        if (!AddAll && OwnOnly) {
            if (!c.IP.empty() && c.IP != kLocalIPMarker && c.IP != localIP) continue;
            c.IP = localIP;
        }
        // Disabled controllers are not loaded, though their owners were already added to the site
        // list above.
        if (c.Enabled && (!FirstAddressOnly || c.Addr == 1)) AddController(c);
    }
    // The list is built apart and moved in under the lock at the end, so a reader sees either the
    // old list or the complete new one.
    std::lock_guard known(knownMutex_);
    siteWorkstations_ = std::move(site);
}

// Gives 0 when no own controller matches. The line's controller lock is held during the search,
// since its list can change on another thread.
std::int32_t TEngine::OwnControllerModel(std::uint8_t com, std::uint8_t line,
                                         std::uint8_t addr) const {
    for (TKorvanCOM* l : Lines()) {
        if (l->Channel() != com) continue;
        std::lock_guard lock(l->ControllerLock());
        for (const auto& c : l->Controllers())
            if (c->Addr == addr && c->Line == line) return c->Model;
    }
    return 0;
}

int TEngine::GetDataCount() const {
    return static_cast<int>(line1_->PendingCount() + line2_->PendingCount());
}

// The index runs over both lines: with 2 entries pending on the first, index 3 is entry 1 of the
// second. Entries may be sent between the count and the read, so any failure on the way ends in
// the same message.
ByteString TEngine::GetDataToLoad(int Index) const {
    try {
        if (Index < 0) Raise(kLoadDataMessage);
        const auto i = static_cast<std::size_t>(Index);
        const std::size_t n1 = line1_->PendingCount();
        return i < n1 ? line1_->PendingEntry(i) : line2_->PendingEntry(i - n1);
    } catch (...) {
        Raise(kLoadDataMessage);
    }
}

// ---- Status subscribers -------------------------------------------------------------------------

std::vector<std::string> TEngine::StatusSubscribers() const {
    // Returns a copy, so the caller can walk it without holding the lock while subscribers come
    // and go.
    std::lock_guard lock(subscribersMutex_);
    return subscribers_;
}

// A workstation that subscribes twice is kept once.
void TEngine::AddStatusSubscriber(const std::string& IP) {
    std::lock_guard lock(subscribersMutex_);
    if (std::find(subscribers_.begin(), subscribers_.end(), IP) == subscribers_.end())
        subscribers_.push_back(IP);
}

// An address that is not subscribed is ignored.
void TEngine::RemoveStatusSubscriber(const std::string& IP) {
    std::lock_guard lock(subscribersMutex_);
    std::erase(subscribers_, IP);
}

// ---- Commands and the transaction queue -------------------------------------------------------

void TEngine::AddCommand(const TNetController& Controller, std::string_view Command) {
    // Without the network every command is delivered locally, whatever its IP. With it, only the
    // own address is, and a remote command is sent only while connected and for an enabled
    // controller. OnUnsendCommand is called when delivery throws, not when a command is passed
    // over by these conditions.
    try {
        if (!UseNET() || Controller.IP == LocalIPAddress()) {
            LocalDelivery(Controller, Command);
            return;
        }
        if (Controller.IP.empty()) return;
        if (NetConnected() && Controller.Enabled)
            SendToNet(Controller.IP, AddressHeader(Controller) + ByteString(Command),
                      kind::kCommand);
    } catch (...) {
        // The handler may throw as well; that is logged, so the caller of AddCommand does not get
        // its exception.
        try {
            OnUnsendCommand(this, Controller, ByteString(Command));
        } catch (...) {
            LogError(kEFail, "TEngine.AddCommand: OnUnsendCommand raised");
        }
    }
}

void TEngine::LocalDelivery(const TNetController& Controller, std::string_view Command) {
    // Such an address is accepted by a line in either mode.
    const bool anyMode =
        Controller.Line == header::kValueMask || (Controller.Line == 0 && Controller.Addr == 0);
    ByteString cmd;
    // The command is preceded by the line and address bytes, both with the high bit set.
    cmd += static_cast<char>(Controller.Line | header::kHighBit);
    cmd += static_cast<char>(Controller.Addr | header::kHighBit);
    cmd += Command;
    for (TKorvanCOM* line : Lines()) {
        // A disabled line is skipped without an error, so the command then counts as neither sent
        // nor refused.
        if (line->Channel() != Controller.Com || !line->Enabled()) continue;
        if (!anyMode && (Controller.Line != 0) != line->LNK()) continue;
        // A command the line refuses (too long for a frame) is lost otherwise.
        if (!line->Send(cmd)) throw EComPortException("command refused by " + line->Name());
    }
}

// Copies the data into a message that the queue then owns, so the caller's view need not outlive
// the call. Failures are logged and not thrown; a system error keeps its code in the log.
void TEngine::PostTransaction(const TNetController& Controller, std::string_view Transaction) {
    try {
        auto message = std::make_unique<TEngineMessage>();
        message->Controller = Controller;
        message->Transaction.assign(Transaction);
        queue_->Push(std::move(message));
    } catch (const std::system_error& e) {
        LogError(e.code().value(), std::string("TEngine.PostTransaction: ") + e.what());
    } catch (...) {
        LogError(kEFail,
                 std::string("TEngine.PostTransaction: ") + WhatOf(std::current_exception()));
    }
}

// Called by the reader for each queued message. Exceptions of the handler are caught here so that
// one bad transaction does not end the processing of the next.
void TEngine::TransactionProcessor(TEngineMessage& Message) {
    try {
        OnTransaction(Message.Controller, Message.Transaction);
    } catch (...) {
        // The data may carry a card code, which the error log never shows: its length only.
        TEngineMessage head{Message.Controller, {}};
        LogError(kEFail, "TransactionProcessor: " + head.getLogString() + "(" +
                             std::to_string(Message.Transaction.size()) + " bytes) (" +
                             WhatOf(std::current_exception()) + ")");
    }
}

}  // namespace korvan
