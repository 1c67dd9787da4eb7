// Live pictures: the two live requests, and the exports that decode a live picture and copy
// or paint it.

#include <algorithm>
#include <array>
#include <cstring>

#include "vidlink/client.h"
#include "vidlink/exchange.h"

namespace vidlink {

namespace {

// Requests live pictures from a server and hands them on as raw JPEG and delta blocks, as decoded
// BGR pixels or as a painted window. Both request methods follow one path: find the server's slot,
// run an Exchange, check the announced block lengths against the caller's room, then read the
// blocks in the order they arrive. The decoding exports go through FetchLivePicture, which
// receives into the calling thread's PictureDecoder and decodes there. Since that decoder is
// shared by successive calls on a thread, a decoded picture must be used or copied before the next
// fetch.
constexpr std::int32_t kOk = 1;
constexpr std::int32_t kFailed = -1;
// The server's answer to a multi-camera request that says its list was cut short.
constexpr std::int32_t kSerialListEnd = -1;

// Builds the value from the highest byte down, so the result depends neither on the host's byte
// order nor on alignment: bytes 10 27 00 00 (hex) give 0x2710, which is 10000.
std::int32_t GetI32(const std::uint8_t* at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
    return static_cast<std::int32_t>(v);
}

void PutI32(std::uint8_t* at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Lets callers pass null for an output they do not want.
template <typename T>
void Set(T* out, T value) {
    if (out) *out = value;
}

// The order in which a camera's blocks follow the records.
constexpr std::array<std::size_t, 4> kSerialBlockOrder = {
    live_record::kSize36, live_record::kSize40, live_record::kSize20, live_record::kSize16};

}  // namespace

// The reference stays valid for the life of the thread, but the buffers behind it are reused by
// each fetch on that thread.
PictureDecoder& VrxClient::Pictures() {
    // Per thread: decoding needs no lock, and no picture is allocated per call.
    thread_local PictureDecoder pictures;
    return pictures;
}

// The reply's blocks arrive as key JPEG, delta, then third block, while their lengths stand in
// Param[0], Param[2] and Param[1]. An output is written only once its block has been read
// completely, so a failure at the delta can still leave jpegLength and time set.
std::int32_t VrxClient::GetRealAJPG(std::int32_t camera, TDateTime* time, std::uint8_t* data,
                                    std::int64_t capacity, std::int32_t* deltaLength,
                                    std::int32_t* jpegLength, void* extra,
                                    std::int32_t extraCapacity, std::int32_t* info1,
                                    std::int32_t* info2, std::int32_t* info3) {
    const auto route = RouteByCamera(camera);
    if (!route) return kFailed;
    Exchange ex(*this, route, cmd::kGetRealAJPG);
    if (!ex || !LiveRequestAllowed(route.Slot)) return kFailed;
    ex.Request().Time = time ? *time : 0;
    ex.Request().CameraNumber = camera;
    const auto r = ex.Run();
    if (r == Exchange::Reply::Failed) return kFailed;
    // Callers must zero their lengths beforehand to tell this case from a picture, as
    // FetchLivePicture does.
    if (r == Exchange::Reply::Other) return kOk;  // done, with nothing
    const auto& reply = ex.ReplyHeader();
    Set(info1, reply.Param[4]);
    Set(info2, reply.Param[5]);
    Set(info3, reply.Param[6]);

    // All three lengths are checked before the first block is read, so a bad one fails the call
    // with data untouched.
    const auto key = ex.BlockLength(reply.Param[0]);
    if (!key) return kFailed;
    const auto delta = ex.BlockLength(reply.Param[2]);
    if (!delta) return kFailed;
    const auto third = ex.BlockLength(reply.Param[1]);
    if (!third) return kFailed;
    const std::int64_t picture = *key + *delta;
    // A picture without a usable time is refused as the archive's are.
    if (picture > (data ? std::max<std::int64_t>(capacity, 0) : 0) ||
        (picture > 0 && !ValidPictureTime(reply.Time))) {
        ex.Discard(picture + *third);  // keeps the stream in step
        return kFailed;
    }
    if (*key > 0) {
        if (!ex.Receive(data, *key)) return kFailed;
        Set(jpegLength, reply.Param[0]);
        Set(time, reply.Time);
    }
    if (*delta > 0) {
        // The delta starts right behind the key: with a key of 30000 bytes it goes to data +
        // 30000, and without a key to data itself.
        if (!ex.Receive(data + *key, *delta)) return kFailed;
        Set(deltaLength, reply.Param[2]);
        Set(time, reply.Time);
    }
    if (*third > 0) {
        // A third block that has no room is still read off the stream, and the call succeeds
        // without it.
        const bool fits = extra && extraCapacity >= *third;
        if (!(fits ? ex.Receive(extra, *third) : ex.Discard(*third))) return kFailed;
    }
    return kOk;
}

// records is both input and output: the request's records are overwritten by the reply's, whose
// sizes then tell how to split data. Unlike GetRealAJPG, a reply of another command is a failure
// here.
std::int32_t VrxClient::GetRealSerialAJPG(std::int32_t slot, std::int32_t* count,
                                          std::uint8_t* records, std::uint8_t* data,
                                          std::int64_t capacity) {
    if (!count) return kFailed;
    const std::int32_t asked = *count;
    // One record per camera at most; more cannot be meant.
    if (asked < 0 || asked > kCameraCount || (asked > 0 && !records)) return kFailed;
    const auto recordBytes = static_cast<std::int64_t>(asked) * live_record::kSize;

    const int s = RouteBySlot(slot);
    if (!s) return kFailed;
    Exchange ex(*this, s, cmd::kGetRealSerialAJPG);
    if (!ex || !LiveRequestAllowed(s)) return kFailed;
    auto& h = ex.Request();
    h.Time = Now();
    h.CameraNumber = asked;
    h.Param[0] = static_cast<std::int32_t>(recordBytes);
    h.Param[1] = ServerDM(s)->SerialParam;
    ex.AddBlock(records, recordBytes);
    *count = 0;
    if (ex.Run() != Exchange::Reply::Echo) return kFailed;

    const auto& reply = ex.ReplyHeader();
    // Reports a shortened list to the caller by zeroing the Size20 field of the first record.
    const auto markListEnd = [&] {
        if (reply.Param[1] == kSerialListEnd && asked > 0) {
            PutI32(records + live_record::kSize20, 0);
        }
    };
    if (reply.Param[0] < 1) {
        markListEnd();
        return kFailed;
    }
    const auto length = ex.BlockLength(reply.Param[0]);
    if (!length) return kFailed;
    std::int64_t stored = 0;
    if (!ex.ReceiveCut(records, recordBytes, *length, &stored)) return kFailed;
    // Only whole records that were stored count, and the server's camera number is clamped to
    // them, so the loops below never read past the caller's records.
    const std::int64_t received = stored / static_cast<std::int64_t>(live_record::kSize);
    const auto cameras =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(reply.CameraNumber, 0, received));
    *count = cameras;

