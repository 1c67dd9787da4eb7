/*
 * Frames requests for the USB readers, checks their answers and extracts card codes. Send builds a
 * packet and writes it; Receive and ReceiveEx share ReadAnswer, which does one port read and lets
 * ParseAnswer judge the bytes as one whole packet. The data bytes then go to CardCodeOf together
 * with the reader type. No state is kept between calls, so an answer split over two reads is not
 * joined.
 */
#include "korvan/readers/usb_reader_packet.h"

#include <string.h>

#include <algorithm>

#include "korvan/readers/reader_protocol.h"
#include "platform/bytes.h"

namespace korvan::mxusb {
namespace {

// The cast keeps bytes from 0x80 up from becoming negative where char is signed. The index is not
// checked, so callers test the size first.
std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Data bytes from..from+n as a big-endian number; the caller checks the length.
std::uint32_t BigEndian(std::string_view data, std::size_t from, std::size_t n) {
    std::uint32_t v = 0;
    // The first byte ends up highest: 01 02 03 04 gives 0x01020304. With n above 4 the leading
    // bytes would be shifted out.
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | At(data, from + i);
    return v;
}

// The R21 code: data byte 1 a flag, bytes 3..6 the code.
std::uint32_t R21Code(bool wiegand26, std::string_view data) {
    constexpr std::size_t kFlag = 1, kCode = 3, kNeeded = 7;
    if (data.size() < kNeeded) return 0;
    std::uint32_t code = BigEndian(data, kCode, 4);
    if (wiegand26) {
        // Doubling first makes the net shift 3 bits instead of 4: code 0x12345678 gives 0x468ACF
        // with flag 0 and 0x234567 with any other flag.
        if (At(data, kFlag) == 0) code *= 2;
        code = (code >> 4) & 0xFFFFFF;
    }
    return code;
}

}  // namespace

void AddCRC8(std::uint8_t& crc, std::uint8_t b) {
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t bit = ((b >> i) ^ crc) & 1;
        // The XOR comes before the shift, so 0x18 turns into 0x0C, and the bit put in at the top
        // makes it 0x8C, the reflected form of the polynomial.
        if (bit) crc ^= 0x18;
        crc = static_cast<std::uint8_t>(crc >> 1 | bit << 7);
    }
}

std::uint8_t CRC8(std::string_view bytes) {
    std::uint8_t crc = 0;
    for (char c : bytes) AddCRC8(crc, static_cast<std::uint8_t>(c));
    return crc;
}

ByteString BuildPacket(std::uint8_t address, std::uint8_t command, std::string_view data) {
    data = data.substr(0, std::min(data.size(), kMaxData));
    platform::ByteWriter w;
    w.u8(kStart).u8(address).u8(0).u8(0).u8(command).u8(static_cast<std::uint8_t>(data.size()));
    w.bytes(data);
    ByteString packet = w.take();
    // The CRC covers everything from the start byte to the last data byte, so it has to be
    // computed before the end byte is added.
    packet += static_cast<char>(CRC8(packet));
    packet += static_cast<char>(kEnd);
    return packet;
}

bool Send(LinePort& port, std::uint8_t address, std::uint8_t command, std::string_view data) {
    // BuildPacket would cut longer data and still produce a valid packet, so the reader would get
    // a request with its tail missing.
    if (data.size() > kMaxData) return false;
    ByteString packet = BuildPacket(address, command, data);
    const bool ok = port.Write(packet) == packet.size();
    // A request may carry a sector key.
    ::explicit_bzero(packet.data(), packet.size());
    return ok;
}

bool ParseAnswer(std::string_view bytes, Answer& answer) {
    if (bytes.size() < kOverhead) return false;
    if (At(bytes, 0) != kStart || At(bytes, bytes.size() - 1) != kEnd) return false;
    const std::size_t n = At(bytes, kLengthIndex);
    // The size must match exactly: N = 2 needs 10 bytes, and one stray byte more rejects the read.
    // The match also keeps the CRC position and the data range below inside the bytes.
    if (bytes.size() != kOverhead + n) return false;
    const std::size_t crcAt = bytes.size() - 2;
    if (CRC8(bytes.substr(0, crcAt)) != At(bytes, crcAt)) return false;
    answer.address = At(bytes, kAddressIndex);
    answer.result = At(bytes, kCommandIndex);
    answer.data.assign(bytes.substr(kDataIndex, n));
    return true;
}

namespace {

// One read and its checks: kIoError, kInvalidHandle, kNoPacket, or 1 with answer filled.
int ReadAnswer(LinePort& port, Answer& answer) {
    std::uint8_t buffer[kMaxAnswer];
    std::size_t got = 0;
    switch (port.Read(buffer, sizeof buffer, got)) {
        case ReadStatus::Ok:
            break;
        case ReadStatus::IoError:
            return kIoError;
        case ReadStatus::InvalidHandle:
            return kInvalidHandle;
        default:
            return kNoPacket;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(buffer), got);
    return ParseAnswer(bytes, answer) ? 1 : kNoPacket;
}

}  // namespace

int Receive(LinePort& port, ByteString& data) {
    Answer answer;
    const int r = ReadAnswer(port, answer);
    if (r <= 0) return r;
    data = std::move(answer.data);
    // The 2 stands for the CRC and the end byte. It keeps a valid packet without data (2) apart
    // from kNoPacket (0).
    return static_cast<int>(data.size() + 2);
}

int ReceiveEx(LinePort& port, ByteString* data, std::uint8_t& length) {
    Answer answer;
    const int r = ReadAnswer(port, answer);
    // Passed on unchanged, kNoPacket would equal kResultOk and look like success.
    if (r == kNoPacket) return kNoAnswer;
    if (r < 0) return r;
    length = static_cast<std::uint8_t>(answer.data.size());
    if (!data) return static_cast<int>(answer.data.size() + 2);
    *data = std::move(answer.data);
    return answer.result;
}

std::uint32_t CardCodeOf(MxType type, bool wiegand26, std::string_view data) {
    switch (type) {
        case MxType::K21:
            // The code lies in bytes 2 to 5, hence at least six bytes.
            return data.size() >= 6 ? BigEndian(data, 2, 4) : 0;
        case MxType::W21:
            // Five bytes kept to 32 bits: byte 2 falls out.
            return data.size() >= 7 ? BigEndian(data, 3, 4) : 0;
        case MxType::R21:
            return R21Code(wiegand26, data);
        case MxType::QR21: {
            if (data.empty()) return 0;
            // Byte 0 selects the layout: 0 has the code in bytes 2 to 5, 1 is laid out as for the
            // R21.
            switch (At(data, 0)) {
                case 0: {
                    if (data.size() < 6) return 0;
                    const std::uint32_t code = BigEndian(data, 2, 4);
                    // The Wiegand form keeps the low three bytes: 0x12345678 gives 0x345678.
                    return wiegand26 ? code & 0xFFFFFF : code;
                }
                case 1:
                    return R21Code(wiegand26, data);
                default:
                    return 0;
            }
        }
        default:
            return 0;
    }
}

}  // namespace korvan::mxusb
