#pragma once

// Loopback helpers for tests of the workstation network: free ports, raw peers, a fixed-seed
// fault injector, and waiting on conditions.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "korvan/net/udp_socket.h"

namespace test::udp {

using korvan::udp::ByteString;
using korvan::udp::Datagram;

// Polls the predicate until it holds or the deadline passes; the deadline is generous, the
// test only waits as long as the condition takes.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A port number that is free for UDP on every address given (one free port, bound and then
// released); callers retry when someone else takes it in between.
inline std::uint16_t FreeUdpPort(const std::vector<std::string>& addresses) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        korvan::udp::UdpSocket first(addresses.at(0), 0);
        const std::uint16_t port = first.LocalPort();
        bool free = true;
        for (std::size_t i = 1; i < addresses.size() && free; ++i) {
            try {
                korvan::udp::UdpSocket other(addresses[i], port);
            } catch (const std::system_error&) {
                free = false;
            }
        }
        if (free) return port;
    }
    throw std::runtime_error("no UDP port free on all test addresses");
}

// Builds something that binds ports, with a fresh port when a bind fails because the port was
// taken in the meantime.
template <typename Make>
auto WithFreePort(const std::vector<std::string>& addresses, Make make) {
    for (int attempt = 0;; ++attempt) {
        try {
            return make(FreeUdpPort(addresses));
        } catch (const std::system_error&) {
            if (attempt >= 5) throw;
        }
    }
}

// A plain socket that plays a peer by hand.
class RawPeer {
  public:
    RawPeer(const std::string& address, std::uint16_t port) : socket_(address, port) {}

    void Send(const std::string& ip, std::uint16_t port, const ByteString& bytes) {
        if (socket_.SendTo(ip, port, bytes) != korvan::udp::SendError::None)
            throw std::runtime_error("RawPeer send failed");
    }
    std::optional<Datagram> Receive(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            if (auto d = socket_.Receive()) return d;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{socket_.PollFd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }
    // The next datagram from ip (and port, when not 0); datagrams from elsewhere, such as
    // strays of other test processes on the same loopback, are passed over.
    std::optional<Datagram> ReceiveFrom(
        const std::string& ip, std::uint16_t port = 0,
        std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            auto d = Receive(std::max(left, std::chrono::milliseconds(0)));
            if (!d) return std::nullopt;
            if (d->fromIP == ip && (port == 0 || d->port == port)) return d;
        }
    }
    // Nothing arrives from ip (and port) within the time given (for "is never answered").
    bool SilentFrom(const std::string& ip, std::uint16_t port, std::chrono::milliseconds window) {
        return !ReceiveFrom(ip, port, window).has_value();
    }
    std::uint16_t Port() const { return socket_.LocalPort(); }

  private:
    korvan::udp::UdpSocket socket_;
};

// Drops or corrupts outgoing datagrams with fixed-seed chances; thread-safe, since frames and
// confirmations leave on different threads. The seed is in the test's log.
class FaultInjector {
  public:
    FaultInjector(std::uint32_t seed, double dropRate, double corruptRate)
        : seed_(seed), random_(seed), dropRate_(dropRate), corruptRate_(corruptRate) {}

    korvan::udp::SendHook Hook() {
        return [this](ByteString& d, const std::string&, std::uint16_t) { return Apply(d); };
    }
    bool Apply(ByteString& d) {
        std::lock_guard lock(mutex_);
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (chance(random_) < dropRate_) {
            ++dropped_;
            return false;
        }
        if (!d.empty() && chance(random_) < corruptRate_) {
            std::uniform_int_distribution<std::size_t> at(0, d.size() - 1);
            d[at(random_)] ^= static_cast<char>(1 << (random_() % 8));
            ++corrupted_;
        }
        return true;
    }
    std::uint32_t Seed() const { return seed_; }
    int Dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }
    int Corrupted() const {
        std::lock_guard lock(mutex_);
        return corrupted_;
    }

  private:
    const std::uint32_t seed_;
    mutable std::mutex mutex_;
    std::mt19937 random_;
    double dropRate_;
    double corruptRate_;
    int dropped_ = 0;
    int corrupted_ = 0;
};

}  // namespace test::udp
