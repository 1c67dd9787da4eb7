// Configuration, schedules, event log, PTZ, operator actions and audio: one descriptor per
// request on the common exchange.

#include <algorithm>
#include <array>

#include "vidlink/client.h"
#include "vidlink/request_table.h"

namespace vidlink {

// Carries out server requests along one shared path. A method checks its arguments and presets its
// outputs, Ask builds a RoutedExchange that finds the slot, a fill callback writes the request's
// fields and blocks, Run judges the reply, and an onPass callback turns that reply into the
// result. Reply blocks come off the slot in sequence, so they must be read in order and inside
// onPass, while the exchange still exists. Refused arguments and failed exchanges give -1, except
// in GetHandleActionEnabled, which walks the active slots itself and answers 1 or 0.
RoutedExchange::RoutedExchange(VrxClient& client, const RequestDescriptor& d, std::int32_t target)
    : descriptor_(d) {
    // The descriptor, not the caller, decides whether target is a camera number or a slot number.
    // When no route is found, exchange_ stays empty and nothing is started.
    if (d.Routing == Route::Camera) {
        const auto route = client.RouteByCamera(target);
        if (!route) return;
        exchange_.emplace(client, route, d.Command);
    } else {
        // A slot result of 0 means there is no route.
        const int slot = client.RouteBySlot(target);
        if (!slot) return;
        exchange_.emplace(client, slot, d.Command);
    }
    // An exchange that could not be set up is dropped, so a failed start leaves the same empty
    // exchange_ as a missing route.
    if (!*exchange_) {
        exchange_.reset();
        return;
    }
    // Only camera routing fills in CameraNumber here. Requests routed by slot that concern a
    // camera must set it in their own fill callback, as ReadCamName does.
    if (d.Routing == Route::Camera) exchange_->Request().CameraNumber = target;
}

bool RoutedExchange::Run() {
    // With ReplyCheck::Header any outcome but Failed passes; with any other check the reply must
    // be an Echo. Needs a filled exchange_, so callers test the object first.
    const auto reply = exchange_->Run();
    return descriptor_.Check == ReplyCheck::Header ? reply != Exchange::Reply::Failed
                                                   : reply == Exchange::Reply::Echo;
}

namespace {

// Result codes of the methods that report only success or failure. Others hand back a reply
// parameter instead and use only the -1.
constexpr std::int32_t kOk = 1;
constexpr std::int32_t kFailed = -1;
// The PTZ requests announce a 16-byte parameter block, also when none follows.
constexpr std::int32_t kTeleParamsSize = 16;
// Where each action record carries the number of the slot that delivered it.
constexpr std::size_t kActionSlotField = 4;
// Moves the slot number into bits 16 to 31 of the 32-bit field: slot 3 adds 0x00030000.
constexpr unsigned kActionSlotShift = 16;

// A block to send: its length goes on the wire, so it must be what follows.
bool Sendable(const void* data, std::int32_t length) {
    // An empty block may have a null pointer. A negative length is refused, and so is a positive
    // one without data.
    return length == 0 || (length > 0 && data != nullptr);
}

// Stores through an optional output and skips a null one. T is deduced from both arguments, so
// they must agree exactly; hence the typed zeros at the calls.
template <typename T>
void Set(T* out, T value) {
    if (out) *out = value;
}

// Makes the text an empty string. Without room for even the terminator, nothing is written.
void ClearText(char* text, std::int32_t capacity) {
    if (text && capacity > 0) text[0] = '\0';
}

// Routes the request, lets fill set its fields and blocks, runs it and, when the reply passed
// the descriptor's check, gives the result of onPass; -1 otherwise.
template <typename Fill, typename OnPass>
std::int32_t Ask(VrxClient& c, const RequestDescriptor& d, std::int32_t target, Fill&& fill,
                 OnPass&& onPass) {
    // Lives until Ask returns, so fill and onPass may use it by reference but must not keep it.
    RoutedExchange ex(c, d, target);
    if (!ex) return kFailed;
    fill(ex);
    if (!ex.Run()) return kFailed;
    // The result of onPass goes out unchanged, so it can be -1 as well, for example when a block
    // cannot be read.
    return onPass(ex);
}

template <typename Fill>
std::int32_t Status(VrxClient& c, const RequestDescriptor& d, std::int32_t target, Fill&& fill) {
    // For requests whose reply matters only by passing the check: its parameters are not looked
    // at.
    return Ask(c, d, target, fill, [](RoutedExchange&) { return kOk; });
}

// The reply's Param1..Param7 as the result.
template <typename Fill>
std::int32_t ReplyParam(VrxClient& c, const RequestDescriptor& d, std::int32_t target,
                        std::size_t param, Fill&& fill) {
    // param counts from 1 as in the protocol's naming, so 2 reads Param[1]; 0 is not allowed. The
    // value is passed on as it came.
    return Ask(c, d, target, fill,
               [param](RoutedExchange& ex) { return ex.Reply().Param[param - 1]; });
}

// For requests with nothing to add beyond what the RoutedExchange constructor sets.
const auto kNoFields = [](RoutedExchange&) {};

// Param1 the name's length, then the name.
auto NameField(const void* name, std::int32_t nameLength) {
    // Captures the pointer, not the bytes, so the name must stay valid until Ask has finished.
    // Callers check it with Sendable first, because the length is announced here unchecked.
    return [=](RoutedExchange& ex) {
        ex.Request().Param[0] = nameLength;
        ex.AddBlock(name, nameLength);
    };
}

// Param1 and Param2 the lengths, then the name and the data.
auto NameAndDataFields(const void* name, std::int32_t nameLength, const void* data,
                       std::int32_t dataLength) {
    // The blocks must be added in the order of their lengths in Param1 and Param2: a 5-byte name
    // with 300 bytes of data announces 5 and 300, then adds the name before the data.
    return [=](RoutedExchange& ex) {
        ex.Request().Param[0] = nameLength;
        ex.Request().Param[1] = dataLength;
        ex.AddBlock(name, nameLength);
        ex.AddBlock(data, dataLength);
    };
}

// A reply block cut to the caller's capacity; stored receives the bytes kept.
bool ReceiveCut(RoutedExchange& ex, std::int32_t field, void* buffer, std::int64_t capacity,
                std::int64_t* stored = nullptr) {
    // The length comes from the server, so BlockLength has to accept it before anything is read.
    // When it refuses, stored is left alone, which is why callers start it at 0.
    const auto length = ex.Blocks().BlockLength(field);
    if (!length) return false;
    return ex.Blocks().ReceiveCut(buffer, capacity, *length, stored);
}

// A reply block taken whole or refused (and drained, so that the slot stays in step).
bool ReceiveWhole(RoutedExchange& ex, std::int32_t field, void* buffer, std::int64_t capacity,
                  std::int32_t* length) {
    const auto n = ex.Blocks().BlockLength(field);
    if (!n) return false;
    // A null buffer or a negative capacity counts as no room. A 200-byte block offered 160 bytes
    // is discarded in full and refused, while an empty block is accepted even with a null buffer.
    if (*n > (buffer ? std::max<std::int64_t>(capacity, 0) : 0)) {
        ex.Blocks().Discard(*n);
        return false;
    }
    // An empty block has nothing to read, so Receive is not called with what may be a null buffer.
    if (*n > 0 && !ex.Blocks().Receive(buffer, *n)) return false;
    // Set only once the whole block is in, so a failure leaves the value the caller preset.
    Set(length, static_cast<std::int32_t>(*n));
    return true;
}

// A text block cut to capacity - 1 bytes and terminated; with no room at all it is dropped.
bool ReceiveText(RoutedExchange& ex, std::int32_t field, char* text, std::int32_t capacity) {
    // Widened to 64 bits and floored at 0, so the subtraction below cannot go wrong for a null
    // text or a negative capacity.
    const std::int64_t room = text ? std::max<std::int32_t>(capacity, 0) : 0;
    std::int64_t stored = 0;
    // One byte is held back for the terminator: with capacity 10, a 25-byte text keeps 9 bytes and
    // text[9] becomes the zero. On failure the text is emptied, so no partly received string is
    // left behind.
    if (!ReceiveCut(ex, field, text, room > 0 ? room - 1 : 0, &stored)) {
        ClearText(text, capacity);
        return false;
    }
    if (room > 0) text[stored] = '\0';
    return true;
}

// The block of Param1 cut to the capacity that came in length; length goes out as the bytes
// stored.
auto IntoLength(void* buffer, std::int32_t capacity, std::int32_t* length) {
    // capacity is captured by value, so the caller can save it and zero *length before the request
    // runs. length itself must not be null; both callers check that. On failure *length keeps that
    // zero.
    return [=](RoutedExchange& ex) {
        std::int64_t stored = 0;
        if (!ReceiveCut(ex, ex.Reply().Param[0], buffer, capacity, &stored)) return kFailed;
        *length = static_cast<std::int32_t>(stored);
        return kOk;
    };
}

}  // namespace

// --- Schedules and camera sets

std::int32_t VrxClient::BeginCamSet(std::int32_t slot) {
    // Passing the descriptor's check is not enough here: a reply whose Param1 is 0 or negative
    // also counts as failed.
    return Ask(*this, req::kBeginCamSet, slot, kNoFields,
               [](RoutedExchange& ex) { return ex.Reply().Param[0] > 0 ? kOk : kFailed; });
}

// Judged as in BeginCamSet, by a positive Param1.
std::int32_t VrxClient::EndCamSet(std::int32_t slot) {
    return Ask(*this, req::kEndCamSet, slot, kNoFields,
               [](RoutedExchange& ex) { return ex.Reply().Param[0] > 0 ? kOk : kFailed; });
}

// The three block capacities are in and out: room on entry, bytes stored on return. The text
// capacities are only read, since the terminator marks where each text ends.
std::int32_t VrxClient::ReadShedule(std::int32_t slot, void* block1, std::int32_t* capacity1,
                                    void* block2, std::int32_t* capacity2, void* block3,
                                    std::int32_t* capacity3, char* text1, std::int32_t capacity4,
                                    char* text2, std::int32_t capacity5, char* text3,
                                    std::int32_t capacity6) {
    const std::array<void*, 3> blocks = {block1, block2, block3};
    const std::array<std::int32_t*, 3> capacities = {capacity1, capacity2, capacity3};
    const std::array<char*, 3> texts = {text1, text2, text3};
    const std::array<std::int32_t, 3> textCapacities = {capacity4, capacity5, capacity6};
    std::array<std::int64_t, 3> room{};
    for (std::size_t i = 0; i < 3; ++i) {
        // The room must be read before the next line zeroes the same variable. A null capacity
        // gives no room, and its block is then cut to nothing.
        room[i] = capacities[i] ? *capacities[i] : 0;
        Set(capacities[i], std::int32_t{0});
        ClearText(texts[i], textCapacities[i]);
    }
    return Ask(*this, req::kReadShedule, slot, kNoFields, [&](RoutedExchange& ex) {
        const auto& reply = ex.Reply();
        // The blocks arrive before the texts, each sized by the parameter of its position. If a
        // later one fails, the earlier blocks and their lengths stay filled in although the result
        // is -1.
        for (std::size_t i = 0; i < 3; ++i) {
            std::int64_t stored = 0;
            if (!ReceiveCut(ex, reply.Param[i], blocks[i], room[i], &stored)) return kFailed;
            Set(capacities[i], static_cast<std::int32_t>(stored));
        }
        // Param4 to Param6 hold the text lengths, so the second text is sized by Param[4].
        for (std::size_t i = 0; i < 3; ++i) {
            if (!ReceiveText(ex, reply.Param[3 + i], texts[i], textCapacities[i])) return kFailed;
        }
        return kOk;
    });
}

std::int32_t VrxClient::WriteShedule(std::int32_t slot, const void* block1, std::int32_t length1,
                                     const void* block2, std::int32_t length2, const void* block3,
                                     std::int32_t length3, const void* text1, std::int32_t length4,
                                     const void* text2, std::int32_t length5, const void* text3,
                                     std::int32_t length6) {
    const std::array<const void*, 6> data = {block1, block2, block3, text1, text2, text3};
    const std::array<std::int32_t, 6> lengths = {length1, length2, length3,
                                                 length4, length5, length6};
    // All six are checked before a route is sought, so one bad block means that no request is
    // started.
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (!Sendable(data[i], lengths[i])) return kFailed;
    }
    return Status(*this, req::kWriteShedule, slot, [&](RoutedExchange& ex) {
        // Param1 to Param6 carry the lengths in the same order as the blocks. The texts go out
        // with exactly the length given; no terminator is added.
        for (std::size_t i = 0; i < data.size(); ++i) {
            ex.Request().Param[i] = lengths[i];
            ex.AddBlock(data[i], lengths[i]);
        }
    });
}

