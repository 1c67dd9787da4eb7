/*
 * Encodes BGR pictures as Motion-JPEG and muxes them into an AVI file through FFmpeg. AviWriter
 * guards the call order and remembers the first failure, while a Clip holds the FFmpeg objects and
 * the temporary file of one recording. AddFrame takes a picture through PrepareFrame, the scaler
 * and Encode; Finish drains the encoder, writes the trailer and renames the file. Dropping clip_
 * is the whole cleanup, because Clip's destructor frees everything and deletes a temporary file
 * that was not renamed.
 */
#include "korvan/video/media/avi_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "korvan/video/media/error_text.h"
#include "korvan/video/media/ffmpeg_handles.h"
#include "korvan/video/media/picture_scaler.h"

namespace korvan::media {

namespace fs = std::filesystem;

namespace {

// Motion-JPEG quantiser scale, 2 (finest) .. 31: 3 keeps colours within a few levels at a
// fraction of the size of 2.
constexpr int kQuantiserScale = 3;
// Bounds the search when names are taken, for example by files left from an earlier process with
// the same id.
constexpr int kPartialNameTries = 100;

// An empty file beside the target under a name no other writer uses, created exclusively with
// the usual permissions.
MediaStatus CreatePartialFile(const fs::path& target, fs::path& partial) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < kPartialNameTries; ++attempt) {
        fs::path candidate = target;
        // The name extends the target's own, as in clip.avi.1234-0.part, which keeps it in the
        // same folder, so the final rename stays within one directory. The process id separates
        // processes and the atomic counter separates writers within one.
        candidate += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only the reserved name is needed; Start opens the file again through avio_open.
        if (fd >= 0) {
            ::close(fd);
            partial = candidate;
            return MediaStatus::Ok();
        }
        // Only a taken name is worth another try; other errors, such as a missing folder, would
        // just repeat.
        if (errno != EEXIST) {
            return MediaStatus::Failed("cannot write " + Quoted(target) + ": " +
                                       std::strerror(errno));
        }
    }
    return MediaStatus::Failed("cannot write " + Quoted(target) + ": no free temporary name");
}

}  // namespace

struct AviWriter::Clip {
    fs::path target;
    fs::path partial;  // empty once renamed over the target
    AVFormatContext* output = nullptr;
    // Owned by output and freed with it.
    AVStream* stream = nullptr;
    ffmpeg::Codec encoder;
    ffmpeg::Frame frame;
    ffmpeg::Packet packet;
    PictureScaler scaler;
    // Counts in units of the encoder's time base, so one step is one frame time.
    std::int64_t nextPts = 0;

    ~Clip() {
        // The encoder's threads end first: they may still read the last picture.
        encoder.reset();
        if (output) {
            if (output->pb) avio_closep(&output->pb);
            avformat_free_context(output);
        }
        std::error_code ignored;
        if (!partial.empty()) fs::remove(partial, ignored);
    }

    MediaStatus Failed(const char* step, int code) const {
        return MediaStatus::Failed(std::string(step) + " for " + Quoted(target) + ": " +
                                   ffmpeg::ErrorText(code));
    }

    MediaStatus Start(FrameSize size, std::chrono::milliseconds frameTime) {
        // Done first, so that a folder that cannot be written to is reported before any encoder is
        // set up.
        if (MediaStatus s = CreatePartialFile(target, partial); !s.ok()) return s;

        int rc = avformat_alloc_output_context2(&output, nullptr, "avi", nullptr);
        if (rc < 0) return Failed("cannot set up the AVI container", rc);

        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        if (!codec) return MediaStatus::Failed("no Motion-JPEG encoder for " + Quoted(target));
        encoder.reset(avcodec_alloc_context3(codec));
        frame.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        if (!encoder || !frame || !packet) return Failed("cannot set up the encoder", ENOMEM);

        // The time base is one frame time in seconds, reduced: 40 ms is 40/1000, so 1/25, and its
        // inverse gives 25 frames a second.
        av_reduce(&encoder->time_base.num, &encoder->time_base.den, frameTime.count(), 1000,
                  1 << 30);
        const AVRational frameRate = av_inv_q(encoder->time_base);
        encoder->width = size.width;
        encoder->height = size.height;
        encoder->framerate = frameRate;
        // Square pixels; the encoder then writes the JFIF header that marks full-range colours.
        encoder->sample_aspect_ratio = AVRational{1, 1};
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->color_range = AVCOL_RANGE_JPEG;
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = kQuantiserScale * FF_QP2LAMBDA;
        // As many encoding threads as the machine has cores: a clip is saved while the user
        // waits. The standard Huffman tables spare a second pass over every picture.
        encoder->thread_count = 0;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "huffman", "default", 0);
        rc = avcodec_open2(encoder.get(), codec, &options);
        av_dict_free(&options);
        if (rc < 0) {
            return Failed("cannot open the Motion-JPEG encoder", rc);
        }

        stream = avformat_new_stream(output, nullptr);
        if (!stream) return Failed("cannot add the video stream", ENOMEM);
        if ((rc = avcodec_parameters_from_context(stream->codecpar, encoder.get())) < 0) {
            return Failed("cannot describe the video stream", rc);
        }
        // Only a request: avformat_write_header may choose another time base, which is why Encode
        // rescales each packet's timestamps.
        stream->time_base = encoder->time_base;
        stream->avg_frame_rate = frameRate;
        stream->r_frame_rate = frameRate;
        stream->sample_aspect_ratio = encoder->sample_aspect_ratio;

