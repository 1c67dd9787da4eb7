#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "korvan/comm/controller_records.h"
#include "korvan/comm/frame.h"
#include "korvan/comm/thread_queue.h"
#include "korvan/engine/controller_list_ro.h"
#include "korvan/engine/engine_gate.h"
#include "korvan/engine/engine_net.h"
#include "korvan/engine/engine_status.h"
#include "korvan/engine/fiber.h"
#include "korvan/lines/line_component.h"
#include "korvan/net/net_component.h"
#include "korvan/readers/mx21_com.h"
#include "korvan/readers/mxv21_usb.h"
#include "platform/clock.h"
#include "platform/export.h"

namespace platform {
class SettingsStore;
}

namespace korvan {

class TEngine;

// Set-up failures of the engine, raised with the texts of KorMessages.
class KV_EXPORT EEngineException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One transaction waiting for delivery to the host.
struct KV_EXPORT TEngineMessage {
    TNetController Controller;
    ByteString Transaction;

    // "IP: .. Com: .. Line: .. Address: .. Model: .." followed by "Data: " and the
    // transaction in hex.
    std::string getLogString() const;
};

// A controller of another workstation that this engine knows.
struct KV_EXPORT TNetCtrl {
    TNetController Controller;

    std::string getDataAsString() const;
};

// Events of the engine; handlers may be set from any thread. Engine events arrive on the
// reader threads of the lines, the readers and the engine, never on the host's thread.
using TCardPresentEvent = NetEvent<TEngine*, const std::string& /*CardCode*/>;
using TEngineTransactionEvent =
    NetEvent<const TNetController& /*Controller*/, const ByteString& /*Transaction*/>;
using TEngineErrorEvent =
    NetEvent<TEngine*, const TNetController& /*Controller*/, const TCtrlErrorEx& /*ErrorType*/>;
using TEngineConnectEvent = NetEvent<TEngine*, const std::string& /*IPAddress*/>;
using TEngineDisconnectEvent = NetEvent<TEngine*, const std::string& /*IPaddress*/, int /*Reason*/>;
using TEngineStatusChangedEvent =
    NetEvent<TEngine*, const TNetController& /*Controller*/, int /*Status*/>;
using TEngineServerRequestEvent = NetEvent<TEngine*, std::uint8_t /*ID*/, ByteString& /*Data*/>;
using TEngineUnsendCommandEvent =
    NetEvent<TEngine*, const TNetController& /*Controller*/, const ByteString& /*Command*/>;
using TEngineNotifyEvent = NetEvent<TEngine*>;

// What a host or a test may put in place of the engine's defaults.
struct TEngineParts {
    TKorvanCOM::WorkerFactory LineWorkers;  // empty: the lines' own workers
    // The system settings the engine reads: where COM numbers find their devices (for all six
    // components) and the known workstations; null: the system settings.
    std::shared_ptr<const platform::SettingsStore> PortSettings;
    // The own address; empty: GetLocalIPAddress.
    std::function<std::string()> LocalAddress;
    const platform::Clock* Clock = nullptr;  // null: the system clock
};

// The workstation's engine: two port channels, each served by a controller line and two
// desktop readers; the controllers it serves and those other workstations serve; routing of
// commands to its own lines or to the owning workstation; and the delivery of every
// transaction (own lines, readers, network) to the host through one queue and one reader
// thread as OnTransaction.
//
// The host creates it, sets up Fiber1 and Fiber2, stores its network component
// (SetNetComponent), connects the component's events to the engine's handlers, hands the
// published controller list to UpdateControllers, sets Enabled, and calls Shutdown before it
// destroys the engine.
//
// Locks: the engine lock keeps two runs of UpdateControllers apart; RemoteControllers and
// StatusSubscribers each have a lock of their own; none of them is held while another
// component is called. The status subscriptions have a lock of their own too; their timers
// run on the network component's thread, which therefore must live until Shutdown.
class KV_EXPORT TEngine {
  public:
    using Parts = TEngineParts;

    static constexpr const char* kVersion = "1.02";
    // Shutdown of a workstation waits this long at most for its send queue to empty.
    static constexpr std::chrono::milliseconds kDefaultShutdownSendWait{3000};
    static constexpr std::chrono::milliseconds kShutdownSendPoll{10};
    // System setting under kNetworkSettingsKey: workstations taken as peers besides the owners
    // in the site's list.
    static constexpr const char* kKnownWorkstationsValue = "KnownWorkstations";

