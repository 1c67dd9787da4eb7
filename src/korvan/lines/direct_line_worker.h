#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvan/comm/controller_records.h"
#include "korvan/lines/line_component.h"
#include "korvan/lines/line_traffic.h"
#include "platform/clock.h"
#include "platform/export.h"

namespace korvan {

// The worker of a controller line whose controllers hang directly on it ("ComThread"). Each
// cycle: the acceptance states again when ReSync is set, the desktop reader on DTR when
// IncludeDTR is set, at most one queued command, then the transaction request of every
// enabled controller (with a status request when CheckStatus is set or one was asked for).
// Time-outs and corrupted answers are counted per controller and reported through the line's
// error messages; answers and card codes go out as its transactions.
//
// The clock gives the time that clock commands carry and paces the reopening of a USB
// interface. Everything runs on the line's worker thread, under its cycle lock.
class KV_EXPORT DirectLineWorker final : public TLineWorker {
  public:
    explicit DirectLineWorker(TCustomKorvanCom& line,
                              const platform::Clock& clock = platform::DefaultClock());

    // A cycle that sent nothing and left nothing queued (a line without enabled controllers)
    // is followed by this longer pause: nothing on the line can change by itself, and waking
    // every millisecond would cost an idle line more CPU than all its work.
    static constexpr std::chrono::milliseconds kDefaultIdlePause{10};

    std::string_view Name() const override { return "ComThread"; }
    void Start() override;
    void Cycle() override;
    std::chrono::milliseconds PauseAfterCycle() const override;

    std::chrono::milliseconds IdlePause() const {
        return std::chrono::milliseconds(idlePause_.load());
    }
    void SetIdlePause(std::chrono::milliseconds v) { idlePause_ = v.count(); }

    LineTraffic& Traffic() { return traffic_; }

  private:
    // One request and its answer; a line that babbled without "*" is reported for the desktop
    // reader (unless quiet). Keeps the kind of a failure as the last line error.
    LineAnswer Exchange(std::string_view payload, std::uint8_t expected, bool quiet = false,
                        CardSpan sent = {}, CardSpan answer = {});

    void AcceptanceSweep();
    // Reads the controller's acceptance state from its status; nothing else changes.
    void QueryAcceptance(TController& c);
    void DesktopReaderExchange();
    void ServeOneCommand();
    void PollControllers(bool checkStatus);
    void Poll(TController& c, int index);
    void RequestStatus(TController& c, int index, bool oneShot);

    // An unanswered request: counts it and reports the loss once, at MaxTimeouts.
    void CountTimeout(std::int32_t& counter, int lParam);
    // A first answer after a reported loss.
    bool Regenerated(std::int32_t counter) const;
    void PauseOnGwv01();

    const platform::Clock& clock_;
    LineTraffic traffic_;
    int lastKey_ = 0;
    TKorvanErrorType lastError_ = TKorvanErrorType::petTimeout;
    bool gwv01_ = false;             // read once per cycle
    std::atomic<bool> idle_{false};  // the last cycle sent nothing and nothing is queued
    std::atomic<std::int64_t> idlePause_{kDefaultIdlePause.count()};
};

}  // namespace korvan
