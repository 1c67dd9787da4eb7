#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvan/net/net_client.h"
#include "korvan/net/net_server.h"
#include "platform/export.h"

namespace korvan {

// The engine's view of its one network component. The engine reaches the component only
// through this, so that tests can stand in for either flavour without sockets. Every
// operation may be called from any thread.
class KV_EXPORT TEngineNet {
  public:
    virtual ~TEngineNet() = default;

    // The component's connected flag (a workstation: accepted by the server; the server:
    // always).
    virtual bool Connected() const = 0;
    // Queues one engine message of the given kind; 0 or a negative udp::result code.
    virtual int Send(const std::string& IP, std::string_view Msg, std::uint8_t Kind) = 0;
    // The real component behind the view; null for a stand-in.
    virtual TKorNETComponent* Component() { return nullptr; }
    // The component's network thread, where its receive events arrive: the engine runs its
    // network state changes and subscription timers there. Null: the caller's thread, no
    // timers.
    virtual NetLoop* Loop() { return nullptr; }
};

// A workstation's component (TkorNetClient).
class KV_EXPORT TEngineNetClient : public TEngineNet {
  public:
    virtual std::string ServerAddress() const = 0;
    virtual void SetServerAddress(const std::string& value) = 0;
    virtual std::string ServerHost() const = 0;
    virtual void SetServerHost(const std::string& value) = 0;
    // True while at least one frame waits in the send queues.
    virtual bool HasQueuedFrames() = 0;
    // Keeps the queued transaction broadcasts and empties the send queues.
    virtual void BackupData() = 0;
    // The kept broadcasts, handed over for replay; null when none are kept.
    virtual std::unique_ptr<TzemBackupDataList> TakeBackupList() = 0;
};

// The central server's component (TkorNetServer).
class KV_EXPORT TEngineNetServer : public TEngineNet {
  public:
    // A copy of the workstation list, in list order.
    virtual std::vector<TkorWorkstation> Workstations() const = 0;
    virtual std::optional<TkorWorkstation> Workstation(const std::string& IP) const = 0;
    // Finds or adds the workstation, stores its type and marks it connected.
    virtual void ConnectWorkstation(const std::string& IP, std::uint8_t wsType) = 0;
    // False when IP is unknown.
    virtual bool SetWorkstationConnected(const std::string& IP, bool value) = 0;
    virtual int GetConnectionsCount() const = 0;
    virtual int GetWSConnectionsCount() const = 0;
    virtual int MaxConnections() const = 0;
};

// The engine's view of a real component: a TkorNetClient or a TkorNetServer (null for null).
// The view refers to the component and must not outlive it.
KV_EXPORT std::shared_ptr<TEngineNet> MakeEngineNet(TKorNETComponent* component);

}  // namespace korvan
