/*
 * Wraps one bound, non-blocking IPv4 datagram socket. The constructor either leaves a bound
 * descriptor or throws, so the other methods use fd_ without checking it. An outgoing datagram
 * goes from dotted address text through ToAddress to sendto, and a refused one leaves its error
 * number in lastError_. An incoming one is copied out together with its sender and its full
 * length.
 */
#include "korvan/net/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace korvan::udp {
namespace {

// inet_pton takes dotted IPv4 text alone: a host name such as "localhost" gives false, and no
// lookup takes place.
bool ToAddress(const std::string& ip, std::uint16_t port, sockaddr_in& out) {
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return ::inet_pton(AF_INET, ip.c_str(), &out.sin_addr) == 1;
}

}  // namespace

UdpSocket::UdpSocket(const std::string& address, std::uint16_t port) : address_(address) {
    sockaddr_in local{};
    if (!ToAddress(address, port, local))
        throw std::system_error(EINVAL, std::generic_category(), "UDP bind address " + address);
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "UDP socket");
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // close may overwrite errno, so the bind error is kept first. The destructor does not run
        // for a constructor that throws, hence the close here.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::system_error(err, std::generic_category(),
                                "UDP bind " + address + ":" + std::to_string(port));
    }
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

SendError UdpSocket::SendTo(const std::string& ip, std::uint16_t port, std::string_view bytes) {
    sockaddr_in to{};
    if (!ToAddress(ip, port, to)) {
        lastError_ = EINVAL;
        return SendError::InvalidHost;
    }
    for (;;) {
        const auto n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n == static_cast<ssize_t>(bytes.size())) return SendError::None;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's buffer is full for a moment: wait briefly for room rather than
            // lose the datagram.
            pollfd p{fd_, POLLOUT, 0};
            // Each retry may wait another 100 ms; a time-out or a failing poll ends the send as
            // refused.
            if (::poll(&p, 1, 100) > 0) continue;
        }
        lastError_ = n < 0 ? errno : EMSGSIZE;
        return SendError::BufferInvalid;
    }
}

std::optional<Datagram> UdpSocket::Receive() {
    char buffer[kReadBuffer];
    sockaddr_in from{};
    for (;;) {
        // recvfrom overwrites the length, so it is set anew for each try.
        socklen_t fromLen = sizeof from;
        // MSG_TRUNC makes recvfrom return the datagram's real length.
        const auto n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR) continue;
            // ECONNREFUSED and the like report an earlier send to a closed port; nothing to read.
            if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
            return std::nullopt;
        }
        Datagram d;
        d.size = static_cast<std::size_t>(n);
        // A 600-byte datagram fills the 512-byte buffer: size becomes 600, bytes gets min(600,
        // 512) = 512.
        d.bytes.assign(buffer, std::min(d.size, sizeof buffer));
        char text[INET_ADDRSTRLEN] = {};
        if (from.sin_family == AF_INET && ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text))
            d.fromIP = text;
        d.port = ntohs(from.sin_port);
        return d;
    }
}

std::uint16_t UdpSocket::LocalPort() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // A socket bound to port 0 learns its real port only from the kernel.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    return ntohs(local.sin_port);
}

}  // namespace korvan::udp
