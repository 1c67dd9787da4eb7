#pragma once

#include <filesystem>
#include <string>

#include "korvan/video/media/ffmpeg_handles.h"
#include "korvan/video/media/media_types.h"
#include "korvan/video/media/picture_scaler.h"

namespace korvan::media {

struct ClipInfo {
    FrameSize size;
    double duration = 0;       // seconds; frames x frame time for a clip of even frames
    double frameDuration = 0;  // seconds
};

// Reads the frames of a clip file in order from a position. Private to the media layer: the
// clip player and the frame grab stand on it. One thread at a time.
class ClipDecoder {
  public:
    enum class Step { Frame, End, Failed };

    // Opens the file's first video stream. Only local files are read: the clip's own references
    // to other places (playlists and the like) may not reach the network.
    MediaStatus Open(const std::filesystem::path& file);
    const ClipInfo& Info() const { return info_; }

    // Makes the frame nearest to the position the next one that Next gives: the position is
    // kept within the clip and rounded to the nearest frame, halves to the even frame.
    MediaStatus Seek(double seconds);

    // The next frame; its time from the clip's start in FrameTime (never negative), its picture
    // through ToBgr.
    Step Next();
    double FrameTime() const { return frameTime_; }
    // Why the last call failed.
    const std::string& Error() const { return error_; }

    // The frame Next gave last, stretched to size.
    bool ToBgr(FrameSize size, TkvsPicture& out);

  private:
    Step Decode();
    Step Fail(std::string why);

    std::filesystem::path file_;
    ffmpeg::Input input_;
    ffmpeg::Codec codec_;
    ffmpeg::Packet packet_;
    ffmpeg::Frame current_, scratch_;
    PictureScaler scaler_;
    int streamIndex_ = -1;
    AVRational timeBase_{1, 1};
    std::int64_t startPts_ = 0;
    ClipInfo info_;
    double frameTime_ = 0;
    bool haveFrame_ = false;
    bool pending_ = false;  // Seek decoded the frame that Next gives next
    bool flushing_ = false;
    std::string error_;
};

}  // namespace korvan::media