        if ((rc = avio_open(&output->pb, ffmpeg::FileUrl(partial).c_str(), AVIO_FLAG_WRITE)) < 0) {
            return Failed("cannot write", rc);
        }
        if ((rc = avformat_write_header(output, nullptr)) < 0) {
            return Failed("cannot write the AVI header", rc);
        }
        return MediaStatus::Ok();
    }

    // Sends one frame, or null to start draining, then writes out every packet that is ready.
    // EAGAIN means the encoder wants more input and EOF that it is drained, so both end the loop
    // normally. With several threads a packet may belong to an earlier picture than the one just
    // sent.
    MediaStatus Encode(const AVFrame* next) {
        int rc = avcodec_send_frame(encoder.get(), next);
        if (rc < 0) return Failed("cannot encode a frame", rc);
        for (;;) {
            rc = avcodec_receive_packet(encoder.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return MediaStatus::Ok();
            if (rc < 0) return Failed("cannot encode a frame", rc);
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's data and leaves it blank, ready for the next
            // receive.
            if ((rc = av_interleaved_write_frame(output, packet.get())) < 0) {
                return Failed("cannot write a frame", rc);
            }
        }
    }

    // A fresh picture buffer whenever the encoder's threads still hold the last one: every
    // pixel is written anew, so nothing needs copying.
    MediaStatus PrepareFrame() {
        if (frame->buf[0] && av_frame_is_writable(frame.get())) return MediaStatus::Ok();
        // Unref also resets the frame's fields, so size and format must be set again before
        // av_frame_get_buffer, which reads them to size the buffer.
        av_frame_unref(frame.get());
        frame->width = encoder->width;
        frame->height = encoder->height;
        frame->format = encoder->pix_fmt;
        frame->color_range = AVCOL_RANGE_JPEG;
        if (int rc = av_frame_get_buffer(frame.get(), 0); rc < 0) {
            return Failed("cannot allocate a frame", rc);
        }
        return MediaStatus::Ok();
    }

    MediaStatus Add(const BgrPictureView& picture) {
        if (MediaStatus s = PrepareFrame(); !s.ok()) return s;
        if (!scaler.FromBgr(picture, *frame)) {
            return MediaStatus::Failed("cannot convert a picture for " + Quoted(target));
        }
        frame->pts = nextPts++;
        // Set on every frame, since with AV_CODEC_FLAG_QSCALE the quality travels with the frame
        // and PrepareFrame may have reset it.
        frame->quality = encoder->global_quality;
        return Encode(frame.get());
    }

    MediaStatus Complete() {
        // Pictures still inside the encoder must be written before the trailer, which completes
        // the file.
        if (MediaStatus s = Encode(nullptr); !s.ok()) return s;
        int rc = av_write_trailer(output);
        if (rc < 0) return Failed("cannot complete the AVI file", rc);
        // Closing flushes buffered bytes, so a full disk may show only here. It also nulls pb,
        // which keeps the destructor from closing it twice.
        if ((rc = avio_closep(&output->pb)) < 0) return Failed("cannot close", rc);
        std::error_code ec;
        fs::rename(partial, target, ec);
        if (ec) return MediaStatus::Failed("cannot write " + Quoted(target) + ": " + ec.message());
        // Tells the destructor that nothing is left to remove. After a failed rename the name
        // stays set and the temporary file is deleted.
        partial.clear();
        return MediaStatus::Ok();
    }
};

// Both are defined here because unique_ptr needs the complete Clip to destroy it, and the header
// only declares it.
AviWriter::AviWriter() = default;
AviWriter::~AviWriter() = default;

MediaStatus AviWriter::Open(const fs::path& target, FrameSize size,
                            std::chrono::milliseconds frameTime) {
    clip_.reset();
    failure_ = MediaStatus::Ok();
    frames_ = 0;
    // Drops the clip, and with it the temporary file, and stores the error that AddFrame and
    // Finish then repeat.
    const auto fail = [this](MediaStatus s) {
        clip_.reset();
        failure_ = s;
        return s;
    };
    if (!size.Valid()) {
        return fail(SizeRefused(size, target));
    }
    if (frameTime.count() <= 0) {
        return fail(MediaStatus::Failed("frame time must be positive for " + Quoted(target)));
    }
    std::error_code ec;
    // A rename cannot replace a folder with a file, which would otherwise surface only in Finish,
    // after all the encoding.
    if (fs::is_directory(target, ec)) {
        return fail(MediaStatus::Failed("cannot write " + Quoted(target) + ": it is a folder"));
    }
    clip_ = std::make_unique<Clip>();
    clip_->target = target;
    if (MediaStatus s = clip_->Start(size, frameTime); !s.ok()) return fail(s);
    return MediaStatus::Ok();
}

MediaStatus AviWriter::AddFrame(const BgrPictureView& picture) {
    if (!failure_.ok()) return failure_;
    if (!clip_) return MediaStatus::Failed("no clip is open");
    // Not stored in failure_, so the clip stays open and the next valid picture takes the next
    // frame time without a gap.
    if (!picture.Valid()) {
        return MediaStatus::Failed("picture refused for " + Quoted(clip_->target) +
                                   ": size and bytes do not match");
    }
    if (MediaStatus s = clip_->Add(picture); !s.ok()) {
        clip_.reset();
        failure_ = s;
        return s;
    }
    ++frames_;
    return MediaStatus::Ok();
}

MediaStatus AviWriter::Finish() {
    if (!failure_.ok()) return failure_;
    if (!clip_) return MediaStatus::Failed("no clip is open");
    MediaStatus s = clip_->Complete();
    // The clip is gone on success too, so a second Finish reports that no clip is open, while
    // frames_ keeps its count until the next Open.
    clip_.reset();
    if (!s.ok()) failure_ = s;
    return s;
}

int AviWriter::FrameCount() const { return frames_; }

}  // namespace korvan::media
