/*
 * Implements network components that record instead of sending, for both the workstation and the
 * server side of the engine. Outgoing messages go to a NetRecorder, whose waiters are woken on
 * each one; addresses, kept broadcasts and workstations live in members guarded by a mutex. A real
 * NetLoop runs behind them, and Sync and Settle let a test wait for its work.
 */
#include "engine/recording_net.h"

#include <algorithm>
#include <future>
#include <stdexcept>

namespace test {

void NetRecorder::Record(const std::string& IP, std::string_view Msg, std::uint8_t Kind) {
    {
        std::lock_guard lock(mutex_);
        sent_.push_back({IP, korvan::ByteString(Msg), Kind});
    }
    changed_.notify_all();
}

std::vector<SentMessage> NetRecorder::Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
}

void NetRecorder::Clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

bool NetRecorder::WaitUntil(const std::function<bool(const std::vector<SentMessage>&)>& pred,
                            std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate runs with the mutex held, so it must use the list it is given and not call
    // Sent or Clear.
    return changed_.wait_for(lock, timeout, [&] { return pred(sent_); });
}

bool NetRecorder::WaitForCount(std::size_t n, std::chrono::milliseconds timeout) {
    // Counts what has been recorded since the last Clear, and more than n also satisfies it.
    return WaitUntil([n](const std::vector<SentMessage>& s) { return s.size() >= n; }, timeout);
}

void StandInLoop::Sync() {
    std::promise<void> done;
    // The task refers to the local promise, so this function must not return before the task has
    // run.
    loop_.Post([&] { done.set_value(); });
    done.get_future().wait();
}

void StandInLoop::Settle() {
    loop_.Wake();
    // A turn runs its tasks before its due timers: the second task runs after those timers.
    Sync();
    Sync();
}

RecordingNetClient::RecordingNetClient(std::string serverAddress, const platform::Clock& clock)
    : serverAddress_(std::move(serverAddress)), loop_(clock) {}

std::unique_ptr<korvan::TzemBackupDataList> RecordingNetClient::TakeBackupList() {
    std::lock_guard lock(mutex_);
    // The move leaves kept_ null, so a second call returns null until Keep is called again.
    return std::move(kept_);
}

void RecordingNetClient::Keep(korvan::TzemBackupData item) {
    std::lock_guard lock(mutex_);
    if (!kept_) kept_ = std::make_unique<korvan::TzemBackupDataList>();
    kept_->Add(std::move(item));
}

int RecordingNetClient::Send(const std::string& IP, std::string_view Msg, std::uint8_t Kind) {
    recorder.Record(IP, Msg, Kind);
    // The message is recorded first, so it shows up even when sendResult reports a failure or
    // connected is false.
    return sendResult.load();
}

std::string RecordingNetClient::ServerAddress() const {
    std::lock_guard lock(mutex_);
    return serverAddress_;
}

void RecordingNetClient::SetServerAddress(const std::string& value) {
    // Thrown before anything is stored, so a refused change leaves the old address in place.
    // SetServerHost obeys the same flag.
    if (failSetAddress) throw std::runtime_error("server address refused");
    std::lock_guard lock(mutex_);
    serverAddress_ = value;
}

std::string RecordingNetClient::ServerHost() const {
    std::lock_guard lock(mutex_);
    return serverHost_;
}

void RecordingNetClient::SetServerHost(const std::string& value) {
    if (failSetAddress) throw std::runtime_error("server host refused");
    std::lock_guard lock(mutex_);
    serverHost_ = value;
}

int RecordingNetServer::Send(const std::string& IP, std::string_view Msg, std::uint8_t Kind) {
    recorder.Record(IP, Msg, Kind);
    return 0;
}

std::vector<korvan::TkorWorkstation> RecordingNetServer::Workstations() const {
    std::lock_guard lock(mutex_);
    return workstations_;
}

std::optional<korvan::TkorWorkstation> RecordingNetServer::Workstation(
    const std::string& IP) const {
    std::lock_guard lock(mutex_);
    // Returns a copy; later changes to the list do not reach it.
    for (const auto& w : workstations_)
        if (w.IP == IP) return w;
    return std::nullopt;
}

void RecordingNetServer::ConnectWorkstation(const std::string& IP, std::uint8_t wsType) {
    std::lock_guard lock(mutex_);
    for (auto& w : workstations_) {
        // A known address is updated in place, which keeps one entry per IP and its position in
        // the list.
        if (w.IP != IP) continue;
        w.WSType = wsType;
        w.SetConnected(true);
        return;
    }
    korvan::TkorWorkstation w;
    w.IP = IP;
    w.WSType = wsType;
    w.SetConnected(true);
    workstations_.push_back(w);
}

bool RecordingNetServer::SetWorkstationConnected(const std::string& IP, bool value) {
    std::lock_guard lock(mutex_);
    for (auto& w : workstations_) {
        if (w.IP != IP) continue;
        w.SetConnected(value);
        return true;
    }
    // An unknown address is reported, not added.
    return false;
}

int RecordingNetServer::GetConnectionsCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(workstations_.begin(), workstations_.end(),
                                          [](const auto& w) { return w.Connected; }));
}

int RecordingNetServer::GetWSConnectionsCount() const {
    std::lock_guard lock(mutex_);
    // The count starts at 1, so an empty list gives 1; two connected client workstations and a
    // connected one of another type give 3.
    return 1 + static_cast<int>(
                   std::count_if(workstations_.begin(), workstations_.end(), [](const auto& w) {
                       return w.Connected && w.WSType == korvan::udp::kClientWorkstationType;
                   }));
}

void RecordingNetServer::AddWorkstation(const std::string& IP, std::uint8_t wsType,
                                        bool connected) {
    ConnectWorkstation(IP, wsType);
    // Both steps lock for themselves, so another thread may briefly see the workstation connected.
    if (!connected) SetWorkstationConnected(IP, false);
}

}  // namespace test
