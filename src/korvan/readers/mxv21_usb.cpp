/*
 * Polls a USB card reader and posts a card's code once while the card stays. The worker picks the
 * exchange by reader type, compares the code with the last one and drives recovery: an I/O error
 * closes the port and reports the loss, and a later cycle that finds the handle invalid opens it
 * again. Open sets up the port, loads the sector key when protected reads are on, and sends the
 * mode for the reader type. lostReported_ ties a report of return to an earlier report of loss,
 * and keyMutex_ guards the keys and the key file path.
 */
#include "korvan/readers/mxv21_usb.h"

#include <string.h>

#include <thread>

#include "korvan/lines/ftdi_port.h"
#include "korvan/lines/line_protocol.h"
#include "korvan/log/package_log.h"
#include "korvan/readers/reader_protocol.h"

namespace korvan {
namespace {

// The cast matters where char is signed: 0xF0 would otherwise widen to a negative number and set
// all upper bits in the OR of LittleEndian. The caller checks the index.
std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Starts at the last byte, the most significant one: 78 56 34 12 gives 0x12, 0x1234, 0x123456 and
// finally 0x12345678. An empty view gives 0.
std::uint32_t LittleEndian(std::string_view bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | At(bytes, i);
    return v;
}

// Asks the reader for a card in every cycle and hands each new code on.
class USBMXV21Thread final : public TReaderWorker {
  public:
    explicit USBMXV21Thread(TKorvanMXV21USB& reader)
        : TReaderWorker(reader, reader.Pacing(), reader.Counters()), reader_(reader) {}

    std::string_view Name() const override { return "USBMXV21Thread"; }

  protected:
    bool ReadOnce() override {
        const MxType type = reader_.ReaderType();
        std::uint32_t code = 0;
        int result = 0;
        switch (type) {
            case MxType::V21:
                result = ReadV21(code);
                break;
            case MxType::K21:
            case MxType::R21:
            case MxType::W21:
            case MxType::QR21:
                result = ReadCardReader(type, code);
                // A failed exchange leaves code at 0 as well, so after an error these types post a
                // card that is still present once more.
                if (code == 0) last_ = 0;
                break;
            default:
                break;  // reads nothing: the minimum cycle period paces the worker
        }

        // A card read in three cycles running is posted in the first; code equals last_ in the
        // other two. Once a cycle without a card has set last_ to 0, the same card counts as new.
        if (result == 0 && code != 0 && code != last_) {
            last_ = code;
            ++Counters().cards;
            reader_.PostCommMessage(deskreader::CardTransaction(deskreader::CardCodeText(code)));
        } else if (result == mxusb::kIoError) {
            ++Counters().readFailures;
            reader_.Close();
            // Once per loss, also when closing failed and the next read fails alike.
            reader_.ReportLost();
        } else if (result == mxusb::kInvalidHandle) {
            ++Counters().reopens;
            // Its return is reported when its loss was (not after a garbled answer).
            if (!reader_.Open()) return true;
        } else if (code == 0) {
            last_ = 0;
        }
        return false;
    }

  private:
    // Request and answer; the receive result (see mxusb::Receive).
    int Exchange(std::uint8_t command, std::string_view request, ByteString& answer) {
        LinePort* port = reader_.Port();
        if (!port) return mxusb::kInvalidHandle;
        mxusb::Send(*port, mxusb::kAddress, command, request);
        return mxusb::Receive(*port, answer);
    }

    // As Exchange, for the requests whose result code counts: kResultOk only for a valid
    // answer that reports success.
    int ExchangeEx(std::uint8_t command, std::string_view request, ByteString& answer) {
        LinePort* port = reader_.Port();
        if (!port) return mxusb::kInvalidHandle;
        mxusb::Send(*port, mxusb::kAddress, command, request);
        std::uint8_t length = 0;
        return mxusb::ReceiveEx(*port, &answer, length);
    }

