/*
 * Moves frames between a controller line's worker and its port, and records them while debugging
 * is on. A payload is wrapped and written in one call; the answer is then collected through
 * ReadByte, which also handles a lost port by closing it, trying to open it again or waiting out
 * the read time-out. The counters are atomics because other threads read them, while the reopen
 * state has no lock and belongs to the one thread that reads. The tap works on copies of the bytes
 * and leaves the result of an exchange unchanged.
 */
#include "korvan/lines/line_traffic.h"

#include <string>
#include <thread>

#include "korvan/lines/line_component.h"
#include "korvan/lines/line_protocol.h"
#include "korvan/log/package_log.h"
#include "platform/log_file.h"
#include "platform/paths.h"

namespace korvan {
namespace {

constexpr const char* kDebugLogName = "debug.log";
constexpr std::size_t kCardDigitsShown = 4;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kHiddenByte = "** ";

void AppendHex(std::string& out, std::uint8_t b) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
    out += ' ';
}

// True when the byte at frame position i (the payload starts at 1) is a hidden card digit.
bool Hidden(std::size_t i, CardSpan card) {
    // With pos 3 and len 8 the first four digits are hidden: payload positions 3 to 6, which are
    // frame positions 4 to 7. A span of four digits or fewer is hidden whole, since showing the
    // last four would show everything.
    if (card.len == 0 || i == 0) return false;
    const std::size_t pos = i - 1;
    const std::size_t hidden = card.len > kCardDigitsShown ? card.len - kCardDigitsShown : card.len;
    return pos >= card.pos && pos < card.pos + hidden;
}

void AppendToDebugLog(std::string_view text) {
    (void)platform::AppendToFile(platform::DataFolder() / kDebugLogName, text);
}

}  // namespace

std::string MaskedHex(std::string_view frame, CardSpan card) {
    std::string out;
    out.reserve(frame.size() * 3);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (Hidden(i, card))
            out += kHiddenByte;
        else
            AppendHex(out, static_cast<std::uint8_t>(frame[i]));
    }
    return out;
}

std::string ReceivedHex(std::string_view received, CardSpan card) {
    std::string out;
    out.reserve(received.size() * 3);
    std::size_t pos = 0;  // in the frame being read; 0: before "*"
    for (const char c : received) {
        const auto b = static_cast<std::uint8_t>(c);
        // Asked before pos moves on: "*" itself is seen at position 0 and the byte after it at 1,
        // where the payload starts.
        if (Hidden(pos, card))
            out += kHiddenByte;
        else
            AppendHex(out, b);
        if (pos == 0) {
            if (c == frame::kStart) pos = 1;
        } else {
            // Back to 0 after "#", so a second frame in the same bytes has its own card digits
            // hidden too.
            pos = c == frame::kAnswerEnd ? 0 : pos + 1;
        }
    }
    return out;
}

void TapSentFrame(std::string_view frame, CardSpan card) {
    const std::string hex = MaskedHex(frame, card);
    DebugString(1, "SendToController " + hex);
    AppendToDebugLog("\n\r" + hex + "\t");
}

void TapReceived(std::string_view received, CardSpan card) {
    AppendToDebugLog("\r\n" + ReceivedHex(received, card));
}

ReadStatus DebugTapPort::Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) {
    const ReadStatus status = inner_.Read(buffer, max, got);
    // Only an Ok read adds bytes, and only the got bytes that arrived, as the rest of the buffer
    // is not filled.
    if (status == ReadStatus::Ok) received_.append(reinterpret_cast<const char*>(buffer), got);
    return status;
}

// All three are kept as references and must outlive this object.
LineTraffic::LineTraffic(TCustomKorvanCom& line, const TLineWorker& worker,
                         const platform::Clock& clock)
    : line_(line), worker_(worker), clock_(clock) {}

bool LineTraffic::SendFrame(std::string_view payload, CardSpan card) {
    const ByteString frame = WrapSendString(payload);
    if (line_.IsDebugMode()) TapSentFrame(frame, card);
    // Counts attempts: a frame that then fails to go out is in both framesSent and writeErrors.
    counters_.framesSent.fetch_add(1, std::memory_order_relaxed);
    LinePort* port = line_.Port();
    // A missing port or a frame above kMaxLineFrame counts as 0 bytes written, so an oversized
    // frame fails whole instead of going out cut.
    const std::size_t written =
        port && frame.size() <= kMaxLineFrame ? port->Write(frame) : std::size_t{0};
    if (written == frame.size()) return true;
    counters_.writeErrors.fetch_add(1, std::memory_order_relaxed);
    return false;
}

