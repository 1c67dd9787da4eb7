// A GOAL live picture of 704 x 576 (4:2:0) decoded to BGR in turns with libturbojpeg's raw BGR
// decode of the same file on a handle kept between pictures (CPU of the decoding thread, medians
// and ratio; goal: at most 1.2). The GOAL decode sets up a decoder of its own for every picture
// and judges every warning.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "korvan/video/goal/jpeg_picture.h"
#include "paired_runs.h"

namespace {

std::string Picture() {
    korvan::TkvsPicture p;
    p.Width = 704;
    p.Height = 576;
    p.Bgr.resize(p.ExpectedSize());
    for (std::size_t i = 0; i < p.Bgr.size(); ++i) {
        const std::size_t x = i / 3 % 704, y = i / 3 / 704;
        p.Bgr[i] = static_cast<std::uint8_t>(
            (x * (3 + i % 3) + y * 5 + (x / 32 + y / 32) % 3 * 60) ^ (i * 2654435761u >> 29));
    }
    return korvan::goal::EncodeJpeg(p, 85);
}

template <typename F>
double CpuOf(int n, F&& f) {
    const double start = bench::ThreadCpuSeconds();
    for (int i = 0; i < n; ++i) f();
    return (bench::ThreadCpuSeconds() - start) / n;
}

void DecodeBesideRaw(benchmark::State& state) {
    constexpr int kCalls = 20;
    const std::string jpeg = Picture();
    tjhandle raw = tjInitDecompress();
    std::vector<unsigned char> out(704 * 576 * 3);
    bool failed = jpeg.empty();
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                return CpuOf(kCalls, [&] {
                    const auto picture = korvan::goal::DecodeJpeg(jpeg);
                    failed |= !picture;
                    benchmark::DoNotOptimize(picture);
                });
            },
            [&] {
                return CpuOf(kCalls, [&] {
                    failed |=
                        tjDecompress2(raw, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                      jpeg.size(), out.data(), 704, 704 * 3, 576, TJPF_BGR, 0) != 0;
                    benchmark::DoNotOptimize(out.data());
                });
            });
    }
    tjDestroy(raw);
    if (failed) state.SkipWithError("decode failed");
    runs.Report(state, "decode");
}

}  // namespace

BENCHMARK(DecodeBesideRaw)->Unit(benchmark::kMillisecond)->Iterations(15);

BENCHMARK_MAIN();
