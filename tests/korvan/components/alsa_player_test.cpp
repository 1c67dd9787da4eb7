/*
 * Plays generated WAV files through ALSA's file plugin, so no sound card is needed and the output
 * can be inspected. WriteWav creates the input, DecodedBytes reads its samples back through
 * libsndfile, and ReadBytes fetches what the device received, which must match byte for byte. The
 * other tests cover unreadable files, a missing device and a stop request during playback.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <thread>
#include <vector>

#include "korvan/components/alsa_sound_player.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

// A short stereo 16-bit WAV with different samples in each channel.
void WriteWav(const std::string& path, int frames) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples;
    for (int i = 0; i < frames; ++i) {
        // A sine on one channel and a ramp on the other: swapped, mixed or dropped channels change
        // the bytes. In long files the ramp leaves the 16-bit range and wraps, which does no harm
        // as the samples only need to differ.
        samples.push_back(static_cast<short>(std::lround(12000 * std::sin(i * 0.05))));
        samples.push_back(static_cast<short>(i * 7 - 20000));
    }
    // Counted in frames, not samples: one frame holds a value for both channels.
    ASSERT_EQ(sf_writef_short(file, samples.data(), frames), frames);
    sf_close(file);
}

std::string DecodedBytes(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(short)};
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AlsaPlayer, PlaysTheDecodedSamplesToTheDevice) {
    test::TempFolder folder;
    const auto wav = (folder.path() / "beep.wav").string();
    const auto raw = (folder.path() / "out.raw").string();
    WriteWav(wav, 3000);  // several chunks and a partial one
    // ALSA's file plugin writes what the device is given to a file (its slave discards it).
    AlsaSoundPlayer player("file:FILE=" + raw + ",FORMAT=raw");
    ASSERT_EQ(player.PlayFile(wav), AlsaSoundPlayer::Result::Played);
    const auto expected = DecodedBytes(wav);
    // 3000 frames * 2 channels * 2 bytes = 12000; this rules out an empty decode matching an empty
    // output.
    ASSERT_EQ(expected.size(), 3000u * 2 * sizeof(short));
    EXPECT_TRUE(ReadBytes(raw) == expected);
}

TEST(AlsaPlayer, FailsQuietlyWithoutAFileOrADevice) {
    test::TempFolder folder;
    const auto wav = (folder.path() / "beep.wav").string();
    WriteWav(wav, 100);
    // A file that exists and can be read but holds no sound gives the same result as a missing
    // one.
    const auto text = (folder.path() / "notes.txt").string();
    std::ofstream(text) << "not a sound";

    AlsaSoundPlayer player("file:FILE=" + (folder.path() / "out.raw").string() + ",FORMAT=raw");
    EXPECT_EQ(player.PlayFile(text), AlsaSoundPlayer::Result::FileUnreadable);
    EXPECT_EQ(player.PlayFile((folder.path() / "missing.wav").string()),
              AlsaSoundPlayer::Result::FileUnreadable);

    // The WAV is readable, so the device is the one thing left that can fail.
    player.SetDevice("hw:CARD=KorvanNoSuchCard");
    EXPECT_EQ(player.PlayFile(wav), AlsaSoundPlayer::Result::DeviceUnavailable);
}

// The device writes into a pipe that the test drains: playback cannot end before the test has
// read it all, so the stop request surely comes while it plays.
TEST(AlsaPlayer, AStopRequestEndsPlayback) {
    test::TempFolder folder;
    const auto wav = (folder.path() / "long.wav").string();
    constexpr int kFrames = 8000 * 30;
    // 30 seconds at 8000 Hz: 240000 frames * 4 bytes = 960000, far more than the 65536 after which
    // the stop is requested.
    constexpr std::size_t kBytes = std::size_t{kFrames} * 2 * sizeof(short);
    constexpr std::size_t kStopAfter = 64 * 1024;
    WriteWav(wav, kFrames);
    const auto pipe = (folder.path() / "out.fifo").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::stop_source stop;
    std::atomic<std::size_t> received{0};
    // Opening a pipe for reading blocks until a writer opens it, so this has to run beside the
    // player.
    std::thread drain([&] {
        const int fd = ::open(pipe.c_str(), O_RDONLY);
        if (fd < 0) return;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            received += static_cast<std::size_t>(n);
            // Reading goes on after the request, so the player is not left blocked on a full pipe;
            // read returns 0 once the writing end is closed. Repeated requests have no further
            // effect.
            if (received >= kStopAfter) stop.request_stop();
        }
        ::close(fd);
    });
    AlsaSoundPlayer player("file:FILE=" + pipe + ",FORMAT=raw");
    const auto result = player.PlayFile(wav, stop.get_token());
    // Should the device never have opened the pipe, this lets the drain end.
    if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    // After the join the count is final. It must reach the stop mark yet stay below the whole
    // file, which shows that playback was cut short.
    drain.join();
    EXPECT_EQ(result, AlsaSoundPlayer::Result::Stopped);
    EXPECT_GE(received.load(), kStopAfter);
    EXPECT_LT(received.load(), kBytes);
}

}  // namespace
}  // namespace korvan