// --- Named configurations

std::int32_t VrxClient::ReadConfig(std::int32_t slot, const void* name, std::int32_t nameLength,
                                   void* buffer, std::int32_t capacity) {
    if (!Sendable(name, nameLength)) return kFailed;
    return Ask(*this, req::kReadConfig, slot, NameField(name, nameLength), [&](RoutedExchange& ex) {
        // A block larger than capacity is cut and still gives 1; the number of bytes kept is not
        // reported.
        return ReceiveCut(ex, ex.Reply().Param[0], buffer, capacity) ? kOk : kFailed;
    });
}

std::int32_t VrxClient::WriteConfig(std::int32_t slot, const void* name, std::int32_t nameLength,
                                    const void* data, std::int32_t dataLength) {
    // Both blocks are checked first, since NameAndDataFields announces their lengths as given.
    if (!Sendable(name, nameLength) || !Sendable(data, dataLength)) return kFailed;
    return Status(*this, req::kWriteConfig, slot,
                  NameAndDataFields(name, nameLength, data, dataLength));
}

std::int32_t VrxClient::GetRunConfig(std::int32_t slot, char* text, std::int32_t capacity) {
    // Done before the request, so a missing route or a failed reply also leaves an empty string.
    ClearText(text, capacity);
    return Ask(*this, req::kGetRunConfig, slot, kNoFields, [&](RoutedExchange& ex) {
        return ReceiveText(ex, ex.Reply().Param[0], text, capacity) ? kOk : kFailed;
    });
}

