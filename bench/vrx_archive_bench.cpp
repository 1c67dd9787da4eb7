// Saving a clip of 1,000 archive pictures through the Vrx archive player (reads from a scripted
// client that answers at once, the bitmap copies, the AVI writer), beside libavcodec encoding the
// same pictures alone, in turns in the same run. Goals: at most 1.5 times the baseline, and at
// least 10 times faster than the clip's own 40 s.
//
// ViewPicture through libVidLink.so on a simulated server that takes 3 s for every archive
// read, beside the plainest bounded wait for the same read: a thread of its own that seeks and
// reads, waited for 500 ms through a future. Goal: ViewPicture returns within 0.6 s.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "korvan/video/stub_adapters.h"
#include "korvan/video/vrx/fake_vrx_library.h"
#include "korvan/video/vrx/vrx_adapter.h"
#include "korvan/video/vrx/vrx_archive.h"
#include "mjpeg_baseline.h"
#include "paired_runs.h"
#include "support/temp_folder.h"
#include "vidlink/vrx_archive_sim.h"
#include "vidlink/vrx_pictures.h"
#include "vrx_open.h"

namespace {

using korvan::TkvsPicture;
using korvan::media::FrameSize;

// Measures the archive player at two extremes, with a plain baseline in turns. Saving reads from
// InstantArchive, so its time holds no network or server wait; viewing goes through the
// process-wide client to a simulator that holds each read back for 3 s. The view benchmark leaves
// reads running after its timed calls return, so it must let them end before it closes the client
// and drops the simulator. Both pass the subject's median to the framework as manual time.
constexpr int kPictures = 1000;
constexpr int kCamera = 3;
constexpr FrameSize kClipSize{432, 288};
// 1000 pictures at 0.04 s each make the 40 s against which saving speed is compared.
constexpr double kClipSeconds = kPictures * 0.04;
constexpr double kStart = 46000.5;
// The same 40 ms as a fraction of a day, the unit in which picture times are added to kStart.
constexpr double kPictureTime = 0.04 / 86400;
constexpr int kRounds = 5;

// An archive of one camera's pictures 40 ms apart, delivered as fast as they are asked for.
class InstantArchive final : public vrx_test::FakeVrxLibrary {
  public:
    explicit InstantArchive(const std::vector<TkvsPicture>& pictures) : pictures_(pictures) {}

    std::int32_t VrxClient_Arch_FindData(std::int32_t, double, bool) override {
        // The requested time is ignored: a seek always goes back to the first picture. Each save
        // needs this, because the one before has used the archive up.
        next_ = 0;
        return 1;
    }
    std::int32_t VrxClient_Window_Arch_ReadNextRGB(std::int32_t, std::int32_t* Camera, void* Buffer,
                                                   std::int32_t* Width, std::int32_t* Height,
                                                   double* Time) override {
        // The archive ends after 1000 pictures however few distinct ones it was given, as they are
        // repeated in a circle. With 25 of them, read 30 would deliver picture 5.
        if (next_ >= kPictures) return 0;  // no more pictures
        const auto& p = pictures_[next_ % pictures_.size()];
        // The caller's buffer must have room for the whole picture. This copy is part of the
        // measured saving time.
        std::memcpy(Buffer, p.Bgr.data(), p.Bgr.size());
        *Camera = kCamera;
        *Width = p.Width;
        *Height = p.Height;
        *Time = kStart + next_ * kPictureTime;
        ++next_;
        return 1;
    }

  private:
    // Only a reference is kept, so the vector must outlive the archive and the player that holds
    // it.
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
    // The end lies 40 s after the start, while the last picture is at 39.96 s, so all 1000 fall
    // within the clip.
    player.EndTime = korvan::vrx::DateTimeToFileTime(kStart + kPictures * kPictureTime);
    const auto clip = (folder.path() / "clip.avi").string();
    bench::PairedRuns runs;
    bool ok = true;
    for (auto _ : state) {
        // With a single framework iteration, these five rounds supply the values for the medians.
        for (int round = 0; round < kRounds; ++round) {
            runs.Turn(
                [&] {
                    const double t0 = bench::WallSeconds();
                    // The call stands before ok, so saving still runs after an earlier failure,
                    // while one failure keeps ok false. The same file name is used in each round.
                    ok = player.SaveVideo(clip) && ok;
                    return bench::WallSeconds() - t0;
                },
                [&] {
                    const double t0 = bench::WallSeconds();
                    ok = bench::EncodeAlone(pictures, kPictures, kClipSize) && ok;
                    return bench::WallSeconds() - t0;
                });
        }
        // The median so far, not the time of this iteration; with one iteration it covers all five
        // rounds.
        state.SetIterationTime(runs.SubjectMedian());
    }
    if (!ok) {
        state.SkipWithError("saving failed");
        return;
    }
    runs.Report(state, "save");
    const double s = runs.SubjectMedian();
    // A 40 s clip saved in 2 s would give 20 here.
    state.counters["x_real_time"] = kClipSeconds / s;
    std::printf(
        "%dx%d pictures: SaveVideo %.0f ms, libavcodec alone %.0f ms, ratio %.2f (goal <= 1.5), "
        "%.0fx faster than real time (goal >= 10)\n",
        source.width, source.height, s * 1000, runs.BaselineMedian() * 1000, runs.Ratio(),
        kClipSeconds / s);
}

// The host's image for ViewPicture: pictures are counted, not kept.
class CountingImage final : public korvan::TkvsPictureView {
    class Sink final : public korvan::TkvsPictureSink {
      public:
        void PostPicture(TkvsPicture) override { ++pictures; }
        // Atomic, so that pictures may be posted from another thread than the one using the image.
        std::atomic<int> pictures{0};
    };

