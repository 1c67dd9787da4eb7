#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "korvan/comm/thread_queue.h"
#include "korvan/net/net_loop.h"
#include "korvan/net/send_list.h"
#include "korvan/net/send_thread.h"
#include "korvan/net/udp_frame.h"
#include "korvan/net/udp_socket.h"
#include "korvan/net/udp_wire.h"
#include "platform/clock.h"
#include "platform/export.h"

namespace korvan {

// The ErrorEvent of OnError, in wire order.
enum class TErrorEvent : std::uint8_t {
    eeTimeout,
    eeNotEnabled,
    eeServerNotConnected,
    eeSocketBusy,  // also: the destination's queue is full
    eePacketTypeError,
    eePacketSizeError,
    eeInvalidAsk,
    eeReceiveCorruptedPacket,
    eeReceivePacketCRCError,
    eeCmdUnknown,
    eePacketFormatError,
    eeNoWSFound,
    eeWSNotConnected,
    eeBufferInvalid,
    eeInvalidHost,
};

class TKorNETComponent;

// One event of a component. Handlers may be set and cleared from any thread while the component
// runs; a call that has begun finishes with the handler it started with.
template <typename... Args>
class NetEvent {
  public:
    using Handler = std::function<void(Args...)>;

    NetEvent& operator=(Handler handler) {
        auto h = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
        std::lock_guard lock(mutex_);
        handler_ = std::move(h);
        return *this;
    }
    bool Assigned() const {
        std::lock_guard lock(mutex_);
        return handler_ != nullptr;
    }
    void operator()(Args... args) const {
        std::shared_ptr<const Handler> h;
        {
            std::lock_guard lock(mutex_);
            h = handler_;
        }
        if (h) (*h)(args...);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Handler> handler_;
};

using TKorvanUDPSockErrorEvent =
    NetEvent<TKorNETComponent*, const std::string& /*IPaddress*/, TErrorEvent>;
using TKorvanUDPSockConnectEvent = NetEvent<TKorNETComponent*, const std::string& /*IPaddress*/>;
using TKorvanUDPSockDisconnectEvent =
    NetEvent<TKorNETComponent*, const std::string& /*IPaddress*/, int /*Reason*/>;
using TKorvanUDPSockConnectingEvent =
    NetEvent<TKorNETComponent*, const std::string& /*IPaddress*/, std::uint8_t /*WSType*/>;
using TKorvanUDPSockReceiveEvent =
    NetEvent<TKorNETComponent*, const std::string& /*IPaddress*/, const ByteString& /*Text*/>;
using TKorvanUDPSockConfirmation =
    NetEvent<TKorNETComponent*, const std::string& /*IP*/, int /*res*/>;
using TKorvanUDPSockNeedBroadcast = NetEvent<TKorNETComponent*, const std::string& /*FromIP*/,
                                             const ByteString& /*mes*/, std::uint8_t /*PackType*/>;

// Where a component lives on the network. Peers must agree on the ports; tests move them off
// 1125/1124 and onto one loopback address per component.
struct NetOptions {
    std::string BindAddress = "0.0.0.0";            // both sockets
    std::uint16_t ReceivePort = udp::kReceivePort;  // frames arrive here
    std::uint16_t SendPort = udp::kSendPort;        // the send thread's socket (0: any)
    std::uint16_t RemotePort = udp::kReceivePort;   // the peers' receive port
    const platform::Clock* Clock = nullptr;         // null: the system clock
    udp::SendHook SendHook;                         // sees every outgoing datagram (tests)
};

// What a UDP component is to the engine: Send, the send list, the events.
//
// Threads: every receive event (and OnError for a bad datagram) is raised on the component's
// network thread, Loop(); OnSendResult on its result reader thread; OnError for a refused Send
// on the thread that called Send. Send, the properties and the events may be used from any
// thread. Handlers must not destroy the component.
class KV_EXPORT TKorNETComponent {
  public:
    virtual ~TKorNETComponent();
    TKorNETComponent(const TKorNETComponent&) = delete;
    TKorNETComponent& operator=(const TKorNETComponent&) = delete;

