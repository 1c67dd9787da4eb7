/*
 * Plays the reader's side of the packet protocol for tests. Written bytes reach the line peer,
 * either fed in by the driver's responder or read by the peer from a descriptor; Packets cuts them
 * into frames and Respond checks each frame, updates the model and builds the answer with Packet.
 * The setters and Respond share the card, key and fault settings under one mutex, so a test may
 * change them while requests arrive. Reading the protected block needs a successful sector opening
 * first, and a mode switch or a card change closes the sector again.
 */
#include "ftdi/usb_reader_model.h"

namespace test {
namespace {

constexpr std::uint8_t kStart = 0x02;
constexpr std::uint8_t kEnd = 0x03;
constexpr std::uint8_t kMode = 0x3B;
constexpr std::uint8_t kSerial = 0x49;
constexpr std::uint8_t kAuthenticate = 0x69;
constexpr std::uint8_t kReadBlock = 0x52;
constexpr std::uint8_t kCard = 0x32;
constexpr std::uint8_t kOk = 0x00;

std::uint8_t At(const Bytes& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Cuts packets by their length byte.
LinePeer::Framer Packets() {
    // Returns one packet per call, or nullopt with the partial packet left in the buffer until
    // more bytes come. Bytes ahead of a start byte are dropped and counted as junk, which lets the
    // framer find its place again after noise.
    return [](Bytes& buffer, std::size_t& junk) -> std::optional<Bytes> {
        const auto start = buffer.find(static_cast<char>(kStart));
        if (start == Bytes::npos) {
            junk += buffer.size();
            buffer.clear();
            return std::nullopt;
        }
        junk += start;
        buffer.erase(0, start);
        // The length byte is at index 5, so it can be read only once six bytes are there.
        if (buffer.size() < 6) return std::nullopt;
        // Six header bytes, the CRC and the end byte make 8; a request with 12 data bytes is 20
        // bytes long.
        const std::size_t total = 8 + At(buffer, 5);
        if (buffer.size() < total) return std::nullopt;
        Bytes packet = buffer.substr(0, total);
        buffer.erase(0, total);
        return packet;
    };
}

}  // namespace

UsbReaderModel::UsbReaderModel(FakeFtdi& driver, const std::string& serial, Kind kind)
    : driver_(&driver),
      serial_(serial),
      kind_(kind),
      peer_(
          driver.AddDevice(serial), [this](const Bytes& request) { return Respond(request); },
          Packets(), LinePeer::Reading::Inline) {
    // Set only now because the callback feeds peer_, which must be fully built before the first
    // write arrives.
    driver_->SetResponder(serial_, [this](std::string_view written) { peer_.Feed(written); });
}

UsbReaderModel::UsbReaderModel(int fd, Kind kind)
    : kind_(kind),
      peer_(
          fd, [this](const Bytes& request) { return Respond(request); }, Packets()) {}

// The responder is removed first, which waits for a call under way, so no write can be fed to the
// peer once it is being stopped.
UsbReaderModel::~UsbReaderModel() {
    if (driver_) driver_->SetResponder(serial_, {});
    peer_.Stop();
}

// Example: the single byte 0x01 gives 0x5E. An empty input gives 0, and leading zero bytes do not
// change the result.
std::uint8_t UsbReaderModel::Crc(const Bytes& bytes) {
    // Reflected polynomial 0x8C, processed a byte at a time from the least significant bit.
    std::uint8_t crc = 0;
    for (char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint8_t>(crc >> 1 ^ 0x8C) : crc >> 1;
    }
    return crc;
}

// The length field is one byte, so data may hold at most 255 bytes. With address 1, code 0 and no
// data the packet is 02 01 00 00 00 00, the CRC, 03.
Bytes UsbReaderModel::Packet(std::uint8_t address, std::uint8_t code, const Bytes& data) {
    Bytes p;
    p += static_cast<char>(kStart);
    p += static_cast<char>(address);
    p += '\0';
    p += '\0';
    p += static_cast<char>(code);
    p += static_cast<char>(data.size());
    p += data;
    // The CRC covers everything so far, start byte included; the end byte is added after it and
    // stays outside.
    p += static_cast<char>(Crc(p));
    p += static_cast<char>(kEnd);
    return p;
}

void UsbReaderModel::SetCard(std::optional<Bytes> serial) {
    std::lock_guard lock(mutex_);
    card_ = std::move(serial);
    // A new or removed card has to be authenticated again before its block can be read.
    authenticated_ = false;
}

void UsbReaderModel::SetSector(const Bytes& key, const Bytes& code) {
    std::lock_guard lock(mutex_);
    key_ = key;
    code_ = code;
}

void UsbReaderModel::SetCardAnswer(std::optional<Bytes> data) {
    std::lock_guard lock(mutex_);
    cardAnswer_ = std::move(data);
}

void UsbReaderModel::SetSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void UsbReaderModel::SetCorrupt(bool corrupt) {
    std::lock_guard lock(mutex_);
    corrupt_ = corrupt;
}

// Looks only at the command byte at index 4, so a recorded frame counts even if its CRC is wrong.
std::size_t UsbReaderModel::CountOf(std::uint8_t command) {
    std::size_t n = 0;
    for (const auto& r : peer_.Frames())
        if (r.size() > 4 && At(r, 4) == command) ++n;
    return n;
}

bool UsbReaderModel::WaitForCommand(std::uint8_t command, std::size_t n,
                                    std::chrono::milliseconds timeout) {
    return peer_.WaitUntil(
        [&](const std::vector<Bytes>& frames) {
            std::size_t seen = 0;
            for (const auto& r : frames)
                if (r.size() > 4 && At(r, 4) == command) ++seen;
            return seen >= n;
        },
        timeout);
}

std::size_t UsbReaderModel::BadRequests() {
    std::lock_guard lock(mutex_);
    return bad_;
}

std::size_t UsbReaderModel::RefusedKeys() {
    std::lock_guard lock(mutex_);
    return refusedKeys_;
}

// An empty result means that no answer is sent. The framer passes on at least 8 bytes, so the
// fixed header positions can be read without a length check.
Bytes UsbReaderModel::Respond(const Bytes& request) {
    std::lock_guard lock(mutex_);
    const std::size_t n = At(request, 5);
    if (request.size() != 8 + n || At(request, request.size() - 1) != kEnd ||
        Crc(request.substr(0, request.size() - 2)) != At(request, request.size() - 2) ||
        At(request, 2) != 0 || At(request, 3) != 0) {
        ++bad_;
        return {};
    }
    // Tested after the frame checks, so bad requests are counted even while silent; good ones
    // change nothing in the model.
    if (silent_) return {};
    const std::uint8_t address = At(request, 1);
    const std::uint8_t command = At(request, 4);
    const Bytes data = request.substr(6, n);

    std::uint8_t code = kOk;
    Bytes out;
    if (command == kMode) {
        authenticated_ = false;
    } else if (kind_ == Kind::V21 && command == kSerial) {
        if (card_) {
            // The explicit length keeps the zero byte, at which a plain C string would end. A
            // four-byte serial yields 04 00 08 04 and then the serial.
            out = Bytes("\x04\x00\x08", 3);
            out += static_cast<char>(card_->size());
            out += *card_;
        } else {
            code = kRefused;
        }
    } else if (kind_ == Kind::V21 && command == kAuthenticate) {
        // 0x00, the four serial bytes, the six key bytes, key type 4.
        const bool fits = card_ && card_->size() == 4 && data.size() == 12 && data[0] == '\0' &&
                          data.substr(1, 4) == *card_ && !key_.empty() &&
                          data.substr(5, 6) == key_ && At(data, 11) == 0x04;
        // A failed attempt also closes a sector that an earlier one had opened.
        authenticated_ = fits;
        if (!fits) {
            ++refusedKeys_;
            code = kRefused;
        }
    } else if (kind_ == Kind::V21 && command == kReadBlock) {
        // The answer is always 16 bytes: code 01 02 03 04 gives those four, their XOR 04, and
        // eleven zeros.
        if (authenticated_ && n == 1 && At(data, 0) == 0x04 && code_.size() == 4) {
            out = code_;
            out += static_cast<char>(At(code_, 0) ^ At(code_, 1) ^ At(code_, 2) ^ At(code_, 3));
            out += Bytes(11, '\0');
        } else {
            code = kRefused;
        }
    } else if (kind_ == Kind::CardReader && command == kCard) {
        out = cardAnswer_ ? *cardAnswer_ : Bytes(8, '\0');
    } else {
        // A command this kind does not know gets a well-formed refusal, not silence.
        code = kRefused;
    }
    Bytes answer = Packet(address, code, out);
    // Only the CRC byte is changed, and XOR with a nonzero value always alters it; length and end
    // byte stay right, so the packet still frames correctly.
    if (corrupt_)
        answer[answer.size() - 2] = static_cast<char>(At(answer, answer.size() - 2) ^ 0x5A);
    return answer;
}

}  // namespace test
