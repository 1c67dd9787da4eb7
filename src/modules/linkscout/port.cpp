/*
 * Carries request and answer exchanges over serial and FTDI lines. SendToController opens the line
 * when needed, writes the request and stamps the time; GetFromController then reads a frame
 * through NextByte and ReadSlice and works out the answer time from that stamp, so the send has to
 * come before the read it belongs to. PortWaits and LineAction change the port's stop check, wait
 * mode and pace for their lifetime, so they must end in reverse order of creation and before the
 * port does. PortList owns the ports and hands out plain pointers.
 */
#include "modules/linkscout/port.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "korvan/lines/ftdi_port.h"
#include "korvan/lines/serial_port.h"
#include "korvan/lines/usb_devices.h"
#include "korvan/log/package_log.h"
#include "modules/linkscout/wire.h"
#include "platform/settings_store.h"

namespace linkscout {
namespace {

constexpr std::uint32_t kBaudRate = 9600;
constexpr std::uint32_t kSerialQueue = 200;
constexpr std::uint32_t kUsbTransfer = 4096;
constexpr std::uint8_t kUsbLatencyMs = 32;
constexpr int kExchangeLogCode = -1;

std::unique_ptr<korvan::LinePort> MakeLine(const std::string& serial, bool ftdi) {
    if (ftdi) return std::make_unique<korvan::FtdiPort>(serial);
    const platform::SettingsStore system(platform::SettingsScope::System);
    return std::make_unique<korvan::SerialPort>(korvan::SerialDevicePath(serial, system));
}

// position is 1-based, as in the callers, while ByteAt counts from 0.
std::uint8_t Low7(std::string_view s, std::size_t position) {
    return static_cast<std::uint8_t>(platform::ByteAt(s, position - 1) & wire::kLow7);
}

// Rounds up, so that no slice is longer than kWaitSliceMs: 51 ms gives 1 slice, 250 ms gives 3.
std::uint32_t Slices(std::uint32_t waitMs) {
    return std::max<std::uint32_t>(1, (waitMs + kWaitSliceMs - 1) / kWaitSliceMs);
}

}  // namespace

// How long this thread has waited for a processor while ready to run (zero where the kernel
// does not say).
std::chrono::nanoseconds WaitedForProcessor() {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (f == nullptr) return {};
    unsigned long long running = 0, waiting = 0;
    const bool read = std::fscanf(f, "%llu %llu", &running, &waiting) == 2;
    std::fclose(f);
    return std::chrono::nanoseconds(read ? waiting : 0);
}

Port::Port(std::string aSerial, bool aFTDI, PortTiming timing)
    : mFTDI(aFTDI), mSerial(std::move(aSerial)), timing_(timing) {}

Port::~Port() { Close(); }

korvan::PortSettings Port::settings() const {
    korvan::PortSettings s;
    s.baudRate = kBaudRate;
    s.dataBits = 8;
    s.parity = korvan::Parity::None;
    s.stopBits = korvan::StopBits::One;
    if (mFTDI) {
        s.timeouts.readTotalConstant = timing_.usbReadMs;
        s.timeouts.writeTotalConstant = timing_.usbWriteMs;
        s.usbInTransfer = kUsbTransfer;
        s.usbOutTransfer = kUsbTransfer;
        s.usbLatencyMs = kUsbLatencyMs;
        s.purgeOnOpen = true;
    } else {
        s.timeouts = SliceTimeouts();
        s.inQueue = kSerialQueue;
        s.outQueue = kSerialQueue;
    }
    return s;
}

bool Port::IsOpen() const { return line_ && line_->IsOpen(); }

std::uint32_t Port::ReadWaitMs() const {
    if (mFTDI) return timing_.usbReadMs;
    return timing_.serial.readTotalMultiplier + timing_.serial.readTotalConstant;
}

// With the default timing the read time-out is the shorter one, 51 ms on a serial port and 128 ms
// on USB, so quiet waits matter only once the read time-outs are lengthened past quietMs.
std::uint32_t Port::QuietMs() const { return std::min(ReadWaitMs(), timing_.quietMs); }

std::uint32_t Port::ByteWaitMs() const { return quietWaits_ ? QuietMs() : ReadWaitMs(); }

// Splits the current byte wait into equal slices, rounded up: 250 ms becomes 3 slices of 84 ms.
// The per-byte multiplier is already part of ByteWaitMs, so it is set to 0 here and not counted
// twice.
korvan::PortTimeouts Port::SliceTimeouts() const {
    const std::uint32_t wait = std::max<std::uint32_t>(1, ByteWaitMs());
    const std::uint32_t slices = Slices(wait);
    auto t = timing_.serial;
    t.readTotalMultiplier = 0;
    t.readTotalConstant = (wait + slices - 1) / slices;
    return t;
}

void Port::ApplyWaits() {
    if (!mFTDI && IsOpen()) line_->SetTimeouts(SliceTimeouts());
}

bool Port::Open() {
    if (!line_) line_ = MakeLine(mSerial, mFTDI);
    // Raises on failure, so the log flag below is cleared only by a successful open. The line
    // object itself is kept across Close and used again.
    line_->Open(settings());
    openFailureLogged_ = false;
    return true;
}

void Port::SetComState() {
    if (!IsOpen()) {
        Open();
        return;
    }
    ApplyWaits();
}

bool Port::Close() {
    if (!IsOpen()) return true;
    if (!mFTDI) line_->Purge(true, true);
    return line_->Close();
}

void Port::LogOpenFailure(const korvan::EComPortException& e) {
    // A port that stays unavailable would otherwise add a line for every exchange.
    if (openFailureLogged_) return;
    openFailureLogged_ = true;
    korvan::LogError(kExchangeLogCode, std::string("EComPortException: ") + e.what());
}

bool Port::OpenForExchange() {
    if (IsOpen()) return true;
    try {
        return Open();
    } catch (const korvan::EComPortException& e) {
        LogOpenFailure(e);
        return false;
    }
}

bool Port::SendToController(std::string_view s) {
    if (s.size() > wire::kMaxRequest) return false;
    if (!OpenForExchange()) return false;
    const bool written = line_->Write(s) >= s.size();
    sentAt_ = Clock::now();
    sentWaited_ = WaitedForProcessor();
    // Until a new answer starts, AnswerTime must not report the time of an earlier exchange.
    answerTime_.reset();
    return written;
}

void Port::DropUnread() {
    if (IsOpen()) line_->Purge(true, false);
}

Port::Clock::time_point Port::ReadDeadline(Clock::time_point now) {
    constexpr auto kBoundedBytes = static_cast<int>(wire::kMaxBytesBeforeStart + wire::kMaxFrame);
    const Clock::time_point end = now + std::chrono::milliseconds(ByteWaitMs()) +
                                  kBoundedBytes * kLineByteTime +
                                  std::chrono::milliseconds(QuietMs());
    if (!pace_.on) return end;
    // The closing mark serves one read and is used up here. That read is neither counted in the
    // pace nor cut by it, so a closing command still gets its quiet time after the action has run
    // over.
    if (std::exchange(pace_.closing, false))
        return std::min(end, now + std::chrono::milliseconds(QuietMs()));
    ++pace_.exchanges;
    // Time a quick line saved is no credit for a bad stretch later: the pace's end lies at most
    // one exchange's room and the slack ahead.
    pace_.start =
        std::min(pace_.start,
                 now - (pace_.exchanges - 1) * std::chrono::milliseconds(timing_.exchangeRoomMs));
    return std::min(end, PaceEnd());
}

Port::Clock::time_point Port::PaceEnd() const {
    return pace_.start + std::chrono::milliseconds(timing_.paceSlackMs) +
           pace_.exchanges * std::chrono::milliseconds(timing_.exchangeRoomMs);
}

korvan::ReadStatus Port::ReadSlice(std::uint8_t& c, Clock::time_point by) {
    // The USB driver's own read time-out is about one slice.
    if (!mFTDI) {
        auto t = SliceTimeouts();
        // Rounded up and held to at least 1 ms, so a remainder of 0.4 ms still asks for a 1 ms
        // read; the upper limit is the normal slice.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(by - Clock::now()).count();
        t.readTotalConstant =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, t.readTotalConstant));
        line_->SetTimeouts(t);
    }
    return line_->ReadByte(c);
}

