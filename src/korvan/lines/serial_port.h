#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "korvan/lines/line_port.h"
#include "platform/export.h"

namespace platform {
class SettingsStore;
}

namespace korvan {

// COM numbers name serial ports as the site's configuration knows them; each maps to a device
// path through system settings: key kSerialPortsKey, value "COM<n>", an absolute device path.
// Without a value, COM<n> is /dev/ttyS<n-1>.
inline constexpr const char* kSerialPortsKey = "Software\\Korvan\\SerialPorts";

// The device of COM port number n; empty for 0 or a configured path that is not absolute.
KV_EXPORT std::filesystem::path ComPortDevicePath(unsigned n,
                                                  const platform::SettingsStore& settings);
// The device of a port name: "COM<n>" (any case) through ComPortDevicePath, an absolute path
// as it stands, anything else empty.
KV_EXPORT std::filesystem::path SerialDevicePath(std::string_view name,
                                                 const platform::SettingsStore& settings);

// A serial device over termios. Opening is exclusive: an advisory lock (flock) that other
// instances of this system respect, and the terminal's exclusive mode that keeps other
// programs out. Reads and writes wait with poll() against millisecond deadlines.
class KV_EXPORT SerialPort final : public LinePort {
  public:
    explicit SerialPort(std::filesystem::path device);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    PortKind Kind() const override { return PortKind::Serial; }
    std::string Device() const override { return device_.string(); }
    bool IsOpen() const override { return fd_ >= 0; }

    void Open(const PortSettings& settings) override;
    bool Close() override;
    std::size_t Write(std::string_view bytes) override;
    ReadStatus Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) override;
    bool Purge(bool rx, bool tx) override;
    bool SetTimeouts(const PortTimeouts& timeouts) override;
    bool SetDtr(bool on) override;
    bool SetRts(bool on) override;

    const PortTimeouts& Timeouts() const { return timeouts_; }
    // Bytes waiting in the receive queue (0 when closed).
    std::size_t InQueue() const;
    // Modem-line calls that the device refused (a pseudo-terminal has no modem lines), and
    // the error of the last one (0 when none failed).
    unsigned ModemLineFailures() const { return modemFailures_.load(); }
    int LastModemError() const { return lastModemError_.load(); }

  private:
    bool SetModemLine(int bit, bool on);

    std::filesystem::path device_;
    int fd_ = -1;
    PortTimeouts timeouts_;
    bool discardNulls_ = false;
    std::atomic<unsigned> modemFailures_{0};
    std::atomic<int> lastModemError_{0};
};

}  // namespace korvan
