/*
 * Runs a scripted TCP server on loopback, with one thread that accepts and one thread per
 * connection that serves. Each serving thread loops: it reads and decodes a header and body,
 * records the request, obtains a reply from a scripted handler or a built-in default, then sends
 * it whole or damaged by a fault. One mutex guards the state that tests and threads share, and one
 * condition variable reports new requests, new connections and shutdown. Destruction first wakes
 * the blocked threads, then joins them, then closes descriptors. Two small helpers at the end hold
 * ports that refuse connections or leave them hanging.
 */
#include "vidlink/vrx_server_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vidlink::test {

namespace {

// Requests larger than this are not what the client sends; the stream is lost.
constexpr std::int64_t kMaxRequest = 64 * 1024 * 1024;

std::int32_t GetI32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    // Starts at the highest byte, so the result does not depend on the host's byte order: 96 11 17
    // 00 gives 0x171196. The cast to uint8_t keeps a negative char from smearing its sign over the
    // higher bytes.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return static_cast<std::int32_t>(v);
}

double GetF64(const std::string& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

void PutI32(std::string& b, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutF64(std::string& b, double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool SendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test process.
        ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Binds without listening and leaves the port at 0, so the kernel picks a free one, which
// getsockname then reports. The caller owns the returned descriptor and decides whether to listen.
int LoopbackSocket(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// Header layout: magic 0, total size 4, command 8, camera 12, time 16 (float64), Param1..7
// at 24..48, record count 52, first time 56, last time 64, operator 72..79.
SimHeader ParseSimHeader(const std::string& b) {
    // The input must hold at least 80 bytes, because the indexing is unchecked; Serve ensures this
    // by reading exactly kSimHeaderSize first.
    SimHeader h;
    h.magic = GetI32(b, 0);
    h.totalSize = GetI32(b, 4);
    h.command = GetI32(b, 8);
    h.camera = GetI32(b, 12);
    h.time = GetF64(b, 16);
    for (std::size_t i = 0; i < 7; ++i) h.param[i] = GetI32(b, 24 + 4 * i);
    h.recordCount = GetI32(b, 52);
    h.firstTime = GetF64(b, 56);
    h.lastTime = GetF64(b, 64);
    for (std::size_t i = 0; i < 8; ++i) h.op[i] = static_cast<std::uint8_t>(b[72 + i]);
    return h;
}

std::string BuildSimHeader(const SimHeader& h) {
    // Fields carry no offsets here, so the order of the appends is the wire layout: 16 + 8 + 28 +
    // 4 + 16 + 8 = 80 bytes.
    std::string b;
    PutI32(b, h.magic);
    PutI32(b, h.totalSize);
    PutI32(b, h.command);
    PutI32(b, h.camera);
    PutF64(b, h.time);
    for (auto p : h.param) PutI32(b, p);
    PutI32(b, h.recordCount);
    PutF64(b, h.firstTime);
    PutF64(b, h.lastTime);
    b.append(reinterpret_cast<const char*>(h.op.data()), h.op.size());
    return b;
}

std::string SimServerData(std::int32_t first, std::int32_t last, std::int32_t count,
                          std::uint8_t fill) {
    std::string b;
    PutI32(b, first);
    PutI32(b, last);
    PutI32(b, count);
    // Three int32 values take 12 bytes, and 140 fill bytes bring the record to 152.
    b.append(140, static_cast<char>(fill));
    return b;
}

SimReply Echo(const SimRequest& request) {
    SimReply r;
    r.header.command = request.header.command;
    return r;
}

VrxServerSim::VrxServerSim() {
    listenFd_ = LoopbackSocket(port_);
    if (::listen(listenFd_, 64) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("listen failed");
    }
    // The default record and the listening socket are both ready before the accept thread starts,
    // so a client may connect as soon as the constructor returns.
    setCameraRange(0, 15);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

VrxServerSim::~VrxServerSim() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutdown makes a blocked recv return but keeps the descriptor number reserved, so a
        // thread still using it cannot hit an unrelated, newly opened file.
        for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    // Once this thread has ended, connections_ can no longer grow and the loop below may walk it
    // without the lock. Holding the lock there would deadlock, since the serving threads need it
    // to finish.
    acceptThread_.join();
    // Descriptors are closed only here, after their threads ended.
    for (auto& c : connections_) {
        c->thread.join();
        ::close(c->fd);
    }
    ::close(listenFd_);
}

void VrxServerSim::setCameraRange(std::int32_t first, std::int32_t last) {
    std::lock_guard lock(mutex_);
    // The count includes both ends: 16 to 31 gives 16 cameras.
    serverData_ = SimServerData(first, last, last - first + 1);
}

void VrxServerSim::setHandler(std::int32_t command, SimHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[command] = std::move(handler);
}

void VrxServerSim::injectFault(SimFault fault, int times, int delayMs) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    // A new call replaces whatever remains of the previous fault; faults do not queue up.
    faultTimes_ = times;
    faultDelayMs_ = delayMs;
}

void VrxServerSim::shareProbe(std::shared_ptr<InFlightProbe> probe) {
    std::lock_guard lock(mutex_);
    probe_ = std::move(probe);
}

std::vector<SimRequest> VrxServerSim::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t VrxServerSim::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t VrxServerSim::requestCount(std::int32_t command) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : requests_) n += r.header.command == command ? 1 : 0;
    return n;
}

std::size_t VrxServerSim::malformedRequests() const {
    std::lock_guard lock(mutex_);
    return malformed_;
}

std::size_t VrxServerSim::acceptedConnections() const {
    std::lock_guard lock(mutex_);
    // Entries stay after their connection ends, so this counts all connections ever accepted, not
    // the open ones.
    return connections_.size();
}

bool VrxServerSim::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool VrxServerSim::waitForAccepted(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= n; });
}

