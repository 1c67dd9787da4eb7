#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "korvan/lines/line_component.h"
#include "korvan/readers/reader_protocol.h"
#include "korvan/readers/reader_worker.h"
#include "korvan/readers/sector_key.h"
#include "korvan/readers/usb_reader_packet.h"
#include "platform/export.h"

namespace korvan {

// A USB desktop reader with an FTDI chip (MX-V21, and the USB forms of MX-K21, MX-R21,
// MX-W21, MX-QR21), opened by its serial number (SetSerial). The worker asks the reader for a
// card in every cycle; each new card code goes to OnTransaction as 0x80 0x80 0x95 and eight
// hex digits. A reader that is pulled out is closed and reported once through OnError
// (ceMaxTimeouts for the desktop reader); it is opened again, with a back-off, until it is
// back, which is reported once (ceConnectRegenerated).
class KV_EXPORT TKorvanMXV21USB : public TCustomKorvanCom {
  public:
    static constexpr std::chrono::milliseconds kDefaultCardRequestDelay =
        std::chrono::milliseconds(mxusb::kCardRequestDelayMs);
    static constexpr std::chrono::milliseconds kDefaultSerialRequestDelay =
        std::chrono::milliseconds(mxusb::kSerialRequestDelayMs);

    TKorvanMXV21USB();
    ~TKorvanMXV21USB() override;

    // Opens the reader by its serial number: BaudRate, 8N1, no flow control, read and write
    // time-outs UsbReadTimeout and UsbWriteTimeout (60 ms), buffers purged; then puts an
    // MX-V21, -K21, -R21 or -QR21 into its reading mode. False, with the port closed, when the
    // reader cannot be opened or does not answer; never raises. Reports the return of a reader
    // whose loss was reported.
    bool Open() override;
    // False when closing the handle fails (the handle is kept).
    bool Close() override;
    // A reader missing when it is switched on is reported lost (ceMaxTimeouts for the desktop
    // reader); its worker keeps trying and reports its return (ceConnectRegenerated).
    bool OpensLater() override { return true; }
    void DeviceMissing() override;
    // Reports the loss once (until Open succeeds); false when it was reported already.
    bool ReportLost();

    // On an enabled reader these disable it, store the value and enable it again.
    MxType ReaderType() const { return readerType_.load(); }
    void SetReaderType(MxType value);
    // R21 and QR21: the Wiegand-26 form of the code.
    bool Wiegand26() const { return wiegand26_.load(); }
    void SetWiegand26(bool value);
    // V21: the code from the protected card sector instead of the card's serial number.
    bool ProtectedRead() const { return protectedRead_.load(); }
    void SetProtectedRead(bool value);
    // Port speed given at the next Open.
    std::uint32_t BaudRate() const { return baudRate_.load(); }
    void SetBaudRate(std::uint32_t value) { baudRate_ = value; }

    // The key of the protected sector. A key set here is used as it stands; without one, every
    // Open reads it from KeyFile (see LoadSectorKey). Without any key protected reads deliver
    // nothing.
    void SetSectorKey(std::optional<TSectorKey> key);
    bool HasSectorKey();
    std::filesystem::path KeyFile();
    void SetKeyFile(std::filesystem::path file);

    // Pauses of the exchanges, with the readers' own values as defaults.
    std::chrono::milliseconds CardRequestDelay() const {
        return std::chrono::milliseconds(cardRequestDelayMs_.load());
    }
    void SetCardRequestDelay(std::chrono::milliseconds v) { cardRequestDelayMs_ = v.count(); }
    std::chrono::milliseconds SerialRequestDelay() const {
        return std::chrono::milliseconds(serialRequestDelayMs_.load());
    }
    void SetSerialRequestDelay(std::chrono::milliseconds v) { serialRequestDelayMs_ = v.count(); }
    TReaderPacing& Pacing() { return pacing_; }
    TReaderCounters& Counters() { return counters_; }
    const TReaderCounters& Counters() const { return counters_; }

    // The settings Open gives the port.
    PortSettings UsbPortSettings() const;
    // The key the worker uses now (set, or loaded by the last Open); the worker's alone.
    std::optional<TSectorKey> CurrentSectorKey();

  protected:
    std::unique_ptr<TLineWorker> NewWorker() override;

  private:
    bool OpenReader();
    // Reads the key file unless the host has set a key.
    void LoadKey();

    std::atomic<MxType> readerType_{MxType::MxUnknown};
    std::atomic<bool> wiegand26_{false};
    std::atomic<bool> protectedRead_{false};
    std::atomic<std::uint32_t> baudRate_{0};
    std::atomic<std::int64_t> cardRequestDelayMs_{kDefaultCardRequestDelay.count()};
    std::atomic<std::int64_t> serialRequestDelayMs_{kDefaultSerialRequestDelay.count()};
    TReaderPacing pacing_;
    TReaderCounters counters_;

    std::mutex keyMutex_;
    std::optional<TSectorKey> setKey_;
    std::optional<TSectorKey> fileKey_;
    std::optional<std::filesystem::path> keyFile_;
    std::string lastKeyWarning_;
    std::atomic<bool> lostReported_{false};
};

}  // namespace korvan
