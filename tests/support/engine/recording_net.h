#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvan/engine/engine_net.h"
#include "korvan/net/net_loop.h"
#include "platform/clock.h"

namespace test {

// One engine message as the engine handed it to its network component.
struct SentMessage {
    std::string IP;
    korvan::ByteString Msg;
    std::uint8_t Kind = 0;

    bool operator==(const SentMessage&) const = default;
};

// What the engine sent, in order; tests wait on it.
class NetRecorder {
  public:
    void Record(const std::string& IP, std::string_view Msg, std::uint8_t Kind);
    std::vector<SentMessage> Sent();
    void Clear();
    bool WaitUntil(const std::function<bool(const std::vector<SentMessage>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until n messages in all have been sent.
    bool WaitForCount(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SentMessage> sent_;
};

// The network thread of a stand-in: where the engine runs its network state changes and its
// subscription timers, on the clock given.
class StandInLoop {
  public:
    explicit StandInLoop(const platform::Clock& clock) : loop_("StandIn", clock) { loop_.Start(); }
    korvan::NetLoop& Get() { return loop_; }
    // Waits until the loop has run what was posted before.
    void Sync();
    // Makes the loop look at its clock and waits until it has run its timers that are due.
    void Settle();

  private:
    korvan::NetLoop loop_;
};

// A workstation's network component without sockets: it records every message, returns
// SendResult, and counts as connected while `connected` is set. Its queue holds QueuedFrames
// frames until a test empties it; the broadcasts it keeps are those a test hands it.
class RecordingNetClient final : public korvan::TEngineNetClient {
  public:
    explicit RecordingNetClient(std::string serverAddress = "127.0.0.1",
                                const platform::Clock& clock = platform::DefaultClock());

    bool Connected() const override { return connected.load(); }
    int Send(const std::string& IP, std::string_view Msg, std::uint8_t Kind) override;
    std::string ServerAddress() const override;
    void SetServerAddress(const std::string& value) override;
    std::string ServerHost() const override;
    void SetServerHost(const std::string& value) override;
    bool HasQueuedFrames() override { return queuedFrames.load() > 0; }
    void BackupData() override { ++backups; }
    std::unique_ptr<korvan::TzemBackupDataList> TakeBackupList() override;
    korvan::NetLoop* Loop() override { return &loop_.Get(); }

    // The broadcasts the component keeps as if the server had been lost with them queued.
    void Keep(korvan::TzemBackupData item);
    StandInLoop& StandIn() { return loop_; }

    NetRecorder recorder;
    std::atomic<int> backups{0};
    std::atomic<bool> connected{true};
    std::atomic<int> sendResult{0};
    std::atomic<int> queuedFrames{0};
    std::atomic<bool> failSetAddress{false};

  private:
    mutable std::mutex mutex_;
    std::string serverAddress_;
    std::string serverHost_;
    std::unique_ptr<korvan::TzemBackupDataList> kept_;
    StandInLoop loop_;
};

// The central server's component without sockets: a workstation list of its own, and the
// recorder.
class RecordingNetServer final : public korvan::TEngineNetServer {
  public:
    explicit RecordingNetServer(const platform::Clock& clock = platform::DefaultClock())
        : loop_(clock) {}
    bool Connected() const override { return connected.load(); }
    int Send(const std::string& IP, std::string_view Msg, std::uint8_t Kind) override;
    std::vector<korvan::TkorWorkstation> Workstations() const override;
    std::optional<korvan::TkorWorkstation> Workstation(const std::string& IP) const override;
    void ConnectWorkstation(const std::string& IP, std::uint8_t wsType) override;
    bool SetWorkstationConnected(const std::string& IP, bool value) override;
    int GetConnectionsCount() const override;
    int GetWSConnectionsCount() const override;
    int MaxConnections() const override { return maxConnections.load(); }
    korvan::NetLoop* Loop() override { return &loop_.Get(); }
    StandInLoop& StandIn() { return loop_; }

    // Adds a workstation of that type, connected or not.
    void AddWorkstation(const std::string& IP, std::uint8_t wsType, bool connected = true);

    NetRecorder recorder;
    std::atomic<bool> connected{true};
    std::atomic<int> maxConnections{0};

  private:
    mutable std::mutex mutex_;
    std::vector<korvan::TkorWorkstation> workstations_;
    StandInLoop loop_;
};

}  // namespace test
