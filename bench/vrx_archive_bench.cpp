// Saving a clip of 1,000 archive pictures through the Vrx archive player (reads from a scripted
// client that answers at once, the bitmap copies, the AVI writer), beside libavcodec encoding the
// same pictures alone, in turns in the same run. Goals: at most 1.5 times the baseline, and at
// least 10 times faster than the clip's own 40 s.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "korvan/video/stub_adapters.h"
#include "korvan/video/vrx/fake_vrx_library.h"
#include "korvan/video/vrx/vrx_adapter.h"
#include "korvan/video/vrx/vrx_archive.h"
#include "mjpeg_baseline.h"
#include "paired_runs.h"
#include "support/temp_folder.h"

namespace {

using korvan::TkvsPicture;
using korvan::media::FrameSize;

constexpr int kPictures = 1000;
constexpr int kCamera = 3;
constexpr FrameSize kClipSize{432, 288};
constexpr double kClipSeconds = kPictures * 0.04;
constexpr double kStart = 46000.5;
constexpr double kPictureTime = 0.04 / 86400;
constexpr int kRounds = 5;

// An archive of one camera's pictures 40 ms apart, delivered as fast as they are asked for.
class InstantArchive final : public vrx_test::FakeVrxLibrary {
  public:
    explicit InstantArchive(const std::vector<TkvsPicture>& pictures) : pictures_(pictures) {}

    std::int32_t VrxClient_Arch_FindData(std::int32_t, double, bool) override {
        next_ = 0;
        return 1;
    }
    std::int32_t VrxClient_Window_Arch_ReadNextRGB(std::int32_t, std::int32_t* Camera, void* Buffer,
                                                   std::int32_t* Width, std::int32_t* Height,
                                                   double* Time) override {
        if (next_ >= kPictures) return -1;
        const auto& p = pictures_[next_ % pictures_.size()];
        std::memcpy(Buffer, p.Bgr.data(), p.Bgr.size());
        *Camera = kCamera;
        *Width = p.Width;
        *Height = p.Height;
        *Time = kStart + next_ * kPictureTime;
        ++next_;
        return 1;
    }

  private:
    const std::vector<TkvsPicture>& pictures_;
    int next_ = 0;
};

void BM_VrxSaveVideo1000(benchmark::State& state) {
    const FrameSize source{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    const auto pictures = bench::ArchivePictures(source);
    test::TempFolder folder;
    std::vector<std::string> journal;
    test::StubCamera camera(journal);
    camera.Number = kCamera;
    korvan::TkvsVRXArchive player(std::make_shared<InstantArchive>(pictures), {});
    player.Camera = &camera;
    player.ClipStart = kStart;
    player.EventTime = korvan::vrx::DateTimeToFileTime(kStart);
    player.EndTime = korvan::vrx::DateTimeToFileTime(kStart + kPictures * kPictureTime);
    const auto clip = (folder.path() / "clip.avi").string();
    bench::PairedRuns runs;
    bool ok = true;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            runs.Turn(
                [&] {
                    const double t0 = bench::WallSeconds();
                    ok = player.SaveVideo(clip) && ok;
                    return bench::WallSeconds() - t0;
                },
                [&] {
                    const double t0 = bench::WallSeconds();
                    ok = bench::EncodeAlone(pictures, kPictures, kClipSize) && ok;
                    return bench::WallSeconds() - t0;
                });
        }
        state.SetIterationTime(runs.SubjectMedian());
    }
    if (!ok) {
        state.SkipWithError("saving failed");
        return;
    }
    runs.Report(state, "save");
    const double s = runs.SubjectMedian();
    state.counters["x_real_time"] = kClipSeconds / s;
    std::printf(
        "%dx%d pictures: SaveVideo %.0f ms, libavcodec alone %.0f ms, ratio %.2f (goal <= 1.5), "
        "%.0fx faster than real time (goal >= 10)\n",
        source.width, source.height, s * 1000, runs.BaselineMedian() * 1000, runs.Ratio(),
        kClipSeconds / s);
}

BENCHMARK(BM_VrxSaveVideo1000)
    ->Args({704, 576})
    ->Args({432, 288})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
