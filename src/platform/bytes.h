/*
 * Reads and builds binary packets field by field, in either byte order. ByteReader walks a view
 * with one position that moves only on success, so a caller can test each result and stop at the
 * first nullopt. ByteWriter owns its buffer and returns itself from each append, which lets fields
 * be chained in wire order until take hands the bytes over.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Packets of the controller lines, the converter and the workstation network are counted
// byte strings: each char is one byte 0..255.
using ByteString = std::string;

// The cast matters where char is signed: byte 0xFF would otherwise widen to -1. The index is not
// checked, so callers compare sizes first.
inline std::uint8_t ByteAt(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

// Bounds-checked reader over a byte string; every read gives nullopt when too few bytes remain
// and then consumes nothing.
class ByteReader {
public:
    // Only a view is kept, so the bytes must outlive the reader and whatever bytes() and rest()
    // return.
    explicit ByteReader(std::string_view data) : data_(data) {}

    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }
    bool empty() const { return remaining() == 0; }

    std::optional<std::uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return ByteAt(data_, pos_++);
    }
    std::optional<std::uint16_t> u16le() { return little<std::uint16_t>(2); }
    std::optional<std::uint32_t> u32le() { return little<std::uint32_t>(4); }
    std::optional<std::uint64_t> u64le() { return little<std::uint64_t>(8); }
    std::optional<std::int32_t> i32le() {
        auto v = u32le();
        if (!v) return std::nullopt;
        return static_cast<std::int32_t>(*v);
    }
    std::optional<std::uint16_t> u16be() { return big<std::uint16_t>(2); }
    std::optional<std::uint32_t> u32be() { return big<std::uint32_t>(4); }

    std::optional<std::string_view> bytes(std::size_t n) {
        if (remaining() < n) return std::nullopt;
        auto out = data_.substr(pos_, n);
        pos_ += n;
        return out;
    }
    bool skip(std::size_t n) {
        // Comparing with what remains, rather than adding n to the position, keeps a huge n from
        // overflowing.
        if (remaining() < n) return false;
        pos_ += n;
        return true;
    }
    std::string_view rest() const { return data_.substr(pos_); }

private:
    template <typename T>
    std::optional<T> little(std::size_t n) {
        if (remaining() < n) return std::nullopt;
        T v = 0;
        // Bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234. The inner cast widens the byte before the
        // shift, as a 64-bit field shifts by up to 56, too far for an int.
        for (std::size_t i = 0; i < n; ++i) v |= static_cast<T>(static_cast<T>(ByteAt(data_, pos_ + i)) << (8 * i));
        pos_ += n;
        return v;
    }
    template <typename T>
    std::optional<T> big(std::size_t n) {
        if (remaining() < n) return std::nullopt;
        T v = 0;
        // Earlier bytes move up as each new one arrives: 12 34 gives 0x12, then 0x1234.
        for (std::size_t i = 0; i < n; ++i) v = static_cast<T>((v << 8) | ByteAt(data_, pos_ + i));
        pos_ += n;
        return v;
    }

    std::string_view data_;
    std::size_t pos_ = 0;
};

// Appends fields in a named byte order.
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v) {
        out_.push_back(static_cast<char>(v));
        return *this;
    }
    ByteWriter& u16le(std::uint16_t v) { return little(v, 2); }
    ByteWriter& u32le(std::uint32_t v) { return little(v, 4); }
    ByteWriter& u64le(std::uint64_t v) { return little(v, 8); }
    // Negative values go out in two's complement: -2 becomes FE FF FF FF, which i32le reads back
    // as -2.
    ByteWriter& i32le(std::int32_t v) { return little(static_cast<std::uint32_t>(v), 4); }
    ByteWriter& u16be(std::uint16_t v) { return big(v, 2); }
    ByteWriter& u32be(std::uint32_t v) { return big(v, 4); }
    ByteWriter& bytes(std::string_view s) {
        out_.append(s);
        return *this;
    }
    ByteWriter& zeros(std::size_t n) {
        out_.append(n, '\0');
        return *this;
    }

    const ByteString& data() const { return out_; }
    // Moves the buffer out, so call it last.
    ByteString take() { return std::move(out_); }

private:
    ByteWriter& little(std::uint64_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    ByteWriter& big(std::uint64_t v, std::size_t n) {
        // The test comes before the decrement, so the unsigned index runs from n - 1 down to 0
        // without wrapping.
        for (std::size_t i = n; i-- > 0;) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }

    ByteString out_;
};

}  // namespace platform
