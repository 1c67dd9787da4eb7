// Live-picture decoding of a 704 x 576 key picture beside libturbojpeg's raw BGR decode of the
// same file in the same run (target: at most 1.5 times the raw time), the same key with a 10%
// block delta and with a run-mask delta, and pictures per second through the library's
// VrxClient_Window_GetRealRGB with 1, 4 and 8 threads on two simulated servers.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vidlink/picture.h"
#include "vidlink/vrx_client.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink/vrx_server_sim.h"

namespace {

using namespace vidlink;
using namespace vidlink::test;

struct Pictures {
    std::string key;
    std::string blockDelta;
    std::string maskDelta;

    Pictures() {
        const YccPicture target = YccPicture::Patches(704, 576, true, 1);
        key = EncodeJpeg(YccPicture::Patches(704, 576, true, 0), 85);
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

void RawTurboJpegBgr(benchmark::State& state) {
    const std::string& key = Shared().key;
    tjhandle h = tjInitDecompress();
    std::vector<unsigned char> out(704 * 576 * 3);
    for (auto _ : state) {
        if (tjDecompress2(h, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                          out.data(), 704, 704 * 3, 576, TJPF_BGR, 0) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(h);
    state.SetItemsProcessed(state.iterations());
}

void Decode(benchmark::State& state, const std::string& delta) {
    PictureDecoder decoder;
    const std::string& key = Shared().key;
    for (auto _ : state) {
        std::int32_t w = 0, h = 0;
        if (!decoder.DecodeFrameToBgr(Span(key), Span(delta), w, h)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(decoder.BgrPicture());
    }
    state.SetItemsProcessed(state.iterations());
}

void DecodeFrameToBgrKey(benchmark::State& state) { Decode(state, {}); }
void DecodeFrameToBgrBlockDelta10(benchmark::State& state) { Decode(state, Shared().blockDelta); }
void DecodeFrameToBgrMaskDelta(benchmark::State& state) { Decode(state, Shared().maskDelta); }

// Two servers of 16 cameras each on the library's process-wide client, set up once.
struct Servers {
    VrxServerSim a, b;
    bool ready = false;

    Servers() {
        a.setCameraRange(0, 15);
        b.setCameraRange(16, 31);
        const std::string key = Shared().key;
        const std::string delta = Shared().blockDelta;
        for (auto* sim : {&a, &b}) {
            sim->setHandler(0x0F2,
                            [key, delta](const SimRequest& q) { return LiveReply(q, key, delta); });
        }
        ready = Open(a) && Open(b);
    }
    ~Servers() { VrxClient_CloseAll(); }

    static bool Open(VrxServerSim& sim) {
        // No bandwidth gate: the figure is the library's own.
        const std::int32_t slot =
            VrxClient_OpenServer(nullptr, "127.0.0.1", sim.port(), 1 << 30, 0);
        std::int32_t state = 0;
        for (int i = 0; i < 5000 && state != VRX_SS_ACTIVE; ++i) {
            VrxClient_State(&state, slot);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        TServerData data{};
        return state == VRX_SS_ACTIVE && VrxClient_Data(&data, "        ", slot) == 1;
    }
};

void WindowGetRealRGB(benchmark::State& state) {
    static Servers servers;
    if (!servers.ready) {
        state.SkipWithError("no servers");
        return;
    }
    std::vector<std::uint8_t> buffer(VRX_BUF_SIZE);
    std::int32_t camera = static_cast<std::int32_t>(state.thread_index() * 5 % 32);
    for (auto _ : state) {
        std::int32_t w = 0, h = 0;
        double time = 0;
        if (!VrxClient_Window_GetRealRGB(camera, buffer.data(), &w, &h, &time)) {
            state.SkipWithError("no picture");
            break;
        }
        camera = (camera + 1) % 32;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(RawTurboJpegBgr)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeFrameToBgrKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeFrameToBgrBlockDelta10)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeFrameToBgrMaskDelta)->Unit(benchmark::kMicrosecond);
BENCHMARK(WindowGetRealRGB)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(4)
    ->Threads(8);

}  // namespace

BENCHMARK_MAIN();
