#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ftdi/fake_ftdi.h"
#include "lines/line_peer.h"

namespace test {

// A USB desktop reader behind a device of the stand-in FTDI driver: it answers the reader
// packets (0x02, address, 0, 0, command, N, data, CRC-8, 0x03) the product sends on the
// device's far end, as an MX-V21 or as one of the readers that are asked with 0x32. Requests
// with a wrong CRC or frame bytes get no answer. Tests wait on the recorded requests.
//
// Made with the driver, the model answers in the product's writing thread: every read of the
// reader waits out its short time-out, and an answer must never miss it because the machine
// is loaded. Made on a far end, a thread of its own answers.
class UsbReaderModel {
  public:
    enum class Kind {
        V21,         // mode switch 0x3B, serial 0x49, sector 0x69, block 0x52
        CardReader,  // mode switch 0x3B, card code 0x32 (K21, R21, W21, QR21)
    };

    // Result code of a refused request (no card, wrong key, sector not open).
    static constexpr std::uint8_t kRefused = 0x01;

    // Plugs a device with this serial into the driver and answers on it; the driver must
    // outlive the model.
    UsbReaderModel(FakeFtdi& driver, const std::string& serial, Kind kind);
    // Answers on a far end of a device (FakeFtdi::AddDevice keeps fd).
    UsbReaderModel(int fd, Kind kind);
    ~UsbReaderModel();
    UsbReaderModel(const UsbReaderModel&) = delete;
    UsbReaderModel& operator=(const UsbReaderModel&) = delete;

    // V21: the serial number of the card on the reader (nullopt: none); its length byte is
    // the number of bytes.
    void SetCard(std::optional<Bytes> serial);
    // V21: the sector key the card's protected sector opens with, and the four code bytes its
    // block 4 holds (followed by their XOR).
    void SetSector(const Bytes& key, const Bytes& code);
    // Card readers: the data bytes of the answer to 0x32 (nullopt: no card, eight zero bytes).
    void SetCardAnswer(std::optional<Bytes> data);
    // No answers at all; answers with a wrong CRC.
    void SetSilent(bool silent);
    void SetCorrupt(bool corrupt);

    std::vector<Bytes> Requests() { return peer_.Frames(); }
    void ClearRequests() { peer_.ClearFrames(); }
    // Requests of one command so far.
    std::size_t CountOf(std::uint8_t command);
    // Waits until at least n requests of command have come.
    bool WaitForCommand(std::uint8_t command, std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Requests that did not pass the checks.
    std::size_t BadRequests();
    // Sector openings the model refused (wrong key or serial).
    std::size_t RefusedKeys();
    // Stops a model with a thread of its own.
    void Stop() { peer_.Stop(); }

    // A packet as the reader writes it: result code in place of the command.
    static Bytes Packet(std::uint8_t address, std::uint8_t code, const Bytes& data);
    // Dallas/Maxim CRC-8, initial 0 (an implementation of the test's own).
    static std::uint8_t Crc(const Bytes& bytes);

  private:
    Bytes Respond(const Bytes& request);

    FakeFtdi* driver_ = nullptr;  // answering in the writing thread
    std::string serial_;
    Kind kind_;
    std::mutex mutex_;
    std::optional<Bytes> card_;
    Bytes key_;
    Bytes code_;
    std::optional<Bytes> cardAnswer_;
    bool silent_ = false;
    bool corrupt_ = false;
    bool authenticated_ = false;
    std::size_t bad_ = 0;
    std::size_t refusedKeys_ = 0;
    LinePeer peer_;  // last: it calls Respond
};

}  // namespace test