  public:
    std::shared_ptr<korvan::TkvsPictureSink> PictureSink() override { return sink_; }
    TkvsPicture CurrentPicture() const override { return {}; }
    int ClientWidth() const override { return 432; }
    int ClientHeight() const override { return 288; }

  private:
    // Shared ownership lets whoever was given the sink go on posting to it after the image itself
    // is gone.
    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

constexpr auto kSlowRead = std::chrono::milliseconds(3000);
// One sixth of the read delay, so a view is bound to meet the limit before its picture can come.
constexpr auto kWindowWait = std::chrono::milliseconds(500);

void BM_VrxViewPictureSlowServer(benchmark::State& state) {
    using namespace vidlink::test;
    const std::string key = EncodeJpeg(YccPicture::Flat(176, 144, true, 200), 90);
    // Two pictures of the same content, 40 ms apart, both for the camera the player is set to.
    SimArchive archive({{kStart, kCamera, key, ""}, {kStart + kPictureTime, kCamera, key, ""}}, 0);
    VrxServerSim sim;
    sim.setCameraRange(0, 7);
    archive.serve(sim);
    // The archive makes its normal answer and only the delay is added. The archive is captured by
    // reference and declared before the simulator, so it is destroyed after it.
    sim.setHandler(SimArchiveCommand(0, sim_arch::kNextAjpg), [&](const SimRequest& q) {
        SimReply r = archive.answer(q);
        r.fault = SimFault::Delay;
        r.delayMs = static_cast<int>(kSlowRead.count());
        return r;
    });
    if (!bench::OpenActiveServer(sim) || VrxClient_Arch_Open(0) == 0) {
        state.SkipWithError("the simulated server did not open");
        return;
    }
    std::vector<std::string> journal;
    test::StubCamera camera(journal);
    camera.Number = kCamera;
    CountingImage image;
    // Kept outside the player's block because the threads run on for seconds after their turn and
    // are joined only at the end.
    std::vector<std::thread> plainReaders;
    {
        // The player lives in its own block, so it is gone before the wait for the remaining
        // workers begins.
        korvan::TkvsVRXArchive player(korvan::vrx::VidLinkLibrary(), {.StopWait = kWindowWait});
        player.Camera = &camera;
        player.Image = &image;
        player.ClipStart = kStart;
        bench::PairedRuns runs;
        std::vector<double> views;
        for (auto _ : state) {
            for (int round = 0; round < 2; ++round) {
                runs.Turn(
                    [&] {
                        const double t0 = bench::WallSeconds();
                        player.ViewPicture();
                        // Single times are kept beside PairedRuns because the printed line also
                        // gives the worst view, which a median would hide.
                        views.push_back(bench::WallSeconds() - t0);
                        return views.back();
                    },
                    [&] {
                        const double t0 = bench::WallSeconds();
                        // A future taken from a promise does not block when destroyed, unlike one
                        // from std::async, which would wait out the 3 s read and spoil the
                        // baseline.
                        std::promise<void> read;
                        auto done = read.get_future();
                        // The thread owns its promise and its buffer and takes nothing by
                        // reference from the turn, which ends long before the read does.
                        plainReaders.emplace_back([read = std::move(read)]() mutable {
                            std::vector<std::uint8_t> buffer(VRX_BUF_SIZE);
                            std::int32_t camera = 0, width = 0, height = 0;
                            double time = kStart;
                            VrxClient_Arch_FindData(0, kStart, true);
                            VrxClient_Window_Arch_ReadNextRGB(1, &camera, buffer.data(), &width,
                                                              &height, &time);
                            read.set_value();
                        });
                        // The outcome is not needed: the wait ends when the read finishes or after
                        // 500 ms, and with 3 s reads it is the limit that is timed.
                        done.wait_for(kWindowWait);
                        return bench::WallSeconds() - t0;
                    });
            }
            state.SetIterationTime(runs.SubjectMedian());
        }
        runs.Report(state, "view");
        // Taking the maximum needs at least one view; the single iteration supplies two.
        std::printf(
            "ViewPicture with 3 s reads: %.0f ms (worst %.0f ms, goal <= 600), a thread waited "
            "for 500 ms %.0f ms, ratio %.2f\n",
            runs.SubjectMedian() * 1000, *std::max_element(views.begin(), views.end()) * 1000,
            runs.BaselineMedian() * 1000, runs.Ratio());
    }
    // The reads left running end before the server goes.
    for (auto& t : plainReaders) t.join();
    while (korvan::TkvsVrxWorker::Alive() != 0) std::this_thread::yield();
    // The readers and the player's workers use the process-wide client, so the archive and the
    // connections are closed only after the joins and the worker count reaching zero.
    VrxClient_Arch_Close(0);
    VrxClient_CloseAll();
}

// One iteration is enough, since each round leaves 3 s reads behind that have to be waited for at
// the end.
BENCHMARK(BM_VrxViewPictureSlowServer)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Both source sizes are saved to the same baseline clip size of 432 x 288; the second case already
// has that size.
BENCHMARK(BM_VrxSaveVideo1000)
    ->Args({704, 576})
    ->Args({432, 288})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