    int ReadV21(std::uint32_t& code) {
        ByteString data;
        // The reader must answer the switch to reading; a garbled answer closes it, and the
        // next exchanges then find the handle closed, which opens it again.
        if (Exchange(mxusb::kCmdMode, mxusb::kModeV21Read, data) == mxusb::kNoPacket)
            reader_.Close();
        std::this_thread::sleep_for(reader_.SerialRequestDelay());
        const int r = Exchange(mxusb::kCmdSerial, std::string(1, mxusb::kSerialRequest), data);
        // Without a usable answer code is still 0, and the error value goes to ReadOnce, which
        // decides on closing or reopening.
        if (r <= 0) return r;

        int result = r;  // no card
        if (data.size() > mxusb::kSerialLengthIndex) {
            const std::uint8_t length = At(data, mxusb::kSerialLengthIndex);
            if (length >= mxusb::kMinSerialLength &&
                data.size() >= mxusb::kSerialIndex + mxusb::kSerialBytes) {
                // A view into data, so it must be used before the next Exchange refills that
                // buffer. ReadProtected receives into a buffer of its own.
                const std::string_view serial =
                    std::string_view(data).substr(mxusb::kSerialIndex, mxusb::kSerialBytes);
                code = LittleEndian(serial);
                // The serial is the code unless protected reads are on. If such a read fails,
                // result becomes 1 while code keeps the serial, so ReadOnce neither posts it nor
                // clears last_.
                result = 0;
                if (reader_.ProtectedRead()) {
                    // A longer serial cannot open the sector with this request.
                    if (length > mxusb::kMaxProtectedSerialLength || !ReadProtected(serial, code))
                        result = 1;
                }
            }
        }
        if (Exchange(mxusb::kCmdMode, mxusb::kModeV21Idle, data) == mxusb::kNoPacket)
            reader_.Close();
        return result;
    }

    // Opens the protected sector with the key and reads the code from it.
    bool ReadProtected(std::string_view serial, std::uint32_t& code) {
        const auto key = reader_.CurrentSectorKey();
        if (!key) return false;  // never a made-up key
        ByteString request;
        request += static_cast<char>(mxusb::kAuthenticatePrefix);
        request += serial;
        for (std::uint8_t b : key->Reveal()) request += static_cast<char>(b);
        request += static_cast<char>(mxusb::kKeyType);
        ByteString data;
        // The sector must be opened before its block can be read, and the request carries the key
        // bytes. It is overwritten before the result is looked at, so the failure path is covered
        // too; explicit_bzero is a call the compiler may not drop as a dead store.
        const int opened = ExchangeEx(mxusb::kCmdAuthenticate, request, data);
        ::explicit_bzero(request.data(), request.size());
        if (opened != mxusb::kResultOk) return false;
        if (ExchangeEx(mxusb::kCmdReadBlock, std::string(1, mxusb::kProtectedBlock), data) !=
            mxusb::kResultOk)
            return false;
        if (data.size() < mxusb::kBlockCodeBytes + 1) return false;
        std::uint8_t x = 0;
        // The byte after the code must equal the XOR of the code bytes. code is assigned only
        // after this check, so a failed read leaves the caller's value alone.
        for (std::size_t i = 0; i < mxusb::kBlockCodeBytes; ++i) x ^= At(data, i);
        if (At(data, mxusb::kBlockCodeBytes) != x) return false;
        code = LittleEndian(std::string_view(data).substr(0, mxusb::kBlockCodeBytes));
        return true;
    }

    int ReadCardReader(MxType type, std::uint32_t& code) {
        std::this_thread::sleep_for(reader_.CardRequestDelay());
        ByteString data;
        const int r = Exchange(mxusb::kCmdCard, {}, data);
        if (r <= 0) return r;
        code = mxusb::CardCodeOf(type, reader_.Wiegand26(), data);
        return 0;
    }

