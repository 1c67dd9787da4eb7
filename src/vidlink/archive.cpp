// Archive sessions: the archives of every connected server played back as one time line, and
// the exports that decode archive pictures and copy or paint them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

#include "vidlink/client.h"
#include "vidlink/exchange.h"

namespace vidlink {

namespace {

// Results of a read. The picture exports add 0, for a read that worked but gave nothing to show.
constexpr std::int32_t kOk = 1;
constexpr std::int32_t kFailed = -1;
// What the archive window exports pass as Extra; only the server reads it.
constexpr std::int32_t kWindowExtra = 0xFFFFFF;
// The value the window export that paints one camera passes to the read.
constexpr std::int32_t kPaintReadValue = 1;
// Where a position is only known from the next picture: just before it (forward) or just
// after it (backward).
constexpr TDateTime kOneMillisecond = 1.0 / 86400000.0;

bool ValidSession(std::int32_t session) { return session >= 0 && session < kArchiveSessions; }

template <typename T>
void Set(T* out, T value) {
    // Callers may pass null for results they do not want.
    if (out) *out = value;
}

}  // namespace

// One archive read: plain (the picture alone) or separate (key picture and delta block).
struct ArchiveRead {
    int Session = 0;
    bool Forward = true;
    // Chooses the commands that send key picture and delta apart, and whether the reply's delta
    // length is looked at.
    bool Separate = false;
    std::int32_t Value = 0;
    // Goes out with the request and is overwritten from the reply, as is Extra.
    std::int32_t* Camera = nullptr;
    // Indexed by camera over all servers, so it must hold kCameraCount entries; a null mask makes
    // the read fail.
    const std::uint8_t* Mask = nullptr;
    std::int32_t* Extra = nullptr;
    // Written when a picture was delivered; the read does not take a starting time from it.
    TDateTime* Time = nullptr;
    std::uint8_t* Picture = nullptr;
    // Room in bytes; a negative value counts as none.
    std::int64_t PictureCapacity = 0;
    std::int32_t* PictureLength = nullptr;
    std::uint8_t* Delta = nullptr;
    std::int64_t DeltaCapacity = 0;
    std::int32_t* DeltaLength = nullptr;
};

namespace {

// Leaves the delta fields at their defaults, so the result is a complete request for a plain read.
ArchiveRead PlainRead(int session, bool forward, std::int32_t value, std::int32_t* camera,
                      const std::uint8_t* mask, std::int32_t* extra, TDateTime* time,
                      std::uint8_t* picture, std::int64_t capacity, std::int32_t* length) {
    return {.Session = session,
            .Forward = forward,
            .Value = value,
            .Camera = camera,
            .Mask = mask,
            .Extra = extra,
            .Time = time,
            .Picture = picture,
            .PictureCapacity = capacity,
            .PictureLength = length};
}

// The delta block comes apart from the key picture.
void WithDelta(ArchiveRead& r, std::uint8_t* delta, std::int64_t capacity, std::int32_t* length) {
    r.Separate = true;
    r.Delta = delta;
    r.DeltaCapacity = capacity;
    r.DeltaLength = length;
}

}  // namespace

TDateTime VrxClient::Arch_GetCurrent(std::int32_t session) const {
    return ValidSession(session) ? CurrentPosition(session) : 0;
}

std::int32_t VrxClient::Arch_Open(std::int32_t session) {
    if (!ValidSession(session)) return 0;
    std::lock_guard lock(SessionLock(session));
    std::int32_t result = 0;
    // Every active server is asked, even after one has agreed; a single one that opens its archive
    // makes the call succeed.
    ForEachActiveSlot([&](int slot) {
        Exchange ex(*this, slot, cmd::Archive(session, cmd::kArchOpen));
        if (!ex) return;
        if (ex.Run() == Exchange::Reply::Echo && ex.ReplyHeader().Param[0] != 0) result = 1;
    });
    return result;
}

std::int32_t VrxClient::Arch_Close(std::int32_t session) {
    if (!ValidSession(session)) return 0;
    std::lock_guard lock(SessionLock(session));
    std::int32_t result = 0;
    ForEachActiveSlot([&](int slot) {
        Exchange ex(*this, slot, cmd::Archive(session, cmd::kArchClose));
        if (!ex) return;
        // Less strict than Arch_Open: any reply other than a failure counts as closed, whatever
        // its parameters say.
        if (ex.Run() != Exchange::Reply::Failed) result = 1;
    });
    return result;
}

std::int32_t VrxClient::Arch_GetInfo(std::int32_t session, TDateTime* first, TDateTime* last) {
    if (!ValidSession(session)) return 0;
    std::lock_guard lock(SessionLock(session));
    // The range starts inside out so that the first valid answer replaces both ends. Servers
    // covering 10 to 20 and 15 to 30 give 10 to 30. If none answers, the result is 0 and the
    // outputs receive kFarTime and 0.
    TDateTime earliest = kFarTime;
    TDateTime latest = 0;
    std::int32_t result = 0;
    ForEachActiveSlot([&](int slot) {
        Exchange ex(*this, slot, cmd::Archive(session, cmd::kArchGetInfo));
        if (!ex) return;
        // Each request carries the range gathered from the servers asked before it.
        ex.Request().FirstTime = earliest;
        ex.Request().LastTime = latest;
        if (ex.Run() != Exchange::Reply::Echo) return;
        const auto& reply = ex.ReplyHeader();
        // One unusable end discards the whole answer, so a server adds both its ends or neither.
        if (!ValidPictureTime(reply.FirstTime) || !ValidPictureTime(reply.LastTime)) return;
        earliest = std::min(earliest, reply.FirstTime);
        latest = std::max(latest, reply.LastTime);
        result = 1;
    });
    Set(first, earliest);
    Set(last, latest);
    return result;
}

std::int32_t VrxClient::Arch_FindData(std::int32_t session, TDateTime time, bool forward) {
    if (!ValidSession(session)) return kFailed;
    std::lock_guard lock(SessionLock(session));
    // The end of the time line in the direction of the search. ChooseArchiveSlot starts from the
    // same value and wants a strictly better one, so a server left here is not read in this
    // direction.
    const TDateTime none = forward ? kFarTime : 0;
    TDateTime best = none;
    std::int32_t result = kFailed;
    ForEachActiveSlot([&](int slot) {
        Exchange ex(*this, slot, cmd::Archive(session, cmd::kArchFindData));
        if (!ex) return;
        TServerDM& dm = Dm(slot);
        // Reset before the exchange, so that a server that fails to answer drops out of the time
        // line instead of keeping its place from an earlier search.
        dm.NextFrameTime[session] = none;
        dm.HasFrames[session] = false;
        ex.Request().Time = time;
        ex.Request().Param[1] = forward ? 1 : 0;
        if (ex.Run() != Exchange::Reply::Echo) return;
        const auto& reply = ex.ReplyHeader();
        const bool found = reply.Param[0] >= 0;
        // A found picture without a usable time cannot be placed on the time line.
        if (found && !ValidPictureTime(reply.Time)) return;
        // Set also when nothing was found. After a forward search such a server stands at
        // kFarTime: forward reads pass it over, while a backward read can start from its end.
        dm.HasFrames[session] = true;
        if (!found) return;
        dm.NextFrameTime[session] = reply.Time;
        // The position goes to the picture nearest the time asked for: with 100.5 asked and
        // answers of 100.9 and 100.6, it becomes 100.6. If no server finds one, it goes to the end
        // of the time line.
        if (std::fabs(time - reply.Time) < std::fabs(time - best)) best = reply.Time;
        // The highest answer of the servers is returned; kFailed remains when none found a
        // picture.
        result = std::max(result, reply.Param[0]);
    });
    SetCurrentPosition(session, best);
    return result;
}

// Merges the servers into one time line by picking the one whose next picture comes first in the
// direction of play. With slot 1 at 10.2 and slot 2 at 10.1, forward gives slot 2 and backward
// slot 1. Returns 0 when no server qualifies. It reads the per-session state that searches and
// reads change, so call it under the session lock.
int VrxClient::ChooseArchiveSlot(int session, bool forward) {
    int chosen = 0;
    TDateTime bound = forward ? kFarTime : 0;
    // Strictly earlier (later) wins, so the lowest slot takes a tie.
    ForEachActiveSlot([&](int slot) {
        const TServerDM& dm = Dm(slot);
        if (!dm.HasFrames[session]) return;
        const TDateTime t = dm.NextFrameTime[session];
        if (forward ? t < bound : t > bound) {
            chosen = slot;
            bound = t;
        }
    });
    return chosen;
}

// Waits as long as the server about to be read asks for. The lock is held just to look up the
// delay and released before the wait, so other calls on the session can go on meanwhile.
void VrxClient::PauseBeforeArchiveRead(int session, bool forward) {
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(SessionLock(session));
        if (const int slot = ChooseArchiveSlot(session, forward)) {
            // A negative delay counts as none.
            delay = std::chrono::milliseconds(std::max(Dm(slot).ArchiveDelay.load(), 0));
        }
    }
    if (delay.count() <= 0) return;
    // A callback set in the timings takes the place of the real sleep.
    if (timings_.ArchivePause) {
        timings_.ArchivePause(delay);
    } else {
        std::this_thread::sleep_for(delay);
    }
}

