// Writing a clip of 1,000 archive pictures as a 432 x 288 Motion-JPEG AVI through the media
// layer's writer, beside libavcodec encoding the same pictures alone (the same conversion,
// quantiser, tables and threads, packets dropped, no container, no file), interleaved round by
// round in the same run. Goals: at most 1.5 times the baseline, and at least 10 times faster than
// the clip's own 40 s. Pictures at a live picture's size (stretched) and at the clip's size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "korvan/video/media/avi_writer.h"
#include "mjpeg_baseline.h"
#include "support/temp_folder.h"

namespace {

using korvan::TkvsPicture;
using korvan::media::AviWriter;
using korvan::media::FrameSize;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 1000;
constexpr FrameSize kClipSize{432, 288};
constexpr double kClipSeconds = kPictures * 0.04;
constexpr int kRounds = 5;

bool WriteClip(const std::vector<TkvsPicture>& pictures, const std::filesystem::path& file) {
    AviWriter writer;
    if (!writer.Open(file, kClipSize).ok()) return false;
    for (int i = 0; i < kPictures; ++i) {
        if (!writer.AddFrame(korvan::media::ViewOf(pictures[i % pictures.size()])).ok())
            return false;
    }
    return writer.Finish().ok();
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SaveClip1000(benchmark::State& state) {
    const FrameSize source{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    const std::vector<TkvsPicture> pictures = bench::ArchivePictures(source);
    test::TempFolder folder;
    std::vector<double> writer, baseline;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Alternate which goes first, so that neither always finds warm caches.
            for (int turn = 0; turn < 2; ++turn) {
                const bool writerTurn = (round + turn) % 2 == 0;
                const auto t0 = Clock::now();
                const bool ok = writerTurn ? WriteClip(pictures, folder.path() / "clip.avi")
                                           : bench::EncodeAlone(pictures, kPictures, kClipSize);
                const double s = Seconds(Clock::now() - t0);
                if (!ok) {
                    state.SkipWithError("writing failed");
                    return;
                }
                (writerTurn ? writer : baseline).push_back(s);
            }
        }
        state.SetIterationTime(Median(writer));
    }
    const double w = Median(writer), b = Median(baseline);
    state.counters["writer_ms"] = w * 1000;
    state.counters["baseline_ms"] = b * 1000;
    state.counters["ratio"] = w / b;
    state.counters["x_real_time"] = kClipSeconds / w;
    std::printf(
        "%dx%d pictures: writer %.0f ms, libavcodec alone %.0f ms, ratio %.2f (goal <= 1.5), "
        "%.0fx faster than real time (goal >= 10)\n",
        source.width, source.height, w * 1000, b * 1000, w / b, kClipSeconds / w);
}

BENCHMARK(BM_SaveClip1000)
    ->Args({704, 576})
    ->Args({432, 288})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
