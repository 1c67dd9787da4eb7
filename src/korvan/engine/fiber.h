#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/export.h"

namespace korvan {

class TEngine;
class TKorvanCOM;
class TKorvanMX21Com;
class TKorvanMXV21USB;

// One port channel of the engine (1 or 2): what hardware hangs on its port, by hardware type
// code (hardware_types.h) and a COM port number or a USB serial number. It sets up the three
// components of its number in the engine (the controller line, the serial desktop reader and
// the USB desktop reader) and switches them on and off. Set up from the host's thread; the
// engine reads the flags from any thread.
class KV_EXPORT TFiber {
  public:
    // USB reader speeds: MX-V21 readers whose serial number has the byte 0 or 1 as its third
    // character are slow ones.
    static constexpr std::uint32_t kSlowReaderBaud = 9600;
    static constexpr std::uint32_t kFastReaderBaud = 115200;

    TFiber(TEngine& engine, std::uint8_t channel);
    TFiber(const TFiber&) = delete;
    TFiber& operator=(const TFiber&) = delete;

    // COM-port hardware (types 1 to 6). Keeps Serial.
    void SetConfig(std::uint16_t COM, std::uint8_t HardwareType);
    // USB hardware (types 10 to 18).
    void SetConfig(const std::string& Serial, std::uint8_t HardwareType);
    // A changed number is given to the line as its port.
    void SetCOM(std::uint16_t Value);
    // Port Value, no serial number, no reader.
    void SetDefault(std::uint16_t Value);
    // Powers a desktop reader from DTR when the hardware type has one (types 2 and 4).
    void SetDTREnabled(bool Value);
    // Switches the component of HardwareType on or off; nothing without a port.
    void SetPortEnabled(bool Enabled, std::uint8_t HardwareType);
    void SetReaderParam(bool Wiegand26, bool ProtectedRead);

    std::uint16_t COM() const { return com_.load(); }
    std::string Serial() const;
    std::uint8_t Channel() const { return channel_; }
    TEngine& Engine() const { return engine_; }
    bool DTREnabled() const { return dtrEnabled_.load(); }
    bool SerialReaderUsed() const { return serialReaderUsed_.load(); }
    bool DTRMode() const { return dtrMode_.load(); }
    bool PortEnabled() const { return portEnabled_.load(); }
    std::uint8_t HardwareType() const { return hardwareType_.load(); }

  private:
    TKorvanCOM& Line() const;
    TKorvanMX21Com& SerialReader() const;
    TKorvanMXV21USB& UsbReader() const;
    void SetUseCOM(bool value) const;

    TEngine& engine_;
    const std::uint8_t channel_;
    std::atomic<std::uint16_t> com_{0};
    mutable std::mutex serialMutex_;
    std::string serial_;
    std::atomic<bool> dtrEnabled_{false};
    std::atomic<bool> serialReaderUsed_{false};
    std::atomic<bool> dtrMode_{false};
    std::atomic<bool> portEnabled_{false};
    std::atomic<std::uint8_t> hardwareType_{0};
};

}  // namespace korvan
