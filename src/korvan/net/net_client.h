#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "korvan/net/net_component.h"

namespace korvan {

// The UDP component of a workstation: frames to the central server and to other workstations,
// the keep-alive watch over the server, and the backup of unsent transaction broadcasts.
//
// OnServerDisconnect is raised on the network thread (disconnection frame, keep-alive), the
// engine's handling of a -4 result for the server on the result reader thread.
class KV_EXPORT TkorNetClient final : public TKorNETComponent {
  public:
    // Binds both sockets and starts the threads; throws std::system_error when a socket cannot
    // be bound.
    explicit TkorNetClient(const NetOptions& options = {});
    ~TkorNetClient() override;

    int Send(const std::string& IP, std::string_view Msg, std::uint8_t Cmd) override;
    void CommandReceived(const udp::Datagram& datagram) override;
    void OnSendNETResult(TSendResult& Result) override;
    // Handler of the keep-alive timer (on the network thread).
    void OnKeepAliveTimer();

    std::string ServerAddress() const;
    void SetServerAddress(const std::string& value);
    std::string ServerHost() const;  // stored only
    void SetServerHost(const std::string& value);

    // Silence of the server, in ms, after which it counts as lost (7000).
    int KeepAliveInterval() const { return keepAliveMs_; }
    void SetKeepAliveInterval(int ms);
    bool KeepAliveRunning() const { return loop_.TimerEnabled(keepAliveTimer_); }

    // Empties every send queue; the transaction broadcast requests among the frames are kept
    // in the backup list (added to the one already kept).
    void BackupData();
    // The kept broadcasts, handed over for replay; null when none are kept.
    std::unique_ptr<TzemBackupDataList> TakeBackupList();
    int BackupCount() const;

    // Last sequence digits handled from this sender ("  " when none).
    ByteString LastRxSeq(const std::string& fromIP) const;

    TKorvanUDPSockDisconnectEvent OnServerDisconnect;
    TKorvanUDPSockConnectEvent OnServerConnectRejest;

  private:
    // Connected := False, the sequence to the server and its last received sequence back to
    // their start.
    void ResetServerSession();
    void Dispatch(const udp::Datagram& d, const udp::FrameView& frame);

    TUDPClientSendThread* clientThread_ = nullptr;
    NetLoop::TimerId keepAliveTimer_ = 0;
    std::atomic<int> keepAliveMs_{udp::kDefaultClientKeepAliveMs};

    mutable std::mutex addressMutex_;
    std::string serverAddress_;
    std::string serverHost_;

    std::map<std::string, std::uint8_t> sequence_;  // per destination; under the send list's lock

    mutable std::mutex rxMutex_;
    std::map<std::string, ByteString> lastRxSeq_;  // per sender

    mutable std::mutex backupMutex_;
    std::unique_ptr<TzemBackupDataList> backup_;
};

}  // namespace korvan
