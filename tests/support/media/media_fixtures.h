#pragma once

// Fake time for clip players, colour-coded clips made by the media layer, and FFmpeg's own
// command-line tools for checking what it wrote.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvan/video/media/avi_writer.h"
#include "korvan/video/media/clip_player.h"
#include "platform/clock.h"

extern char** environ;

namespace test::media {

using korvan::TkvsPicture;
using korvan::media::FrameSize;

// A sleeper on a ManualClock: a sleep ends when the test moves the clock to its due time.
class ManualSleeper final : public korvan::media::Sleeper {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit ManualSleeper(platform::ManualClock& clock) : clock_(clock) {}

    void SleepUntil(TimePoint due, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        sleeping_ = true;
        due_ = due;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return clock_.steadyNow() >= due; });
        sleeping_ = false;
        changed_.notify_all();
    }

    // The due time of the sleep that waits for the clock; none when no sleep began in time.
    std::optional<TimePoint> AwaitSleep(
        std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, patience,
                               [&] { return sleeping_ && clock_.steadyNow() < due_; })) {
            return std::nullopt;
        }
        return due_;
    }

    void AdvanceTo(TimePoint t) {
        std::lock_guard lock(mutex_);
        clock_.advance(
            std::chrono::duration_cast<std::chrono::milliseconds>(t - clock_.steadyNow()));
        changed_.notify_all();
    }

  private:
    platform::ManualClock& clock_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool sleeping_ = false;
    TimePoint due_{};
};

// Frame i of a colour-coded clip is one flat colour whose channels tell i.
inline constexpr int kColourBase = 10;
inline constexpr int kColourStep = 4;

inline TkvsPicture ColourPicture(int index, FrameSize size) {
    TkvsPicture p;
    korvan::media::ResizePicture(p, size);
    const auto level = static_cast<std::uint8_t>(kColourBase + kColourStep * index);
    for (std::size_t i = 0; i < p.Bgr.size(); i += 3) {
        p.Bgr[i] = level;                                       // blue
        p.Bgr[i + 1] = static_cast<std::uint8_t>(255 - level);  // green
        p.Bgr[i + 2] = 128;                                     // red
    }
    return p;
}

// The index a colour-coded picture tells, read from its middle pixel.
inline int ColourIndex(const TkvsPicture& p) {
    const std::size_t middle = (static_cast<std::size_t>(p.Height / 2) * p.Width + p.Width / 2) * 3;
    return static_cast<int>(std::lround(double(p.Bgr.at(middle) - kColourBase) / kColourStep));
}

// A clip of frames colour-coded 0 .. frames-1 (at most 60), 25 frames a second.
inline korvan::media::MediaStatus WriteColourClip(const std::filesystem::path& file, int frames,
                                                  FrameSize size) {
    korvan::media::AviWriter writer;
    if (auto s = writer.Open(file, size); !s.ok()) return s;
    for (int i = 0; i < frames; ++i) {
        if (auto s = writer.AddFrame(korvan::media::ViewOf(ColourPicture(i, size))); !s.ok())
            return s;
    }
    return writer.Finish();
}

// Removes a private snapshot folder a test made; any other folder (the temporary folder itself,
// when a snapshot landed there) is left alone.
inline void RemoveSnapshotFolder(const std::filesystem::path& folder) {
    if (folder.filename().string().starts_with("korvan-snapshots-"))
        std::filesystem::remove_all(folder);
}

// Runs a program with an argument vector and gives its standard output; nullopt when it could
// not run or did not exit with 0.
inline std::optional<std::string> RunTool(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (rc == 0) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    }
    ::close(out[0]);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

}  // namespace test::media
