#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/export.h"

namespace korvan {

// Plays one sound file synchronously on the caller's thread.
class KV_EXPORT SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    // Returns when the file has been played, or soon after stop is requested. A file that
    // cannot be played makes no sound (no default sound either). Should not throw; the queue
    // logs an exception and goes on with its next file.
    virtual void Play(const std::string& file, std::stop_token stop) = 0;
};

// Plays sound files one after another on a worker thread of its own, so that the user
// interface never waits for a sound. A pair of files is queued with a priority and a repeat
// count; a call of at least the current priority replaces what is queued, and a repeat count
// below 1 loops the pair until it is replaced or aborted.
class KV_EXPORT TSoundQueue {
  public:
    using TNotifyEvent = std::function<void(TSoundQueue& sender)>;

    // Without a player, files play through ALSA's default device.
    explicit TSoundQueue(std::shared_ptr<SoundPlayer> player = {});
    // Cancels the sound being played and waits for the worker.
    ~TSoundQueue();
    TSoundQueue(const TSoundQueue&) = delete;
    TSoundQueue& operator=(const TSoundQueue&) = delete;

    // Does nothing unless one of the files exists, priority >= Prior() and count != 0.
    void Play2FilesEx(const std::string& file1, const std::string& file2, int count, int priority);
    void AddFile(const std::string& file);
    // Empties the queue; a file already playing is not cut off.
    void Abort();
    // Holds the worker before its next file; the queue and Prior() stay. AddFile resumes it.
    void Stop();

    // The worker is playing or about to play a file.
    bool Playing() const;
    // Priority of the current queue; 0 when idle.
    int Prior() const;
    void SetPrior(int prior);
    // The queue is replayed from its start after its last file instead of being consumed.
    bool Loop() const;
    void SetLoop(bool loop);

    // Fired on the worker thread before and after each file; an exception is logged.
    void SetOnPlayStart(TNotifyEvent handler);
    void SetOnPlayDone(TNotifyEvent handler);

    // Diagnostics: a copy of the queued names; whether the worker waits for files (idle, or
    // held by Stop).
    std::vector<std::string> Files() const;
    bool Waiting() const;

  private:
    void Run(std::stop_token stop);
    void AbortLocked();
    void Fire(const TNotifyEvent& handler);
    void PlayOne(const std::string& file, std::stop_token stop);

    std::shared_ptr<SoundPlayer> player_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    // Everything below is guarded by mutex_.
    std::vector<std::string> files_;
    bool playing_ = false;
    int prior_ = 0;
    bool loop_ = false;
    bool held_ = false;  // Stop: wait for the next AddFile
    bool waiting_ = false;
    std::size_t index_ = 0;         // next file of a looping queue
    std::uint64_t generation_ = 0;  // counts replaced queues
    TNotifyEvent onPlayStart_;
    TNotifyEvent onPlayDone_;

    std::jthread worker_;  // last: starts after everything above exists
};

}  // namespace korvan