  private:
    // Declared first: the channels below refer to them.
    Parts parts_;
    const platform::Clock& clock_;
    std::unique_ptr<TKorvanCOM> line1_;
    std::unique_ptr<TKorvanCOM> line2_;
    std::unique_ptr<TKorvanMX21Com> serialReader1_;
    std::unique_ptr<TKorvanMX21Com> serialReader2_;
    std::unique_ptr<TKorvanMXV21USB> usbReader1_;
    std::unique_ptr<TKorvanMXV21USB> usbReader2_;

  public:
    explicit TEngine(Parts parts = {});
    virtual ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    // ---- Public fields
    TFiber Fiber1;
    TFiber Fiber2;
    // Lifetime of a status subscription in ms; 0: never expires.
    std::atomic<int> StatusInterval{0};
    // Given to the desktop readers by the channel set-up.
    std::atomic<bool> ReaderWiegand26{false};
    std::atomic<bool> ReaderProtectedRead{false};
    // Transactions of the own lines get their kind byte from TransactionMapping.
    std::atomic<bool> UseTransactionMapping{true};

    // The one network component (not owned; null for none). The host keeps it alive until it
    // stores null here or destroys the engine. A stand-in view may be stored instead.
    void SetNetComponent(TKorNETComponent* component);
    void SetNetComponent(std::shared_ptr<TEngineNet> net);
    TKorNETComponent* NetComponent() const;
    std::shared_ptr<TEngineNet> Net() const;
    // NetComponent is assigned and its connected flag is set.
    bool NetConnected() const;

    // The components of channel 1 or 2.
    TKorvanCOM& Line(int channel) const;
    TKorvanMX21Com& SerialReader(int channel) const;
    TKorvanMXV21USB& UsbReader(int channel) const;
    TFiber& Fiber(int channel);

    // ---- Published properties
    std::string Version() const;
    bool CheckStatus() const { return false; }
    bool Enabled() const { return enabled_.load(); }
    // Passes the value to every component that its channel uses, each one whatever the others
    // do. A port that cannot be opened is logged, and once all have been tried the first such
    // failure raises EComPortException (the value stays stored). Components whose workers open
    // their ports themselves (USB interfaces, converters, USB readers) are switched on anyway
    // and keep trying.
    void SetEnabled(bool Value);
    bool IsServer() const { return isServer_.load(); }
    void SetIsServer(bool value) { isServer_ = value; }
    std::string LocalIPAddress() const;
    // The computer name, empty when it is longer than kMaxComputerName or cannot be read.
    std::string LocalHostName() const;
    std::int32_t MaxErrors() const { return maxErrors_.load(); }
    void SetMaxErrors(std::int32_t Value);
    std::int32_t MaxTimeouts() const { return maxTimeouts_.load(); }
    void SetMaxTimeouts(std::int32_t Value);
    std::int32_t MaxTranErrors() const { return maxTranErrors_.load(); }
    void SetMaxTranErrors(std::int32_t Value);
    std::string ServerAddress() const;
    // Only with a client component, which gets it too; raises EEngineException (0004).
    void SetServerAddress(const std::string& Value);
    std::string ServerName() const;
    void SetServerName(const std::string& Value);
    bool UseCOM1() const { return useCom1_.load(); }
    void SetUseCOM1(bool Value);
    bool UseCOM2() const { return useCom2_.load(); }
    void SetUseCOM2(bool Value);
    // Commands are routed by IP address; a change reads LocalIPAddress again.
    bool UseNET() const { return useNet_.load(); }
    void SetUseNet(bool Value);
    int WSCount() const { return wsCount_.load(); }
    void SetWSCount(int Value);
    std::atomic<int> MaxConnections{0};  // stored only
    std::uint32_t SleepTimeBeforeSend() const { return sleepBeforeSend_.load(); }
    void SetSleepTimeBeforeSend(std::uint32_t Value);
    std::uint32_t SleepTimeWaiting() const { return sleepWaiting_.load(); }
    void SetSleepTimeWaiting(std::uint32_t Value);
    std::uint32_t SleepTimeBeforeRead() const { return sleepBeforeRead_.load(); }
    void SetSleepTimeBeforeRead(std::uint32_t Value);
    // Connected workstations with a server component, else 1.
    int ActiveConnections() const;
    std::chrono::milliseconds ShutdownSendWait() const {
        return std::chrono::milliseconds(shutdownSendWaitMs_.load());
    }
    void SetShutdownSendWait(std::chrono::milliseconds v) { shutdownSendWaitMs_ = v.count(); }

