#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvan/net/udp_wire.h"
#include "korvan/net/wake_event.h"
#include "platform/bytes.h"
#include "platform/export.h"

namespace korvan {

using platform::ByteString;

// One queued frame. Status and the queue's SendTime are only touched under the send list's lock.
struct TzemExchangeData {
    std::string IP;     // destination
    ByteString Packet;  // the whole frame
    int Status = udp::status::kToSend;
    int Count = 0;  // time-outs so far
    std::uint8_t Command = 0;

    int PacketLength() const { return static_cast<int>(Packet.size()); }
    // "IP: %s; Count: %d; Status: %d; PacketLength: %d; Packet: %s", the packet as " XX" bytes.
    KV_EXPORT std::string ToString() const;
    // Sent at least once, so a confirmation may still come for it.
    bool WentOut() const { return Status != udp::status::kToSend || Count > 0; }
};

// The frames for one destination, in sending order.
class TUDPSendKeyList {
  public:
    explicit TUDPSendKeyList(std::string ip) : IP(std::move(ip)) {}

    std::string IP;
    ByteString LastCRC;  // CRC digits of the frame in flight; empty when none may be confirmed
    ByteString LastSeq;  // its sequence digits
    std::optional<std::chrono::steady_clock::time_point> SendTime;  // empty: none
    std::deque<std::unique_ptr<TzemExchangeData>> Items;
    bool OverflowReported = false;

    std::size_t Count() const { return Items.size(); }
    TzemExchangeData* Front() { return Items.empty() ? nullptr : Items.front().get(); }

    // Puts the item first, except that a second connection request behind one at the front is
    // discarded (false). A front frame that went out keeps its place, and the item goes right
    // behind it, so that its pending confirmation cannot be taken for the new one.
    bool AddHead(std::unique_ptr<TzemExchangeData> item);
    // Removes the front frame; nothing is in flight afterwards.
    void PopFront();
    // Removes every frame.
    void Clear();
};

enum class InsertResult : std::uint8_t { Queued, Discarded, Overflow };

// Frames waiting per destination, with the auto-reset event that wakes the send thread. One
// lock guards the queues, their frames and whatever the components number under it.
class KV_EXPORT TSendMultiList {
  public:
    explicit TSendMultiList(std::size_t maxQueueLength = udp::kDefaultMaxQueueLength);
    virtual ~TSendMultiList() = default;
    TSendMultiList(const TSendMultiList&) = delete;
    TSendMultiList& operator=(const TSendMultiList&) = delete;

    std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }

    // Index below 0 appends, 0 puts at the head (rule of AddHead), above 0 inserts there. The
    // destination's queue is made on first use; a queue that was empty wakes the send thread.
    InsertResult Insert(const std::string& IP, int Index, std::unique_ptr<TzemExchangeData> Item);
    InsertResult AddHead(const std::string& IP, std::unique_ptr<TzemExchangeData> Item) {
        return Insert(IP, 0, std::move(Item));
    }
    InsertResult AddTail(const std::string& IP, std::unique_ptr<TzemExchangeData> Item) {
        return Insert(IP, -1, std::move(Item));
    }
    // True when all queues together hold at least N frames.
    bool AtLeast(int N);

    // The same, for callers that hold Lock().
    InsertResult InsertLocked(const std::string& IP, int Index,
                              std::unique_ptr<TzemExchangeData> Item);
    TUDPSendKeyList* FindLocked(const std::string& IP);
    std::vector<std::unique_ptr<TUDPSendKeyList>>& QueuesLocked() { return queues_; }

    udp::WakeEvent& Wake() { return wake_; }

    void SetMaxQueueLength(std::size_t n) { maxQueueLength_ = n; }
    std::size_t MaxQueueLength() const { return maxQueueLength_; }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<TUDPSendKeyList>> queues_;
    std::atomic<std::size_t> maxQueueLength_;
    udp::WakeEvent wake_;
};

// A message kept for replay after the server has been lost.
struct TzemBackupData {
    std::string IP;
    ByteString Msg;
    std::uint8_t Code = 0;  // command to send it with
};

class TzemBackupDataList {
  public:
    int Count() const { return static_cast<int>(items_.size()); }
    TzemBackupData& GetItem(int i) { return items_.at(static_cast<std::size_t>(i)); }
    void SetItem(int i, TzemBackupData item) {
        items_.at(static_cast<std::size_t>(i)) = std::move(item);
    }
    void Add(TzemBackupData item) { items_.push_back(std::move(item)); }
    void Delete(int i) { items_.erase(items_.begin() + i); }

  private:
    std::vector<TzemBackupData> items_;
};

// The send list of the components.
class KV_EXPORT TzemExchangeDataList : public TSendMultiList {
  public:
    using TSendMultiList::TSendMultiList;

    // Under the lock, removes every frame of every queue; transaction broadcast requests
    // (0x89 with the inner kind 0x84) are kept, in queue order, in the list returned. Null
    // when there were none.
    std::unique_ptr<TzemBackupDataList> Backup();
};

// The outcome of one frame, or of one confirmation that arrived (udp::result codes).
struct TSendResult {
    const void* Sender = nullptr;
    std::string IP;
    int Code = 0;
};

}  // namespace korvan
