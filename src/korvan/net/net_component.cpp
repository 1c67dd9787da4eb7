/*
 * Runs the threads of a UDP component and the steps its subclasses share: receiving, checking and
 * confirming datagrams, and turning queue outcomes into Send results. The network thread hands
 * datagrams to the subclass's CommandReceived, which calls back into CheckDatagram and Confirm.
 * Send results travel through results_ to the reader thread and OnSendNETResult. Since the threads
 * call these overrides, a subclass starts them last in its constructor and stops them first in its
 * destructor.
 */
#include "korvan/net/net_component.h"

#include <cstring>
#include <exception>

#include "korvan/log/package_log.h"
#include "korvan/net/udp_frame.h"

namespace korvan {

namespace {
// Datagrams read in one turn of the network thread before it looks at its tasks and timers.
constexpr int kMaxDatagramsPerTurn = 64;
}  // namespace

TKorNETComponent::TKorNETComponent(std::string name, const NetOptions& options)
    : name_(std::move(name)),
      options_(options),
      clock_(options.Clock ? *options.Clock : platform::DefaultClock()),
      receiveSocket_(std::make_unique<udp::UdpSocket>(options.BindAddress, options.ReceivePort)),
      loop_(name_, clock_) {
    loop_.Watch(receiveSocket_->PollFd(), [this] { DrainReceiveSocket(); });
}

TKorNETComponent::~TKorNETComponent() { StopThreads(); }

void TKorNETComponent::Start() {
    // Each stage starts after the one that takes its output: result reader, sender, then network
    // thread. StopThreads goes the other way.
    resultReader_ = std::make_unique<TReaderThread<TSendResult>>(
        [this](TSendResult& r) { OnSendNETResult(r); }, &results_);
    sendThread_->Resume();
    loop_.Start();
}

void TKorNETComponent::StopThreads() {
    // Receiving and timers first, so that nothing new is queued; then the sender; then the
    // results it left.
    loop_.Stop();
    // Null when StartThreads threw before making the threads, for instance because the send port
    // could not be bound.
    if (sendThread_) sendThread_->WaitFor();
    if (resultReader_) resultReader_->WaitFor();
}

void TKorNETComponent::DrainReceiveSocket() {
    // The limit keeps a flood of datagrams from starving timers and tasks: with 100 waiting, one
    // turn reads 64 and leaves 36 in the socket.
    for (int i = 0; i < kMaxDatagramsPerTurn; ++i) {
        auto datagram = receiveSocket_->Receive();
        if (!datagram) return;
        // Caught for each datagram, so a throwing handler neither ends the network thread nor
        // costs the datagrams behind it.
        try {
            CommandReceived(*datagram);
        } catch (const std::exception& e) {
            LogError(0, name_ + ".CommandReceived: handler raised: " + e.what());
        } catch (...) {
            LogError(0, name_ + ".CommandReceived: handler raised an unknown exception");
        }
    }
}

bool TKorNETComponent::CheckDatagram(const udp::Datagram& d, udp::FrameView& frame) {
    receiveResult_ = 0;
    // An empty datagram is dropped silently: the result stays 0 and OnError is not raised.
    if (d.size == 0) return false;
    if (d.size < udp::kMinDatagram || d.size > udp::kMaxDatagram || d.bytes.size() != d.size) {
        receiveResult_ = udp::result::kWrongSize;
        OnError(this, d.fromIP, TErrorEvent::eePacketSizeError);
        return false;
    }
    frame = udp::ParseFrame(d.bytes);
    switch (frame.check) {
        case udp::FrameCheck::Ok:
            return true;
        case udp::FrameCheck::Corrupted:
            receiveResult_ = udp::result::kCorruptedFrame;
            OnError(this, d.fromIP, TErrorEvent::eeReceiveCorruptedPacket);
            return false;
        case udp::FrameCheck::BadCrc:
            receiveResult_ = udp::result::kCrcError;
            OnError(this, d.fromIP, TErrorEvent::eeReceivePacketCRCError);
            return false;
        case udp::FrameCheck::WrongSize:
            break;
    }
    receiveResult_ = udp::result::kWrongSize;
    OnError(this, d.fromIP, TErrorEvent::eePacketSizeError);
    return false;
}

std::uint16_t TKorNETComponent::BoundReceivePort() const { return receiveSocket_->LocalPort(); }

void TKorNETComponent::Confirm(const udp::Datagram& d, const udp::FrameView& frame,
                               std::uint8_t code) {
    // Carries the sequence and CRC of the received frame, which tie the confirmation to that
    // frame.
    ByteString confirmation = udp::BuildConfirmation(frame.seq, code, frame.crc);
    // A hook that returns false suppresses the confirmation, and this is not treated as an error.
    if (options_.SendHook && !options_.SendHook(confirmation, d.fromIP, d.port)) return;
    // Goes to the port the frame came from, not to RemotePort.
    const auto error = receiveSocket_->SendTo(d.fromIP, d.port, confirmation);
    if (error == udp::SendError::None) return;
    LogError(420, name_ + ".CommandReceived.SendConfirmation " +
                      std::strerror(receiveSocket_->LastError()));
    OnError(this, d.fromIP,
            error == udp::SendError::InvalidHost ? TErrorEvent::eeInvalidHost
                                                 : TErrorEvent::eeBufferInvalid);
}

int TKorNETComponent::Refuse(const std::string& IP, int code, TErrorEvent error) {
    sendResult_ = code;
    OnError(this, IP, error);
    return code;
}

int TKorNETComponent::Queued(const std::string& IP, InsertResult result) {
    if (result != InsertResult::Overflow) {
        sendResult_ = udp::result::kOk;
        return udp::result::kOk;
    }
    bool first = false;
    {
        auto lock = sendList_.Lock();
        // The flag is tested and set under the list's lock, so of several threads that find the
        // queue full one writes the log line. Each refused frame still raises OnError and returns
        // kOverflow.
        if (auto* queue = sendList_.FindLocked(IP); queue && !queue->OverflowReported) {
            queue->OverflowReported = true;
            first = true;
        }
    }
    // One log line per episode; the flag clears when the queue has room again.
    if (first)
        LogError(300, name_ + ".Send: queue for " + IP + " is full (" +
                          std::to_string(sendList_.MaxQueueLength()) +
                          " frames); further frames are refused");
    return Refuse(IP, udp::result::kOverflow, TErrorEvent::eeSocketBusy);
}

void TKorNETComponent::Trace(const std::string& text) const { LogError(0, text); }

}  // namespace korvan
