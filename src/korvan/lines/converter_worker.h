#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvan/comm/frame.h"
#include "korvan/lines/line_component.h"
#include "platform/clock.h"

namespace korvan {

// The worker of a controller line in converter mode: a line converter on the port serves 8 or
// 16 RS-485 lines itself. The worker tells it which lines and addresses to serve (the masks),
// polls it for what it collected and hands every report on, asks for status words when told
// to, and delivers the queued commands through it, one per scheduler run.
//
// Every request is one exchange: drain the converter first (unless the request is one of its
// own codes), write the frame, read the answer up to "#". A converter that stays silent is
// reported once (ceLNKMaxTimeouts) and, when it answers again, once more
// (ceLNKConnectRegenerated), after which the masks are sent anew. While the line is being
// stopped, a silent converter ends the worker at once (EWorkerEnd) without the exit sequence.
//
// A port whose device has gone (a hung-up serial device, a USB adapter pulled) is closed and
// reported once (ceSendError of the failed write, then ceLNKMaxTimeouts as for a silent
// converter); every exchange meanwhile takes the line's time-out, and the port is opened
// again after 1, 2, 4 ... kMaxReopenBackOff such exchanges. When it opens, the masks are sent
// anew and the converter's answer reports the return (ceLNKConnectRegenerated).
//
// Locks: the cycle lock comes from the thread; the scheduler holds the command lock and looks
// controllers up under the controller lock inside it. The controller lock is never held across
// an exchange, so it is never held while the command lock is taken.
class LNKThread final : public TLineWorker {
  public:
    explicit LNKThread(TCustomKorvanCom& line,
                       const platform::Clock& clock = platform::DefaultClock());

    // The longest wait between two attempts to open a gone port, in exchanges.
    static constexpr int kMaxReopenBackOff = 16;

    // Diagnostics; read from any thread.
    struct Counters {
        std::atomic<std::uint64_t> transfers{0};  // exchanges tried on an open port
        std::atomic<std::uint64_t> writeErrors{0};
        std::atomic<std::uint64_t> reopenAttempts{0};
        std::atomic<std::uint64_t> reopens{0};
    };

    std::string_view Name() const override { return "LNKThread"; }
    const Counters& Stats() const { return counters_; }
    void Start() override;
    void Cycle() override;
    // The exit sequence: stop, no active line, a flush of polls.
    void Finish() override;

  private:
    enum class Readiness : std::uint8_t { Ready, Refused, NotReady };

    // One request with its drain and, for line byte 0xFF, its fan-out to all 16 lines; then
    // the status requests that answers asked for.
    void Exchange(const ByteString& request);
    void ExchangeOne(const ByteString& request);
    // Writes one frame and reads its answer; false when no answer came whole.
    bool Transfer(const ByteString& request);
    void Failed();
    // The port's device has gone: close it and count exchanges towards its reopening.
    void PortGone();
    // Opens the gone port when its back-off is over; true when it is open again.
    bool ReopenWhenDue();
    void PaceDeadTransfer() const;
    void Answered(ByteString frame);
    void HandleAnswer(ByteString payload);
    void HandleStatusAnswer(ByteString payload);
    void Drain();
    void ServeFollowUps();
    void Poll();

    void MaskSequence();
    void Resync();
    void StatusLoop(bool oneShot);
    void ServeQueued();
    Readiness ReadinessOf(const ByteString& entry, std::int32_t& model);

    // Lines of the converter as its last status byte says.
    int Lines() const;
    std::uint8_t TimeoutsByte() const;
    // Runs fn on the first controller with that line and address, under the controller lock;
    // false when there is none.
    template <typename Fn>
    bool WithController(int line, int addr, Fn&& fn);
    void DropAlarmRequests(const std::vector<std::pair<int, int>>& controllers);

    const platform::Clock& clock_;
    std::uint16_t status_ = 0;  // the converter's last status byte
    std::int32_t timeouts_ = 0;
    std::int32_t errors_ = 0;
    int lastKey_ = 0;
    std::array<bool, 17> lost_{};  // by converter line 1..16
    bool stuck_ = false;           // a drain of this cycle hit its cap
    bool stuckLogged_ = false;
    bool servingFollowUps_ = false;
    std::vector<ByteString> followUps_;
    bool portDown_ = false;
    int reopenBackOff_ = 1;  // exchanges to wait before the next attempt
    int deadTransfers_ = 0;
    Counters counters_;
};

}  // namespace korvan
