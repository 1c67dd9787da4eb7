#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "korvan/comm/thread_queue.h"
#include "korvan/net/send_list.h"
#include "korvan/net/udp_socket.h"
#include "platform/clock.h"

namespace korvan {

// Sends the front frame of every destination's queue, waits for its confirmation, sends it
// again after a busy answer or a time-out, and reports each outcome to the result queue.
//
// The thread owns its socket: it sends the frames from it and reads the confirmations that
// come back to it, so a confirmation wakes it at once. Everything it does to queues and frames
// happens under the send list's lock. ProcessQueues and OnConfirmationReceived are public so
// that tests can drive the state machine on fake time without starting the thread.
class KV_EXPORT TUDPMultiSendThread {
  public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        const platform::Clock* clock = nullptr;  // null: the system clock
        std::uint16_t remotePort =
            udp::kReceivePort;  // where frames go, where confirmations come from
        udp::SendHook hook;     // fault injection in tests
    };

    TUDPMultiSendThread(TSendMultiList& list, TWaitableQueue<TSendResult>* results,
                        std::unique_ptr<udp::DatagramPort> port, Options options);
    virtual ~TUDPMultiSendThread();
    TUDPMultiSendThread(const TUDPMultiSendThread&) = delete;
    TUDPMultiSendThread& operator=(const TUDPMultiSendThread&) = delete;

    // Starts the thread (it is created suspended).
    void Resume();
    void Terminate();
    // Terminates and waits until the thread has ended.
    void WaitFor();

    // Confirmation time-out in ms (negative: at once) and number of sends before giving up.
    std::atomic<int> Timeout{udp::kDefaultTimeoutMs};
    std::atomic<int> TryCount{udp::kDefaultTryCount};

    // One pass over all queues under the list's lock; gives the moment the next front frame
    // needs attention (its busy delay or its time-out ends), if any.
    std::optional<Clock::time_point> ProcessQueues();

    // A datagram that arrived on the thread's socket.
    void OnConfirmationReceived(const udp::Datagram& datagram);

    // The clock correction of controller clock commands (0x83 with code 0x07 or 0x42 after the
    // address header): the time of sending plus about a second replaces the command's time
    // bytes and the frame is rebuilt with its new length and CRC. False when not such a frame.
    static bool PreProcessObject(TzemExchangeData& item, const platform::Clock& clock);

    udp::DatagramPort& Port() { return *port_; }

  protected:
    virtual void TimeoutProcessor(TUDPSendKeyList& queue) = 0;

    // Reports a result ("OnConfirmation"): one TSendResult onto the result queue.
    void OnConfirmation(const std::string& IP, int Code);
    // The server's way with a time-out: send again, or give up the whole queue with -4.
    void GiveUpOrRepeat(TUDPSendKeyList& queue);
    Clock::time_point Now() const { return clock_.steadyNow(); }
    TSendMultiList& List() { return list_; }

  private:
    void Execute(std::stop_token stop);
    void ProcessObject(TUDPSendKeyList& queue);
    void SendFront(TUDPSendKeyList& queue, TzemExchangeData& item);
    void DrainConfirmations();

    TSendMultiList& list_;
    TWaitableQueue<TSendResult>* results_;
    std::unique_ptr<udp::DatagramPort> port_;
    const platform::Clock& clock_;
    std::uint16_t remotePort_;
    udp::SendHook hook_;
    std::jthread thread_;
};

// Gives up a silent destination after TryCount sends, with its whole queue.
class KV_EXPORT TUDPServerSendThread final : public TUDPMultiSendThread {
  public:
    using TUDPMultiSendThread::TUDPMultiSendThread;
    ~TUDPServerSendThread() override { WaitFor(); }

  protected:
    void TimeoutProcessor(TUDPSendKeyList& queue) override;
};

// Like the server thread for other workstations; frames to the server are never given up (one
// -4 when TryCount is reached), and a connection request is given up after its first time-out.
class KV_EXPORT TUDPClientSendThread final : public TUDPMultiSendThread {
  public:
    using TUDPMultiSendThread::TUDPMultiSendThread;
    ~TUDPClientSendThread() override { WaitFor(); }

    // Takes the send list's lock.
    void SetServerAddress(const std::string& address);

  protected:
    void TimeoutProcessor(TUDPSendKeyList& queue) override;

  private:
    std::string serverAddress_;  // guarded by the send list's lock
};

}  // namespace korvan