void VrxServerSim::dropConnections() {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
}

bool VrxServerSim::WaitStopping(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // Returns true as soon as destruction begins and false after the full time. Notifications
    // about requests or connections only recheck the flag and do not shorten the wait.
    return changed_.wait_for(lock, d, [&] { return stopping_; });
}

void VrxServerSim::AcceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        // Without Nagle's delay, the small pieces of a trickled or cut reply leave at once.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        // A connection accepted after the destructor's shutdown pass would never be woken by it,
        // so it is refused here under the same lock.
        if (stopping_) {
            ::close(fd);
            return;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = static_cast<int>(connections_.size()) + 1;
        // Descriptor and id are captured by value, because c is moved into the list while the
        // thread may already be running.
        c->thread = std::thread([this, fd, id = c->id] { Serve(fd, id); });
        connections_.push_back(std::move(c));
        changed_.notify_all();
    }
}

bool VrxServerSim::ReadExact(int fd, std::string& out, std::size_t n) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t k = ::recv(fd, out.data() + got, n - got, 0);
        if (k < 0 && errno == EINTR) continue;
        // Zero means the stream ended, either by the client or by a local shutdown; a partly read
        // request is then dropped without being recorded.
        if (k <= 0) return false;
        got += static_cast<std::size_t>(k);
    }
    return true;
}