    TKorvanMXV21USB& reader_;
    std::uint32_t last_ = 0;  // the last code handed on; 0 after "no card"
};

}  // namespace

TKorvanMXV21USB::TKorvanMXV21USB() {
    // Set before the worker exists, since UsbPortSettings takes both values when the port is
    // opened.
    SetUsbReadTimeout(mxusb::kReadTimeoutMs);
    SetUsbWriteTimeout(mxusb::kWriteTimeoutMs);
    InstallWorker(NewWorker());
}

TKorvanMXV21USB::~TKorvanMXV21USB() { DestroyComponent(); }

std::unique_ptr<TLineWorker> TKorvanMXV21USB::NewWorker() {
    return std::make_unique<USBMXV21Thread>(*this);
}

PortSettings TKorvanMXV21USB::UsbPortSettings() const {
    PortSettings s;
    s.baudRate = BaudRate();
    s.dataBits = 8;
    s.parity = Parity::None;
    s.stopBits = StopBits::One;
    // The per-byte parts are 0, so a read or write has the same time limit whatever its length.
    s.timeouts = PortTimeouts{0, 0, UsbReadTimeout(), 0, UsbWriteTimeout()};
    s.purgeOnOpen = true;
    return s;
}

bool TKorvanMXV21USB::ReportLost() {
    // The exchange tests and sets in one step: of several callers reporting the same loss, one
    // gets false back and posts.
    if (lostReported_.exchange(true)) return false;
    PostErrorMessage(linereport::kMaxTimeouts, linereport::kDesktopReader);
    return true;
}

void TKorvanMXV21USB::DeviceMissing() { ReportLost(); }

bool TKorvanMXV21USB::Open() {
    if (!OpenReader()) return false;
    // Reached only after a complete opening, so a failed attempt keeps the flag and the return is
    // still reported later.
    if (lostReported_.exchange(false))
        PostErrorMessage(linereport::kConnectRegenerated, linereport::kDesktopReader);
    return true;
}

bool TKorvanMXV21USB::OpenReader() {
    const std::string serial = Serial();
    LinePort* port = Port();
    // A changed serial number needs a new port object; with the same one the existing object is
    // opened again.
    if (!port || port->Kind() != PortKind::Ftdi || port->Device() != serial) {
        SetPort(std::make_unique<FtdiPort>(serial));
        port = Port();
    }
    try {
        port->Open(UsbPortSettings());
    } catch (const EComPortException&) {
        return false;
    }
    // Read at every opening, so a replaced key file takes effect when the reader is next opened.
    if (ProtectedRead()) LoadKey();

    std::string_view mode;
    switch (ReaderType()) {
        case MxType::V21:
            mode = mxusb::kModeV21Idle;
            break;
        case MxType::K21:
        case MxType::R21:
        case MxType::QR21:
            mode = mxusb::kModeCardReader;
            break;
        default:
            return true;
    }
    ByteString data;
    mxusb::Send(*port, mxusb::kAddress, mxusb::kCmdMode, mode);
    // An open port is not enough: the reader must answer the mode command. Otherwise the port is
    // closed again, so that a later cycle starts from a full opening.
    if (mxusb::Receive(*port, data) > 0) return true;
    port->Close();
    return false;
}

void TKorvanMXV21USB::LoadKey() {
    std::lock_guard lock(keyMutex_);
    // A key set by the program takes precedence, and the file is not even read.
    if (setKey_) return;
    std::string warning;
    // Assigned on failure too, so a key from an earlier load does not outlive its file.
    fileKey_ = LoadSectorKey(keyFile_ ? *keyFile_ : DefaultReaderKeyFile(), &warning);
    // A reader that is opened again and again (a flaky cable) logs the same trouble once.
    if (!fileKey_ && warning != lastKeyWarning_) {
        const std::string name = Name().empty() ? "TKorvanMXV21USB" : Name();
        LogError(0, name + ": " + warning + " Protected reads deliver no cards.");
    }
    // Success clears the remembered text, so the same trouble is logged again if it returns later.
    lastKeyWarning_ = fileKey_ ? std::string() : warning;
}

bool TKorvanMXV21USB::Close() {
    LinePort* port = Port();
    // Having no port counts as closed and gives true.
    return !port || port->Close();
}

void TKorvanMXV21USB::SetReaderType(MxType value) {
    if (value == ReaderType()) return;
    ChangeInterface([&] { readerType_ = value; });
}

void TKorvanMXV21USB::SetWiegand26(bool value) {
    if (value == Wiegand26()) return;
    ChangeInterface([&] { wiegand26_ = value; });
}

void TKorvanMXV21USB::SetProtectedRead(bool value) {
    if (value == ProtectedRead()) return;
    // OpenReader loads the key file only while this is on, so the change has to go through a
    // reopening.
    ChangeInterface([&] { protectedRead_ = value; });
}

void TKorvanMXV21USB::SetSectorKey(std::optional<TSectorKey> key) {
    std::lock_guard lock(keyMutex_);
    // Needs no reopening: the next protected read asks for the current key. With nullopt the key
    // last loaded from the file applies again.
    setKey_ = std::move(key);
}

bool TKorvanMXV21USB::HasSectorKey() {
    std::lock_guard lock(keyMutex_);
    return setKey_ || fileKey_;
}

std::optional<TSectorKey> TKorvanMXV21USB::CurrentSectorKey() {
    std::lock_guard lock(keyMutex_);
    // Returns a copy, so the worker can build its request without holding the lock.
    return setKey_ ? setKey_ : fileKey_;
}

std::filesystem::path TKorvanMXV21USB::KeyFile() {
    std::lock_guard lock(keyMutex_);
    return keyFile_ ? *keyFile_ : DefaultReaderKeyFile();
}

void TKorvanMXV21USB::SetKeyFile(std::filesystem::path file) {
    std::lock_guard lock(keyMutex_);
    // Only stores the path; the key in use changes when LoadKey next runs.
    keyFile_ = std::move(file);
}

}  // namespace korvan
