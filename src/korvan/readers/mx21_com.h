#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "korvan/lines/line_component.h"
#include "korvan/readers/mx21_frame.h"
#include "korvan/readers/reader_worker.h"
#include "platform/export.h"

namespace korvan {

// A serial desktop reader, MX-K21 or MX-R21, on a COM port. The reader sends one ASCII frame
// per card, unasked; each valid card code is handed on through OnTransaction as
// 0x80 0x80 0x95 and eight hex digits, like a card from a reader on a controller line. The
// component reports no errors: invalid frames and failed reads are dropped.
//
// A frame is the burst of characters that starts with the first one and ends when the line
// stays quiet for IdleGap, so a frame that arrives late in a read is never cut in two; a burst
// of any other length than the model's frame is dropped.
class KV_EXPORT TKorvanMX21Com : public TCustomKorvanCom {
  public:
    static constexpr std::chrono::milliseconds kDefaultIdleGap{50};

    TKorvanMX21Com();
    ~TKorvanMX21Com() override;

    // Opens "COM<port>" through the COM mapping for reading only, exclusively: 9600 8N1, null
    // bytes dropped, RTS raised and DTR dropped (the reader may draw power from RTS), both
    // buffers purged. Raises EComPortException "Error opening comm port".
    bool Open() override;
    // Purges the receive buffer and closes; false when the port was not open.
    bool Close() override;

    // A reader has no converter mode, desktop reader on DTR, status polling or forced send.
    void SetLNK(bool) override {}
    void SetIncludeDTR(bool) override {}
    void SetCheckStatus(bool) override {}
    void SetForcedSend(bool) override {}

    TMX21Model Model() const { return model_.load(); }
    // On an enabled reader: disables, stores the value and enables again (which reopens).
    void SetModel(TMX21Model value);
    // MX-R21 only: the Wiegand-26 form of the code.
    bool Wiegand26() const { return wiegand26_.load(); }
    void SetWiegand26(bool value);

    // Quiet time that ends a frame.
    std::chrono::milliseconds IdleGap() const {
        return std::chrono::milliseconds(idleGapMs_.load());
    }
    void SetIdleGap(std::chrono::milliseconds v) { idleGapMs_ = v.count(); }
    TReaderPacing& Pacing() { return pacing_; }
    TReaderCounters& Counters() { return counters_; }
    const TReaderCounters& Counters() const { return counters_; }

    // The settings Open gives the port.
    PortSettings ComPortSettings() const;

  protected:
    std::unique_ptr<TLineWorker> NewWorker() override;

  private:
    std::atomic<TMX21Model> model_{TMX21Model::MXK21};
    std::atomic<bool> wiegand26_{false};
    std::atomic<std::int64_t> idleGapMs_{kDefaultIdleGap.count()};
    TReaderPacing pacing_;
    TReaderCounters counters_;
};

}  // namespace korvan