    // A negative value is ignored (the lines' time-out is unsigned).
    void SetPortsTimeout(int Value);
    void SetIsDebugMode(bool Value);
    bool IsDebugMode() const { return debug_.load(); }
    void ReSync();

    // ---- Published events
    TCardPresentEvent OnCardPresent;
    TEngineTransactionEvent OnTransaction;
    TEngineErrorEvent OnError;
    TEngineConnectEvent OnConnect;
    TEngineDisconnectEvent OnDisconnect;
    TEngineDisconnectEvent OnServerDisconnect;  // for the host; never raised
    TEngineConnectEvent OnServerConnectRejest;  // for the host; never raised
    TEngineStatusChangedEvent OnStatusChanged;
    TEngineServerRequestEvent OnServerRequest;
    TEngineServerRequestEvent OnServerAnswer;
    TEngineUnsendCommandEvent OnUnsendCommand;
    TEngineNotifyEvent OnSynchronizeDB;
    TEngineNotifyEvent OnSynchronizeSystemTree;

    // ---- Life
    // Announces the end on the network (a workstation waits at most ShutdownSendWait for its
    // send queue), then stops the reader thread and both lines. Idempotent.
    void Shutdown();

    // ---- Controllers
    int GetControllersCount() const;
    // Counted over line 1, then line 2; IP is LocalIPAddress, Com the line's channel.
    // EEngineException (0003) beyond the last.
    TNetController GetController(int Index) const;
    void PutController(int Index, const TNetController& Controller);
    // Own controllers go to the line of channel Com; others to RemoteControllers, announced
    // to their owner when the network is connected.
    void AddController(const TNetController& Controller);
    void RemoveController(const TNetController& Controller);
    void ClearRemoteControllers();
    std::vector<TNetCtrl> RemoteControllers() const;
    // Rebuilds the controller set from the published list.
    void UpdateControllers(const TControllerListView& List, bool AddAll, bool OwnOnly,
                           bool FirstAddressOnly);
    // The model of the first own controller on channel com with that line and address, else 0.
    std::int32_t OwnControllerModel(std::uint8_t com, std::uint8_t line, std::uint8_t addr) const;
    // Commands still waiting in the lines' pending lists; EEngineException (0005).
    int GetDataCount() const;
    ByteString GetDataToLoad(int Index) const;

    // ---- Status subscribers (IP addresses of workstations subscribed to status changes)
    std::vector<std::string> StatusSubscribers() const;
    void AddStatusSubscriber(const std::string& IP);  // once per address
    void RemoveStatusSubscriber(const std::string& IP);

    // ---- Commands and transactions
    // Routes a command to an own line or, with UseNET, to the owning workstation; never
    // raises: a command that cannot be delivered raises OnUnsendCommand.
    void AddCommand(const TNetController& Controller, std::string_view Command);
    // Queues a transaction for OnTransaction.
    void PostTransaction(const TNetController& Controller, std::string_view Transaction);
    // The reader thread's handler: raises OnTransaction.
    virtual void TransactionProcessor(TEngineMessage& Message);
    // A transaction injected by the host as if a controller had reported it.
    void AddTransaction(const TNetController& Controller, std::string_view Transaction);

    // ---- Handlers of the six components
    void KorvanCOMTransaction(TCustomKorvanCom& Sender, const ByteString& Str);
    void KorvanCOMError(TCustomKorvanCom& Sender, const TController& Ctrl,
                        const TCtrlErrorEx& ErrorType);
    void KorvanCOMUnsend(TCustomKorvanCom& Sender, const TController& Ctrl,
                         const ByteString& Command);

