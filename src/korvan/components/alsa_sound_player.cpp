/*
 * Plays one sound file at a time from start to end on the calling thread, reading it in chunks and
 * writing each chunk to an ALSA device. The file is opened first, so an unreadable one never
 * touches the device. A stop request is looked at between chunks, and both handles are closed on
 * every way out. The mutex guards only the device name, which may be changed while a file is
 * playing.
 */
#include "korvan/components/alsa_sound_player.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <memory>
#include <vector>

#include "korvan/log/package_log.h"

namespace korvan {
namespace {

constexpr sf_count_t kChunkFrames = 1024;  // a stop request is seen within one chunk
constexpr unsigned kLatencyUs = 200000;    // the device buffer; bounds the final drain
constexpr int kMaxChannels = 32;
constexpr int kMaxWriteFailures = 8;

struct SndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
struct PcmCloser {
    void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};

}  // namespace

AlsaSoundPlayer::AlsaSoundPlayer(std::string device) : device_(std::move(device)) {}

std::string AlsaSoundPlayer::Device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

void AlsaSoundPlayer::SetDevice(std::string device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
}

void AlsaSoundPlayer::Play(const std::string& file, std::stop_token stop) { PlayFile(file, stop); }

AlsaSoundPlayer::Result AlsaSoundPlayer::PlayFile(const std::string& file, std::stop_token stop) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndFileCloser> sound(sf_open(file.c_str(), SFM_READ, &info));
    // The channel count sizes the buffer and the rate configures the device, so both are checked
    // before use.
    if (!sound || info.channels < 1 || info.channels > kMaxChannels || info.samplerate <= 0) {
        return Result::FileUnreadable;
    }

    // Working on a copy keeps the lock free during playback; a SetDevice call meanwhile takes
    // effect with the next file.
    const std::string device = Device();
    snd_pcm_t* raw = nullptr;
    // A blocking open waits for a busy device for as long as another program holds it, and
    // neither a stop request nor the queue's destruction could end that wait: open without
    // waiting, then write blocking.
    int err = snd_pcm_open(&raw, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        DebugString(0, "sound device " + device + ": " + snd_strerror(err));
        return Result::DeviceUnavailable;
    }
    // The handle gets its owner before anything else can fail, so the error returns below close
    // it.
    std::unique_ptr<snd_pcm_t, PcmCloser> pcm(raw);
    err = snd_pcm_nonblock(pcm.get(), 0);
    if (err >= 0)
        err = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                                 static_cast<unsigned>(info.channels),
                                 static_cast<unsigned>(info.samplerate), 1, kLatencyUs);
    if (err < 0) {
        DebugString(0, "sound device " + device + ": " + snd_strerror(err));
        return Result::DeviceUnavailable;
    }

    // One frame holds a sample for each channel: a stereo file needs 1024 * 2 = 2048 shorts.
    std::vector<short> buffer(static_cast<std::size_t>(kChunkFrames * info.channels));
    for (;;) {
        if (stop.stop_requested()) {
            // Dropping discards what the device still has buffered, so the sound ends at once
            // instead of playing out.
            snd_pcm_drop(pcm.get());
            return Result::Stopped;
        }
        const sf_count_t frames = sf_readf_short(sound.get(), buffer.data(), kChunkFrames);
        if (frames <= 0) break;
        const short* data = buffer.data();
        auto left = static_cast<snd_pcm_uframes_t>(frames);
        int failures = 0;
        while (left > 0) {
            snd_pcm_sframes_t written = snd_pcm_writei(pcm.get(), data, left);
            if (written < 0) {
                // An underrun or a suspended device: recover, but not forever.
                if (++failures > kMaxWriteFailures ||
                    snd_pcm_recover(pcm.get(), static_cast<int>(written), 1) < 0) {
                    DebugString(0, "sound device " + device + ": " +
                                       snd_strerror(static_cast<int>(written)));
                    return Result::WriteFailed;
                }
                continue;
            }
            // Only failures in a row count; the ninth without a successful write between gives up.
            failures = 0;
            // ALSA counts frames but data points at samples: 100 frames written in stereo move it
            // by 200.
            data += written * info.channels;
            left -= static_cast<snd_pcm_uframes_t>(written);
        }
    }
    // Waits until the buffered rest has been heard; closing right away could cut off the end.
    snd_pcm_drain(pcm.get());
    return Result::Played;
}

}  // namespace korvan
