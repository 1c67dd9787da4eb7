#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvan/comm/controller_records.h"
#include "korvan/comm/frame.h"
#include "korvan/lines/line_port.h"
#include "platform/clock.h"
#include "platform/export.h"

namespace korvan {

class TCustomKorvanCom;
class TLineWorker;

// Where the card digits of a frame's payload lie (0-based), so that the traffic tap hides them.
struct CardSpan {
    std::size_t pos = 0;
    std::size_t len = 0;
};

// How reading one answer ended.
struct LineAnswer {
    bool ok = false;   // a whole frame "*" .. "#" (with the expected code, when one was given)
    ByteString frame;  // as read, also when torn
    TKorvanErrorType kind = TKorvanErrorType::petTimeout;  // why not ok
    bool junkOnly = false;                                 // bytes came, but no "*"
};

// The traffic of a controller line's worker: frames out, answers in, byte by byte, each read
// bounded by the port's time-out. While the line's debug switch is on, the traffic goes to
// debug.log (below), card digits hidden.
//
// A port that has gone (a USB interface unplugged, a serial device hung up) must not make the
// worker spin: a failed read takes as long as a read that timed out. A USB interface is closed
// when the driver reports it gone and opened again at most once per ReopenInterval.
class KV_EXPORT LineTraffic {
  public:
    static constexpr std::chrono::milliseconds kDefaultReopenInterval{500};
    static constexpr int kReopenLogCode = -1;

    // Diagnostics; read from any thread.
    struct Counters {
        std::atomic<std::uint64_t> framesSent{0};
        std::atomic<std::uint64_t> writeErrors{0};
        std::atomic<std::uint64_t> answers{0};
        std::atomic<std::uint64_t> silent{0};
        std::atomic<std::uint64_t> torn{0};
        std::atomic<std::uint64_t> junk{0};
        std::atomic<std::uint64_t> reopenAttempts{0};
        std::atomic<std::uint64_t> reopens{0};
    };

    LineTraffic(TCustomKorvanCom& line, const TLineWorker& worker, const platform::Clock& clock);

    // Writes WrapSendString(payload); false when fewer bytes went out.
    bool SendFrame(std::string_view payload, CardSpan card = {});

    // Reads bytes until "*" (at most maxSkip others), then up to "#" (at most kMaxLineFrame
    // bytes from "*"). With expectedCode, a whole frame whose code byte is neither it nor 0xA2
    // is someone else's late answer: it is dropped and the reading goes on (its bytes count as
    // skipped).
    LineAnswer ReadAnswer(std::optional<std::uint8_t> expectedCode,
                          std::size_t maxSkip = kMaxLineFrame, CardSpan card = {});

    // One byte within the port's read time-out.
    ReadStatus ReadByte(std::uint8_t& b);

    std::chrono::milliseconds ReopenInterval() const {
        return std::chrono::milliseconds(reopenInterval_.load());
    }
    void SetReopenInterval(std::chrono::milliseconds v) { reopenInterval_ = v.count(); }
    const Counters& Stats() const { return counters_; }

  private:
    ReadStatus ReadFromPort(std::uint8_t& b);
    void ReopenWhenDue();
    void WaitOutReadTimeout(std::chrono::steady_clock::time_point start);

    TCustomKorvanCom& line_;
    const TLineWorker& worker_;
    const platform::Clock& clock_;
    std::atomic<std::int64_t> reopenInterval_{kDefaultReopenInterval.count()};
    std::optional<std::chrono::steady_clock::time_point> lastReopen_;
    bool reopenFailureLogged_ = false;
    Counters counters_;
};

// ---- The debug.log tap of both line workers. While a line's debug switch is on, every frame
// sent goes to debug.log in the data folder as line feed, carriage return, its hex and a tab;
// the bytes read for its answer follow as carriage return, line feed and their hex. The file
// is opened and closed for each write. Card digits show only their last four.

// ConvertToHex of a frame whose payload holds card digits at card: all but the last four of
// them show as "**".
KV_EXPORT std::string MaskedHex(std::string_view frame, CardSpan card);
// ConvertToHex of the bytes read for an answer: bytes before "*" as they came, then in every
// frame "*" .. "#" the card digits at card hidden as in MaskedHex.
std::string ReceivedHex(std::string_view received, CardSpan card);
// A frame about to be sent: "SendToController " and its hex to the debug output, then debug.log.
void TapSentFrame(std::string_view frame, CardSpan card = {});
// The bytes read for one answer, to debug.log.
void TapReceived(std::string_view received, CardSpan card = {});

// Reads through to another port and keeps every byte read, for TapReceived; everything else is
// passed on unchanged.
class DebugTapPort final : public LinePort {
  public:
    explicit DebugTapPort(LinePort& inner) : inner_(inner) {}

    const ByteString& Received() const { return received_; }

    PortKind Kind() const override { return inner_.Kind(); }
    std::string Device() const override { return inner_.Device(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    void Open(const PortSettings& settings) override { inner_.Open(settings); }
    bool Close() override { return inner_.Close(); }
    std::size_t Write(std::string_view bytes) override { return inner_.Write(bytes); }
    ReadStatus Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) override;
    bool Purge(bool rx, bool tx) override { return inner_.Purge(rx, tx); }
    bool SetTimeouts(const PortTimeouts& timeouts) override { return inner_.SetTimeouts(timeouts); }
    bool SetDtr(bool on) override { return inner_.SetDtr(on); }
    bool SetRts(bool on) override { return inner_.SetRts(on); }

  private:
    LinePort& inner_;
    ByteString received_;
};

}  // namespace korvan