void VrxServerSim::Serve(int fd, int id) {
    for (;;) {
        SimRequest request;
        request.connection = id;
        std::string head;
        if (!ReadExact(fd, head, kSimHeaderSize)) break;
        request.header = ParseSimHeader(head);
        // The bounds checked here keep the body length below from wrapping: a total of 80 gives an
        // empty body, and a negative total is rejected as too small.
        const std::int64_t total = request.header.totalSize;
        if (request.header.magic != kSimMagic ||
            total < static_cast<std::int64_t>(kSimHeaderSize) || total > kMaxRequest) {
            std::lock_guard lock(mutex_);
            ++malformed_;
            break;
        }
        if (!ReadExact(fd, request.body, static_cast<std::size_t>(total) - kSimHeaderSize)) break;
        request.raw = head + request.body;

        std::shared_ptr<InFlightProbe> probe;
        {
            std::lock_guard lock(mutex_);
            // Recorded before it is answered, so a test that has its reply also finds the request
            // in the list, even when a fault spoils the reply.
            requests_.push_back(request);
            probe = probe_;
        }
        changed_.notify_all();
        // fetch_add returns the earlier value, so anything but zero means another request is being
        // answered, possibly by another simulator sharing the probe. The local copy keeps both
        // counts on the same probe if shareProbe swaps it meanwhile.
        if (probe && probe->inFlight.fetch_add(1) != 0) probe->overlaps.fetch_add(1);
        SimReply reply = Answer(request);
        // Done before the reply leaves: the client cannot start its next request earlier.
        if (probe) probe->inFlight.fetch_sub(1);

        bool keepOpen = true;
        SendReply(fd, request, std::move(reply), keepOpen);
        if (!keepOpen) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
}

SimReply VrxServerSim::Answer(const SimRequest& request) {
    SimHandler handler;
    SimReply reply;
    {
        std::lock_guard lock(mutex_);
        if (auto it = handlers_.find(request.header.command); it != handlers_.end()) {
            handler = it->second;
        }
        // A handler set for command 1 takes precedence over this record; an empty one falls back
        // to it.
        if (!handler && request.header.command == 1) {
            reply = Echo(request);
            reply.header.param[0] = static_cast<std::int32_t>(serverData_.size());
            reply.header.param[1] = 1;
            reply.blocks.push_back(serverData_);
        }
    }
    if (handler) {
        // Runs without the lock, so a handler may block or call the simulator's own locking
        // methods.
        reply = handler(request);
    } else if (request.header.command != 1) {
        reply = Echo(request);
    }
    std::lock_guard lock(mutex_);
    // An injected fault overrides the fault and delay that the handler chose; with none pending,
    // the handler's own stay.
    if (faultTimes_ > 0) {
        reply.fault = fault_;
        reply.delayMs = faultDelayMs_;
        --faultTimes_;
    }
    return reply;
}

void VrxServerSim::SendReply(int fd, const SimRequest& request, SimReply reply, bool& keepOpen) {
    std::string blocks;
    for (const auto& b : reply.blocks) blocks += b;
    // With keepTotalSize a handler can announce a length that differs from the bytes that follow.
    if (!reply.keepTotalSize) {
        reply.header.totalSize = static_cast<std::int32_t>(kSimHeaderSize + blocks.size());
    }
    // This switch drops the reply or alters its header; the second one decides how many of the
    // finished bytes go out.
    switch (reply.fault) {
        case SimFault::NoReply:
            return;
        case SimFault::CloseBeforeReply:
            keepOpen = false;
            return;
        case SimFault::WrongMagic:
            reply.header.magic = 0x00BADBAD;
            break;
        case SimFault::WrongCommand:
            reply.header.command = request.header.command + 0x100;
            break;
        case SimFault::Delay:
            // Waits on the stop flag instead of sleeping, so destruction need not sit out a long
            // delay; the reply is then dropped.
            if (WaitStopping(std::chrono::milliseconds(reply.delayMs))) return;
            break;
        default:
            break;
    }
    // The header still announces the full length when a fault cuts the reply. Ten block bytes make
    // 90 in all, of which 85 are sent; a bare header is cut to 40.
    const std::string bytes = BuildSimHeader(reply.header) + blocks;
    // Half the blocks, or half the header when there are none.
    const std::size_t part =
        blocks.empty() ? kSimHeaderSize / 2 : kSimHeaderSize + blocks.size() / 2;
    switch (reply.fault) {
        case SimFault::CloseMidBlock:
            SendAll(fd, bytes.data(), part);
            keepOpen = false;
            return;
        case SimFault::ShortBlock:
            SendAll(fd, bytes.data(), part);
            return;
        case SimFault::Trickle:
            // A bare 80-byte header leaves as eleven pieces of 7 bytes and a last one of 3.
            for (std::size_t at = 0; at < bytes.size(); at += 7) {
                if (!SendAll(fd, bytes.data() + at, std::min<std::size_t>(7, bytes.size() - at)))
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return;
        default:
            SendAll(fd, bytes.data(), bytes.size());
            return;
    }
}

// Bound but not listening: the port stays reserved while connects to it are refused.
RefusingPort::RefusingPort() { fd_ = LoopbackSocket(port_); }
RefusingPort::~RefusingPort() { ::close(fd_); }
// From here on the kernel completes connects by itself, but nobody accepts or answers them.
void RefusingPort::listen() { ::listen(fd_, 8); }

SilentPort::SilentPort() {
    listenFd_ = LoopbackSocket(port_);
    ::listen(listenFd_, 0);
    // One connection fills the accept queue; nobody accepts it, so later ones hang.
    fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    // This blocking connect returns only after the handshake, so the queue is already occupied
    // when the constructor ends.
    if (::connect(fillerFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("filler connect failed");
    }
}

SilentPort::~SilentPort() {
    ::close(fillerFd_);
    ::close(listenFd_);
}

}  // namespace vidlink::test