std::int32_t VrxClient::DeleteConfig(std::int32_t slot, const void* name, std::int32_t nameLength) {
    if (!Sendable(name, nameLength)) return kFailed;
    return Status(*this, req::kDeleteConfig, slot, NameField(name, nameLength));
}

// --- Camera programs, cruises and parameter sets

std::int32_t VrxClient::ReadCamProgram(std::int32_t slot, const void* name, std::int32_t nameLength,
                                       void* buffer, std::int32_t* length) {
    // length is required here, as it brings the capacity in and takes the stored size out.
    if (!length) return kFailed;
    // Saved before the zeroing below, which would otherwise leave IntoLength no room.
    const std::int32_t capacity = *length;
    *length = 0;
    // Tested after *length was zeroed, so that a refused name also reports 0 bytes.
    if (!Sendable(name, nameLength)) return kFailed;
    return Ask(*this, req::kReadCamProgram, slot, NameField(name, nameLength),
               IntoLength(buffer, capacity, length));
}

std::int32_t VrxClient::WriteCamProgram(std::int32_t slot, const void* name,
                                        std::int32_t nameLength, const void* data,
                                        std::int32_t dataLength) {
    if (!Sendable(name, nameLength) || !Sendable(data, dataLength)) return kFailed;
    return Status(*this, req::kWriteCamProgram, slot,
                  NameAndDataFields(name, nameLength, data, dataLength));
}

