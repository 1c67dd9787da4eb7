#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvan/net/net_component.h"

namespace korvan {

// One workstation as the server sees it (a copy; the list holds the real one).
struct TkorWorkstation {
    std::uint8_t Count = 0;  // send sequence number
    ByteString LastRxSeq = "  ";
    int KeepAlive = udp::kDefaultServerPingCount;
    std::string IP = "127.0.0.1";
    bool Connected = false;
    std::uint8_t WSType = 0;  // type byte of its connection request

    // False also starts its numbering and repeat check over.
    void SetConnected(bool value) {
        Connected = value;
        if (!value) {
            Count = 0;
            LastRxSeq = "  ";
        }
    }
};

// The server's workstations; they stay in the list for good. Every operation is one step under
// the list's own lock (taken after the send list's lock where both are needed), so the list
// can be used from the network thread, the result reader and the engine's threads at once.
class KV_EXPORT TkorWorkstationList {
  public:
    int Count() const;
    TkorWorkstation GetItem(int index) const;
    void SetItem(int index, const TkorWorkstation& item);
    std::optional<TkorWorkstation> GetByIP(const std::string& IP) const;
    std::vector<TkorWorkstation> Snapshot() const;

    // Adds a workstation for IP unless one is there; true when added.
    bool Add(const std::string& IP);
    // The engine's acceptance in one step: find or add, store the type, mark connected.
    void Connect(const std::string& IP, std::uint8_t wsType);
    // False when IP is unknown.
    bool SetConnected(const std::string& IP, bool value);

    int GetConnectionsCount() const;
    // 1 (the server) plus the connected workstations of type 0x81.
    int GetWSConnectionsCount() const;

    // For the component.
    enum class SeqFor : std::uint8_t { Taken, Unknown, NotConnected };
    // Whether IP is a connected workstation (Taken), unknown or not connected.
    SeqFor State(const std::string& IP) const;
    // The workstation's next send sequence number, counted on; or why there is none.
    SeqFor TakeSequence(const std::string& IP, std::uint8_t& seq);
    // Stores the sequence of a received frame; false when it repeats the last one.
    bool StoreRxSeq(const std::string& IP, std::string_view seq);
    void SetKeepAlive(const std::string& IP, int value);
    // Counts down the keep-alive of every connected workstation that has some left; gives
    // those that reach 0, in list order.
    std::vector<std::string> CountDownKeepAlive();

  private:
    TkorWorkstation* Find(const std::string& IP);
    const TkorWorkstation* Find(const std::string& IP) const;

    mutable std::mutex mutex_;
    std::vector<TkorWorkstation> items_;
};

// The UDP component of the central server: frames to the connected workstations, connection
// requests handed to the engine, pings to silent workstations.
class KV_EXPORT TkorNetServer final : public TKorNETComponent {
  public:
    explicit TkorNetServer(const NetOptions& options = {});
    ~TkorNetServer() override;

    // Only connected workstations get frames, except a rejection (0x86 with 0x85), which also
    // goes to an address that is not, or no longer, connected so that its sender learns it.
    int Send(const std::string& IP, std::string_view Msg, std::uint8_t Cmd) override;
    void CommandReceived(const udp::Datagram& datagram) override;
    void OnSendNETResult(TSendResult& Result) override;
    // Handler of the ping timer (on the network thread).
    void OnKeepAliveTimer();

    int MaxConnections() const { return maxConnections_; }
    void SetMaxConnections(int value) { maxConnections_ = value; }
    TkorWorkstationList& Workstations() { return workstations_; }
    int GetConnectionsCount() const { return workstations_.GetConnectionsCount(); }
    int GetWSConnectionsCount() const { return workstations_.GetWSConnectionsCount(); }

    // Ping period (2000 ms) and the periods of silence before a ping (3).
    int PingInterval() const { return pingMs_; }
    void SetPingInterval(int ms);
    int PingCount() const { return pingCount_; }
    void SetPingCount(int n) { pingCount_ = n; }

    TKorvanUDPSockDisconnectEvent OnClientDisconnect;
    TKorvanUDPSockConnectingEvent OnClientConnect;
    TKorvanUDPSockConnectEvent OnKeepAlive;  // never raised
    TKorvanUDPSockNeedBroadcast OnNeedBroadcast;

  private:
    void Dispatch(const udp::Datagram& d, const udp::FrameView& frame);
    void ConnectRequest(const udp::Datagram& d, const udp::FrameView& frame, bool known);

    TkorWorkstationList workstations_;
    std::atomic<int> maxConnections_{0};
    std::atomic<int> pingMs_{udp::kDefaultServerPingIntervalMs};
    std::atomic<int> pingCount_{udp::kDefaultServerPingCount};
    NetLoop::TimerId pingTimer_ = 0;
    // Sequence numbers of rejections to addresses that are no connected workstation; under
    // the send list's lock.
    std::map<std::string, std::uint8_t> rejectSequence_;
};

}  // namespace korvan
