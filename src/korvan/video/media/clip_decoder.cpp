#include "korvan/video/media/clip_decoder.h"

#include <algorithm>
#include <cmath>

#include "korvan/video/media/error_text.h"

namespace korvan::media {

namespace {

// A clip that names no frame rate is taken as 25 frames a second, the rate of the clips here.
constexpr double kAssumedFrameDuration = 0.04;
// No recording setting keeps one picture for longer (time-lapse archives record one every few
// minutes): a frame rate that says so comes from a damaged header (a scale of 2^32 - 1 makes a
// frame 68 years long) and is taken as none.
constexpr double kLongestFrameDuration = 3600.0;  // s

bool Usable(AVRational r) {
    return r.num > 0 && r.den > 0 && static_cast<double>(r.den) / r.num <= kLongestFrameDuration;
}

// A stream's timestamp as an int64, whatever time a damaged or hostile clip asks for.
std::int64_t ClampedTimestamp(double ts) {
    constexpr double kLimit = 9.2e18;  // just inside the range of int64
    return static_cast<std::int64_t>(std::clamp(ts, -kLimit, kLimit));
}

}  // namespace

ClipDecoder::Step ClipDecoder::Fail(std::string why) {
    error_ = std::move(why);
    return Step::Failed;
}

MediaStatus ClipDecoder::Open(const std::filesystem::path& file) {
    *this = ClipDecoder();
    file_ = file;
    const auto failed = [&](const std::string& why) {
        input_.reset();
        codec_.reset();
        return MediaStatus::Failed("cannot open " + Quoted(file) + ": " + why);
    };

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, ffmpeg::FileUrl(file).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) return failed(ffmpeg::ErrorText(rc));
    input_.reset(raw);
    if ((rc = avformat_find_stream_info(input_.get(), nullptr)) < 0) {
        return failed(ffmpeg::ErrorText(rc));
    }

    const AVCodec* decoder = nullptr;
    streamIndex_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex_ < 0 || !decoder) return failed("no video stream that can be decoded");
    const AVStream* stream = input_->streams[streamIndex_];
    info_.size = {stream->codecpar->width, stream->codecpar->height};
    if (!info_.size.Valid()) return failed("frame size out of range");

    codec_.reset(avcodec_alloc_context3(decoder));
    packet_.reset(av_packet_alloc());
    current_.reset(av_frame_alloc());
    scratch_.reset(av_frame_alloc());
    if (!codec_ || !packet_ || !current_ || !scratch_) return failed(ffmpeg::ErrorText(ENOMEM));
    if ((rc = avcodec_parameters_to_context(codec_.get(), stream->codecpar)) < 0 ||
        (rc = avcodec_open2(codec_.get(), decoder, nullptr)) < 0) {
        return failed(ffmpeg::ErrorText(rc));
    }

    timeBase_ = stream->time_base;
    startPts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    AVRational rate = stream->avg_frame_rate;
    if (!Usable(rate)) rate = stream->r_frame_rate;
    info_.frameDuration = Usable(rate) ? av_q2d(av_inv_q(rate)) : kAssumedFrameDuration;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        info_.duration = static_cast<double>(stream->duration) * av_q2d(timeBase_);
    } else if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0) {
        info_.duration = static_cast<double>(input_->duration) / AV_TIME_BASE;
    }
    return MediaStatus::Ok();
}

ClipDecoder::Step ClipDecoder::Decode() {
    for (;;) {
        int rc = avcodec_receive_frame(codec_.get(), scratch_.get());
        if (rc == 0) {
            const std::int64_t ts = scratch_->best_effort_timestamp;
            // Packets stamped before the clip's start would give negative times.
            frameTime_ =
                ts != AV_NOPTS_VALUE
                    ? std::max(0.0, (static_cast<double>(ts) - static_cast<double>(startPts_)) *
                                        av_q2d(timeBase_))
                    : (haveFrame_ ? frameTime_ + info_.frameDuration : 0);
            av_frame_unref(current_.get());
            av_frame_move_ref(current_.get(), scratch_.get());
            haveFrame_ = true;
            return Step::Frame;
        }
        if (rc == AVERROR_EOF) return Step::End;
        if (rc != AVERROR(EAGAIN))
            return Fail("cannot decode " + Quoted(file_) + ": " + ffmpeg::ErrorText(rc));

        rc = av_read_frame(input_.get(), packet_.get());
        if (rc == AVERROR_EOF) {
            if (flushing_) return Step::End;
            flushing_ = true;
            avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        if (rc < 0) return Fail("cannot read " + Quoted(file_) + ": " + ffmpeg::ErrorText(rc));
        if (packet_->stream_index != streamIndex_) {
            av_packet_unref(packet_.get());
            continue;
        }
        rc = avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        // A damaged frame is passed over; the next one may be whole.
        if (rc < 0 && rc != AVERROR_INVALIDDATA) {
            return Fail("cannot decode " + Quoted(file_) + ": " + ffmpeg::ErrorText(rc));
        }
    }
}

MediaStatus ClipDecoder::Seek(double seconds) {
    if (!input_) return MediaStatus::Failed("no clip is open");
    if (!std::isfinite(seconds)) {
        return MediaStatus::Failed("position refused in " + Quoted(file_));
    }
    const double frame = info_.frameDuration;
    const double last = std::max(0.0, info_.duration - frame);
    double target = std::max(0.0, seconds);
    if (info_.duration > 0) target = std::min(target, last);
    target = std::nearbyint(target / frame) * frame;

    const auto ts = ClampedTimestamp(static_cast<double>(startPts_) +
                                     std::nearbyint(target / av_q2d(timeBase_)));
    if (int rc = av_seek_frame(input_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD); rc < 0) {
        return MediaStatus::Failed("cannot seek in " + Quoted(file_) + ": " +
                                   ffmpeg::ErrorText(rc));
    }
    avcodec_flush_buffers(codec_.get());
    flushing_ = false;
    haveFrame_ = false;
    pending_ = false;

    // The first frame past the midpoint to the frame before is the nearest one.
    for (;;) {
        const Step step = Decode();
        if (step == Step::Failed) return MediaStatus::Failed(error_);
        if (step == Step::End) break;
        if (frameTime_ >= target - frame / 2) break;
    }
    if (!haveFrame_) return MediaStatus::Failed("no frame to show in " + Quoted(file_));
    // Past the last frame the last one stands.
    pending_ = true;
    return MediaStatus::Ok();
}

ClipDecoder::Step ClipDecoder::Next() {
    if (!input_) return Fail("no clip is open");
    if (pending_) {
        pending_ = false;
        return Step::Frame;
    }
    return Decode();
}

bool ClipDecoder::ToBgr(FrameSize size, TkvsPicture& out) {
    return haveFrame_ && scaler_.ToBgr(*current_, size, out);
}

}  // namespace korvan::media
