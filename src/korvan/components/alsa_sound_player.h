#pragma once

#include <mutex>
#include <string>

#include "korvan/components/sound_queue.h"
#include "platform/export.h"

namespace korvan {

// Plays sound files (WAV and whatever else libsndfile reads) on an ALSA device, as 16-bit
// samples at the file's rate and channel count. Without a usable device it plays nothing and
// says so on the debug output.
class KV_EXPORT AlsaSoundPlayer final : public SoundPlayer {
  public:
    enum class Result { Played, Stopped, FileUnreadable, DeviceUnavailable, WriteFailed };

    explicit AlsaSoundPlayer(std::string device = "default");

    std::string Device() const;
    void SetDevice(std::string device);

    void Play(const std::string& file, std::stop_token stop) override;
    Result PlayFile(const std::string& file, std::stop_token stop = {});

  private:
    mutable std::mutex mutex_;
    std::string device_;
};

}  // namespace korvan
