#include "vidlink/client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

namespace vidlink {

namespace {

constexpr int kSocketBuffer = 131072;
constexpr int kSocketTimeoutMs = 2400;
constexpr std::int32_t kMaxArchiveDelayMs = 1000;

void SetSocketOptions(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int size = kSocketBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    linger off{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    timeval tv{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int PollMs(std::chrono::milliseconds d) {
    return static_cast<int>(std::clamp<std::int64_t>(d.count(), 0, 0x7FFFFFFF));
}

// After a send or receive call that moved no bytes: wait for the socket when it would block,
// otherwise take the error. Time-outs and errors found after a wait are counted; an error at
// once only changes the state. True when the call should be made again.
bool WaitOrFail(TServerDM& s, int err, short events, std::chrono::milliseconds wait, bool& waited) {
    if (err == EINTR) return true;
    if (err == EAGAIN || err == EWOULDBLOCK) {
        pollfd p{s.Socket, events, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, PollMs(wait));
        } while (rc < 0 && errno == EINTR);
        waited = true;
        if (rc > 0) return true;
        // Timed out (the state stays), or the wait itself failed: either way counted, never
        // tried again at once.
        if (rc < 0) s.SetStateFromError(errno);
        s.ErrorCount += 1;
        return false;
    }
    s.SetStateFromError(err);
    if (waited) s.ErrorCount += 1;
    return false;
}

}  // namespace

int ResolveHost(const std::string& host, in_addr& address) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0) return rc;
    rc = EAI_NONAME;
    if (result && result->ai_addr && result->ai_addrlen >= sizeof(sockaddr_in)) {
        address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
        rc = 0;
    }
    ::freeaddrinfo(result);
    return rc;
}

VrxClient::VrxClient(const platform::Clock& clock, ClientTimings timings, Resolver resolver)
    : clock_(clock),
      timings_(timings),
      resolver_(std::move(resolver)),
      alarmTable_(static_cast<std::size_t>(kCameraCount) * alarm_data::kSize, 0) {
    for (auto& p : currentPosition_) p.store(0);
}

VrxClient::~VrxClient() {
    std::lock_guard lock(openLock_);
    // Every connect thread is stopped and joined before its slot goes.
    for (auto& s : slots_) {
        if (s) s->StopConnectThread();
    }
}

TDateTime VrxClient::Now() const { return platform::ToTDateTime(clock_.wallNow()); }

TServerDM* VrxClient::ServerDM(int index) {
    if (index < 0 || index > kMaxSlots) return nullptr;
    std::lock_guard lock(tableLock_);
    return slots_[static_cast<std::size_t>(index)].get();
}

bool VrxClient::IsActive(int slot) {
    // Entries up to the slot count were made before it was raised and are never freed.
    return slot >= 1 && slot <= slotCount_ && Dm(slot).State == TSocketState::ssActive;
}

// --- Slots

std::int32_t VrxClient::OpenServer(const char* hostName, const char* address, std::int32_t port,
                                   std::int32_t bandwidthLimit, std::int32_t serialParam) {
    std::lock_guard lock(openLock_);
    if (slotCount_ >= kMaxSlots) return -1;
    const int slot = slotCount_ + 1;
    TServerDM& s = [&]() -> TServerDM& {
        std::lock_guard table(tableLock_);
        auto& entry = slots_[static_cast<std::size_t>(slot)];
        if (!entry) entry = std::make_unique<TServerDM>();
        return *entry;
    }();
    {
        std::lock_guard slotLock(s.ExchangeLock);
        s.HostName = hostName ? hostName : "";
        s.HostAddress = address ? address : "";
        s.ServerPort = port;
        s.BandwidthLimit = bandwidthLimit;
        s.SerialParam = serialParam;
        s.WindowStart = clock_.steadyNow();
        s.WindowBytes = 0;
        s.ArchiveDelay = 0;
        s.WindowRequests = 0;
        s.State = TSocketState::ssDisable;
        s.Traffic = 0;
        ++s.Generation;
        StartConnection(slot);
    }
    slotCount_ = slot;
    return slot;
}

std::int32_t VrxClient::CloseAll() {
    std::lock_guard lock(openLock_);
    // Out of use first, so that no repair starts a slot again once it is closed, and no request
    // that was waiting for a slot goes on with it. Each slot waits for its exchange in flight.
    const int count = slotCount_.exchange(0);
    for (int slot = count; slot >= 1; --slot) {
        std::lock_guard slotLock(Dm(slot).ExchangeLock);
        CloseConnection(slot);
    }
    return 0;
}

std::int32_t VrxClient::RepairConnection(std::int32_t slot) {
    if (slot < 1 || slot > slotCount_) return 1;
    TServerDM& s = Dm(slot);
    std::unique_lock slotLock(s.ExchangeLock, std::try_to_lock);
    if (slotLock && slot <= slotCount_ && s.State != TSocketState::ssActive) StartConnection(slot);
    return 1;
}

std::int32_t VrxClient::State(std::int32_t* state, std::int32_t slot) {
    // No lock: the state is atomic, and a stalled exchange must not hold up its reader.
    std::int32_t value = 0;
    if (slot >= 1 && slot <= slotCount_) value = static_cast<std::int32_t>(Dm(slot).State.load());
    if (state) *state = value;
    return slot;
}

// --- Connections

void VrxClient::StartConnection(int slot) {
    TServerDM& s = Dm(slot);
    s.ErrorCount = 0;
    CloseConnection(slot);
    if (s.Connecting) return;
    s.Connecting = true;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0 || !s.CanConnect()) {
        if (fd >= 0) ::close(fd);
        s.Connecting = false;
        return;
    }
    s.Socket = fd;
    SetSocketOptions(fd);
    s.State = TSocketState::ssConnecting;
    s.SockAddr = {};

