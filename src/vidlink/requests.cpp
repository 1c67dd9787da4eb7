// Server data, the alarm poll, events and camera status.

#include <algorithm>
#include <cstring>
#include <limits>

#include "vidlink/client.h"
#include "vidlink/exchange.h"

namespace vidlink {

namespace {

constexpr std::int32_t kOk = 1;
constexpr std::int32_t kFailed = -1;

// Writes exactly four bytes, little-endian whatever the host order; the caller must have room for
// them at the address.
void PutI32(std::uint8_t* at, std::int32_t v) {
    platform::ByteWriter w;
    w.i32le(v);
    std::memcpy(at, w.data().data(), 4);
}

// A null name leaves the field at its zeros. Otherwise eight bytes are read with no look for a
// terminator, so a shorter name must be padded by the caller.
void PutOperatorName(VrxHeader& h, const std::uint8_t* operatorName) {
    if (operatorName) std::copy_n(operatorName, h.Operator.size(), h.Operator.begin());
}

// Commands whose reply is accepted as any complete header: 1 on a header, else -1.
std::int32_t HeaderResult(Exchange::Reply r) {
    return r == Exchange::Reply::Failed ? kFailed : kOk;
}

}  // namespace

// Fetches the server's own record into the slot's state and the caller's buffer, which must hold
// 152 bytes. Success returns Param[1] of the reply as the server sent it; -1 stands for every
// failure found here.
std::int32_t VrxClient::Data(std::uint8_t* serverData, const std::uint8_t* operatorName,
                             std::int32_t slot) {
    const int s = RouteBySlot(slot);
    if (!s || !serverData) return kFailed;
    Exchange ex(*this, s, cmd::kData);
    if (!ex) return kFailed;
    ex.Request().Time = Now();
    PutOperatorName(ex.Request(), operatorName);
    const auto r = ex.Run();
    if (r == Exchange::Reply::Failed) return kFailed;
    // Once any complete header has arrived the caller's camera count is zeroed, so a failure
    // further down leaves a record that claims no cameras. The slot's stored record is not touched
    // by this. A reply with length 0 also keeps the zero, yet still returns Param[1].
    PutI32(serverData + server_data::kCameraCount, 0);
    if (r != Exchange::Reply::Echo) return kFailed;
    const auto& reply = ex.ReplyHeader();
    const auto length = ex.BlockLength(reply.Param[0]);
    if (!length) return kFailed;
    if (*length > 0) {
        // A short record updates the front and keeps the rest; a failed one changes nothing.
        TServerDM& dm = Dm(s);
        auto fresh = dm.ServerData;
        if (!ex.ReceiveCut(fresh.data(), static_cast<std::int64_t>(fresh.size()), *length)) {
            return kFailed;
        }
        {
            std::lock_guard table(tableLock_);  // routing reads it without this slot's lock
            dm.ServerData = fresh;
        }
        std::copy(fresh.begin(), fresh.end(), serverData);
    }
    return reply.Param[1];
}

// Polls each active slot for alarm records and returns minus the number of slots that failed. With
// three slots of which one fails, the result is -1 and traffic holds the sum of the other two
// counters.
std::int32_t VrxClient::WD(std::int32_t* traffic) {
    std::int32_t failures = 0;
    std::int64_t total = 0;
    ForEachActiveSlot([&](int slot) {
        Exchange ex(*this, slot, cmd::kWatchdog);
        // A slot that cannot be used any more counts neither as done nor as failed.
        if (!ex) return;
        bool done = false;
        switch (ex.Run()) {
            case Exchange::Reply::Failed:
                break;
            case Exchange::Reply::Other:
                done = true;  // counted as done, with no data
                break;
            case Exchange::Reply::Echo: {
                const auto& reply = ex.ReplyHeader();
                if (reply.RecordCount <= 0) {
                    done = true;
                    break;
                }
                // Widened before multiplying: a RecordCount of 60,000,000 gives 2,400,000,000
                // bytes, which an int32 cannot hold.
                const auto length = ex.BlockLength(static_cast<std::int64_t>(reply.RecordCount) *
                                                   static_cast<std::int64_t>(alarm_data::kSize));
                if (!length) break;
                // The whole run must lie inside the table, since StoreAlarms does not check. First
                // camera 1000 with 24 records ends at 1024 and fits; 25 records do not.
                const bool fits =
                    reply.CameraNumber >= 0 &&
                    static_cast<std::int64_t>(reply.CameraNumber) + reply.RecordCount <=
                        kCameraCount;
                if (!fits) {
                    // Reading the unwanted block off keeps the next reply aligned. The slot then
                    // counts as done although no alarm was stored.
                    done = ex.Discard(*length);
                    break;
                }
                // Apart from the table until whole: readers never see a record half received.
                std::vector<std::uint8_t> records(static_cast<std::size_t>(*length));
                if (ex.Receive(records.data(), *length)) {
                    StoreAlarms(reply.CameraNumber, reply.RecordCount, records.data());
                    done = true;
                }
                break;
            }
        }
        // The counter is taken and reset only for a slot that is done; after a failure its bytes
        // stay and are reported by a later successful poll.
        if (done) {
            TServerDM& dm = Dm(slot);
            total += dm.Traffic;
            dm.Traffic = 0;
        } else {
            ++failures;
        }
    });
    // The sum is capped at the int32 maximum instead of wrapping. With a null pointer the sum is
    // lost, because the counters were already reset.
    if (traffic) {
        *traffic = static_cast<std::int32_t>(
            std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
    }
    return -failures;
}

// Copies whole records into the table under its lock, so readers see them all old or all new. The
// caller guarantees the range: first 3 and count 2 fill bytes 120 to 199.
void VrxClient::StoreAlarms(std::int32_t first, std::int32_t count, const std::uint8_t* records) {
    const auto offset = static_cast<std::size_t>(first) * alarm_data::kSize;
    const auto bytes = static_cast<std::size_t>(count) * alarm_data::kSize;
    std::lock_guard lock(alarmLock_);
    std::memcpy(alarmTable_.data() + offset, records, bytes);
}

// Answers from the local table without asking a server, so the record is as fresh as the last poll
// WD stored. The buffer must hold 40 bytes.
std::int32_t VrxClient::GetAlarmInfo(std::int32_t camera, std::uint8_t* alarm) {
    if (camera < 0 || camera >= kCameraCount || !alarm) return kFailed;
    std::lock_guard lock(alarmLock_);
    std::memcpy(alarm, alarmTable_.data() + static_cast<std::size_t>(camera) * alarm_data::kSize,
                alarm_data::kSize);
    return kOk;
}

// Gives only the first byte of the camera's record, 0 to 255, so a status cannot be mistaken for
// the -1 of a bad camera number.
std::int32_t VrxClient::GetDMCamStatus(std::int32_t camera) {
    if (camera < 0 || camera >= kCameraCount) return kFailed;
    std::lock_guard lock(alarmLock_);
    return alarmTable_[static_cast<std::size_t>(camera) * alarm_data::kSize +
                       alarm_data::kDMStatus];
}

// Changes the status on the server only. The local table is left alone, so GetDMCamStatus shows
// the change no sooner than WD stores new records.
std::int32_t VrxClient::SetDMCamStatus(std::int32_t camera, bool status) {
    const auto route = RouteByCamera(camera);
    if (!route) return kFailed;
    Exchange ex(*this, route, cmd::kSetDMCamStatus);
    if (!ex) return kFailed;
    ex.Request().CameraNumber = camera;
    ex.Request().Param[0] = status ? 1 : 0;
    return HeaderResult(ex.Run());
}

// Requires an echo because the result is read from the reply's Param[0]. That value is passed on
// as it is, so a server's own -1 looks the same as a failed exchange.
std::int32_t VrxClient::SetExternalEvent(std::int32_t camera, bool flag1, bool flag2,
                                         std::int32_t duration, std::int32_t value) {
    const auto route = RouteByCamera(camera);
    if (!route) return kFailed;
    Exchange ex(*this, route, cmd::kSetExternalEvent);
    if (!ex) return kFailed;
    auto& h = ex.Request();
    h.CameraNumber = camera;
    h.Param[0] = flag1 ? 1 : 0;
    h.Param[1] = flag2 ? 1 : 0;
    h.Param[2] = duration;
    h.Param[3] = value;
    if (ex.Run() != Exchange::Reply::Echo) return kFailed;
    return ex.ReplyHeader().Param[0];
}

std::int32_t VrxClient::SetExternalEvent_X(std::int32_t slot, std::int32_t value) {
    const int s = RouteBySlot(slot);
    if (!s) return kFailed;
    Exchange ex(*this, s, cmd::kSetExternalEventX);
    if (!ex) return kFailed;
    ex.Request().Param[0] = 1;
    ex.Request().Param[1] = value;
    return ex.Run() == Exchange::Reply::Echo ? kOk : kFailed;
}

// Tells every active slot and returns 1 if at least one gave a complete reply header, else 0.
// Having no active slot also gives 0, not the -1 used by the single-slot requests.
std::int32_t VrxClient::OperatorAns(const std::uint8_t* operatorName, bool flag,
                                    std::int32_t value) {
    std::int32_t result = 0;
    ForEachActiveSlot([&](int slot) {
        Exchange ex(*this, slot, cmd::kOperatorAns);
        if (!ex) return;
        PutOperatorName(ex.Request(), operatorName);
        ex.Request().Param[0] = flag ? 1 : 0;
        ex.Request().Param[1] = value;
        if (ex.Run() != Exchange::Reply::Failed) result = 1;
    });
    return result;
}

// The buffer must hold 1024 bytes. A result of 1 does not mean it was filled: a reply that is no
// echo, or an empty block, leaves it untouched, and a shorter block changes only its front.
std::int32_t VrxClient::GetCamsStatus(std::int32_t slot, std::uint8_t* status) {
    const int s = RouteBySlot(slot);
    if (!s || !status) return kFailed;
    Exchange ex(*this, s, cmd::kGetCamsStatus);
    if (!ex) return kFailed;
    const auto r = ex.Run();
    if (r == Exchange::Reply::Failed) return kFailed;
    if (r == Exchange::Reply::Other) return kOk;  // counted as done, with no data
    const auto length = ex.BlockLength(ex.ReplyHeader().Param[0]);
    if (!length) return kFailed;
    if (*length == 0) return kOk;
    // The caller's record has no room for more: refuse it, but keep the stream in step.
    if (*length > static_cast<std::int64_t>(kCamStatusDataSize)) {
        ex.Discard(*length);
        return kFailed;
    }
    return ex.Receive(status, *length) ? kOk : kFailed;
}

std::int32_t VrxClient::SetFastDigitCam(std::int32_t camera) {
    const auto route = RouteByCamera(camera);
    if (!route) return kFailed;
    Exchange ex(*this, route, cmd::kSetFastDigitCam);
    if (!ex) return kFailed;
    ex.Request().CameraNumber = camera;
    return HeaderResult(ex.Run());
}

// Unlike GetCamsStatus, an empty block is a failure here, so 1 means that some data came. The
// length itself is not reported to the caller.
std::int32_t VrxClient::GetActivePoint(std::int32_t camera, void* buffer, std::int32_t capacity) {
    const auto route = RouteByCamera(camera);
    if (!route) return kFailed;
    Exchange ex(*this, route, cmd::kGetActivePoint);
    if (!ex) return kFailed;
    ex.Request().CameraNumber = camera;
    if (ex.Run() != Exchange::Reply::Echo) return kFailed;
    const auto length = ex.BlockLength(ex.ReplyHeader().Param[0]);
    if (!length || *length == 0) return kFailed;
    return ex.ReceiveCut(buffer, capacity, *length) ? kOk : kFailed;
}

// Sends the text followed by the values as little-endian int32, with both counts in the header so
// the receiver can split them. Any complete reply header counts as success.
std::int32_t VrxClient::AvtoDetect(const void* text, std::int32_t textLength,
                                   const std::int32_t* values, std::int32_t valueCount,
                                   std::int32_t camera) {
    // A null pointer overrides its count before the sign check, so null with a negative count is
    // accepted as empty.
    if (!text) textLength = 0;
    if (!values) valueCount = 0;
    if (textLength < 0 || valueCount < 0) return kFailed;
    // Summed in 64 bits because the header's TotalSize is an int32. With no text, 600,000,000
    // values would make 2,400,000,080 bytes and are refused.
    const std::int64_t total = static_cast<std::int64_t>(kHeaderSize) + textLength +
                               static_cast<std::int64_t>(valueCount) * 4;
    if (total > std::numeric_limits<std::int32_t>::max()) return kFailed;

    const auto route = RouteByCamera(camera);
    if (!route) return kFailed;
    // Packed before the exchange exists, so the slot is not held during the loop. Being declared
    // first, the buffer also outlives the exchange that sends from it.
    platform::ByteWriter packed;
    for (std::int32_t i = 0; i < valueCount; ++i) packed.i32le(values[i]);
    Exchange ex(*this, route, cmd::kAvtoDetect);
    if (!ex) return kFailed;
    auto& h = ex.Request();
    h.CameraNumber = camera;
    h.Time = Now();
    h.Param[0] = textLength;
    h.Param[1] = valueCount;
    // The order of the blocks matches the order of the counts in Param[0] and Param[1].
    ex.AddBlock(text, textLength);
    ex.AddBlock(packed.data());
    return HeaderResult(ex.Run());
}

}  // namespace vidlink
