/*
 * Carries one request and its reply over a slot's connection. Construction takes the slot's lock
 * and settles whether the slot may still be used; Send then joins header and blocks into one
 * buffer, and ReceiveReply reads and judges the reply header. After Echo the caller reads the
 * blocks itself with Receive, ReceiveCut or Discard, in stream order and to the last byte, because
 * the next header is expected right where reading stopped.
 */
#include "vidlink/exchange.h"

#include <algorithm>
#include <limits>

namespace vidlink {

Exchange::Exchange(VrxClient& client, int slot, std::int32_t command)
    : Exchange(client, slot, client.ServerDM(slot)->Generation.load(), command) {}

Exchange::Exchange(VrxClient& client, SlotRoute route, std::int32_t command)
    : Exchange(client, route.Slot, route.Generation, command) {}

// Members initialise in declaration order, so active_ is worked out with the lock held. If
// generation_ is 4 and the slot has moved on to 5 during the wait, active_ is false and Send
// refuses.
Exchange::Exchange(VrxClient& client, int slot, std::uint64_t generation, std::int32_t command)
    : client_(client),
      slot_(slot),
      generation_(generation),
      slotLock_(client.ServerDM(slot)->ExchangeLock),
      active_(client.IsActive(slot) && client.ServerDM(slot)->Generation.load() == generation_) {
    request_.Command = command;
}

void Exchange::AddBlock(const void* data, std::int64_t length) {
    if (!data || length <= 0) return;
    blocks_.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

bool Exchange::Send() {
    if (!active_) return false;
    std::int64_t total = static_cast<std::int64_t>(kHeaderSize);
    for (auto b : blocks_) total += static_cast<std::int64_t>(b.size());
    // TotalSize is a signed 32-bit field, hence the 64-bit sum and this limit before the
    // narrowing.
    if (total > std::numeric_limits<std::int32_t>::max()) return false;
    request_.Magic = kMagic;
    request_.TotalSize = static_cast<std::int32_t>(total);
    platform::ByteWriter w;
    EncodeHeader(request_, w);
    for (auto b : blocks_) w.bytes(b);
    return client_.SendRequest(slot_, w.take());
}

Exchange::Reply Exchange::ReceiveReply() {
    char raw[kHeaderSize];
    if (!client_.ReceiveBlock(slot_, raw, kHeaderSize)) return Reply::Failed;
    reply_ = *DecodeHeader(std::string_view(raw, kHeaderSize));
    if (reply_.Magic != kMagic) {
        // Not a header: the stream is out of step.
        client_.ProtocolError(slot_);
        return Reply::Failed;
    }
    if (reply_.Command == request_.Command) return Reply::Echo;
    // A whole reply to something else: drop its blocks so that the next exchange starts at
    // a header.
    const std::int64_t rest = static_cast<std::int64_t>(reply_.TotalSize) - kHeaderSize;
    if (rest < 0 || rest > kMaxBlockLength) {
        client_.ProtocolError(slot_);
        return Reply::Failed;
    }
    if (rest > 0 && !client_.DiscardBlock(slot_, rest)) return Reply::Failed;
    return Reply::Other;
}

Exchange::Reply Exchange::Run() {
    if (!Send()) return Reply::Failed;
    return ReceiveReply();
}

std::optional<std::int64_t> Exchange::BlockLength(std::int64_t field) {
    if (field <= 0) return 0;
    if (field > kMaxBlockLength) {
        client_.ProtocolError(slot_);
        return std::nullopt;
    }
    return field;
}

bool Exchange::Receive(void* buffer, std::int64_t length) {
    return client_.ReceiveBlock(slot_, buffer, length);
}

bool Exchange::ReceiveCut(void* buffer, std::int64_t capacity, std::int64_t length,
                          std::int64_t* stored) {
    if (stored) *stored = 0;
    if (length < 0) return false;
    // With capacity 100 and length 250, 100 bytes are stored and 150 dropped; a null buffer or
    // negative capacity keeps 0 and drops the whole 250. The clamp needs a length of at least 0,
    // which the test above ensures.
    const std::int64_t keep = std::clamp<std::int64_t>(buffer ? capacity : 0, 0, length);
    if (keep > 0 && !client_.ReceiveBlock(slot_, buffer, keep)) return false;
    if (stored) *stored = keep;
    return length == keep || client_.DiscardBlock(slot_, length - keep);
}

bool Exchange::Discard(std::int64_t length) { return client_.DiscardBlock(slot_, length); }

}  // namespace vidlink