bool Port::NextByte(std::uint8_t& c, Clock::time_point by) {
    if (!OpenForExchange() || Stopped() || Clock::now() >= by) return false;
    std::uint8_t b = 0;
    auto status = ReadSlice(b, by);
    // Only a time-out is tried again; an error ends the wait at once. The stop is asked between
    // slices, which is what lets it end a long wait early.
    while (status == korvan::ReadStatus::Timeout && !Stopped() && Clock::now() < by)
        status = ReadSlice(b, by);
    if (mFTDI && status == korvan::ReadStatus::IoError) {
        Close();  // the next exchange opens it again
    } else if (mFTDI && status == korvan::ReadStatus::InvalidHandle) {
        // Reopened at once for the next exchange, but this read still fails, because status keeps
        // the error.
        try {
            line_->Close();
            Open();
        } catch (const korvan::EComPortException& e) {
            LogOpenFailure(e);
        }
    }
    if (status != korvan::ReadStatus::Ok) return false;
    ++bytesHeard_;
    c = b;
    return true;
}

bool Port::GetByteFromController(std::uint8_t& c) {
    return NextByte(c, Clock::now() + std::chrono::milliseconds(ByteWaitMs()));
}

bool Port::GetFromController(std::string& s) {
    const auto start = Clock::now();
    const auto end = ReadDeadline(start);
    const std::chrono::milliseconds byteWait(ByteWaitMs());
    // Worked out anew for each byte: every byte gets the full byte wait, but none may pass the
    // deadline of the whole read.
    const auto byteBy = [&] { return std::min(Clock::now() + byteWait, end); };
    std::uint8_t c = 0;
    std::size_t skipped = 0;
    for (;;) {
        if (!NextByte(c, byteBy())) return false;
        if (c == static_cast<std::uint8_t>(korvan::frame::kStart)) break;
        if (++skipped >= wire::kMaxBytesBeforeStart) return DropUntilQuiet(end);
    }
    // Time this thread spent ready but not running is taken off: 150 ms elapsed with 40 ms of
    // waiting counts as 110 ms.
    answerTime_ = (Clock::now() - sentAt_) - (WaitedForProcessor() - sentWaited_);
    s.assign(1, korvan::frame::kStart);
    while (s.size() < wire::kMaxFrame) {
        if (!NextByte(c, byteBy())) return false;
        s += static_cast<char>(c);
        if (c == static_cast<std::uint8_t>(korvan::frame::kAnswerEnd)) return true;
    }
    return DropUntilQuiet(end);
}