std::int32_t VrxClient::ReadCamCruise(std::int32_t camera, void* buffer, std::int32_t* length) {
    if (!length) return kFailed;
    // Same order as in ReadCamProgram: save the capacity, then zero the output.
    const std::int32_t capacity = *length;
    *length = 0;
    return Ask(*this, req::kReadCamCruise, camera, kNoFields, IntoLength(buffer, capacity, length));
}

// Cruises count from 0 on this side: 0 goes out as 1, and 2147483647 wraps to -2147483648.
std::int32_t VrxClient::WriteCamCruiseCurrent(std::int32_t camera, std::int32_t cruise) {
    return Status(*this, req::kWriteCamCruiseCurrent, camera, [&](RoutedExchange& ex) {
        // The server counts cruises from 1; the largest number wraps instead of overflowing.
        ex.Request().Param[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(cruise) + 1u);
    });
}

// Routed by slot, so the camera number has to be put into the request by the fill callback.
std::int32_t VrxClient::ReadCamName(std::int32_t slot, std::int32_t camera, void* buffer,
                                    std::int64_t capacity, std::int32_t* length) {
    Set(length, std::int32_t{0});
    return Ask(
        *this, req::kReadCamName, slot,
        [&](RoutedExchange& ex) { ex.Request().CameraNumber = camera; },
        [&](RoutedExchange& ex) {
            // The name is never cut: if it does not fit, the result is -1 and length stays 0.
            return ReceiveWhole(ex, ex.Reply().Param[0], buffer, capacity, length) ? kOk : kFailed;
        });
}

