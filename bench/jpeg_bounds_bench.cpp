// Pictures made to cost, as a broken or hostile GOAL server may send them, through the GOAL
// decode, in turns with a plain pass over the same answer (every byte looked at once, as the
// survey of its scans does): the refused ones, for their scans or for the memory or work they
// ask, cost about that pass and no memory. Beside them the dearest pictures the bounds let
// through, in turns with the raw decode: the bound is the time and memory they take. The peak
// memory of each decode is measured in a child process of its own.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "korvan/video/goal/jpeg_picture.h"
#include "paired_runs.h"
#include "support/jpeg_variants.h"

namespace {

using Flat = ::test::FlatProgressive;

template <typename F>
double CpuOf(F&& f) {
    const double start = bench::ThreadCpuSeconds();
    f();
    return bench::ThreadCpuSeconds() - start;
}

// A figure of /proc/self/status in kB ("VmRSS:", "VmHWM:").
double StatusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size()));
    return -1;
}

// The peak resident size that the decode adds, in MB, measured in a child process: the heap the
// parent freed is given back and large blocks mapped afresh, so that every page the decode takes
// counts, and the peak inherited from the parent is reset.
double PeakMegabytesOf(const std::string& jpeg) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::mallopt(M_MMAP_THRESHOLD, 64 << 10);
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = StatusKilobytes("VmRSS:");
        benchmark::DoNotOptimize(korvan::goal::DecodeJpeg(jpeg));
        const double mb = (StatusKilobytes("VmHWM:") - before) / 1024.0;
        [[maybe_unused]] const auto n = ::write(pipeFds[1], &mb, sizeof mb);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    double mb = -1;
    if (::read(pipeFds[0], &mb, sizeof mb) != sizeof mb) mb = -1;
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return mb;
}

void Report(benchmark::State& state, const std::string& jpeg, platform::JpegVerdict verdict,
            const bench::PairedRuns& runs) {
    runs.Report(state, "decode");
    state.counters["answer_KB"] = static_cast<double>(jpeg.size()) / 1024.0;
    state.counters["peak_MB"] = PeakMegabytesOf(jpeg);
    state.counters["shown"] = verdict == platform::JpegVerdict::Whole ? 1 : 0;
    state.SetLabel(std::string(platform::Describe(verdict)));
}

// The GOAL decode beside one pass over the picture's bytes, or beside libturbojpeg's raw decode
// of it.
enum class Baseline { BytePass, RawDecode };

void Decode(benchmark::State& state, Flat picture, Baseline baseline, bool shown) {
    const std::string jpeg = ::test::FlatProgressiveJpeg(picture);
    platform::JpegVerdict verdict{};
    tjhandle raw = tjInitDecompress();
    std::vector<unsigned char> out(std::size_t{3} * static_cast<std::size_t>(picture.width) *
                                   static_cast<std::size_t>(picture.height));
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                return CpuOf([&] {
                    benchmark::DoNotOptimize(korvan::goal::DecodeJpeg(jpeg, {}, &verdict));
                });
            },
            [&] {
                return CpuOf([&] {
                    if (baseline == Baseline::BytePass) {
                        benchmark::DoNotOptimize(std::count(jpeg.begin(), jpeg.end(), '\xFF'));
                        return;
                    }
                    tjDecompress2(raw, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                  jpeg.size(), out.data(), picture.width, 0, picture.height,
                                  TJPF_BGR, 0);
                    benchmark::DoNotOptimize(out.data());
                });
            });
    }
    tjDestroy(raw);
    if ((verdict == platform::JpegVerdict::Whole) != shown)
        state.SkipWithError(shown ? "refused" : "shown");
    Report(state, jpeg, verdict, runs);
}

void Refused(benchmark::State& state, Flat picture) {
    Decode(state, picture, Baseline::BytePass, false);
}

void Shown(benchmark::State& state, Flat picture) {
    Decode(state, picture, Baseline::RawDecode, true);
}

}  // namespace

BENCHMARK_CAPTURE(Refused, grey_8192_694_scans, Flat{8192, 8192, 1, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(Refused, colour_8192_2080_scans, Flat{8192, 8192, 3, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(Refused, colour_8192_dc_only, Flat{8192, 8192, 3, 0, true})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(Refused, grey_8192_dc_only_210KB_comments,
                  Flat{.width = 8192, .height = 8192, .dcOnly = true, .commentBytes = 210 << 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(Refused, grey_2528_190_scans, Flat{2528, 2528, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
// What any picture may take: 253 scans over 2048 x 2048, just under the 16 M blocks and 32 MB.
BENCHMARK_CAPTURE(Shown, grey_2048_253_scans, Flat{2048, 2048, 1, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
// The most a 4.4 MB answer buys: 253 scans over the largest picture.
BENCHMARK_CAPTURE(Shown, grey_8192_253_scans_4400KB,
                  Flat{.width = 8192,
                       .height = 8192,
                       .refinements = 3,
                       .paddingBeforeEnd = std::size_t{4400} << 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