    in_addr address{};
    if (!s.HostName.empty()) {
        int rc = resolver_ ? resolver_(s.HostName, address) : EAI_NONAME;
        if (rc != 0) {
            if (auto st = StateForResolveError(rc)) s.State = *st;
            s.Connecting = false;
            return;
        }
    } else if (::inet_pton(AF_INET, s.HostAddress.c_str(), &address) != 1) {
        // An address that does not parse can never connect; say so instead of waiting.
        s.State = TSocketState::ssNoHost;
        s.Connecting = false;
        return;
    }
    s.SockAddr.sin_family = AF_INET;
    s.SockAddr.sin_port = htons(static_cast<std::uint16_t>(s.ServerPort & 0xFFFF));
    s.SockAddr.sin_addr = address;

    if (!s.StartConnectThread(timings_.ConnectTimeout)) {
        s.State = TSocketState::ssDisable;
        s.Connecting = false;
    }
}

void VrxClient::CloseConnection(int slot) {
    TServerDM& s = Dm(slot);
    // The connect thread is woken and joined first: nothing uses the socket once it is closed.
    s.StopConnectThread();
    if (s.Socket >= 0) {
        if (timings_.CloseDelay.count() > 0) std::this_thread::sleep_for(timings_.CloseDelay);
        ::close(s.Socket);
        s.Socket = -1;
    }
    s.State = TSocketState::ssDisable;
}

void VrxClient::SetStateFromError(int slot, int err) { Dm(slot).SetStateFromError(err); }

void VrxClient::ProtocolError(int slot) {
    CloseConnection(slot);
    StartConnection(slot);
}

void VrxClient::ApplyReconnectionRule(int slot) {
    if (Dm(slot).ErrorCount > 2) {
        CloseConnection(slot);
        StartConnection(slot);
    }
}

// --- Transport

bool VrxClient::SendRequest(int slot, platform::ByteString stream) {
    TServerDM& s = Dm(slot);
    s.LastRequestStream = std::move(stream);
    const auto& data = s.LastRequestStream;
    s.Traffic += static_cast<std::int64_t>(data.size());

    bool ok = s.Socket >= 0;
    bool waited = false;
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + timings_.SendTimeout;
    while (ok && sent < data.size()) {
        ssize_t n = ::send(s.Socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : EAGAIN;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            s.ErrorCount += 1;  // timed out: the state stays
            ok = false;
            break;
        }
        ok = WaitOrFail(s, err, POLLOUT, left, waited);
    }
    ApplyReconnectionRule(slot);
    return ok;
}