std::int32_t VrxClient::ReadCamCurrentParam(std::int32_t slot, std::int32_t camera, void* buffer,
                                            std::int32_t capacity) {
    return Ask(
        *this, req::kReadCamCurrentParam, slot,
        [&](RoutedExchange& ex) {
            ex.Request().CameraNumber = camera;
            // The capacity is announced to the server, yet the reply is still cut to it on
            // arrival, so the buffer's bound does not depend on the server honouring it.
            ex.Request().Param[0] = capacity;
        },
        [&](RoutedExchange& ex) {
            return ReceiveCut(ex, ex.Reply().Param[0], buffer, capacity) ? kOk : kFailed;
        });
}

std::int32_t VrxClient::WriteCamParamToCurrentConfig(std::int32_t slot, std::int32_t camera,
                                                     const void* data, std::int32_t length) {
    // Refuses a bad block before routing, because its length is announced in Param1.
    if (!Sendable(data, length)) return kFailed;
    return Status(*this, req::kWriteCamParamToCurrentConfig, slot, [&](RoutedExchange& ex) {
        ex.Request().CameraNumber = camera;
        ex.Request().Param[0] = length;
        ex.AddBlock(data, length);
    });
}

// --- The server's event log

std::int32_t VrxClient::ProtocolItemCount(std::int32_t slot) {
    // Gives the reply's Param1 as it is, or -1 when the request fails.
    return ReplyParam(*this, req::kProtocolItemCount, slot, 1, kNoFields);
}

std::int32_t VrxClient::ProtocolGetStartItem(std::int32_t slot) {
    return ReplyParam(*this, req::kProtocolGetStartItem, slot, 1, kNoFields);
}

// index is only read. The result is the reply's Param1, while value receives Param2, or 0 if the
// request fails.
std::int32_t VrxClient::ProtocolReadIndex(std::int32_t slot, const std::int32_t* index,
                                          std::int32_t* value) {
    Set(value, std::int32_t{0});
    if (!index) return kFailed;
    return Ask(
        *this, req::kProtocolReadIndex, slot,
        [&](RoutedExchange& ex) { ex.Request().Param[0] = *index; },
        [&](RoutedExchange& ex) {
            Set(value, ex.Reply().Param[1]);
            return ex.Reply().Param[0];
        });
}

std::int32_t VrxClient::ProtocolRead(std::int32_t slot, const std::int32_t* index, void* buffer,
                                     std::int32_t capacity) {
    if (!index) return kFailed;
    return Ask(
        *this, req::kProtocolRead, slot,
        [&](RoutedExchange& ex) { ex.Request().Param[0] = *index; },
        [&](RoutedExchange& ex) {
            // Param1 is the block's length and Param2 the result. The block is read first, and a
            // failure there replaces the server's result with -1.
            if (!ReceiveCut(ex, ex.Reply().Param[0], buffer, capacity)) return kFailed;
            return ex.Reply().Param[1];
        });
}

// --- PTZ, operator and actions

std::int32_t VrxClient::VrxCamTele(std::int32_t slot, std::int32_t camera, std::int32_t function,
                                   const std::uint8_t* params) {
    // params must point to at least 16 readable bytes, as that fixed size is sent whatever the
    // function.
    if (!params) return kFailed;
    return ReplyParam(*this, req::kVrxCamTele, slot, 2, [&](RoutedExchange& ex) {
        ex.Request().CameraNumber = camera;
        ex.Request().Param[0] = kTeleParamsSize;
        ex.Request().Param[1] = function;
        ex.AddBlock(params, kTeleParamsSize);
    });
}