std::int32_t VrxClient::ReadArchiveExport(ArchiveRead& r) {
    if (!ValidSession(r.Session)) return kFailed;
    // Must come before the lock below: it takes the session lock itself, and the wait would
    // otherwise be spent holding it. ReadArchive chooses the server anew, since another thread may
    // have read in between.
    PauseBeforeArchiveRead(r.Session, r.Forward);
    std::lock_guard lock(SessionLock(r.Session));
    return ReadArchive(r);
}

// Reads one picture from the server that is next on the time line and moves that server on. The
// caller must hold the session lock and have checked the session number, which indexes the
// server's arrays here.
std::int32_t VrxClient::ReadArchive(ArchiveRead& r) {
    if (!r.Mask) return kFailed;
    const int slot = ChooseArchiveSlot(r.Session, r.Forward);
    if (!slot) return kFailed;
    const int s = r.Session;
    const std::int32_t low = r.Separate
                                 ? (r.Forward ? cmd::kArchReadNextAJPG : cmd::kArchReadPrevAJPG)
                                 : (r.Forward ? cmd::kArchReadNext : cmd::kArchReadPrev);
    Exchange ex(*this, slot, cmd::Archive(s, low));
    if (!ex) return kFailed;
    TServerDM& dm = Dm(slot);
    // The mask slice of the server's cameras must lie inside the 1024 entries.
    const std::int64_t first = dm.FirstCamera();
    const std::int64_t count = dm.CameraCount();
    // A first camera of 1000 with 30 cameras would end at 1030, so the read is refused before the
    // request runs.
    if (first < 0 || count < 0 || first + count > kCameraCount) return kFailed;

    // Moved before the exchange, so the position stays changed even when the read fails further
    // down.
    SetCurrentPosition(s, dm.NextFrameTime[s]);
    auto& h = ex.Request();
    h.Param[0] = static_cast<std::int32_t>(count);
    h.Param[1] = r.Value;
    h.Param[2] = r.Camera ? *r.Camera : 0;
    h.Param[3] = r.Extra ? *r.Extra : 0;
    // The block starts at the server's first camera, so its entry 0 stands for that camera and not
    // for camera 0 of the whole mask.
    ex.AddBlock(r.Mask + first, count);
    if (ex.Run() != Exchange::Reply::Echo) return kFailed;

    const auto& reply = ex.ReplyHeader();
    const auto picture = ex.BlockLength(reply.Param[5]);
    if (!picture) return kFailed;
    // A plain read takes the delta as empty, so the checks and sums below serve both kinds.
    const auto delta = r.Separate ? ex.BlockLength(reply.Param[4]) : std::optional<std::int64_t>(0);
    if (!delta) return kFailed;
    const bool delivered = reply.Param[0] != 0;
    // Everything is checked before anything is stored; a refused reply is drained so that
    // the slot stays in step, and the server is asked again next time.
    const bool fits = *picture <= (r.Picture ? std::max<std::int64_t>(r.PictureCapacity, 0) : 0) &&
                      *delta <= (r.Delta ? std::max<std::int64_t>(r.DeltaCapacity, 0) : 0);
    // A missing buffer has capacity 0, so just an empty block fits it. A picture of 5,000 bytes
    // for a buffer of 4,096 is refused with NextFrameTime and all outputs untouched, which keeps
    // this server's place on the time line.
    if (!fits || (delivered && !ValidPictureTime(reply.Time))) {
        ex.Discard(*picture + *delta);
        return kFailed;
    }
    // The picture comes before the delta in the reply, so the two must be received in this order.
    // Empty blocks are skipped, which also spares a null buffer.
    if (*picture > 0 && !ex.Receive(r.Picture, *picture)) return kFailed;
    if (*delta > 0 && !ex.Receive(r.Delta, *delta)) return kFailed;

    // This puts the server at its new place on the time line; the next read compares it with the
    // others again.
    if (ValidPictureTime(reply.Time)) dm.NextFrameTime[s] = reply.Time;
    Set(r.Camera, reply.Param[2]);
    Set(r.Extra, reply.Param[3]);
    // The end of one server's archive still returns kOk and shows itself by zero lengths and an
    // unchanged Time. With HasFrames cleared, the next read goes on with the remaining servers.
    if (!delivered) {
        // The server has no further picture: it leaves the time line until the next find.
        Set(r.PictureLength, std::int32_t{0});
        Set(r.DeltaLength, std::int32_t{0});
        dm.HasFrames[s] = false;
        return kOk;
    }
    Set(r.PictureLength, static_cast<std::int32_t>(*picture));
    Set(r.DeltaLength, static_cast<std::int32_t>(*delta));
    // Only a picture the server sent moves Time, also one that will not decode: the clip saver
    // tells such a picture from the archive's end by it.
    Set(r.Time, reply.Time);
    // After a backward search without a find the server stands at 0, and a forward read has just
    // copied that into the position. The reply's time then gives a usable one: a picture at
    // 12:00:00.000 puts the position at 11:59:59.999. A backward read from kFarTime mirrors this.
    if (r.Separate) {
        // A server placed at an end of the time line has no position of its own yet.
        if (r.Forward && CurrentPosition(s) <= 0) {
            SetCurrentPosition(s, reply.Time - kOneMillisecond);
        } else if (!r.Forward && CurrentPosition(s) >= kFarTime) {
            SetCurrentPosition(s, reply.Time + kOneMillisecond);
        }
    }
    return kOk;
}