bool Port::DropUntilQuiet(Clock::time_point end) {
    const std::chrono::milliseconds quiet(QuietMs());
    auto heard = Clock::now();
    std::uint8_t c = 0;
    while (IsOpen() && !Stopped()) {
        const auto now = Clock::now();
        if (now - heard >= quiet || now >= end) break;
        const auto status = ReadSlice(c, std::min(heard + quiet, end));
        if (status == korvan::ReadStatus::Ok) {
            ++bytesHeard_;
            // Each byte starts the quiet time again, so on a line that keeps sending only end, the
            // stop or an error finishes the loop.
            heard = Clock::now();
        } else if (status != korvan::ReadStatus::Timeout) {
            break;
        }
    }
    return false;
}

bool Port::GetStatus(std::int32_t& Stat, std::int32_t model) {
    Stat = 0;
    std::string answer;
    if (!GetFromController(answer) || !korvan::UnWrapTransaction(answer)) return false;
    const auto status = ConvertStatus(answer, wire::kDirectStatusPosition, model);
    if (!status) return false;
    Stat = *status;
    return true;
}

std::optional<std::int32_t> Port::ConvertStatus(std::string_view st, std::size_t idx,
                                                std::int32_t model) {
    if (idx < 1) return std::nullopt;
    if (model == 3) {
        if (st.size() < idx + 3) return std::nullopt;
        const auto bits = platform::ByteAt(st, idx + 2);
        // Bit k of the fourth byte becomes bit 7 of part k: bytes 01 02 03 05 (hex) give parts 81,
        // 02 and 83, hence 0x810283.
        const auto part = [&](std::size_t k) {
            return Low7(st, idx + k) | (((bits >> k) & 1) << 7);
        };
        return part(0) << 16 | part(1) << 8 | part(2);
    }
    if (st.size() < idx + 1) return std::nullopt;
    // The high half is shifted by 8, not 7, so bit 7 of the result stays clear: 01 02 gives
    // 0x0102.
    return Low7(st, idx) << 8 | Low7(st, idx + 1);
}

