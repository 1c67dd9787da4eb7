/*
 * Delivers frames with one in flight per destination. Execute sleeps in poll until the wake event,
 * an arriving confirmation or the nearest deadline, reads confirmations, then runs ProcessQueues,
 * which steps each queue by the Status of its front frame. SendFront records the CRC and sequence
 * digits that OnConfirmationReceived later compares, and a confirmed frame is popped on the
 * following pass. Expired frames go to TimeoutProcessor, where the server and client threads
 * differ. Outcomes leave through OnConfirmation.
 */
#include "korvan/net/send_thread.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "korvan/comm/bcd_time.h"
#include "korvan/log/package_log.h"
#include "korvan/net/udp_frame.h"
#include "platform/datetime.h"

namespace korvan {
namespace {

// One reading of the wall clock, moved ahead, for the clock bytes of one frame.
class FixedWallClock final : public platform::Clock {
  public:
    FixedWallClock(std::chrono::system_clock::time_point wall, const platform::Clock& base)
        : wall_(wall), base_(base) {}
    // Gives the same moment on every call, so the date-time bytes and the seconds byte cannot fall
    // on either side of a minute change.
    std::chrono::system_clock::time_point wallNow() const override { return wall_; }
    std::chrono::steady_clock::time_point steadyNow() const override { return base_.steadyNow(); }

