#pragma once

// One connection slot to a video server and its connect thread.

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/bytes.h"
#include "vidlink/protocol.h"

namespace vidlink {

// Exchanged as a 32-bit integer. The library never sets ssNetError.
enum class TSocketState : std::int32_t {
    ssDisable = 0,
    ssConnecting = 1,
    ssDisconnect = 2,
    ssActive = 3,
    ssNetError = 4,
    ssNoHost = 5,
    ssNoVrxCenter = 6,
};

// The state an errno value leads to; nullopt leaves the state as it is.
std::optional<TSocketState> StateForError(int err);
// The same for a getaddrinfo result code.
std::optional<TSocketState> StateForResolveError(int eaiCode);

// Every field belongs to whoever holds ExchangeLock, with these exceptions: State, Connecting
// and ArchiveDelay are atomic; ServerData is also read under the client's table lock (and
// written under both); NextFrameTime and HasFrames of a session belong to the client's lock of
// that session. The connect thread writes only State and Connecting, and reads the socket and
// address that were fixed before it started; it is joined before either changes, so a slot
// never closes a descriptor that its thread still uses.
class TServerDM {
  public:
    TServerDM();
    ~TServerDM();
    TServerDM(const TServerDM&) = delete;
    TServerDM& operator=(const TServerDM&) = delete;

    // Starts the connect of Socket to SockAddr on a thread of its own; false when the thread
    // could not be started. The previous thread must have been stopped.
    bool StartConnectThread(std::chrono::milliseconds timeout);
    // Wakes a connect in progress and waits until the thread has ended.
    void StopConnectThread();
    bool CanConnect() const { return cancelFd_ >= 0; }

    void SetStateFromError(int err);

    std::int32_t FirstCamera() const;
    std::int32_t LastCamera() const;
    std::int32_t CameraCount() const;

    int Socket = -1;  // -1 when no socket is open
    sockaddr_in SockAddr{};
    std::chrono::steady_clock::time_point WindowStart{};
    std::int64_t WindowBytes = 0;     // bytes asked for by receives in the current window
    std::int32_t BandwidthLimit = 0;  // KB/s
    std::int32_t ServerPort = 0;      // low 16 bits are the TCP port
    std::string HostName;
    std::string HostAddress;
    std::atomic<TSocketState> State{TSocketState::ssDisable};
    std::int32_t SerialParam = 0;
    std::array<std::uint8_t, server_data::kSize> ServerData{};
    std::atomic<std::int32_t> ArchiveDelay{0};  // ms, 0..1000
    std::int32_t WindowRequests = 0;            // receives in the current window
    std::array<TDateTime, kArchiveSessions> NextFrameTime{};
    std::array<bool, kArchiveSessions> HasFrames{};
    std::atomic<bool> Connecting{false};
    std::int64_t Traffic = 0;     // bytes sent and received since the last alarm poll
    std::int32_t ErrorCount = 0;  // transport failures since the connection was started
    // The request of the most recent send; freed by the next one.
    platform::ByteString LastRequestStream;
    // Held by every exchange on the slot and by whoever opens, closes or repairs it; a repair
    // only tries it, and never waits for an exchange.
    std::mutex ExchangeLock;
    // Counts the opens of the slot: a request that waited for the slot while it was closed and
    // opened again for another server finds a new number and is not sent.
    std::atomic<std::uint64_t> Generation{0};

  private:
    void ConnectWork(std::chrono::milliseconds timeout);

    std::thread connectThread_;
    int cancelFd_ = -1;  // eventfd that wakes a connect in progress
};

}  // namespace vidlink