    std::int64_t total = 0;
    for (std::int32_t i = 0; i < cameras; ++i) {
        const std::uint8_t* record = records + static_cast<std::size_t>(i) * live_record::kSize;
        // Negative sizes count as 0, matching the blocks skipped in the reading loop, so total is
        // exactly what that loop reads. The 64-bit sum cannot overflow, even with 1024 cameras.
        for (auto at : kSerialBlockOrder) total += std::max(GetI32(record + at), 0);
    }
    const auto blocks = ex.BlockLength(total);
    if (!blocks) return kFailed;
    if (*blocks > (data ? std::max<std::int64_t>(capacity, 0) : 0)) {
        ex.Discard(*blocks);
        return kFailed;
    }
    std::int64_t position = 0;
    for (std::int32_t i = 0; i < cameras; ++i) {
        const std::uint8_t* record = records + static_cast<std::size_t>(i) * live_record::kSize;
        // Empty blocks take no space. Sizes of 100, 0, 50 and 10 in this order put blocks at 0,
        // 100 and 150, and the next camera starts at 160.
        for (auto at : kSerialBlockOrder) {
            const std::int32_t size = GetI32(record + at);
            if (size < 1) continue;
            if (!ex.Receive(data + position, size)) return kFailed;
            position += size;
        }
    }
    // Must come after the loops: they take block sizes from the records, and a zeroed Size20 would
    // shift everything behind it.
    markListEnd();
    return kOk;
}

// With a null bgr the picture stays in the thread's decoder, to be read through BgrPicture. time
// may be updated even when decoding then fails.
bool VrxClient::FetchLivePicture(std::int32_t camera, TDateTime& time, std::int32_t& width,
                                 std::int32_t& height, std::uint8_t* bgr, std::size_t capacity) {
    PictureDecoder& p = Pictures();
    std::int32_t deltaLength = 0;
    std::int32_t jpegLength = 0;
    // The third block is not wanted and gets dropped. A delta without a key JPEG counts as no
    // picture.
    if (GetRealAJPG(camera, &time, p.ReceiveBuffer(), picture::kReceiveBufferSize, &deltaLength,
                    &jpegLength, nullptr, 0, nullptr, nullptr, nullptr) != kOk ||
        jpegLength == 0) {
        return false;
    }
    if (!bgr) return p.DecodeFrameToBgr(deltaLength, jpegLength, width, height);
    if (p.DecodeFrameToBgr(deltaLength, jpegLength, bgr, capacity, width, height)) return true;
    // A picture too large for the caller's buffer is named by its size, so that the caller can
    // say why it got none.
    const auto info = FindSof0(ByteSpan(p.ReceiveBuffer(), static_cast<std::size_t>(jpegLength)));
    // Widening before multiplying keeps the product from overflowing int32. For example, 1280 x
    // 720 needs 2764800 bytes, more than the 2359296 of VRX_BUF_SIZE.
    if (info && static_cast<std::size_t>(info->Width) * static_cast<std::size_t>(info->Height) * 3 >
                    capacity) {
        width = info->Width;
        height = info->Height;
    }
    return false;
}

bool VrxClient::Window_GetRealRGB(std::int32_t camera, std::uint8_t* buffer, std::int64_t capacity,
                                  std::int32_t* width, std::int32_t* height, TDateTime* time) {
    TDateTime t = time ? *time : 0;
    std::int32_t w = 0, h = 0;
    // Decoded straight into the caller's buffer.
    const bool fetched = FetchLivePicture(
        camera, t, w, h, buffer, static_cast<std::size_t>(std::max<std::int64_t>(capacity, 0)));
    // Written on failure too; if no picture arrived, this is the time the caller passed in.
    Set(time, t);
    if (!buffer) return false;
    // Without a picture the size is 0 x 0, or that of a picture too large for the buffer.
    Set(width, w);
    Set(height, h);
    return fetched;
}

bool VrxClient::PaintPicture(PaintTarget& window, const std::uint8_t* bgr, std::int32_t width,
                             std::int32_t height) {
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    const std::size_t stride = DibStride(width);
    const std::uint8_t* pixels = bgr;
    // Rows whose length is already a multiple of 4 are painted without a copy. At width 5 a row
    // has 15 bytes and the stride is 16, so each row is copied and its one padding byte zeroed.
    if (stride != row) {
        std::uint8_t* out = Pictures().PaintBuffer();
        for (std::int32_t y = 0; y < height; ++y) {
            std::memcpy(out + static_cast<std::size_t>(y) * stride,
                        bgr + static_cast<std::size_t>(y) * row, row);
            std::memset(out + static_cast<std::size_t>(y) * stride + row, 0, stride - row);
        }
        pixels = out;
    }
    return window.Paint(BgrView{pixels, width, height, stride});
}

bool VrxClient::Window_PutRealCam(PaintTarget* window, std::int32_t camera, TDateTime* time) {
    if (!window) return false;
    TDateTime t = time ? *time : 0;
    std::int32_t w = 0, h = 0;
    const bool fetched = FetchLivePicture(camera, t, w, h);
    Set(time, t);
    // The decoder still holds the picture just fetched, as nothing else on this thread has fetched
    // since.
    return fetched && PaintPicture(*window, Pictures().BgrPicture(), w, h);
}

// Fetches the two pictures one after the other through the same decoder, so A's red channel is set
// aside in the stereo buffer before B is requested.
bool VrxClient::Window_PutRealStereoCam(PaintTarget* window, std::int32_t cameraA,
                                        std::int32_t cameraB, TDateTime time) {
    if (!window) return false;
    PictureDecoder& p = Pictures();
    TDateTime timeA = time;
    std::int32_t w = 0, h = 0;
    if (!FetchLivePicture(cameraA, timeA, w, h)) return false;
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::uint8_t* stereo = p.StereoPicture();
    const std::uint8_t* bgr = p.BgrPicture();
    for (std::size_t i = 0; i < pixels * 3; i += 3) {
        stereo[i] = 0;
        stereo[i + 1] = 0;
        stereo[i + 2] = bgr[i + 2];
    }
    // B is requested with the caller's time, not with the time that came back for A.
    TDateTime timeB = time;
    std::int32_t wb = 0, hb = 0;
    // B's picture must cover A's pixel for pixel.
    if (!FetchLivePicture(cameraB, timeB, wb, hb) || wb != w || hb != h) return false;
    // bgr now shows B's picture, which replaced A's in the decoder; blue and green come from it
    // while A's red at offset 2 stays.
    for (std::size_t i = 0; i < pixels * 3; i += 3) {
        stereo[i] = bgr[i];
        stereo[i + 1] = bgr[i + 1];
    }
    return PaintPicture(*window, stereo, w, h);
}

}  // namespace vidlink
