// Sixteen live Vrx views (a 4 x 4 template) of 704 x 576 pictures from two simulated servers,
// each worker fetching every 40 ms through libVidLink.so and handing its picture on:
// - CPU of the worker threads per picture handed on, in turns with libturbojpeg's raw BGR
//   decode of the same picture (goal: ratio at most 1.3);
// - the age of a picture when handed on, server time to hand-over, p50 and p99 (goal: p99
//   under 80 ms);
// - pictures per second of the eight views of one server while the other server stalls every
//   reply by 1 s, beside the same views with both servers answering (goal: ratio about 1).

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "korvan/video/vrx/live_view.h"
#include "korvan/video/vrx/vrx_adapter.h"
#include "paired_runs.h"
#include "platform/datetime.h"
#include "thread_cpu.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink/vrx_server_sim.h"
#include "vrx_open.h"

namespace {

using namespace vidlink::test;
using korvan::TViewVRXVideo;

constexpr int kViews = 16;
constexpr auto kLivePause = std::chrono::milliseconds(40);
constexpr auto kRun = std::chrono::milliseconds(2000);
constexpr int kStallMs = 1000;

double NowDateTime() { return platform::ToTDateTime(std::chrono::system_clock::now()); }

const std::string& Key() {
    static const std::string key = EncodeJpeg(YccPicture::Patches(704, 576, true, 0), 85);
    return key;
}

// Counts what reaches it and how old each picture was, by its worker's picture time.
class AgeSink : public korvan::TkvsPictureSink {
  public:
    void PostPicture(korvan::TkvsPicture Picture) override {
        const double age = (NowDateTime() - worker->LastTime()) * 86400000.0;
        benchmark::DoNotOptimize(Picture.Bgr.data());
        std::lock_guard lock(mutex);
        ages.push_back(age);
    }
    const TViewVRXVideo* worker = nullptr;
    std::mutex mutex;
    std::vector<double> ages;
};

// Cameras 0..7 on a, 8..15 on b; every reply carries the time it was sent.
struct Servers {
    VrxServerSim a, b;
    std::atomic<bool> stallB{false};
    bool ready = false;

    Servers() {
        a.setCameraRange(0, 7);
        b.setCameraRange(8, 15);
        a.setHandler(
            0x0F2, [](const SimRequest& q) { return LiveReply(q, Key(), "", "", NowDateTime()); });
        b.setHandler(0x0F2, [this](const SimRequest& q) {
            if (stallB) std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
            return LiveReply(q, Key(), "", "", NowDateTime());
        });
        ready = bench::OpenActiveServer(a) && bench::OpenActiveServer(b);
    }
    ~Servers() { VrxClient_CloseAll(); }
};

Servers& Shared() {
    static Servers servers;
    return servers;
}

struct Run {
    double cpuSeconds = 0;
    std::vector<double> ages;
    long picturesOfA = 0;
};

// The views run for kRun; CPU of their threads, and what reached each sink.
Run RunViews() {
    const auto source =
        std::make_shared<korvan::TkvsVrxPictureSource>(korvan::vrx::VidLinkLibrary());
    const auto before = bench::Threads();
    std::vector<std::shared_ptr<AgeSink>> sinks;
    std::vector<std::shared_ptr<TViewVRXVideo>> views;
    for (int camera = 0; camera < kViews; ++camera) {
        auto sink = std::make_shared<AgeSink>();
        auto view = std::make_shared<TViewVRXVideo>(camera + 1, camera, source, sink, NowDateTime(),
                                                    kLivePause);
        sink->worker = view.get();
        sinks.push_back(sink);
        views.push_back(view);
    }
    for (auto& v : views) v->Start();
    std::this_thread::sleep_for(kRun);
    Run run;
    run.cpuSeconds = bench::CpuOfThreadsBesides(before);
    for (auto& v : views) korvan::TkvsVrxWorker::Stop(v, std::chrono::seconds(5));
    for (int camera = 0; camera < kViews; ++camera) {
        std::lock_guard lock(sinks[camera]->mutex);
        auto& ages = sinks[camera]->ages;
        run.ages.insert(run.ages.end(), ages.begin(), ages.end());
        if (camera < 8) run.picturesOfA += static_cast<long>(ages.size());
    }
    return run;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void LiveViewsBesideRawDecode(benchmark::State& state) {
    auto& servers = Shared();
    if (!servers.ready) {
        state.SkipWithError("no servers");
        return;
    }
    const std::string& key = Key();
    tjhandle raw = tjInitDecompress();
    std::vector<unsigned char> out(704 * 576 * 3);
    std::vector<double> ages;
    bench::PairedRuns runs;
    bool failed = false;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                const auto run = RunViews();
                ages.insert(ages.end(), run.ages.begin(), run.ages.end());
                failed |= run.ages.empty();
                return run.ages.empty() ? 0 : run.cpuSeconds / static_cast<double>(run.ages.size());
            },
            [&] {
                constexpr int kDecodes = 50;
                const double start = bench::ThreadCpuSeconds();
                for (int i = 0; i < kDecodes; ++i) {
                    failed |=
                        tjDecompress2(raw, reinterpret_cast<const unsigned char*>(key.data()),
                                      key.size(), out.data(), 704, 704 * 3, 576, TJPF_BGR, 0) != 0;
                    benchmark::DoNotOptimize(out.data());
                }
                return (bench::ThreadCpuSeconds() - start) / kDecodes;
            });
    }
    tjDestroy(raw);
    if (failed) state.SkipWithError("no pictures");
    runs.Report(state, "cpu_per_picture");
    state.counters["age_p50_ms"] = Percentile(ages, 0.5);
    state.counters["age_p99_ms"] = Percentile(ages, 0.99);
    state.counters["pictures_per_s"] =
        static_cast<double>(ages.size()) / (static_cast<double>(state.iterations()) * 2.0);
}

void OneServerStalled(benchmark::State& state) {
    auto& servers = Shared();
    if (!servers.ready) {
        state.SkipWithError("no servers");
        return;
    }
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                servers.stallB = true;
                const auto run = RunViews();
                servers.stallB = false;
                return static_cast<double>(run.picturesOfA);
            },
            [&] { return static_cast<double>(RunViews().picturesOfA); });
    }
    state.counters["pictures_of_a_stalled"] = runs.SubjectMedian();
    state.counters["pictures_of_a_baseline"] = runs.BaselineMedian();
    state.counters["stalled_ratio"] = runs.Ratio();
}

BENCHMARK(LiveViewsBesideRawDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OneServerStalled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