LineAnswer LineTraffic::ReadAnswer(std::optional<std::uint8_t> expectedCode, std::size_t maxSkip,
                                   CardSpan card) {
    LineAnswer a;
    const bool tap = line_.IsDebugMode();
    ByteString received;  // for the tap
    // Runs on across dropped frames, so maxSkip bounds the whole call: with 255, a foreign frame
    // of 10 bytes leaves 245 to skip.
    std::size_t skipped = 0;
    bool sawStart = false;
    std::uint8_t b = 0;
    for (;;) {
        bool started = false;
        while (ReadByte(b) == ReadStatus::Ok) {
            if (tap) received += static_cast<char>(b);
            if (b == static_cast<std::uint8_t>(frame::kStart)) {
                started = true;
                break;
            }
            if (++skipped > maxSkip) break;  // a babbling line
        }
        if (!started) {
            a.kind = TKorvanErrorType::petTimeout;
            // After a dropped foreign frame a "*" has been seen, so a quiet line then counts as
            // silent, not as junk.
            a.junkOnly = !sawStart && skipped > 0;
            (a.junkOnly ? counters_.junk : counters_.silent)
                .fetch_add(1, std::memory_order_relaxed);
            break;
        }
        sawStart = true;
        a.frame.assign(1, frame::kStart);
        bool complete = false;
        // The size includes the "*", and the limit is tested first, so no byte is read that the
        // frame could not take.
        while (a.frame.size() < kMaxLineFrame && ReadByte(b) == ReadStatus::Ok) {
            if (tap) received += static_cast<char>(b);
            a.frame += static_cast<char>(b);
            if (b == static_cast<std::uint8_t>(frame::kAnswerEnd)) {
                complete = true;
                break;
            }
        }
        if (!complete) {
            a.kind = TKorvanErrorType::petTornTransfer;
            counters_.torn.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        const bool hasCode = a.frame.size() > line::kFrameCodeIndex;
        const auto code = hasCode ? platform::ByteAt(a.frame, line::kFrameCodeIndex) : 0;
        // Without expectedCode any whole frame will do, even one too short to hold a code.
        // kSendLater is let through because the controller sends it in place of the expected code.
        if (!expectedCode || (hasCode && (code == *expectedCode || code == line::kSendLater))) {
            a.ok = true;
            counters_.answers.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        skipped += a.frame.size();
        a.frame.clear();
        if (skipped > maxSkip) {
            a.kind = TKorvanErrorType::petTimeout;
            counters_.silent.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    if (tap) TapReceived(received, card);
    return a;
}

ReadStatus LineTraffic::ReadByte(std::uint8_t& b) {
    // Taken before the read, so that a failure adds only what is left of the time-out.
    const auto start = std::chrono::steady_clock::now();
    LinePort* port = line_.Port();
    const bool usb = port && port->Kind() == PortKind::Ftdi;
    ReadStatus status = ReadStatus::InvalidHandle;
    if (port && port->IsOpen()) {
        status = port->ReadByte(b);
        // A Timeout has already used up its time in the driver and needs no further wait.
        if (status == ReadStatus::Ok || status == ReadStatus::Timeout) return status;
        // The driver says the interface has gone: close it; a later read opens it again.
        if (usb && status == ReadStatus::IoError) {
            line_.Close();
            WaitOutReadTimeout(start);
            return status;
        }
    }
    if (usb && (!port->IsOpen() || status == ReadStatus::InvalidHandle)) {
        ReopenWhenDue();
        if (port->IsOpen()) return status;  // the exchange in hand is lost; the next one works
    }
    WaitOutReadTimeout(start);
    return status;
}

void LineTraffic::ReopenWhenDue() {
    const auto now = clock_.steadyNow();
    if (lastReopen_ && now - *lastReopen_ < ReopenInterval()) return;
    // Set before the attempt, so a failed one also starts the interval: at 500 ms, a failure at 0
    // makes a call at 200 return and one at 500 try again.
    lastReopen_ = now;
    counters_.reopenAttempts.fetch_add(1, std::memory_order_relaxed);
    try {
        line_.Open();
        counters_.reopens.fetch_add(1, std::memory_order_relaxed);
        // Reached only when Open did not raise; clearing the flag lets the next outage be logged
        // again.
        reopenFailureLogged_ = false;
    } catch (const EComPortException& e) {
        // One line per outage: an interface left unplugged must not fill the log.
        if (!reopenFailureLogged_)
            LogError(kReopenLogCode, std::string("EComPortException: ") + e.what());
        reopenFailureLogged_ = true;
    }
}

void LineTraffic::WaitOutReadTimeout(std::chrono::steady_clock::time_point start) {
    // A worker told to stop skips the wait, so a dead port does not delay its end.
    if (worker_.Terminated()) return;
    LinePort* port = line_.Port();
    const bool usb = port && port->Kind() == PortKind::Ftdi;
    const auto timeout = std::chrono::milliseconds(usb ? line_.UsbReadTimeout() : line_.TimeOut());
    // A read that failed after 20 ms of a 100 ms time-out sleeps another 80; a moment already past
    // returns at once.
    std::this_thread::sleep_until(start + timeout);
}

}  // namespace korvan
