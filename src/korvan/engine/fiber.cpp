/*
 * Turns a hardware type and a COM port or serial number into settings for the devices of one
 * engine channel: its line, its serial reader and its USB reader. Setting up and switching on are
 * separate steps: a SetConfig overload chooses and prepares the device, then SetPortEnabled starts
 * or stops it, which has no effect until a port or serial number is known. The port and the DTR
 * setting are kept in atomics and the serial number under its own mutex.
 */
#include "korvan/engine/fiber.h"

#include "korvan/engine/engine.h"
#include "korvan/lines/hardware_types.h"

namespace korvan {
namespace {

// The byte at this position (counted from 0) of an MX-V21's serial number tells its speed.
constexpr std::size_t kSpeedCharIndex = 2;

}  // namespace

TFiber::TFiber(TEngine& engine, std::uint8_t channel) : engine_(engine), channel_(channel) {}

// The devices belong to the engine and are looked up by channel at each call; no reference is kept
// here.
TKorvanCOM& TFiber::Line() const { return engine_.Line(channel_); }
TKorvanMX21Com& TFiber::SerialReader() const { return engine_.SerialReader(channel_); }
TKorvanMXV21USB& TFiber::UsbReader() const { return engine_.UsbReader(channel_); }

void TFiber::SetUseCOM(bool value) const {
    // Any channel other than 2 is treated as the first.
    if (channel_ == 2)
        engine_.SetUseCOM2(value);
    else
        engine_.SetUseCOM1(value);
}

std::string TFiber::Serial() const {
    // The copy is made under the lock, so a caller never sees the string while SetConfig or
    // SetDefault replaces it.
    std::lock_guard lock(serialMutex_);
    return serial_;
}

void TFiber::SetCOM(std::uint16_t Value) {
    // Setting the same port again leaves the line alone.
    if (Value == com_.load()) return;
    com_ = Value;
    Line().SetFiberPort(Value);
}

// Hardware type, DTR setting and enabled state stay as they were. With Value 0 neither port nor
// serial number is left, and SetPortEnabled returns at once.
void TFiber::SetDefault(std::uint16_t Value) {
    SetCOM(Value);
    {
        std::lock_guard lock(serialMutex_);
        serial_.clear();
    }
    serialReaderUsed_ = false;
    dtrMode_ = false;
}

void TFiber::SetConfig(std::uint16_t COM, std::uint8_t HardwareType) {
    hardwareType_ = HardwareType;
    SetCOM(COM);
    dtrMode_ = false;
    serialReaderUsed_ = false;
    TKorvanCOM& line = Line();
    // Undoes what the serial number overload may have set for another type, before the switch
    // below prepares the new one.
    line.SetIsGW02(false);
    line.SetIsGWVK01(false);
    UsbReader().SetEnabled(false);
    switch (HardwareType) {
        case hw::kGwK01:
            line.SetLNK(false);
            line.SetIncludeDTR(false);
            break;
        case hw::kGwK01Dtr:
            line.SetLNK(false);
            // Remembered so that a later SetDTREnabled reaches the line; the value set so far is
            // applied at once.
            dtrMode_ = true;
            line.SetIncludeDTR(DTREnabled());
            break;
        case hw::kLnk:
            line.SetLNK(true);
            break;
        case hw::kLnkDtr:
            dtrMode_ = true;
            line.SetLNK(true);
            line.SetIncludeDTR(DTRMode() && DTREnabled());
            break;
        case hw::kMxR21Com:
            line.SetLNK(false);
            // These readers work through SerialReader, which needs the port as well; SetCOM passed
            // it to the line only.
            serialReaderUsed_ = true;
            SerialReader().SetFiberPort(COM);
            SerialReader().SetModel(TMX21Model::MXR21);
            SerialReader().SetWiegand26(engine_.ReaderWiegand26);
            break;
        case hw::kMxK21Com:
            line.SetLNK(false);
            serialReaderUsed_ = true;
            SerialReader().SetFiberPort(COM);
            SerialReader().SetModel(TMX21Model::MXK21);
            break;
        default:
            break;
    }
}

void TFiber::SetConfig(const std::string& Serial, std::uint8_t HardwareType) {
    hardwareType_ = HardwareType;
    // The two types that drive the line by serial number switch off the USB reader; all others
    // switch off the line.
    const bool usbLine = HardwareType == hw::kGw01 || HardwareType == hw::kGwv01;
    if (usbLine)
        UsbReader().SetEnabled(false);
    else
        Line().SetEnabled(false);
    // The device is now found by its serial number, so no port may remain from an earlier setup.
    SetCOM(0);
    {
        std::lock_guard lock(serialMutex_);
        serial_ = Serial;
    }
    TKorvanMXV21USB& reader = UsbReader();
    switch (HardwareType) {
        case hw::kMxV21: {
            reader.SetSerial(Serial);
            reader.SetProtectedRead(engine_.ReaderProtectedRead);
            reader.SetReaderType(MxType::V21);
            // A serial number of fewer than three characters counts as 0 and gets the slow speed.
            // The byte's value itself is compared: 0 and 1 are slow, 2 and above fast.
            const auto speedChar = Serial.size() > kSpeedCharIndex
                                       ? static_cast<std::uint8_t>(Serial[kSpeedCharIndex])
                                       : 0;
            reader.SetBaudRate(speedChar <= 1 ? kSlowReaderBaud : kFastReaderBaud);
            break;
        }
        case hw::kGw01:
            // Each of the two line types sets its own flag and clears the other, so both are never
            // left on when the type changes.
            Line().SetIsGW02(true);
            Line().SetIsGWVK01(false);
            Line().SetSerial(Serial);
            Line().SetLNK(false);
            break;
        case hw::kGwv01:
            Line().SetIsGW02(false);
            Line().SetIsGWVK01(true);
            Line().SetSerial(Serial);
            Line().SetLNK(false);
            break;
        // Both types are run as reader type K21.
        case hw::kMxK21:
        case hw::kMxZ21:
            reader.SetSerial(Serial);
            reader.SetReaderType(MxType::K21);
            reader.SetBaudRate(kSlowReaderBaud);
            break;
        case hw::kMxR21:
            reader.SetSerial(Serial);
            reader.SetWiegand26(engine_.ReaderWiegand26);
            reader.SetReaderType(MxType::R21);
            reader.SetBaudRate(kSlowReaderBaud);
            break;
        case hw::kMxW21:
            reader.SetSerial(Serial);
            reader.SetReaderType(MxType::W21);
            reader.SetBaudRate(kSlowReaderBaud);
            break;
        case hw::kMxQR21:
            reader.SetSerial(Serial);
            reader.SetWiegand26(engine_.ReaderWiegand26);
            reader.SetReaderType(MxType::QR21);
            reader.SetBaudRate(kSlowReaderBaud);
            break;
        default:
            break;
    }
}

void TFiber::SetDTREnabled(bool Value) {
    // exchange stores and compares in one step, so when two threads set the same new value only
    // one goes on to the line.
    if (Value == dtrEnabled_.exchange(Value)) return;
    // Outside DTR mode the line gets false; the value is still kept for a later SetConfig with a
    // DTR type.
    Line().SetIncludeDTR(DTRMode() && Value);
}

void TFiber::SetPortEnabled(bool Enabled, std::uint8_t HardwareType) {
    if (COM() == 0 && Serial().empty()) return;
    switch (HardwareType) {
        // Switches off every device of the channel, whatever Enabled says.
        case hw::kNone:
            SetUseCOM(false);
            SerialReader().SetEnabled(false);
            UsbReader().SetEnabled(false);
            portEnabled_ = false;
            return;
        case hw::kGwK01:
        case hw::kGwK01Dtr:
        case hw::kLnk:
        case hw::kLnkDtr:
        case hw::kGw01:
        case hw::kGwv01:
            SetUseCOM(Enabled);
            break;
        case hw::kMxR21Com:
        case hw::kMxK21Com:
            SerialReader().SetEnabled(Enabled);
            break;
        case hw::kMxV21:
        case hw::kMxK21:
        case hw::kMxR21:
        case hw::kMxW21:
        case hw::kMxZ21:
        case hw::kMxQR21:
            UsbReader().SetEnabled(Enabled);
            break;
        default:
            break;
    }
    portEnabled_ = Enabled;
}

// The values are not kept here. A later SetConfig takes protected read for a V21, and Wiegand26
// for an R21 or QR21, from the engine's settings again.
void TFiber::SetReaderParam(bool Wiegand26, bool ProtectedRead) {
    UsbReader().SetWiegand26(Wiegand26);
    UsbReader().SetProtectedRead(ProtectedRead);
    SerialReader().SetWiegand26(engine_.ReaderWiegand26);
}

}  // namespace korvan
