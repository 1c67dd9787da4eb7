// Writing a clip of 1,000 archive pictures as a 432 x 288 Motion-JPEG AVI through the media
// layer's writer, beside libavcodec encoding the same pictures alone (the same conversion,
// quantiser, tables and threads, packets dropped, no container, no file), interleaved round by
// round in the same run. Goals: at most 1.5 times the baseline, and at least 10 times faster than
// the clip's own 40 s. Pictures at a live picture's size (stretched) and at the clip's size.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "korvan/video/media/avi_writer.h"
#include "support/temp_folder.h"

namespace {

using korvan::TkvsPicture;
using korvan::media::AviWriter;
using korvan::media::FrameSize;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 1000;
constexpr int kDistinctPictures = 25;
constexpr FrameSize kClipSize{432, 288};
constexpr double kClipSeconds = kPictures * 0.04;
constexpr int kRounds = 5;

// Textured pictures that change from one to the next, as a camera's would.
std::vector<TkvsPicture> ArchivePictures(FrameSize size) {
    std::vector<TkvsPicture> pictures(kDistinctPictures);
    for (int n = 0; n < kDistinctPictures; ++n) {
        TkvsPicture& p = pictures[n];
        korvan::media::ResizePicture(p, size);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                std::uint8_t* px = &p.Bgr[(static_cast<std::size_t>(y) * size.width + x) * 3];
                px[0] = static_cast<std::uint8_t>(x + 3 * n);
                px[1] = static_cast<std::uint8_t>(y + ((x / 16 + y / 16 + n) % 2) * 64);
                px[2] = static_cast<std::uint8_t>((x * y + 7 * n) >> 4);
            }
        }
    }
    return pictures;
}

bool WriteClip(const std::vector<TkvsPicture>& pictures, const std::filesystem::path& file) {
    AviWriter writer;
    if (!writer.Open(file, kClipSize).ok()) return false;
    for (int i = 0; i < kPictures; ++i) {
        if (!writer.AddFrame(korvan::media::ViewOf(pictures[i % pictures.size()])).ok())
            return false;
    }
    return writer.Finish().ok();
}

// The baseline: swscale and libavcodec by hand, with the writer's conversion and quantiser.
bool EncodeAlone(const std::vector<TkvsPicture>& pictures) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = kClipSize.width;
    c->height = kClipSize.height;
    c->time_base = {1, 25};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->color_range = AVCOL_RANGE_JPEG;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = 3 * FF_QP2LAMBDA;
    c->thread_count = 0;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "huffman", "default", 0);
    bool ok = avcodec_open2(c, codec, &options) == 0;
    av_dict_free(&options);
    AVFrame* frame = av_frame_alloc();
    frame->width = c->width;
    frame->height = c->height;
    frame->format = c->pix_fmt;
    ok = ok && av_frame_get_buffer(frame, 0) == 0;
    AVPacket* packet = av_packet_alloc();
    const FrameSize from{pictures.front().Width, pictures.front().Height};
    SwsContext* sws =
        sws_getContext(from.width, from.height, AV_PIX_FMT_BGR24, c->width, c->height, c->pix_fmt,
                       SWS_FAST_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    for (int i = 0; ok && i <= kPictures; ++i) {
        if (i < kPictures) {
            const TkvsPicture& p = pictures[i % pictures.size()];
            const std::uint8_t* planes[1] = {p.Bgr.data()};
            const int strides[1] = {p.Width * 3};
            ok = av_frame_make_writable(frame) == 0;
            sws_scale(sws, planes, strides, 0, p.Height, frame->data, frame->linesize);
            frame->pts = i;
            frame->quality = c->global_quality;
        }
        ok = ok && avcodec_send_frame(c, i < kPictures ? frame : nullptr) == 0;
        while (ok && avcodec_receive_packet(c, packet) == 0) {
            benchmark::DoNotOptimize(packet->data);
            av_packet_unref(packet);
        }
    }
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return ok;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SaveClip1000(benchmark::State& state) {
    const FrameSize source{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    const std::vector<TkvsPicture> pictures = ArchivePictures(source);
    test::TempFolder folder;
    std::vector<double> writer, baseline;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Alternate which goes first, so that neither always finds warm caches.
            for (int turn = 0; turn < 2; ++turn) {
                const bool writerTurn = (round + turn) % 2 == 0;
                const auto t0 = Clock::now();
                const bool ok = writerTurn ? WriteClip(pictures, folder.path() / "clip.avi")
                                           : EncodeAlone(pictures);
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