bool VrxClient::ReceiveBlock(int slot, void* buffer, std::int64_t length) {
    return ReceiveInto(slot, static_cast<std::uint8_t*>(buffer), length, false);
}

bool VrxClient::DiscardBlock(int slot, std::int64_t length) {
    return ReceiveInto(slot, nullptr, length, true);
}

bool VrxClient::ReceiveInto(int slot, std::uint8_t* buffer, std::int64_t length, bool discard) {
    TServerDM& s = Dm(slot);
    if (length < 0 || (!discard && length > 0 && !buffer)) return false;
    PacingStep(s);
    s.WindowRequests += 1;
    s.WindowBytes += length;

    bool ok = s.Socket >= 0 || length == 0;
    bool waited = false;
    std::array<std::uint8_t, 4096> dropped;
    std::int64_t got = 0;
    while (ok && got < length) {
        // Kept bytes go straight to the caller's buffer in as few calls as the socket allows.
        const auto chunk = static_cast<std::size_t>(
            discard
                ? std::min<std::int64_t>(length - got, static_cast<std::int64_t>(dropped.size()))
                : length - got);
        std::uint8_t* at = discard ? dropped.data() : buffer + got;
        ssize_t n = ::recv(s.Socket, at, chunk, 0);
        if (n > 0) {
            got += n;
            continue;
        }
        if (n == 0) {
            // The server closed the connection in the middle of a block.
            s.SetStateFromError(ECONNRESET);
            s.ErrorCount += 1;
            ok = false;
            break;
        }
        ok = WaitOrFail(s, errno, POLLIN, timings_.ReceiveTimeout, waited);
    }
    if (ok) {
        s.Traffic += length;
    } else if (!discard) {
        // What did not arrive reads as zero.
        std::memset(buffer + got, 0, static_cast<std::size_t>(length - got));
    }
    ApplyReconnectionRule(slot);
    return ok;
}

void VrxClient::PacingStep(TServerDM& s) {
    const auto now = clock_.steadyNow();
    const double elapsed = std::chrono::duration<double, std::milli>(now - s.WindowStart).count();
    if (elapsed > static_cast<double>(timings_.PacingWindow.count()) && s.WindowRequests > 0) {
        const std::int64_t limit = std::max<std::int32_t>(s.BandwidthLimit, 1);
        const std::int64_t factor = (s.WindowBytes / limit) / 1024 - 1;
        const double delay = elapsed * static_cast<double>(factor) / s.WindowRequests * 0.25 +
                             static_cast<double>(s.ArchiveDelay);
        s.ArchiveDelay = static_cast<std::int32_t>(
            std::trunc(std::clamp(delay, 0.0, static_cast<double>(kMaxArchiveDelayMs))));
        s.WindowBytes = 0;
        s.WindowRequests = 0;
        s.WindowStart = now;
    }
}

bool VrxClient::LiveRequestAllowed(int slot) {
    TServerDM& s = Dm(slot);
    const double elapsed =
        std::chrono::duration<double, std::milli>(clock_.steadyNow() - s.WindowStart).count();
    const double limit = std::max<std::int32_t>(s.BandwidthLimit, 1);
    return !(elapsed > 0 && static_cast<double>(s.WindowBytes) * 1000.0 / elapsed > limit * 1024.0);
}

// --- Routing

int VrxClient::RouteBySlot(std::int32_t slot) { return IsActive(slot) ? slot : 0; }

SlotRoute VrxClient::RouteByCamera(std::int32_t camera) {
    if (camera < 0 || camera >= kCameraCount) return {};
    std::lock_guard lock(tableLock_);
    const int count = slotCount_;
    for (int slot = 1; slot <= count; ++slot) {
        const TServerDM& s = Dm(slot);
        // Before the state and the cameras: an opening after them is then seen as one.
        const std::uint64_t generation = s.Generation.load();
        if (!IsActive(slot)) continue;
        if (s.FirstCamera() <= camera && camera <= s.LastCamera()) return {slot, generation};
    }
    return {};
}

}  // namespace vidlink