// Takes its result from the reply's Param2, like VrxCamTele, but sends no function number and no
// block.
std::int32_t VrxClient::ExtPultSwitchCam(std::int32_t slot, std::int32_t camera) {
    return ReplyParam(*this, req::kExtPultSwitchCam, slot, 2, [&](RoutedExchange& ex) {
        ex.Request().CameraNumber = camera;
        ex.Request().Param[0] = kTeleParamsSize;
    });
}

std::int32_t VrxClient::SetPointOfInterest(std::int32_t camera, std::int32_t value1,
                                           std::int32_t value2) {
    // The values travel in Param2 and Param3; Param1 of the request is not set here. The result is
    // the reply's Param1.
    return ReplyParam(*this, req::kSetPointOfInterest, camera, 1, [&](RoutedExchange& ex) {
        ex.Request().Param[1] = value1;
        ex.Request().Param[2] = value2;
    });
}

// Same request layout as SetPointOfInterest, but the result only tells whether the reply passed
// its check.
std::int32_t VrxClient::SetOperator(std::int32_t camera, std::int32_t value1, std::int32_t value2) {
    return Status(*this, req::kSetOperator, camera, [&](RoutedExchange& ex) {
        ex.Request().Param[1] = value1;
        ex.Request().Param[2] = value2;
    });
}

// Collects the records of the active slots into one array. actions must have room for
// kActionRecordMax records of kActionRecordSize bytes. A slot that fails is skipped and the others
// are still asked.
std::int32_t VrxClient::GetHandleActionEnabled(std::uint8_t* actions) {
    if (!actions) return 0;
    std::size_t stored = 0;
    ForEachActiveSlot([&](int slot) {
        if (stored >= kActionRecordMax) return;  // full: no further server is asked
        RoutedExchange ex(*this, req::kGetHandleActionEnabled, slot);
        if (!ex || !ex.Run()) return;
        const std::int32_t count = ex.Reply().Param[0];
        if (count <= 0) return;
        // The reply announces records, not bytes. Both factors are widened before multiplying, so
        // a huge count cannot overflow on its way to the BlockLength check.
        if (!ex.Blocks().BlockLength(static_cast<std::int64_t>(count) *
                                     static_cast<std::int64_t>(kActionRecordSize))) {
            return;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            if (stored >= kActionRecordMax) {
                // Counts the current record too: with 10 announced and the array full at i = 4,
                // the remaining 6 are discarded. Left unread, they would be taken for the start of
                // the slot's next reply.
                const auto rest = static_cast<std::int64_t>(count - i) *
                                  static_cast<std::int64_t>(kActionRecordSize);
                ex.Blocks().Discard(rest);
                return;
            }
            std::uint8_t* record = actions + stored * kActionRecordSize;
            // stored has not moved yet, so a record that fails to arrive is not counted and the
            // next slot's record may overwrite it.
            if (!ex.Blocks().Receive(record, kActionRecordSize)) return;
            // The delivering slot in the upper half; unsigned, so that it wraps, never overflows.
            std::uint8_t* field = record + kActionSlotField;
            std::uint32_t v = 0;
            // Read and written byte by byte, lowest first, so neither the host's byte order nor
            // alignment matters. From slot 3, the bytes 05 00 00 00 give 5, then 0x00030005, and
            // go back as 05 00 03 00.
            for (int b = 3; b >= 0; --b) v = (v << 8) | field[b];
            v += static_cast<std::uint32_t>(slot) << kActionSlotShift;
            for (int b = 0; b < 4; ++b) field[b] = static_cast<std::uint8_t>(v >> (8 * b));
            ++stored;
        }
    });
    // Tells only whether there is at least one record, not how many were stored.
    return stored > 0 ? 1 : 0;
}

std::int32_t VrxClient::Action(std::int32_t slot, std::int32_t value) {
    return Status(*this, req::kAction, slot,
                  [&](RoutedExchange& ex) { ex.Request().Param[0] = value; });
}