std::string Port::getName() const { return mFTDI ? korvan::GetHardwareSerial(mSerial) : mSerial; }

std::int32_t Port::getMaxAddresses() const {
    const bool single = mFTDI && mSerial.size() >= 2 &&
                        platform::ByteAt(mSerial, 0) == wire::kSingleAddressUsb[0] &&
                        platform::ByteAt(mSerial, 1) == wire::kSingleAddressUsb[1];
    return single ? 1 : wire::kSerialMaxAddresses;
}

PortWaits::PortWaits(Port* port, StopCheck stop, bool quiet) : port_(port) {
    if (port_ == nullptr) return;
    // The former values are kept here, so nested guards unwind correctly. A port that is closed
    // now takes the new waits when it opens, through settings().
    stop_ = std::exchange(port_->stop_, std::move(stop));
    quiet_ = std::exchange(port_->quietWaits_, quiet);
    port_->ApplyWaits();
}

PortWaits::~PortWaits() {
    if (port_ == nullptr) return;
    port_->stop_ = std::move(stop_);
    port_->quietWaits_ = quiet_;
    port_->ApplyWaits();
}

LineAction::LineAction(Port* port, Start start)
    : port_(port),
      waits_(port, {}, true),
      outer_(port != nullptr ? port->pace_ : Port::Pace{}),
      joined_(start == Start::Join && outer_.on) {
    if (port_ != nullptr && !joined_) {
        const auto now = Port::Clock::now();
        port_->pace_ = {.on = true, .began = now, .start = now};
    }
}

LineAction::~LineAction() {
    // A joined action leaves the shared pace as its reads advanced it; a fresh one gives back the
    // outer pace, which has not counted its exchanges.
    if (port_ != nullptr && !joined_) port_->pace_ = outer_;
}

bool LineAction::Over() const { return port_ != nullptr && Port::Clock::now() >= port_->PaceEnd(); }

void LineAction::Closing() {
    if (port_ != nullptr) port_->pace_.closing = true;
}

bool LineAction::InRoom(Port::Clock::time_point began) const {
    // An exchange on a port that does not exist fails at once.
    if (port_ == nullptr) return false;
    // A request that never went out leaves sentAt_ before began, so the answer time of an earlier
    // exchange is not taken for this one.
    const auto answered = port_->sentAt_ >= began ? port_->AnswerTime() : std::nullopt;
    return answered && *answered <= std::chrono::milliseconds(port_->timing_.exchangeRoomMs);
}

// Measured from began, which stays fixed, and not from the pace's start, which moves. At a quiet
// time of 51 ms, 3 reads need 153 ms, so a bound of 1000 ms holds until 847 ms into the action.
bool LineAction::ClosingFits(int reads, std::chrono::milliseconds bound) const {
    return port_ != nullptr &&
           Port::Clock::now() + reads * std::chrono::milliseconds(port_->QuietMs()) <=
               port_->pace_.began + bound;
}

std::int32_t PortList::CreatePort(std::string aSerial, bool aFTDI) {
    // The port copies the timing, so a later setTiming reaches only ports created after it.
    ports_.push_back(std::make_unique<Port>(std::move(aSerial), aFTDI, timing_));
    return static_cast<std::int32_t>(ports_.size() - 1);
}

Port* PortList::GetPort(std::int32_t ID) const {
    if (ID < 0 || ID >= Count()) return nullptr;
    return ports_[static_cast<std::size_t>(ID)].get();
}

std::int32_t PortList::FindIdByName(std::string_view N) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (ports_[static_cast<std::size_t>(i)]->getName() == N) return i;
    return -1;
}

}  // namespace linkscout