  private:
    std::chrono::system_clock::time_point wall_;
    const platform::Clock& base_;
};

// Confirmations read in one turn before the queues get their pass.
constexpr int kMaxConfirmationsPerTurn = 64;

}  // namespace

TUDPMultiSendThread::TUDPMultiSendThread(TSendMultiList& list, TWaitableQueue<TSendResult>* results,
                                         std::unique_ptr<udp::DatagramPort> port, Options options)
    : list_(list),
      results_(results),
      port_(std::move(port)),
      clock_(options.clock ? *options.clock : platform::DefaultClock()),
      remotePort_(options.remotePort),
      hook_(std::move(options.hook)) {}

// Derived destructors have to call WaitFor themselves: by the time this one runs, their
// TimeoutProcessor is gone, and a running thread could still call it. After that, this call
// returns at once.
TUDPMultiSendThread::~TUDPMultiSendThread() { WaitFor(); }

void TUDPMultiSendThread::Resume() {
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

void TUDPMultiSendThread::Terminate() {
    // The stop request comes before the wake, so that the thread finds it set when poll returns
    // instead of sleeping for another interval.
    thread_.request_stop();
    list_.Wake().Set();
}

// Must not be called while holding the send list's lock, because the thread may need that lock to
// finish its pass, nor from the thread itself, which cannot join itself.
void TUDPMultiSendThread::WaitFor() {
    if (!thread_.joinable()) return;
    Terminate();
    thread_.join();
}

void TUDPMultiSendThread::Execute(std::stop_token stop) {
    std::optional<Clock::time_point> next;
    while (!stop.stop_requested()) {
        auto wait = udp::kSendWaitInterval;
        if (next) {
            // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and spin until
            // the deadline. The clamp keeps a passed deadline from turning negative, which poll
            // takes as waiting for ever.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Now());
            wait = std::clamp(left, std::chrono::milliseconds(0), udp::kSendWaitInterval);
        }
        pollfd fds[2] = {{list_.Wake().fd(), POLLIN, 0}, {port_->PollFd(), POLLIN, 0}};
        const nfds_t count = port_->PollFd() >= 0 ? 2 : 1;
        const int n = ::poll(fds, count, static_cast<int>(wait.count()));
        if (stop.stop_requested()) break;
        if (n > 0 && count == 2 && fds[1].revents) DrainConfirmations();
        // Reset before the pass: a frame queued while the pass runs sets the event again and ends
        // the next poll at once. Resetting afterwards could lose that wake.
        list_.Wake().Reset();
        next = ProcessQueues();
    }
}

void TUDPMultiSendThread::DrainConfirmations() {
    for (int i = 0; i < kMaxConfirmationsPerTurn; ++i) {
        auto datagram = port_->Receive();
        if (!datagram) return;
        OnConfirmationReceived(*datagram);
    }
}

std::optional<TUDPMultiSendThread::Clock::time_point> TUDPMultiSendThread::ProcessQueues() {
    std::optional<Clock::time_point> next;
    auto lock = list_.Lock();
    for (auto& queue : list_.QueuesLocked()) {
        if (queue->Count() == 0) continue;
        try {
            ProcessObject(*queue);
        } catch (const std::exception& e) {
            LogError(300, e.what());
        } catch (...) {
            LogError(300, "unknown exception");
        }
        // When this queue's front frame will need the next look.
        const TzemExchangeData* front = queue->Front();
        if (!front) continue;
        // A front frame left to send or confirmed is due at once, which is how a repeat after a
        // time-out goes out on the next pass.
        std::optional<Clock::time_point> due;
        if (front->Status == udp::status::kBusy && queue->SendTime)
            due = *queue->SendTime + udp::kBusyDelay;
        else if (front->Status == udp::status::kSent && queue->SendTime && Timeout.load() >= 0)
            due = *queue->SendTime + std::chrono::milliseconds(Timeout.load());
        else if (front->Status != udp::status::kSent && front->Status != udp::status::kBusy)
            due = Now();
        if (due && (!next || *due < *next)) next = due;
    }
    return next;
}

void TUDPMultiSendThread::ProcessObject(TUDPSendKeyList& queue) {
    // A confirmed front frame makes way for the next one in the same pass.
    while (TzemExchangeData* item = queue.Front()) {
        switch (item->Status) {
            case udp::status::kBusy:
                if (queue.SendTime && Now() - *queue.SendTime < udp::kBusyDelay) return;
                // Count is left alone, so a busy answer does not use up one of the tries.
                item->Status = udp::status::kToSend;
                SendFront(queue, *item);
                return;
            case udp::status::kConfirmed:
                queue.PopFront();
                continue;
            case udp::status::kSent: {
                const int timeout = Timeout.load();
                // With Timeout 500, a frame sent at 1000 ms is left alone at 1499 and expires at
                // 1500. A missing SendTime counts as expired.
                if (timeout >= 0 && queue.SendTime &&
                    Now() - *queue.SendTime < std::chrono::milliseconds(timeout))
                    return;
                // This call may destroy item, since giving up clears the queue.
                TimeoutProcessor(queue);
                return;
            }
            default:
                SendFront(queue, *item);
                return;
        }
    }
}

void TUDPMultiSendThread::SendFront(TUDPSendKeyList& queue, TzemExchangeData& item) {
    // Has to run before the digits are noted, because it can rebuild the frame with a different
    // CRC, and the confirmation must quote the CRC of what was sent. It runs on every send, so a
    // repeat carries a fresh time.
    PreProcessObject(item, clock_);
    const std::size_t n = item.Packet.size();
    if (n < udp::kFrameOverhead) {
        // Cannot happen with frames built here; never send a fragment.
        queue.PopFront();
        return;
    }
    queue.LastCRC = item.Packet.substr(n - udp::kTrailerSize, 2);
    queue.LastSeq = item.Packet.substr(udp::kSeqOffset, 2);
    queue.SendTime = Now();
    item.Status = udp::status::kSent;

    udp::SendError error = udp::SendError::None;
    if (hook_) {
        // The hook may alter its copy; the stored packet stays intact for a repeat. When it
        // returns false nothing is sent, yet the frame counts as in flight and times out.
        ByteString copy = item.Packet;
        if (!hook_(copy, item.IP, remotePort_)) return;
        error = port_->SendTo(item.IP, remotePort_, copy);
    } else {
        error = port_->SendTo(item.IP, remotePort_, item.Packet);
    }
    // The frame stays in flight either way; its time-out decides what becomes of it.
    if (error == udp::SendError::InvalidHost)
        LogError(udp::result::kInvalidHost, "TUDPMultiSendThread.OnUDPSockInvalidHost : " +
                                                std::to_string(udp::result::kInvalidHost) + " " +
                                                item.IP);
    else if (error == udp::SendError::BufferInvalid)
        LogError(udp::result::kBufferInvalid, "TUDPMultiSendThread.OnUDPSockBufferInvalid : " +
                                                  std::to_string(udp::result::kBufferInvalid) +
                                                  " " + item.IP);
}

bool TUDPMultiSendThread::PreProcessObject(TzemExchangeData& item, const platform::Clock& clock) {
    constexpr std::size_t kCodeIndex = udp::kPayloadOffset + udp::kAddressHeaderSize;
    const std::size_t n = item.Packet.size();
    if (n < udp::kFrameOverhead + udp::kAddressHeaderSize + 1) return false;
    if (platform::ByteAt(item.Packet, udp::kCommandOffset) != udp::cmd::kCtrlCommand) return false;
    const std::uint8_t code = platform::ByteAt(item.Packet, kCodeIndex) & 0x7F;
    if (code != udp::kClockCommand && code != udp::kClockWithSecondsCommand) return false;
    const auto seq = udp::ParseHex(std::string_view(item.Packet).substr(udp::kSeqOffset, 2));
    if (!seq) return false;

    const FixedWallClock at(clock.wallNow() + udp::kClockLead, clock);
    ByteString text(1,
                    static_cast<char>(code == udp::kClockCommand ? clockcmd::kSetClock
                                                                 : clockcmd::kSetClockWithSeconds));
    text += CreateDateTimeCorrectionTransaction(at);
    if (code == udp::kClockWithSecondsCommand)
        text += static_cast<char>(IntToByteBCD(static_cast<int>(GetCurrentSec(at))) | 0x80);

    const std::string_view payload =
        std::string_view(item.Packet).substr(udp::kPayloadOffset, n - udp::kFrameOverhead);
    ByteString changed(payload.substr(0, udp::kAddressHeaderSize));
    changed += text;
    // The new text overwrites the start of the old command and whatever lies beyond it survives:
    // 10 old bytes after the address header under 7 new ones keep their last 3. A shorter command
    // grows.
    if (payload.size() > changed.size()) changed.append(payload.substr(changed.size()));
    auto frame = udp::BuildFrame(static_cast<std::uint8_t>(*seq), udp::cmd::kCtrlCommand, changed);
    if (!frame) return false;
    item.Packet = std::move(*frame);
    return true;
}

void TUDPMultiSendThread::OnConfirmationReceived(const udp::Datagram& d) {
    if (d.size == 0) return;
    if (d.size != udp::kConfirmationSize) {
        OnConfirmation(d.fromIP, udp::result::kWrongConfirmationSize);
        return;
    }
    // Stays so for a busy answer, a wrong port or digits that match no frame in flight; only an
    // accepted match reports kOk.
    int result = udp::result::kRefused;
    const auto c = udp::ParseConfirmation(d.bytes);
    // Only the destination's own receive port may confirm its frames.
    if (c.check == udp::ConfirmationCheck::Ok && d.port == remotePort_) {
        auto lock = list_.Lock();
        for (auto& queue : list_.QueuesLocked()) {
            if (queue->Count() == 0 || queue->IP != d.fromIP) continue;
            // LastCRC survives a busy answer and a time-out, so a late acceptance still confirms
            // the frame before it is sent again.
            if (queue->LastCRC.empty() || queue->LastCRC != c.frameCrc || queue->LastSeq != c.seq)
                continue;
            TzemExchangeData& front = *queue->Front();
            if (c.code == udp::kConfirmBusy) {
                front.Status = udp::status::kBusy;
                queue->SendTime = Now();
                list_.Wake().Set();
            } else if (c.code == udp::kConfirmAccepted) {
                front.Status = udp::status::kConfirmed;
                queue->SendTime.reset();
                // A second confirmation of the same frame must not confirm the next one.
                queue->LastCRC.clear();
                queue->LastSeq.clear();
                list_.Wake().Set();
                result = udp::result::kOk;
            }
            break;
        }
    }
    OnConfirmation(d.fromIP, result);
}

void TUDPMultiSendThread::OnConfirmation(const std::string& IP, int Code) {
    if (results_) results_->Push(std::make_unique<TSendResult>(TSendResult{this, IP, Code}));
}

void TUDPMultiSendThread::GiveUpOrRepeat(TUDPSendKeyList& queue) {
    TzemExchangeData& item = *queue.Front();
    queue.SendTime.reset();
    list_.Wake().Set();
    ++item.Count;
    if (item.Count >= TryCount.load()) {
        // Copied because Clear destroys item. With TryCount 3, time-outs 1 and 2 repeat the frame
        // and the third drops the queue.
        const std::string ip = item.IP;
        queue.Clear();
        OnConfirmation(ip, udp::result::kTimeout);
    } else {
        item.Status = udp::status::kToSend;
    }
}

void TUDPServerSendThread::TimeoutProcessor(TUDPSendKeyList& queue) { GiveUpOrRepeat(queue); }

void TUDPClientSendThread::SetServerAddress(const std::string& address) {
    auto lock = List().Lock();
    serverAddress_ = address;
}

void TUDPClientSendThread::TimeoutProcessor(TUDPSendKeyList& queue) {
    TzemExchangeData& item = *queue.Front();
    if (item.IP != serverAddress_) {
        GiveUpOrRepeat(queue);
        return;
    }
    queue.SendTime.reset();
    List().Wake().Set();
    ++item.Count;
    // Marked confirmed rather than popped, so the next pass removes this frame alone and the rest
    // of the queue stays.
    if (item.Command == udp::cmd::kConnect) {
        // A connection request is given up after its first time-out; the host asks again.
        item.Status = udp::status::kConfirmed;
        OnConfirmation(item.IP, udp::result::kTimeout);
    } else if (item.Count == TryCount.load()) {
        // Reported once; the frame stays and, having no send time, times out again at once
        // on the next pass and goes out again.
        OnConfirmation(item.IP, udp::result::kTimeout);
    } else {
        // With TryCount 3, time-out 3 reports and leaves the status at kSent; the pass after it
        // makes Count 4, which no longer equals TryCount, and lands here to send again.
        item.Status = udp::status::kToSend;
    }
}

}  // namespace korvan