    // ---- Network
    // One engine message to one workstation; without a network component OnError reports
    // seInactive for the IP.
    void SendToNet(const std::string& IP, std::string_view Msg, std::uint8_t Kind);
    // One engine message to all other workstations: on the server to each connected one but
    // FromIP (kinds other than 130, 131, 138 only to ordinary workstations); on a workstation
    // as a broadcast request (137) to the server.
    void NetBroadcast(const std::string& FromIP, std::string_view Msg, std::uint8_t Kind);
    static ByteString CreateBroadcastMessage(std::string_view Msg, std::uint8_t Kind);
    // The server's handler of a workstation's broadcast request.
    void NeedBroadcast(TKorNETComponent* Sender, const std::string& FromIP, const ByteString& Msg,
                       std::uint8_t PackType);
    // Maps a model-3 transaction of an unmapped-type station; false when Msg is too short
    // for its fixed positions (it is then dropped).
    bool PreProcessTransaction(const std::string& FromIP, ByteString& Msg, std::uint8_t PackType);
    void SynchronizeDB();
    void SynchronizeSystemTree();

    // ---- Handlers of the network component (the host connects them; WireNetEvents does it
    // as the table of handlers says). They run on the component's network thread, except
    // KorvanNetSendResult, which runs on its result reader thread and hands what changes the
    // engine's network state over to the network thread. The server's broadcast requests
    // reach KorvanNetTransaction, KorvanNetStatusChanged and KorvanNetCommunicate too.
    //
    // Commands, communicate messages and status checks are taken only from known peers (see
    // KnownPeer); with UseNET, those whose address header names another workstation's
    // controller are not for this one and are dropped, never passed on; without it, commands
    // and status requests go to the own lines whatever the address, as AddCommand delivers
    // them. Each refusal is logged.
    void KorvanNetCommand(TKorNETComponent* Sender, const std::string& IPaddress,
                          const ByteString& Text);
    void KorvanNetCommunicate(TKorNETComponent* Sender, const std::string& IPaddress,
                              const ByteString& Text);
    void KorvanNetStatusChanged(TKorNETComponent* Sender, const std::string& IPaddress,
                                const ByteString& Text);
    void KorvanNetCheckStatus(TKorNETComponent* Sender, const std::string& IPaddress,
                              const ByteString& Text);
    void KorvanNetTransaction(TKorNETComponent* Sender, const std::string& IPaddress,
                              const ByteString& Text);
    // The server accepted this workstation: lines on, then the broadcasts kept in memory and
    // those of the backup file are sent again.
    void KorvanSockConnect(TKorNETComponent* Sender, const std::string& IPaddress);
    void KorvanSockUnsendCommand(TKorNETComponent* Sender, const std::string& IPaddress,
                                 const ByteString& Text);
    // The server is lost: lines off, queued transaction broadcasts kept in memory.
    void ServerDisconnect(TKorNETComponent* Sender, const std::string& IPaddress, int Reason);
    void KorvanNetSendResult(TKorNETComponent* Sender, const std::string& IP, int res);
    // The server's answer to a connection request: accepted below MaxConnections of the
    // server component (ordinary workstations only), else rejected.
    void KorvanNetClientConnect(TKorNETComponent* Sender, const std::string& IPaddress,
                                std::uint8_t WSType);
    void KorvanNetClientDisconnect(TKorNETComponent* Sender, const std::string& IPaddress,
                                   int Reason);

    // Asks the line that serves the controller for its status once, or the workstation that
    // owns it (only when the controller is marked enabled).
    void GetStatusFor(const TNetController& Controller);
    // With a server component its counts, else 0.
    int GetConnectionsCount() const;
    int GetWSConnectionsCount() const;

    // Connects the component's events to the handlers above. The handlers stop being called
    // once the engine is being destroyed; after Shutdown the host may free the engine and the
    // component in either order.
    void WireNetEvents(TkorNetClient& client);
    void WireNetEvents(TkorNetServer& server);
    // Clears every event that WireNetEvents sets.
    static void UnwireNetEvents(TKorNETComponent& component);

    // Peers whose commands, communicate messages and status checks are taken: on the server the
    // connected workstations; on a workstation the server, every workstation that owns a
    // controller of the site's list given to UpdateControllers (loaded or not), the owners of
    // the remote controllers, the workstations of the system setting kKnownWorkstationsValue
    // (dotted addresses, separated by commas or blanks; read by UpdateControllers), and those
    // the host lists here (workstations without controllers that command or watch this one).
    bool KnownPeer(const std::string& IP) const;
    std::vector<std::string> KnownWorkstations() const;
    void SetKnownWorkstations(std::vector<std::string> IPs);

