/*
 * Turns the character stream of a serial card reader into card transactions. Each worker cycle
 * waits for a first character, gathers the burst until the line is quiet, has DecodeMX21Frame
 * check it and posts a card code through the component. Only draining_ carries over between
 * cycles. The component chooses the port and its settings and holds the pacing and counters that
 * the worker refers to.
 */
#include "korvan/readers/mx21_com.h"

#include "korvan/lines/serial_port.h"
#include "korvan/readers/reader_protocol.h"
#include "platform/settings_store.h"

namespace korvan {
namespace {

// Reads the reader's frames: waits for a first character within the port's read time-out,
// then collects until the line stays quiet for the idle gap.
class ComMX21Thread final : public TReaderWorker {
  public:
    explicit ComMX21Thread(TKorvanMX21Com& reader)
        : TReaderWorker(reader, reader.Pacing(), reader.Counters()), reader_(reader) {}

    std::string_view Name() const override { return "ComMX21Thread"; }

  protected:
    // Returns true for a failed read only; an idle line, noise and a bad frame all give false.
    bool ReadOnce() override {
        LinePort* port = reader_.Port();
        if (!port || !port->IsOpen()) return Failed();
        // Model and code form are taken once per cycle, so the wait and the decoding below use the
        // same values even if a setter runs meanwhile.
        const TMX21Model model = reader_.Model();
        const bool wiegand26 = reader_.Wiegand26();
        const std::size_t frameLength = MX21FrameLength(model);

        ByteString burst;
        std::size_t total = 0;
        if (!draining_) {
            // ReadByte asks for a single character, so the time of a whole frame goes into the
            // constant part: for an MX-K21 the constant plus 12 multipliers.
            port->SetTimeouts(
                PortTimeouts{0, 0,
                             mx21::kReadTotalConstant + mx21::kReadTotalMultiplier *
                                                            static_cast<std::uint32_t>(frameLength),
                             mx21::kWriteTotalMultiplier, mx21::kWriteTotalConstant});
            std::uint8_t first = 0;
            const ReadStatus status = port->ReadByte(first);
            if (status == ReadStatus::Timeout) return false;
            if (status != ReadStatus::Ok) return Failed();
            ++Counters().bytes;
            burst += static_cast<char>(first);
            total = 1;
        }

        // Each read is one window of the idle gap; the first empty window ends the burst.
        const auto gap = static_cast<std::uint32_t>(reader_.IdleGap().count());
        port->SetTimeouts(
            PortTimeouts{0, 0, gap, mx21::kWriteTotalMultiplier, mx21::kWriteTotalConstant});
        for (;;) {
            std::uint8_t chunk[mx21::kMaxBurst];
            std::size_t got = 0;
            const ReadStatus status = port->Read(chunk, sizeof chunk, got);
            if (status == ReadStatus::Timeout) break;
            if (status != ReadStatus::Ok) {
                draining_ = false;
                return Failed();
            }
            Counters().bytes += got;
            total += got;
            if (total > mx21::kMaxBurst) {
                // Noise: drop it without keeping it, and let disabling in between cycles.
                if (!draining_) ++Counters().dropped;
                // The next cycle skips the wait for a first character and goes on discarding, so
                // the tail of the noise is not taken for a new frame.
                draining_ = true;
                return false;
            }
            burst.append(reinterpret_cast<const char*>(chunk), got);
        }
        // The quiet gap that ended the loop ends the noise too; what was gathered is only its
        // tail.
        if (draining_) {
            draining_ = false;
            return false;
        }

        const MX21Frame frame = DecodeMX21Frame(burst, model, wiegand26);
        switch (frame.scan) {
            case MX21Scan::Card:
                ++Counters().cards;
                reader_.PostCommMessage(deskreader::CardTransaction(frame.code));
                break;
            case MX21Scan::NoCard:
                break;
            default:
                ++Counters().dropped;
                break;
        }
        // Counts the bursts that reached the decoder, including those it turned down.
        ++Counters().frames;
        return false;
    }

  private:
    bool Failed() {
        ++Counters().readFailures;
        return true;
    }

    TKorvanMX21Com& reader_;
    bool draining_ = false;  // inside a burst that is too long to be a frame
};

}  // namespace

TKorvanMX21Com::TKorvanMX21Com() { InstallWorker(NewWorker()); }

// The worker holds references to pacing_ and counters_, which are gone once this destructor has
// finished, so the call cannot be left to the base class.
TKorvanMX21Com::~TKorvanMX21Com() { DestroyComponent(); }

std::unique_ptr<TLineWorker> TKorvanMX21Com::NewWorker() {
    return std::make_unique<ComMX21Thread>(*this);
}

PortSettings TKorvanMX21Com::ComPortSettings() const {
    PortSettings s;
    s.baudRate = mx21::kBaudRate;
    s.dataBits = 8;
    s.parity = Parity::None;
    s.stopBits = StopBits::One;
    s.readOnly = true;
    s.discardNulls = true;
    // These hold only until the first cycle: ReadOnce sets its own time-outs before it reads.
    s.timeouts = PortTimeouts{0, mx21::kReadTotalMultiplier, mx21::kReadTotalConstant,
                              mx21::kWriteTotalMultiplier, mx21::kWriteTotalConstant};
    s.inQueue = mx21::kDriverQueue;
    s.outQueue = mx21::kDriverQueue;
    s.rts = true;
    s.dtr = false;
    s.purgeOnOpen = true;
    return s;
}

bool TKorvanMX21Com::Open() {
    const std::string device = ComPortDevicePath(FiberPort(), *Settings()).string();
    LinePort* port = Port();
    // A serial port object for the same device is kept. Otherwise SetPort replaces it, and the
    // pointer must be fetched again.
    if (!port || port->Kind() != PortKind::Serial || port->Device() != device) {
        SetPort(std::make_unique<SerialPort>(device));
        port = Port();
    }
    port->Open(ComPortSettings());
    return true;
}

bool TKorvanMX21Com::Close() {
    LinePort* port = Port();
    if (!port || !port->IsOpen()) return false;
    port->Purge(true, false);
    return port->Close();
}

void TKorvanMX21Com::SetModel(TMX21Model value) {
    // An equal value must not disturb an enabled reader, which ChangeInterface would disable and
    // reopen.
    if (value == Model()) return;
    ChangeInterface([&] { model_ = value; });
}

void TKorvanMX21Com::SetWiegand26(bool value) {
    if (value == Wiegand26()) return;
    ChangeInterface([&] { wiegand26_ = value; });
}

}  // namespace korvan
