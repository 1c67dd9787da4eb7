// Archive reads of a 16 KB picture merged over 1 and 31 simulated servers, beside a plain
// exchange of the same block with one server in the same run. The difference is what the
// merged time line costs per read: choosing the server among up to 31 slots and the mask
// slice.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vidlink/client.h"
#include "vidlink/vrx_server_sim.h"

namespace {

using namespace vidlink;
using namespace vidlink::test;

// Times one client call per iteration against simulators reached over loopback. Both benchmarks
// create the simulators, then let OpenAll install the handlers and connect, and only then start
// timing. ArchiveReadNext must also seek once with Arch_FindData, since the seek handler is what
// puts a simulator's picture counter back to zero. The picture times interleave between servers,
// so reading in time order moves from server to server.
constexpr std::int32_t kBlock = 16 * 1024;
constexpr double kStart = 45418.5;
// Times are in days, so a second is 1/86400 and this step is 40 ms.
constexpr double kStep = 1.0 / 86400.0 / 25;  // 25 pictures a second per server

// A server whose archive never ends: every read delivers the block and moves on one picture.
void ServeEndlessArchive(VrxServerSim& sim, int index) {
    const std::string block(kBlock, '\x5A');
    // The handlers are copied out of this function and outlive it, so the seek and read handlers
    // share one counter through the pointer.
    auto position = std::make_shared<std::atomic<long>>(0);
    // Each server lags the one before by 1/64 step, or 0.625 ms. Server 30 is 18.75 ms behind
    // server 0, still less than one step, so within a step the servers come in index order.
    const double offset = index * kStep / 64;  // servers take turns
    sim.setHandler(cmd::Archive(0, cmd::kArchFindData), [=](const SimRequest& q) {
        position->store(0);
        SimReply r = Echo(q);
        r.header.param[0] = 1;
        r.header.time = kStart + offset;
        return r;
    });
    sim.setHandler(cmd::Archive(0, cmd::kArchReadNext), [=](const SimRequest& q) {
        // The first read after a seek gets n = 1, so its picture is one step later than the time
        // the seek reported.
        const long n = position->fetch_add(1) + 1;
        SimReply r = Echo(q);
        r.header.param[0] = 1;
        r.header.param[5] = kBlock;
        r.header.time = kStart + offset + static_cast<double>(n) * kStep;
        r.blocks.push_back(block);
        return r;
    });
    // The same block serves the plain exchange, so both benchmarks move equal payloads.
    sim.setHandler(cmd::kGetActivePoint, [=](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = kBlock;
        r.blocks.push_back(block);
        return r;
    });
}

bool OpenAll(VrxClient& client, std::vector<std::unique_ptr<VrxServerSim>>& sims) {
    for (std::size_t i = 0; i < sims.size(); ++i) {
        // Ranges do not overlap: server 0 has cameras 0 to 31, and server 30 has 960 to 991.
        const auto first = static_cast<std::int32_t>(i * 32);
        sims[i]->setCameraRange(first, first + 31);
        // The handlers go in before the client connects, so no request can arrive without one.
        ServeEndlessArchive(*sims[i], static_cast<int>(i));
        const int slot = client.OpenServer(nullptr, "127.0.0.1", sims[i]->port(), 1 << 20, 0);
        std::int32_t state = 0;
        // Polls about once a millisecond, up to 5000 times. Running out is not an error here; the
        // Data call below decides whether the connection is usable.
        for (int k = 0; k < 5000 && state != static_cast<std::int32_t>(TSocketState::ssActive);
             ++k) {
            client.State(&state, slot);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::uint8_t data[server_data::kSize];
        if (client.Data(data, nullptr, slot) != 1) return false;
    }
    return true;
}

void PlainExchange(benchmark::State& state) {
    std::vector<std::unique_ptr<VrxServerSim>> sims;
    sims.push_back(std::make_unique<VrxServerSim>());
    VrxClient client;
    if (!OpenAll(client, sims)) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<std::uint8_t> buffer(kBlock);
    for (auto _ : state) {
        if (client.GetActivePoint(3, buffer.data(), kBlock) != 1) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void ArchiveReadNext(benchmark::State& state) {
    std::vector<std::unique_ptr<VrxServerSim>> sims;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        sims.push_back(std::make_unique<VrxServerSim>());
    }
    VrxClient client;
    // The seek is tried only when all servers are open, and must succeed before the first read.
    if (!OpenAll(client, sims) || client.Arch_FindData(0, kStart, true) != 1) {
        state.SkipWithError("no archive");
        return;
    }
    // One byte per camera, all set to 1, so that no camera of any server is left out of the merge.
    std::vector<std::uint8_t> mask(kCameraCount, 1), buffer(kBlock);
    for (auto _ : state) {
        std::int32_t camera = 0, extra = 0, length = 0;
        TDateTime time = 0;
        if (client.Arch_ReadNext(0, 1, &camera, mask.data(), &extra, &time, buffer.data(), kBlock,
                                 &length) != 1 ||
            length != kBlock) {
            // A short picture counts as a failure too, since it would be cheaper to deliver. The
            // break is needed because SkipWithError does not leave the loop by itself.
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(PlainExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ArchiveReadNext)->Arg(1)->Arg(31)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
