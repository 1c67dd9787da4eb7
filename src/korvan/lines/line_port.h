#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "korvan/comm/frame.h"
#include "korvan/lines/com_port_exception.h"
#include "platform/export.h"

namespace korvan {

// Time-outs in milliseconds with the meaning of the serial driver's read and write time-outs:
// a read ends when the total time (multiplier x bytes asked + constant) has passed, or when
// the interval between two received bytes exceeds readInterval (0: no interval limit). Both
// total parts 0 and the interval kNoWait: return at once with what has arrived. A USB port
// takes readTotalConstant and writeTotalConstant as its per-call read and write time-outs.
struct PortTimeouts {
    static constexpr std::uint32_t kNoWait = std::numeric_limits<std::uint32_t>::max();

    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
};

enum class Parity : std::uint8_t { None, Odd, Even };
enum class StopBits : std::uint8_t { One, Two };

// Everything a line, a reader or the inspector sets when it opens a port. Fields that do not
// apply to the kind of port are ignored.
struct PortSettings {
    std::uint32_t baudRate = 9600;
    std::uint8_t dataBits = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    PortTimeouts timeouts;
    bool readOnly = false;      // serial: open for reading only
    bool discardNulls = false;  // serial: drop received zero bytes
    std::uint32_t inQueue = 0;  // serial: driver queue sizes (kept for diagnostics)
    std::uint32_t outQueue = 0;
    std::optional<bool> dtr;  // serial: modem lines to set after opening
    std::optional<bool> rts;
    std::uint32_t usbInTransfer = 0;  // USB: transfer sizes (0: leave the driver's)
    std::uint32_t usbOutTransfer = 0;
    std::uint8_t usbLatencyMs = 0;  // USB: latency timer (0: leave the driver's)
    bool purgeOnOpen = false;       // both: purge receive and transmit buffers after opening
};

enum class PortKind : std::uint8_t { Serial, Ftdi };

// How one read ended. Timeout: nothing arrived in time. IoError: the device has gone (a USB
// interface unplugged, a serial device hung up). InvalidHandle: the port is not open.
enum class ReadStatus : std::uint8_t { Ok, Timeout, Failed, IoError, InvalidHandle };

// One way to reach a controller line: a serial port or an FTDI USB interface. Lines, desktop
// readers and the port inspector all work through it. A port has no lock of its own: one
// thread uses it at a time (a line's worker under the cycle lock, or its owner while the
// worker is paused).
class KV_EXPORT LinePort {
  public:
    virtual ~LinePort() = default;

    virtual PortKind Kind() const = 0;
    // The device as configured: a device path or an FTDI serial number.
    virtual std::string Device() const = 0;
    virtual bool IsOpen() const = 0;

    // Opens and configures the device; a closed port only. Raises EComPortException
    // "Error opening comm port" or "Error opening USB port" when the device cannot be opened
    // (missing, held by someone else, not a serial device, no driver).
    virtual void Open(const PortSettings& settings) = 0;
    // True when the port is closed afterwards (also when it was closed already).
    virtual bool Close() = 0;

    // Bytes written within the write time-out.
    virtual std::size_t Write(std::string_view bytes) = 0;
    // Up to max bytes within the read time-outs; Ok with got = 0 never occurs (that is a
    // Timeout), Ok with fewer than max bytes does.
    virtual ReadStatus Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) = 0;
    ReadStatus ReadByte(std::uint8_t& b) {
        std::size_t got = 0;
        return Read(&b, 1, got);
    }

    virtual bool Purge(bool rx, bool tx) = 0;
    virtual bool SetTimeouts(const PortTimeouts& timeouts) = 0;
    // Modem lines; false where the device has none (a pseudo-terminal, a USB interface).
    virtual bool SetDtr(bool on) = 0;
    virtual bool SetRts(bool on) = 0;
};

// Reading one controller answer "*" ... "#" byte by byte.
enum class FrameScan : std::uint8_t {
    Complete,  // frame holds "*" .. "#"
    Silent,    // no "*" and nothing else came
    JunkOnly,  // bytes came, but no "*"
    Torn,      // "*" came, the line went quiet (or the frame grew past the limit) before "#"
};

struct FrameRead {
    FrameScan scan = FrameScan::Silent;
    ByteString frame;                  // from "*" as far as it came
    std::size_t skipped = 0;           // bytes dropped before "*"
    ReadStatus last = ReadStatus::Ok;  // how the last read ended
};

// A frame is at most 255 bytes from "*" to "#".
inline constexpr std::size_t kMaxLineFrame = 255;

// Reads until "*" (dropping at most maxSkip other bytes), then up to "#" (at most maxFrame
// bytes in all). Every read is one byte bounded by the port's time-outs.
KV_EXPORT FrameRead ReadFrame(LinePort& port,
                              std::size_t maxSkip = std::numeric_limits<std::size_t>::max(),
                              std::size_t maxFrame = kMaxLineFrame);

}  // namespace korvan