std::int32_t VrxClient::Arch_ReadNext(std::int32_t session, std::int32_t value,
                                      std::int32_t* camera, const std::uint8_t* mask,
                                      std::int32_t* extra, TDateTime* time, std::uint8_t* buffer,
                                      std::int64_t capacity, std::int32_t* length) {
    auto r = PlainRead(session, true, value, camera, mask, extra, time, buffer, capacity, length);
    return ReadArchiveExport(r);
}

std::int32_t VrxClient::Arch_ReadPrev(std::int32_t session, std::int32_t value,
                                      std::int32_t* camera, const std::uint8_t* mask,
                                      std::int32_t* extra, TDateTime* time, std::uint8_t* buffer,
                                      std::int64_t capacity, std::int32_t* length) {
    auto r = PlainRead(session, false, value, camera, mask, extra, time, buffer, capacity, length);
    return ReadArchiveExport(r);
}

std::int32_t VrxClient::Arch_ReadNextAJPG(std::int32_t session, std::int32_t value,
                                          std::int32_t* camera, const std::uint8_t* mask,
                                          std::int32_t* extra, TDateTime* time,
                                          std::uint8_t* deltaBuffer, std::int64_t deltaCapacity,
                                          std::int32_t* deltaLength, std::uint8_t* pictureBuffer,
                                          std::int64_t pictureCapacity,
                                          std::int32_t* pictureLength) {
    // The delta arguments come before the picture's in this signature; PlainRead takes the picture
    // buffer and WithDelta the delta buffer.
    auto r = PlainRead(session, true, value, camera, mask, extra, time, pictureBuffer,
                       pictureCapacity, pictureLength);
    WithDelta(r, deltaBuffer, deltaCapacity, deltaLength);
    return ReadArchiveExport(r);
}