// --- Audio

std::int32_t VrxClient::AudioData(std::int32_t* a, std::int32_t* b, std::int32_t slot) {
    Set(a, std::int32_t{0});
    Set(b, std::int32_t{0});
    // The request carries the current time. Both outputs were zeroed above, so they read 0 after a
    // failure.
    return Ask(
        *this, req::kAudioData, slot, [&](RoutedExchange& ex) { ex.Request().Time = Now(); },
        [&](RoutedExchange& ex) {
            Set(a, ex.Reply().Param[0]);
            Set(b, ex.Reply().Param[1]);
            return kOk;
        });
}

// The slot comes last here, after the channel, unlike in AudioOpenChanGetData; both are plain
// integers, so the compiler will not notice a swap.
std::int32_t VrxClient::AudioOpenChanStart(std::int32_t channel, std::int32_t slot) {
    return Status(*this, req::kAudioOpenChanStart, slot,
                  [&](RoutedExchange& ex) { ex.Request().Param[0] = channel; });
}

std::int32_t VrxClient::AudioOpenChanStop(std::int32_t channel, std::int32_t slot) {
    return Status(*this, req::kAudioOpenChanStop, slot,
                  [&](RoutedExchange& ex) { ex.Request().Param[0] = channel; });
}

std::int32_t VrxClient::AudioOpenChanGetData(std::int32_t slot, TDateTime* time, void* buffer,
                                             std::int64_t capacity, std::int32_t* length) {
    Set(length, std::int32_t{0});
    return Ask(
        *this, req::kAudioOpenChanGetData, slot,
        [&](RoutedExchange& ex) { ex.Request().Time = time ? *time : 0; },
        [&](RoutedExchange& ex) {
            // The block is taken before time is updated, so a failed call leaves the caller's time
            // as it was, ready for another try.
            if (!ReceiveWhole(ex, ex.Reply().Param[0], buffer, capacity, length)) return kFailed;
            Set(time, ex.Reply().Time);
            return kOk;
        });
}

std::int32_t VrxClient::AudioArchOpen(std::int32_t slot) {
    return Status(*this, req::kAudioArchOpen, slot, kNoFields);
}

std::int32_t VrxClient::AudioArchFindData(std::int32_t slot, TDateTime time, TDateTime* found) {
    const std::int32_t result = Ask(
        *this, req::kAudioArchFindData, slot, [&](RoutedExchange& ex) { ex.Request().Time = time; },
        [&](RoutedExchange& ex) {
            // A Param1 of 0 or less leaves found untouched while the result is still 1, so the
            // caller should preset found to recognise this case.
            if (ex.Reply().Param[0] > 0) Set(found, ex.Reply().Time);
            return kOk;
        });
    // A failed request sets found to 0, unlike a reply that passed but brought no time.
    if (result != kOk) Set(found, TDateTime{0});
    return result;
}

std::int32_t VrxClient::AudioArchReadNext(std::int32_t slot, std::int32_t value, TDateTime* time,
                                          void* buffer, std::int64_t capacity,
                                          std::int32_t* length) {
    Set(length, std::int32_t{0});
    return Ask(
        *this, req::kAudioArchReadNext, slot,
        [&](RoutedExchange& ex) {
            // Here too a null time is sent as 0. The extra value goes into Param2, and Param1 is
            // not set.
            ex.Request().Time = time ? *time : 0;
            ex.Request().Param[1] = value;
        },
        [&](RoutedExchange& ex) {
            // Without a positive length no block is read: length stays 0, time keeps its value,
            // and the call still ends with the server's result.
            if (ex.Reply().Param[0] > 0) {
                if (!ReceiveWhole(ex, ex.Reply().Param[0], buffer, capacity, length)) {
                    return kFailed;
                }
                Set(time, ex.Reply().Time);
            }
            // The result is the reply's Param3, whether or not a block came with it; only a failed
            // exchange or an unreadable or oversized block gives -1 instead.
            return ex.Reply().Param[2];
        });
}

std::int32_t VrxClient::AudioArchClose(std::int32_t slot) {
    return Status(*this, req::kAudioArchClose, slot, kNoFields);
}

}  // namespace vidlink
