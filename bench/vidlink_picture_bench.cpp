// Live-picture decoding of a 704 x 576 key picture in turns with libturbojpeg's raw BGR decode
// of the same file (CPU of the decoding thread, medians and ratio): the key alone (goal: at
// most 1.5; a grey key as well), with a 10% block delta (goal: at most 1.3) and with a whole-frame
// run-mask delta (a second full JPEG to decode: about 2 by its nature). Then live key pictures per
// second through the library's VrxClient_Window_GetRealRGB with 1, 2, 4 and 8 caller threads on two
// simulated servers, the thread counts in turns; scale_8: 8 threads over 1 (goal: at least 4
// on a machine with 8 cores).

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paired_runs.h"
#include "vidlink/picture.h"
#include "vidlink/vrx_client.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink/vrx_server_sim.h"
#include "vrx_open.h"

namespace {

using namespace vidlink;
using namespace vidlink::test;

struct Pictures {
    std::string key;
    std::string greyKey;
    std::string blockDelta;
    std::string maskDelta;

    Pictures() {
        const YccPicture target = YccPicture::Patches(704, 576, true, 1);
        key = EncodeJpeg(YccPicture::Patches(704, 576, true, 0), 85);
        greyKey = EncodeJpeg(YccPicture::Patches(704, 576, false, 0), 85);
        std::vector<std::pair<int, int>> blocks;
        for (int b = 0; b < 88 * 72; b += 10) blocks.emplace_back(b % 88, b / 88);
        blockDelta = BlockDelta(target, blocks, 40, 85);
        std::vector<std::uint8_t> mask(delta::kMaskBytes, 0);
        for (std::size_t i = 0; i < mask.size(); i += 7) mask[i] = 0x0F;
        maskDelta = MaskDelta(mask, EncodeJpeg(target, 85), true);
    }
};

const Pictures& Shared() {
    static const Pictures p;
    return p;
}

ByteSpan Span(const std::string& s) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Thread CPU seconds of n calls of f.
template <typename F>
double CpuOf(int n, F&& f) {
    const double start = bench::ThreadCpuSeconds();
    for (int i = 0; i < n; ++i) f();
    return (bench::ThreadCpuSeconds() - start) / n;
}

void DecodeBesideRaw(benchmark::State& state, const std::string& key, const std::string& delta) {
    constexpr int kCalls = 20;
    PictureDecoder decoder;
    tjhandle raw = tjInitDecompress();
    std::vector<unsigned char> out(704 * 576 * 3);
    bool failed = false;
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                return CpuOf(kCalls, [&] {
                    std::int32_t w = 0, h = 0;
                    failed |= !decoder.DecodeFrameToBgr(Span(key), Span(delta), w, h);
                    benchmark::DoNotOptimize(decoder.BgrPicture());
                });
            },
            [&] {
                return CpuOf(kCalls, [&] {
                    failed |=
                        tjDecompress2(raw, reinterpret_cast<const unsigned char*>(key.data()),
                                      key.size(), out.data(), 704, 704 * 3, 576, TJPF_BGR, 0) != 0;
                    benchmark::DoNotOptimize(out.data());
                });
            });
    }
    tjDestroy(raw);
    if (failed) state.SkipWithError("decode failed");
    runs.Report(state, "decode");
}

void KeyBesideRaw(benchmark::State& state) { DecodeBesideRaw(state, Shared().key, {}); }
void GreyKeyBesideRaw(benchmark::State& state) { DecodeBesideRaw(state, Shared().greyKey, {}); }
void BlockDelta10BesideRaw(benchmark::State& state) {
    DecodeBesideRaw(state, Shared().key, Shared().blockDelta);
}
void MaskDeltaBesideRaw(benchmark::State& state) {
    DecodeBesideRaw(state, Shared().key, Shared().maskDelta);
}

// Two servers of 16 cameras each on the library's process-wide client, set up once.
struct Servers {
    VrxServerSim a, b;
    bool ready = false;

    Servers() {
        a.setCameraRange(0, 15);
        b.setCameraRange(16, 31);
        const std::string key = Shared().key;
        for (auto* sim : {&a, &b}) {
            sim->setHandler(0x0F2, [key](const SimRequest& q) { return LiveReply(q, key); });
        }
        ready = bench::OpenActiveServer(a) && bench::OpenActiveServer(b);
    }
    ~Servers() { VrxClient_CloseAll(); }
};

// Pictures per second of `threads` callers over a fixed time, each on its own cameras.
double PicturesPerSecond(int threads, bool& failed) {
    constexpr auto kRun = std::chrono::milliseconds(1500);
    std::atomic<long> pictures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            std::vector<std::uint8_t> buffer(VRX_BUF_SIZE);
            std::int32_t camera = t * 5 % 32;
            while (!stop) {
                std::int32_t w = 0, h = 0;
                double time = 0;
                if (!VrxClient_Window_GetRealRGB(camera, buffer.data(), &w, &h, &time)) {
                    failed = true;
                    break;
                }
                ++pictures;
                camera = (camera + 1) % 32;
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRun);
    stop = true;
    for (auto& c : callers) c.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(pictures.load()) / seconds;
}

void LivePicturesByThreads(benchmark::State& state) {
    static Servers servers;
    if (!servers.ready) {
        state.SkipWithError("no servers");
        return;
    }
    const int counts[] = {1, 2, 4, 8};
    std::vector<double> rates[4];
    bool failed = false;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) rates[i].push_back(PicturesPerSecond(counts[i], failed));
    }
    if (failed) state.SkipWithError("no picture");
    for (int i = 0; i < 4; ++i) {
        state.counters["pps_" + std::to_string(counts[i])] = bench::Median(rates[i]);
    }
    const double one = bench::Median(rates[0]);
    state.counters["scale_8"] = one > 0 ? bench::Median(rates[3]) / one : 0;
}

BENCHMARK(KeyBesideRaw)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(GreyKeyBesideRaw)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BlockDelta10BesideRaw)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(MaskDeltaBesideRaw)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(LivePicturesByThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