std::int32_t VrxClient::Arch_ReadPrevAJPG(std::int32_t session, std::int32_t value,
                                          std::int32_t* camera, const std::uint8_t* mask,
                                          std::int32_t* extra, TDateTime* time,
                                          std::uint8_t* deltaBuffer, std::int64_t deltaCapacity,
                                          std::int32_t* deltaLength, std::uint8_t* pictureBuffer,
                                          std::int64_t pictureCapacity,
                                          std::int32_t* pictureLength) {
    auto r = PlainRead(session, false, value, camera, mask, extra, time, pictureBuffer,
                       pictureCapacity, pictureLength);
    WithDelta(r, deltaBuffer, deltaCapacity, deltaLength);
    return ReadArchiveExport(r);
}

// --- Decoded archive pictures

std::int32_t VrxClient::FetchArchivePicture(bool forward, std::int32_t value, std::int32_t* camera,
                                            const std::uint8_t* mask, TDateTime* time,
                                            std::int32_t& width, std::int32_t& height) {
    PictureDecoder& p = Pictures();
    std::int32_t keyLength = 0;
    std::int32_t deltaLength = 0;
    // A local copy, so the value the server sends back is dropped.
    std::int32_t extra = kWindowExtra;
    constexpr auto kCapacity = static_cast<std::int64_t>(picture::kReceiveBufferSize);
    // The window exports all work on session 0, the one Window_BeginUseArch opens.
    auto r = PlainRead(0, forward, value, camera, mask, &extra, time, p.ReceiveBuffer(), kCapacity,
                       &keyLength);
    WithDelta(r, p.ArchiveDeltaBuffer(), kCapacity, &deltaLength);
    // A failed read gives kFailed, while a missing or undecodable picture gives 0, so callers can
    // tell the two apart.
    if (ReadArchiveExport(r) != kOk) return kFailed;
    if (keyLength == 0) return 0;  // the server had no picture
    // Key and delta stay in their own buffers.
    const ByteSpan key(p.ReceiveBuffer(), static_cast<std::size_t>(keyLength));
    const ByteSpan delta(p.ArchiveDeltaBuffer(), static_cast<std::size_t>(deltaLength));
    // The read has moved the time line and set the time by now, so a picture that will not decode
    // is passed over by the next call. The decoded pixels stay in the decoder, where callers fetch
    // them with BgrPicture.
    return p.DecodeFrameToBgr(key, delta, width, height) ? kOk : 0;
}

