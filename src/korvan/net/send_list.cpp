/*
 * Keeps one ordered queue of frames per destination and decides where a new frame may enter it.
 * Insert takes the lock and hands over to InsertLocked, which finds or makes the queue, refuses a
 * full one and wakes the send thread when the queue had been empty. The front frame may already be
 * in flight; LastCRC, LastSeq and SendTime describe it, and PopFront and Clear reset them along
 * with it. Backup empties every queue after copying out the payloads to replay.
 */
#include "korvan/net/send_list.h"

#include <cstdio>

namespace korvan {

std::string TzemExchangeData::ToString() const {
    std::string packet;
    packet.reserve(Packet.size() * 3);
    for (const char c : Packet) {
        char hex[4];
        // The inner cast stops sign extension: where char is signed, 0x84 would otherwise print as
        // FFFFFF84 and be cut to fit hex.
        std::snprintf(hex, sizeof hex, " %02X",
                      static_cast<unsigned>(static_cast<std::uint8_t>(c)));
        packet += hex;
    }
    return "IP: " + IP + "; Count: " + std::to_string(Count) +
           "; Status: " + std::to_string(Status) +
           "; PacketLength: " + std::to_string(PacketLength()) + "; Packet: " + packet;
}

bool TUDPSendKeyList::AddHead(std::unique_ptr<TzemExchangeData> item) {
    const bool isConnect = item->Command == udp::cmd::kConnect;
    std::size_t at = 0;
    // With a front frame that went out and a second one waiting, the new item lands between them
    // at index 1; with an unsent front it lands at 0.
    if (!Items.empty() && Items.front()->WentOut()) at = 1;
    if (isConnect) {
        // Never two connection requests at the front.
        if (!Items.empty() && Items.front()->Command == udp::cmd::kConnect) return false;
        // The slot behind a frame in flight needs its own look, since at may be 1 here.
        if (at < Items.size() && Items[at]->Command == udp::cmd::kConnect) return false;
    }
    Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return true;
}

void TUDPSendKeyList::PopFront() {
    if (!Items.empty()) Items.pop_front();
    // With LastCRC empty, a late confirmation of the removed frame matches nothing.
    LastCRC.clear();
    LastSeq.clear();
    SendTime.reset();
}

void TUDPSendKeyList::Clear() {
    Items.clear();
    LastCRC.clear();
    LastSeq.clear();
    SendTime.reset();
}

TSendMultiList::TSendMultiList(std::size_t maxQueueLength) : maxQueueLength_(maxQueueLength) {}

TUDPSendKeyList* TSendMultiList::FindLocked(const std::string& IP) {
    for (auto& q : queues_)
        if (q->IP == IP) return q.get();
    return nullptr;
}

InsertResult TSendMultiList::InsertLocked(const std::string& IP, int Index,
                                          std::unique_ptr<TzemExchangeData> Item) {
    if (!Item) return InsertResult::Discarded;
    TUDPSendKeyList* queue = FindLocked(IP);
    bool created = false;
    if (!queue) {
        queues_.push_back(std::make_unique<TUDPSendKeyList>(IP));
        queue = queues_.back().get();
        created = true;
    }
    if (queue->Count() >= maxQueueLength_) return InsertResult::Overflow;
    if (Index == 0) {
        if (!queue->AddHead(std::move(Item))) return InsertResult::Discarded;
    } else if (Index < 0 || static_cast<std::size_t>(Index) >= queue->Count()) {
        queue->Items.push_back(std::move(Item));
    } else {
        queue->Items.insert(queue->Items.begin() + Index, std::move(Item));
    }
    // Overflow is reported again only once the queue has drained well below its cap.
    if (queue->Count() <= maxQueueLength_ / 2) queue->OverflowReported = false;
    // A queue that already held frames needs no wake, since the send thread is timing its front
    // frame.
    if (queue->Count() == 1 || created) wake_.Set();
    return InsertResult::Queued;
}

InsertResult TSendMultiList::Insert(const std::string& IP, int Index,
                                    std::unique_ptr<TzemExchangeData> Item) {
    std::lock_guard lock(mutex_);
    return InsertLocked(IP, Index, std::move(Item));
}

bool TSendMultiList::AtLeast(int N) {
    std::lock_guard lock(mutex_);
    long rest = N;
    for (const auto& q : queues_) {
        rest -= static_cast<long>(q->Count());
        if (rest <= 0) return true;
    }
    return false;
}

std::unique_ptr<TzemBackupDataList> TzemExchangeDataList::Backup() {
    auto lock = Lock();
    std::unique_ptr<TzemBackupDataList> kept;
    for (auto& q : QueuesLocked()) {
        for (const auto& item : q->Items) {
            if (item->Command != udp::cmd::kNeedBroadcast) continue;
            // The payload follows the 8-byte header; the CRC digits and end byte close the frame.
            if (item->Packet.size() <= udp::kFrameOverhead) continue;
            // The size test above guarantees that payload[0] exists. Only the payload is kept;
            // sequence and CRC belong to the frame being dropped.
            const ByteString payload =
                item->Packet.substr(udp::kPayloadOffset, item->Packet.size() - udp::kFrameOverhead);
            if (static_cast<std::uint8_t>(payload[0]) != udp::kBroadcastTransaction) continue;
            if (!kept) kept = std::make_unique<TzemBackupDataList>();
            kept->Add({item->IP, payload, udp::cmd::kNeedBroadcast});
        }
        q->Clear();
    }
    return kept;
}

}  // namespace korvan
