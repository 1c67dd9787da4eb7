/*
 * Carries a line's bytes over one FTDI device through the run-time bound driver pointers. Open
 * finds the device by serial number, stores the handle and then applies the settings; the other
 * calls need that handle and report failure without it. Each driver function is tested for null
 * first: a missing FT_OpenEx stops the opening, while a missing configuration function skips its
 * step. Driver statuses are turned into the port's own results here.
 */
#include "korvan/lines/ftdi_port.h"

#include <string.h>

#include <algorithm>
#include <limits>

namespace korvan {

FtdiPort::FtdiPort(std::string serial) : serial_(std::move(serial)) {}

FtdiPort::~FtdiPort() { Close(); }

void FtdiPort::Open(const PortSettings& settings) {
    Close();
    if (!FT_OpenEx) throw EComPortException(comtext::kOpenUsbPort);
    FT_HANDLE handle = nullptr;
    // The driver reads the serial number up to its terminating zero.
    std::string serial = serial_;
    if (FT_OpenEx(serial.data(), ftdi::kOpenBySerialNumber, &handle) != ftdi::kOk || !handle)
        throw EComPortException(comtext::kOpenUsbPort);
    handle_ = handle;
    // A zero transfer size or latency means the setting is not sent, so the driver keeps its own
    // value. If one of the two sizes is set, both are sent.
    if (FT_SetUSBParameters && (settings.usbInTransfer || settings.usbOutTransfer))
        FT_SetUSBParameters(handle_, settings.usbInTransfer, settings.usbOutTransfer);
    if (FT_SetLatencyTimer && settings.usbLatencyMs)
        FT_SetLatencyTimer(handle_, settings.usbLatencyMs);
    if (FT_SetBaudRate) FT_SetBaudRate(handle_, settings.baudRate);
    if (FT_SetDataCharacteristics) {
        // A parity that is neither None nor Odd is sent as 2.
        const std::uint8_t parity = settings.parity == Parity::None  ? 0
                                    : settings.parity == Parity::Odd ? 1
                                                                     : 2;
        FT_SetDataCharacteristics(handle_, settings.dataBits,
                                  settings.stopBits == StopBits::Two ? 2 : 0, parity);
    }
    if (FT_SetFlowControl) FT_SetFlowControl(handle_, ftdi::kFlowNone, 0, 0);
    // This and Purge work on handle_, so they must follow its assignment above.
    SetTimeouts(settings.timeouts);
    if (settings.purgeOnOpen) Purge(true, true);
}

bool FtdiPort::Close() {
    if (!handle_) return true;
    // The handle is kept on failure, so IsOpen stays true and Close can be tried again.
    if (!FT_Close || FT_Close(handle_) != ftdi::kOk) return false;
    handle_ = nullptr;
    return true;
}

std::size_t FtdiPort::Write(std::string_view bytes) {
    if (!handle_ || !FT_Write || bytes.empty()) return 0;
    // The driver wants a writable buffer. A packet may hold a reader's sector key: the copy is
    // wiped before it is freed.
    std::string copy(bytes);
    FT_DWORD written = 0;
    const FT_STATUS status =
        FT_Write(handle_, copy.data(), static_cast<FT_DWORD>(copy.size()), &written);
    ::explicit_bzero(copy.data(), copy.size());
    if (status != ftdi::kOk) return 0;
    // The count is limited to the bytes handed over, so a caller can rely on it not exceeding its
    // own length.
    return std::min<std::size_t>(written, copy.size());
}

ReadStatus FtdiPort::Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) {
    got = 0;
    if (!handle_ || !FT_Read) return ReadStatus::InvalidHandle;
    if (max == 0) return ReadStatus::Ok;
    const auto want =
        static_cast<FT_DWORD>(std::min<std::size_t>(max, std::numeric_limits<FT_DWORD>::max()));
    FT_DWORD read = 0;
    switch (FT_Read(handle_, buffer, want, &read)) {
        case ftdi::kOk:
            got = std::min<std::size_t>(read, want);
            // The driver reports success even when its read time runs out, so zero bytes is what
            // marks a time-out here.
            return got > 0 ? ReadStatus::Ok : ReadStatus::Timeout;
        case ftdi::kIoError:
            return ReadStatus::IoError;
        case ftdi::kInvalidHandle:
            return ReadStatus::InvalidHandle;
        default:
            return ReadStatus::Failed;
    }
}

bool FtdiPort::Purge(bool rx, bool tx) {
    if (!handle_ || !FT_Purge) return false;
    const FT_DWORD mask = (rx ? ftdi::kPurgeRx : 0) | (tx ? ftdi::kPurgeTx : 0);
    // Both directions give mask 1 | 2 = 3; neither gives 0, which succeeds without a driver call.
    return mask == 0 || FT_Purge(handle_, mask) == ftdi::kOk;
}

bool FtdiPort::SetTimeouts(const PortTimeouts& timeouts) {
    if (!handle_ || !FT_SetTimeouts) return false;
    return FT_SetTimeouts(handle_, timeouts.readTotalConstant, timeouts.writeTotalConstant) ==
           ftdi::kOk;
}

}  // namespace korvan
