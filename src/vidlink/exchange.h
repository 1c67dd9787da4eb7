#pragma once

// One request/reply exchange on one slot: the header and data blocks out, the reply header
// and its blocks in. The exchange holds its slot's lock for its life, and no other lock of the
// client while it waits for the server.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "vidlink/client.h"
#include "vidlink/protocol.h"

namespace vidlink {

class Exchange {
  public:
    enum class Reply : std::uint8_t {
        Failed,  // no complete reply header, or not a header at all
        Echo,    // the magic and the request's command came back
        Other,   // a good header of another command; its blocks were dropped
    };

    // Waits for the slot's exchange in flight, if any.
    Exchange(VrxClient& client, int slot, std::int32_t command);
    // The same on a routed slot, as long as it serves the opening it was routed to.
    Exchange(VrxClient& client, SlotRoute route, std::int32_t command);

    // False when the slot was closed, fell out of use or was opened again for another server
    // while we waited for it: nothing may be sent, as if it had not been found.
    explicit operator bool() const { return active_; }

    // Fields to send; Magic, Command and TotalSize are set by Send.
    VrxHeader& Request() { return request_; }
    // Blocks follow the header in the order added; they must live until Send.
    void AddBlock(std::string_view block) { blocks_.push_back(block); }
    void AddBlock(const void* data, std::int64_t length);

    bool Send();
    Reply ReceiveReply();
    // Send and ReceiveReply; Failed when the send failed.
    Reply Run();
    const VrxHeader& ReplyHeader() const { return reply_; }

    // A reply field that gives a block length: 0 when it is not positive (no block); nullopt
    // when it is implausibly large, after which the slot reconnects.
    std::optional<std::int64_t> BlockLength(std::int64_t field);

    bool Receive(void* buffer, std::int64_t length);
    // Stores up to capacity bytes of a length-byte block and drops the rest, so that the next
    // exchange starts at a header.
    bool ReceiveCut(void* buffer, std::int64_t capacity, std::int64_t length,
                    std::int64_t* stored = nullptr);
    bool Discard(std::int64_t length);

    int Slot() const { return slot_; }

  private:
    Exchange(VrxClient& client, int slot, std::uint64_t generation, std::int32_t command);

    VrxClient& client_;
    const int slot_;
    // Read before the wait for the slot's lock.
    const std::uint64_t generation_;
    std::lock_guard<std::mutex> slotLock_;
    const bool active_;
    VrxHeader request_;
    VrxHeader reply_;
    std::vector<std::string_view> blocks_;
};

}  // namespace vidlink
