/*
 * Synthesises a short cycle of BGR pictures in memory, then scales and encodes them in a loop, so
 * that a timed run covers conversion and compression only. The pictures come from the first
 * function and go to the second, which reuses them by index modulo their number. Encoder, scaler
 * and buffers are built and freed within each call, so a caller's timing includes that work.
 */
#pragma once

// Archive-like pictures and libavcodec encoding them as Motion-JPEG alone (the AVI writer's
// conversion, quantiser, tables and threads, packets dropped, no container, no file): the
// baseline of the clip-writing benchmarks.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "korvan/video/media/media_types.h"

namespace bench {

constexpr int kDistinctPictures = 25;

// Textured pictures that change from one to the next, as a camera's would.
inline std::vector<korvan::TkvsPicture> ArchivePictures(korvan::media::FrameSize size) {
    std::vector<korvan::TkvsPicture> pictures(kDistinctPictures);
    for (int n = 0; n < kDistinctPictures; ++n) {
        korvan::TkvsPicture& p = pictures[n];
        korvan::media::ResizePicture(p, size);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                std::uint8_t* px = &p.Bgr[(static_cast<std::size_t>(y) * size.width + x) * 3];
                px[0] = static_cast<std::uint8_t>(x + 3 * n);
                // A checkerboard of 16-pixel blocks that flips with every picture: at x = 16, y =
                // 0 this gives 64 for n = 0 and 0 for n = 1.
                px[1] = static_cast<std::uint8_t>(y + ((x / 16 + y / 16 + n) % 2) * 64);
                px[2] = static_cast<std::uint8_t>((x * y + 7 * n) >> 4);
            }
        }
    }
    return pictures;
}

// The baseline: swscale and libavcodec by hand, with the writer's conversion and quantiser.
inline bool EncodeAlone(const std::vector<korvan::TkvsPicture>& pictures, int count,
                        korvan::media::FrameSize clip) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = clip.width;
    c->height = clip.height;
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
    // The scaler is set up from the first picture, so the list must not be empty and all its
    // pictures must share that size.
    const korvan::media::FrameSize from{pictures.front().Width, pictures.front().Height};
    SwsContext* sws =
        sws_getContext(from.width, from.height, AV_PIX_FMT_BGR24, c->width, c->height, c->pix_fmt,
                       SWS_FAST_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // Both ranges are full (1), matching the JPEG colour range above; 1 << 16 is 1.0 in 16.16
    // fixed point, leaving contrast and saturation unchanged.
    sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    // One pass more than count: with 1000, passes 0 to 999 send pictures and pass 1000 sends null,
    // which drains packets the encoder's threads still hold.
    for (int i = 0; ok && i <= count; ++i) {
        if (i < count) {
            const korvan::TkvsPicture& p = pictures[i % pictures.size()];
            const std::uint8_t* planes[1] = {p.Bgr.data()};
            const int strides[1] = {p.Width * 3};
            // The encoder may still hold a reference to the previous picture's buffer; writing
            // without this could alter a picture being encoded.
            ok = av_frame_make_writable(frame) == 0;
            sws_scale(sws, planes, strides, 0, p.Height, frame->data, frame->linesize);
            frame->pts = i;
            frame->quality = c->global_quality;
        }
        ok = ok && avcodec_send_frame(c, i < count ? frame : nullptr) == 0;
        // Ends when the encoder wants another frame or is fully drained; neither clears ok.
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

}  // namespace bench
