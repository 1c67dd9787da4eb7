#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/export.h"

namespace korvan::udp {

using platform::ByteString;

// One received datagram. `size` is its real length, which may exceed `bytes` when it was longer
// than the reader's buffer (the rest is discarded by the socket).
struct Datagram {
    ByteString bytes;
    std::size_t size = 0;
    std::string fromIP;
    std::uint16_t port = 0;
};

enum class SendError : std::uint8_t {
    None,
    InvalidHost,    // the address is no dotted IPv4 address
    BufferInvalid,  // the socket refused the datagram
};

// Called for every datagram a component is about to send (frames and confirmations), on the
// thread that sends it; returning false drops the datagram, changing the bytes corrupts it.
// Tests put their fault injector here.
using SendHook =
    std::function<bool(ByteString& datagram, const std::string& toIP, std::uint16_t toPort)>;

// What the send thread and the receive loop need of a datagram socket.
class KV_EXPORT DatagramPort {
  public:
    virtual ~DatagramPort() = default;
    virtual SendError SendTo(const std::string& ip, std::uint16_t port, std::string_view bytes) = 0;
    // One waiting datagram, nullopt when none waits (or the port cannot receive).
    virtual std::optional<Datagram> Receive() { return std::nullopt; }
    // Descriptor that becomes readable when a datagram waits; -1 when there is none.
    virtual int PollFd() const { return -1; }
};

// A non-blocking IPv4 datagram socket bound to one address and port.
class KV_EXPORT UdpSocket final : public DatagramPort {
  public:
    // Reads this many bytes of a datagram at most: one more than the largest legal datagram,
    // so an oversized one is recognised.
    static constexpr std::size_t kReadBuffer = 512;

    // Binds address:port (port 0: any free port). Throws std::system_error naming the
    // address when the socket cannot be made or bound.
    UdpSocket(const std::string& address, std::uint16_t port);
    ~UdpSocket() override;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    SendError SendTo(const std::string& ip, std::uint16_t port, std::string_view bytes) override;
    std::optional<Datagram> Receive() override;
    int PollFd() const override { return fd_; }

    std::uint16_t LocalPort() const;
    const std::string& Address() const { return address_; }
    // errno of the last failed send, for log lines.
    int LastError() const { return lastError_; }

  private:
    int fd_ = -1;
    std::string address_;
    int lastError_ = 0;
};

}  // namespace korvan::udp