    // The status subscriptions of other workstations.
    TStatusList& StatusList() { return *statusList_; }

    // Raises OnError for a network failure concerning IP (Com, Line, Addr 0).
    void RaiseNetError(const std::string& IP, TCtrlError kind);

  private:
    void WireComponent(TCustomKorvanCom& component, const char* name, std::uint32_t channel);
    std::vector<TKorvanCOM*> Lines() const { return {line1_.get(), line2_.get()}; }
    TKorvanCOM* LineOfChannel(std::uint8_t com) const;
    bool IsOwnIP(const std::string& ip) const;
    void LocalDelivery(const TNetController& Controller, std::string_view Command);
    void CardReport(TCustomKorvanCom& Sender, std::uint8_t line, const ByteString& answer);
    void TransactionReport(TCustomKorvanCom& Sender, std::uint8_t line, ByteString answer);
    void StatusReport(TCustomKorvanCom& Sender, std::uint8_t line, ByteString answer);
    TNetController OwnController(TCustomKorvanCom& Sender, std::uint8_t line,
                                 std::uint8_t addr) const;
    ByteString CardTransaction(std::string_view cardCode) const;
    // The own address read again (the host's override in tests).
    std::string FreshLocalIP() const;
    bool ShuttingDown();
    // Runs task on the network thread of the component (the engine's own when null), at once
    // when already there or when there is none; never once the engine is being destroyed.
    void OnNetThread(TKorNETComponent* component, std::function<void()> task);
    // Sends the kept broadcasts and the items of the backup file.
    void ReplayBackup(TEngineNetClient& client);
    // Send with its result, for the replay.
    int SendToNetResult(const std::string& IP, std::string_view Msg, std::uint8_t Kind);
    // Refusals of remote messages, logged.
    bool Refused(const char* handler, const std::string& from, const ByteString& text);
    bool ForOtherWorkstation(const char* handler, const std::string& from,
                             const TNetController& controller);

    std::atomic<bool> enabled_{false};
    std::atomic<bool> isServer_{false};
    std::atomic<bool> debug_{false};
    std::atomic<std::int32_t> maxErrors_{0};
    std::atomic<std::int32_t> maxTimeouts_{0};
    std::atomic<std::int32_t> maxTranErrors_{0};
    std::atomic<bool> useCom1_{false};
    std::atomic<bool> useCom2_{false};
    std::atomic<bool> useNet_{false};
    std::atomic<int> wsCount_{0};
    std::atomic<std::uint32_t> sleepBeforeSend_{0};
    std::atomic<std::uint32_t> sleepWaiting_{0};
    std::atomic<std::uint32_t> sleepBeforeRead_{0};
    std::atomic<std::int64_t> shutdownSendWaitMs_{kDefaultShutdownSendWait.count()};

    mutable std::mutex propsMutex_;
    std::string version_ = kVersion;
    std::string localIP_;
    std::string localHostName_;
    std::string serverAddress_;
    std::string serverName_;

    mutable std::mutex netMutex_;
    std::shared_ptr<TEngineNet> net_;

    std::recursive_mutex switchMutex_;  // Enabled and the line switches, one caller at a time
    std::mutex engineLock_;             // UpdateControllers
    mutable std::mutex remoteMutex_;
    std::vector<TNetCtrl> remote_;
    mutable std::mutex subscribersMutex_;
    std::vector<std::string> subscribers_;

    // Shared with every callback the engine hands out.
    engine::SharedGate gate_ = std::make_shared<engine::HandlerGate>();
    mutable std::mutex knownMutex_;
    std::vector<std::string> knownWorkstations_;
    std::vector<std::string> siteWorkstations_;  // owners in the site's list and the setting
    std::unique_ptr<TStatusList> statusList_;
    std::mutex shutdownMutex_;
    bool shutDown_ = false;
    // Made before the components are wired: they may report at once.
    std::unique_ptr<TWaitableQueue<TEngineMessage>> queue_ =
        std::make_unique<TWaitableQueue<TEngineMessage>>();
    std::unique_ptr<TReaderThread<TEngineMessage>> reader_;
};

}  // namespace korvan