    // Queues one frame; 0 when queued, else a negative udp::result code (also kept in
    // SendResult, and OnError is raised).
    virtual int Send(const std::string& IP, std::string_view Msg, std::uint8_t Cmd) = 0;
    // A datagram that arrived on the receive socket; on the network thread only.
    virtual void CommandReceived(const udp::Datagram& datagram) = 0;
    // A send result; on the result reader thread.
    virtual void OnSendNETResult(TSendResult& Result) = 0;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value) { enabled_ = value; }
    bool Connected() const { return connected_; }
    int SendResult() const { return sendResult_; }
    int ReceiveResult() const { return receiveResult_; }
    bool Busy() const { return busy_; }

    int Timeout() const { return sendThread_->Timeout; }
    void SetTimeout(int ms) { sendThread_->Timeout = ms; }
    int TryCount() const { return sendThread_->TryCount; }
    void SetTryCount(int n) { sendThread_->TryCount = n; }
    std::size_t MaxQueueLength() const { return sendList_.MaxQueueLength(); }
    void SetMaxQueueLength(std::size_t n) { sendList_.SetMaxQueueLength(n); }

    TzemExchangeDataList& SendList() { return sendList_; }
    NetLoop& Loop() { return loop_; }
    // The ports actually bound (useful when a port 0 was asked for).
    std::uint16_t BoundReceivePort() const;
    std::uint16_t RemotePort() const { return options_.RemotePort; }
    const std::string& BindAddress() const { return options_.BindAddress; }

    TKorvanUDPSockErrorEvent OnError;
    TKorvanUDPSockConnectEvent OnConnect;
    TKorvanUDPSockDisconnectEvent OnDisconnect;  // never raised
    TKorvanUDPSockReceiveEvent OnTransaction;
    TKorvanUDPSockReceiveEvent OnCtrlCommand;
    TKorvanUDPSockReceiveEvent OnStatus;
    TKorvanUDPSockReceiveEvent OnCheckStatus;
    TKorvanUDPSockReceiveEvent OnUnsendCommand;  // never raised
    TKorvanUDPSockReceiveEvent OnNetCommunicate;
    TKorvanUDPSockConfirmation OnSendResult;

  protected:
    // Binds the receive socket and makes the loop and the send list; throws std::system_error
    // when the socket cannot be bound.
    TKorNETComponent(std::string name, const NetOptions& options);

    // The end of a subclass's constructor: creates the send thread over the send thread's own
    // socket (bound here), and starts it, the result reader and the network thread.
    template <typename SendThread>
    SendThread& StartThreads() {
        auto socket = std::make_unique<udp::UdpSocket>(options_.BindAddress, options_.SendPort);
        auto thread = std::make_unique<SendThread>(
            sendList_, &results_, std::move(socket),
            TUDPMultiSendThread::Options{&clock_, options_.RemotePort, options_.SendHook});
        SendThread& ref = *thread;
        sendThread_ = std::move(thread);
        Start();
        return ref;
    }
    // The start of a subclass's destructor: no thread runs afterwards.
    void StopThreads();

    // Checks a datagram's size and form (steps every frame goes through); true with the frame
    // view set when it may be handled, else ReceiveResult is set and OnError raised.
    bool CheckDatagram(const udp::Datagram& d, udp::FrameView& frame);
    // Sends a confirmation back to where the frame came from; failures are logged with code 420.
    void Confirm(const udp::Datagram& d, const udp::FrameView& frame, std::uint8_t code);
    // Refuses a Send: keeps the code, raises OnError, returns the code.
    int Refuse(const std::string& IP, int code, TErrorEvent error);
    // Queue insertion outcome as a Send result (overflow is reported here).
    int Queued(const std::string& IP, InsertResult result);
    void Trace(const std::string& text) const;

    // Marks a received frame as being handled for as long as it lives.
    class BusyScope {
      public:
        explicit BusyScope(std::atomic<bool>& busy) : busy_(busy) { busy_ = true; }
        ~BusyScope() { busy_ = false; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

      private:
        std::atomic<bool>& busy_;
    };

    const std::string name_;  // class name in log lines
    const NetOptions options_;
    const platform::Clock& clock_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> connected_{false};
    std::atomic<int> sendResult_{0};
    std::atomic<int> receiveResult_{0};
    std::atomic<bool> busy_{false};
    TzemExchangeDataList sendList_;
    TWaitableQueue<TSendResult> results_;
    std::unique_ptr<udp::UdpSocket> receiveSocket_;
    NetLoop loop_;
    std::unique_ptr<TUDPMultiSendThread> sendThread_;
    std::unique_ptr<TReaderThread<TSendResult>> resultReader_;

  private:
    void Start();
    void DrainReceiveSocket();
};

}  // namespace korvan