std::int32_t VrxClient::WindowArchiveRead(bool forward, std::int32_t value, std::int32_t* camera,
                                          std::uint8_t* buffer, std::int64_t capacity,
                                          std::int32_t* width, std::int32_t* height,
                                          TDateTime* time) {
    std::array<std::uint8_t, kCameraCount> mask;
    // Every camera is wanted; Window_PutArchCam marks a single one instead.
    mask.fill(1);
    std::int32_t w = 0, h = 0;
    const std::int32_t r = FetchArchivePicture(forward, value, camera, mask.data(), time, w, h);
    if (r != kOk) return r;
    // Three bytes a pixel, computed in 64 bits: 1920 by 1080 needs 6,220,800 bytes.
    const auto bytes = static_cast<std::int64_t>(w) * h * 3;
    // A buffer that is too small gives 0 and leaves width and height unset. The time line has
    // already moved, so calling again with a larger buffer reads the following picture.
    if (!buffer || bytes > capacity) return 0;
    std::memcpy(buffer, Pictures().BgrPicture(), static_cast<std::size_t>(bytes));
    Set(width, w);
    Set(height, h);
    return kOk;
}

std::int32_t VrxClient::Window_Arch_ReadNextRGB(std::int32_t value, std::int32_t* camera,
                                                std::uint8_t* buffer, std::int64_t capacity,
                                                std::int32_t* width, std::int32_t* height,
                                                TDateTime* time) {
    return WindowArchiveRead(true, value, camera, buffer, capacity, width, height, time);
}

std::int32_t VrxClient::Window_Arch_ReadPrevRGB(std::int32_t value, std::int32_t* camera,
                                                std::uint8_t* buffer, std::int64_t capacity,
                                                std::int32_t* width, std::int32_t* height,
                                                TDateTime* time) {
    return WindowArchiveRead(false, value, camera, buffer, capacity, width, height, time);
}

bool VrxClient::Window_BeginUseArch() { return Arch_Open(0) != 0; }

std::int32_t VrxClient::Window_EndUseArch() { return Arch_Close(0); }

std::int32_t VrxClient::Window_PutArchCam(PaintTarget* window, std::int32_t camera, bool forward,
                                          bool seek, TDateTime* time) {
    if (!window) return kFailed;
    // The result need not be checked: when no server found a picture, the read below finds no slot
    // and fails. The search runs before the camera check, so it moves the position even for a
    // camera out of range.
    if (seek) Arch_FindData(0, time ? *time : 0, forward);
    if (camera < 0 || camera >= kCameraCount) return kFailed;
    std::array<std::uint8_t, kCameraCount> mask{};
    mask[static_cast<std::size_t>(camera)] = 1;
    // The read overwrites this with the camera from the reply; the caller's value stays as it is.
    std::int32_t asked = camera;
    // A copy, so that a failed read leaves the caller's time alone.
    TDateTime t = time ? *time : 0;
    std::int32_t w = 0, h = 0;
    const std::int32_t r =
        FetchArchivePicture(forward, kPaintReadValue, &asked, mask.data(), &t, w, h);
    if (r == kFailed) return kFailed;
    // Stored before the result is judged, so the time also moves on past a picture that could not
    // be decoded.
    Set(time, t);
    if (r != kOk) return 0;
    return PaintPicture(*window, Pictures().BgrPicture(), w, h) ? kOk : 0;
}

}  // namespace vidlink
