// One request with a 74 KB reply block through the library, beside the same bytes exchanged
// over a raw socket with the same simulator in the same run. The difference is the library's
// cost per exchange.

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

#include "vidlink/client.h"
#include "vidlink/vrx_server_sim.h"

namespace {

using namespace vidlink;
using namespace vidlink::test;

constexpr std::int32_t kBlock = 74 * 1024;
constexpr std::int32_t kCamera = 3;

void ServeBlocks(VrxServerSim& sim) {
    const std::string block(kBlock, '\x5A');
    sim.setHandler(cmd::kGetActivePoint, [block](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = kBlock;
        r.blocks.push_back(block);
        return r;
    });
}

void LibraryExchange(benchmark::State& state) {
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
    if (client.Data(data, nullptr, slot) != 1) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<char> buffer(kBlock);
    for (auto _ : state) {
        if (client.GetActivePoint(kCamera, buffer.data(), kBlock) != 1) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * (kBlock + 160));
}

bool RecvAll(int fd, char* at, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::recv(fd, at, n, 0);
        if (k <= 0) return false;
        at += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

void RawSocketExchange(benchmark::State& state) {
    VrxServerSim sim;
    ServeBlocks(sim);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(sim.port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    SimHeader h;
    h.command = cmd::kGetActivePoint;
    h.camera = kCamera;
    const std::string request = BuildSimHeader(h);
    std::vector<char> reply(kSimHeaderSize + kBlock);
    for (auto _ : state) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size()) ||
            !RecvAll(fd, reply.data(), reply.size())) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetBytesProcessed(state.iterations() * (kBlock + 160));
    ::close(fd);
}

BENCHMARK(RawSocketExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(LibraryExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
