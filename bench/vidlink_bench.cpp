// One request with a 74 KB reply block through the library, in turns with the same bytes
// exchanged over a raw socket with the same simulator: the calling thread's CPU per exchange
// (the simulator's threads not counted), medians and ratio (goal: at most 1.5), and the wall
// time per exchange beside it.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "paired_runs.h"
#include "vidlink/client.h"
#include "vidlink/vrx_server_sim.h"

namespace {

using namespace vidlink;
using namespace vidlink::test;

// Compares the library's request path with a bare blocking socket talking to the same simulator
// handler. PerCall reads the calling thread's CPU and the wall clock around a group of calls, and
// the benchmark feeds the two figures into separate PairedRuns. Both connections are made and
// checked before timing, so only exchanges are measured.
constexpr std::int32_t kBlock = 74 * 1024;
constexpr std::int32_t kCamera = 3;

void ServeBlocks(VrxServerSim& sim) {
    const std::string block(kBlock, '\x5A');
    // The block is captured by value because the handler is called long after this function has
    // returned.
    sim.setHandler(cmd::kGetActivePoint, [block](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = kBlock;
        r.blocks.push_back(block);
        return r;
    });
}

bool RecvAll(int fd, char* at, std::size_t n) {
    while (n > 0) {
        // A stream may hand over any part of the reply, so the loop moves on by what came. Zero
        // means the peer closed and a negative value an error; both end the exchange as failed.
        ssize_t k = ::recv(fd, at, n, 0);
        if (k <= 0) return false;
        at += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

class RawSocket {
  public:
    explicit RawSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // TCP_NODELAY sends the small request at once instead of letting it wait for an earlier
        // segment's acknowledgement.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // The outcome is only stored, so the caller must ask Connected before the first Exchange.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        SimHeader h;
        h.command = cmd::kGetActivePoint;
        h.camera = kCamera;
        // Built once here, which leaves nothing but socket calls inside the timed Exchange.
        request_ = BuildSimHeader(h);
    }
    ~RawSocket() { ::close(fd_); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    bool Connected() const { return connected_; }

    bool Exchange() {
        // A partial send counts as failure, and MSG_NOSIGNAL turns a closed connection into an
        // error instead of a signal. The reply is read to its exact length, as leftover bytes
        // would be taken for the start of the next one.
        return ::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(request_.size()) &&
               RecvAll(fd_, reply_.data(), reply_.size());
    }

  private:
    int fd_;
    bool connected_ = false;
    std::string request_;
    std::vector<char> reply_ = std::vector<char>(kSimHeaderSize + kBlock);
};

// CPU and wall seconds of the calling thread per call, over n calls.
template <typename F>
std::pair<double, double> PerCall(int n, F&& f) {
    const double cpu = bench::ThreadCpuSeconds(), wall = bench::WallSeconds();
    for (int i = 0; i < n; ++i) f();
    // Braced values are evaluated left to right, so the CPU clock is read before the wall clock,
    // as at the start.
    return {(bench::ThreadCpuSeconds() - cpu) / n, (bench::WallSeconds() - wall) / n};
}

void LibraryBesideRawSocket(benchmark::State& state) {
    constexpr int kCalls = 50;
    VrxServerSim sim;
    ServeBlocks(sim);
    VrxClient client;
    const int slot = client.OpenServer(nullptr, "127.0.0.1", sim.port(), 1 << 20, 0);
    for (int i = 0; i < 5000; ++i) {
        std::int32_t s = 0;
        client.State(&s, slot);
        if (s == static_cast<std::int32_t>(TSocketState::ssActive)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint8_t data[server_data::kSize];
    RawSocket raw(sim.port());
    // Data and Connected are both tested before timing, so a state wait that ran out is caught
    // here.
    if (client.Data(data, nullptr, slot) != 1 || !raw.Connected()) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<char> buffer(kBlock);
    bool failed = false;
    bench::PairedRuns cpu, wall;
    for (auto _ : state) {
        std::pair<double, double> library, plain;
        cpu.Turn(
            [&] {
                library = PerCall(kCalls, [&] {
                    failed |= client.GetActivePoint(kCamera, buffer.data(), kBlock) != 1;
                    benchmark::DoNotOptimize(buffer.data());
                });
                return library.first;
            },
            [&] {
                plain = PerCall(kCalls, [&] { failed |= !raw.Exchange(); });
                return plain.first;
            });
        // Nothing is run again here: the wall figures were stored while cpu.Turn made the calls,
        // so both ratios describe the same exchanges. This has to come after cpu.Turn, or it would
        // record zeros.
        wall.Turn([&] { return library.second; }, [&] { return plain.second; });
    }
    if (failed) state.SkipWithError("exchange failed");
    cpu.Report(state, "cpu");
    wall.Report(state, "wall");
}

// Thirty turns of 50 calls make 1500 exchanges per side.
BENCHMARK(LibraryBesideRawSocket)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
