/*
 * Connects a server's socket on a background thread and turns the outcome into a TSocketState.
 * StartConnectThread launches ConnectWork, which waits in poll on both the socket and the eventfd
 * cancelFd_; StopConnectThread writes to that eventfd to end the wait, then joins. Socket and
 * SockAddr must be set before the start and left alone until the join. The camera getters decode
 * their numbers from the raw ServerData bytes on each call.
 */
#include "vidlink/server_dm.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vidlink {

// An empty result means the error says nothing definite about the connection; SetStateFromError
// then keeps the old state.
std::optional<TSocketState> StateForError(int err) {
    switch (err) {
        case 0:
            return TSocketState::ssActive;
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case EPIPE:  // a send after the server closed: the reset in other words
            return TSocketState::ssDisconnect;
        case ETIMEDOUT:
            return TSocketState::ssNoHost;
        case ECONNREFUSED:  // the host is there, the video server program is not running
            return TSocketState::ssNoVrxCenter;
        default:
            return std::nullopt;
    }
}

// Success gives no state either, since a resolved name does not yet mean a connection.
std::optional<TSocketState> StateForResolveError(int eaiCode) {
    switch (eaiCode) {
        case 0:
            return std::nullopt;
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return TSocketState::ssNoHost;
        default:
            return std::nullopt;
    }
}

TServerDM::TServerDM() { cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// The thread is joined first because it uses both descriptors.
TServerDM::~TServerDM() {
    StopConnectThread();
    if (Socket >= 0) ::close(Socket);
    if (cancelFd_ >= 0) ::close(cancelFd_);
}

void TServerDM::SetStateFromError(int err) {
    if (auto s = StateForError(err)) State = *s;
}

bool TServerDM::StartConnectThread(std::chrono::milliseconds timeout) {
    // A finished thread stays joinable, so StopConnectThread must run between two starts;
    // assigning over a joinable std::thread would end the program.
    if (cancelFd_ < 0 || connectThread_.joinable()) return false;
    try {
        connectThread_ = std::thread([this, timeout] { ConnectWork(timeout); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void TServerDM::StopConnectThread() {
    if (!connectThread_.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(cancelFd_, &one, sizeof one);
    connectThread_.join();
    // Resets the eventfd, or a leftover signal would cancel the next connect at once. It is
    // non-blocking, so this read cannot hang.
    std::uint64_t drained = 0;
    [[maybe_unused]] auto r = ::read(cancelFd_, &drained, sizeof drained);
}

void TServerDM::ConnectWork(std::chrono::milliseconds timeout) {
    int err = 0;
    if (::connect(Socket, reinterpret_cast<const sockaddr*>(&SockAddr), sizeof SockAddr) != 0) {
        err = errno;
        // After EINTR the connect goes on in the background, so it is awaited like EINPROGRESS and
        // not called again.
        if (err == EINPROGRESS || err == EINTR) {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            for (;;) {
                // Recomputed each round so interruptions do not extend the time-out, and kept at 0
                // or more because poll waits forever on a negative value.
                const auto left =
                    std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
                pollfd fds[2] = {{Socket, POLLOUT, 0}, {cancelFd_, POLLIN, 0}};
                // Past the deadline the socket is still looked at once: a thread that starts
                // late must not call a connect that has completed a time-out.
                const int n =
                    ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left, 0x7FFFFFFF)));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    err = errno;
                    break;
                }
                if (n == 0) {
                    if (left > 0) continue;  // woken early: wait out the rest
                    err = ETIMEDOUT;
                    break;
                }
                // Checked before the socket, so cancelling wins when both are ready.
                if (fds[1].revents != 0) {
                    // Cancelled: whoever stopped us sets the state.
                    Connecting = false;
                    return;
                }
                socklen_t len = sizeof err;
                // Writable only means the attempt has ended; SO_ERROR holds its result, and 0
                // becomes ssActive.
                if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                break;
            }
        }
    }
    SetStateFromError(err);
    Connecting = false;
}

namespace {
// Reads a little-endian int32 at the offset, so LastCamera comes from bytes 4 to 7.
std::int32_t FieldAt(const std::array<std::uint8_t, server_data::kSize>& data, std::size_t offset) {
    platform::ByteReader r(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    r.skip(offset);
    return r.i32le().value_or(0);
}
}  // namespace

std::int32_t TServerDM::FirstCamera() const {
    return FieldAt(ServerData, server_data::kFirstCamera);
}
std::int32_t TServerDM::LastCamera() const { return FieldAt(ServerData, server_data::kLastCamera); }
std::int32_t TServerDM::CameraCount() const {
    return FieldAt(ServerData, server_data::kCameraCount);
}

}  // namespace vidlink
