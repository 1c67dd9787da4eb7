/*
 * Converts VrxHeader to and from its wire bytes field by field, so neither host byte order nor
 * struct padding affects the result. Encoder and decoder must go through the fields in the same
 * order, because position alone tells them apart. The three times travel as the 64-bit patterns of
 * their doubles.
 */
#include "vidlink/protocol.h"

#include <bit>

namespace vidlink {

void EncodeHeader(const VrxHeader& h, platform::ByteWriter& out) {
    out.i32le(h.Magic).i32le(h.TotalSize).i32le(h.Command).i32le(h.CameraNumber);
    out.u64le(std::bit_cast<std::uint64_t>(h.Time));
    for (std::int32_t p : h.Param) out.i32le(p);
    out.i32le(h.RecordCount);
    out.u64le(std::bit_cast<std::uint64_t>(h.FirstTime));
    out.u64le(std::bit_cast<std::uint64_t>(h.LastTime));
    out.bytes(
        std::string_view(reinterpret_cast<const char*>(h.Operator.data()), h.Operator.size()));
}

platform::ByteString EncodeHeader(const VrxHeader& h) {
    platform::ByteWriter w;
    EncodeHeader(h, w);
    return w.take();
}

std::optional<VrxHeader> DecodeHeader(std::string_view bytes) {
    // Longer input is refused as well as shorter. The reads below use up exactly 16 + 8 + 28 + 4 +
    // 16 + 8 = 80 bytes.
    if (bytes.size() != kHeaderSize) return std::nullopt;
    platform::ByteReader r(bytes);
    VrxHeader h;
    auto f64 = [&r]() { return std::bit_cast<TDateTime>(*r.u64le()); };
    // The length was checked above, so every field read below succeeds.
    h.Magic = *r.i32le();
    h.TotalSize = *r.i32le();
    h.Command = *r.i32le();
    h.CameraNumber = *r.i32le();
    h.Time = f64();
    for (auto& p : h.Param) p = *r.i32le();
    h.RecordCount = *r.i32le();
    h.FirstTime = f64();
    h.LastTime = f64();
    auto op = *r.bytes(hdr::kOperatorSize);
    for (std::size_t i = 0; i < op.size(); ++i) h.Operator[i] = platform::ByteAt(op, i);
    return h;
}

}  // namespace vidlink
