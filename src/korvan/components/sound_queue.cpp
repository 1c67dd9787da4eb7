/*
 * Plays queued sound files in turn on one worker thread, which sleeps while the queue is empty or
 * held. Queueing calls change the shared state under mutex_ and then notify the worker. Run takes
 * one name under the lock and plays it with the lock released, so callers and event handlers can
 * use the queue during a sound. A generation counter tells Run whether the queue was replaced or
 * emptied while its file played.
 */
#include "korvan/components/sound_queue.h"

#include <exception>
#include <filesystem>

#include "korvan/components/alsa_sound_player.h"
#include "korvan/log/package_log.h"

namespace korvan {
namespace {

bool FileExists(const std::string& name) {
    // The error_code overload reports a failed lookup as false instead of throwing.
    std::error_code ec;
    return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

}  // namespace

TSoundQueue::TSoundQueue(std::shared_ptr<SoundPlayer> player)
    : player_(player ? std::move(player) : std::make_shared<AlsaSoundPlayer>()),
      worker_([this](std::stop_token stop) { Run(stop); }) {}

TSoundQueue::~TSoundQueue() {
    // The stop request wakes the worker's wait and cuts the current sound short.
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mutex_);
    files_.clear();
}

void TSoundQueue::Play2FilesEx(const std::string& file1, const std::string& file2, int count,
                               int priority) {
    // The disk is checked before the lock is taken, so a slow lookup does not hold up the worker.
    // One existing file is enough; both non-empty names are then queued.
    if (count == 0 || (!FileExists(file1) && !FileExists(file2))) return;
    {
        std::lock_guard lock(mutex_);
        if (priority < prior_) return;
        loop_ = count < 1;
        // A looping pair is stored once and replayed by index; otherwise the pair is stored count
        // times, so a count of 3 with two names queues six entries.
        if (loop_) count = 1;
        // This also zeroes prior_, so the new priority has to be set after it.
        AbortLocked();
        for (int i = 0; i < count; ++i) {
            prior_ = priority;
            if (!file1.empty()) files_.push_back(file1);
            if (!file2.empty()) files_.push_back(file2);
        }
        // New files end a hold set by Stop.
        held_ = false;
    }
    wake_.notify_all();
}

void TSoundQueue::AddFile(const std::string& file) {
    {
        std::lock_guard lock(mutex_);
        files_.push_back(file);
        held_ = false;
    }
    wake_.notify_all();
}

void TSoundQueue::Abort() {
    std::lock_guard lock(mutex_);
    AbortLocked();
}

// The caller must hold mutex_. The generation step keeps Run from advancing index_ on behalf of a
// file from the old queue. loop_ and held_ are left alone.
void TSoundQueue::AbortLocked() {
    files_.clear();
    index_ = 0;
    ++generation_;
    playing_ = false;
    prior_ = 0;
}

void TSoundQueue::Stop() {
    std::lock_guard lock(mutex_);
    held_ = true;
    playing_ = false;
}

bool TSoundQueue::Playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

int TSoundQueue::Prior() const {
    std::lock_guard lock(mutex_);
    return prior_;
}

void TSoundQueue::SetPrior(int prior) {
    std::lock_guard lock(mutex_);
    prior_ = prior;
}

bool TSoundQueue::Loop() const {
    std::lock_guard lock(mutex_);
    return loop_;
}

void TSoundQueue::SetLoop(bool loop) {
    std::lock_guard lock(mutex_);
    loop_ = loop;
}

void TSoundQueue::SetOnPlayStart(TNotifyEvent handler) {
    std::lock_guard lock(mutex_);
    onPlayStart_ = std::move(handler);
}

void TSoundQueue::SetOnPlayDone(TNotifyEvent handler) {
    std::lock_guard lock(mutex_);
    onPlayDone_ = std::move(handler);
}

std::vector<std::string> TSoundQueue::Files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

bool TSoundQueue::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

// Must be called without mutex_, since a handler may call the queue's own locking methods. An
// exception leaving the worker thread would end the process, so both kinds are caught here.
void TSoundQueue::Fire(const TNotifyEvent& handler) {
    if (!handler) return;
    try {
        handler(*this);
    } catch (const std::exception& e) {
        LogError(0, std::string("TSoundQueue event handler: ") + e.what());
    } catch (...) {
        LogError(0, "TSoundQueue event handler failed");
    }
}

void TSoundQueue::PlayOne(const std::string& file, std::stop_token stop) {
    // A player given by the host may throw; the worker must go on with the queue.
    try {
        player_->Play(file, stop);
    } catch (const std::exception& e) {
        LogError(0, std::string("TSoundQueue player: ") + e.what());
    } catch (...) {
        LogError(0, "TSoundQueue player failed");
    }
}

void TSoundQueue::Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::string file;
        std::uint64_t generation = 0;
        TNotifyEvent onStart;
        TNotifyEvent onDone;
        {
            std::unique_lock lock(mutex_);
            if (files_.empty()) {
                index_ = 0;
                playing_ = false;
                prior_ = 0;
            }
            // Adding a file and finding the queue empty happen under the same lock, so no
            // wake-up is lost.
            waiting_ = true;
            // A stop request also ends this wait, possibly with files_ still empty; the check
            // below must come before files_ is indexed.
            wake_.wait(lock, stop, [this] { return !held_ && !files_.empty(); });
            waiting_ = false;
            if (stop.stop_requested()) break;
            // Wraps a looping queue: with two files index_ runs 0, 1, then 2, which becomes 0
            // again.
            if (index_ >= files_.size()) index_ = 0;
            playing_ = true;
            // Taking the name and consuming it is one step: a new queue that lands in between
            // keeps its first file.
            file = files_[index_];
            if (!loop_) {
                files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index_));
                prior_ = 0;
            }
            // The generation and handlers are copied under the lock because they are used after
            // its release, when another thread may change the originals.
            generation = generation_;
            onStart = onPlayStart_;
            onDone = onPlayDone_;
        }

        Fire(onStart);
        PlayOne(file, stop);
        Fire(onDone);

        std::lock_guard lock(mutex_);
        // A queue replaced while this file played starts from its own beginning.
        if (loop_ && generation == generation_) ++index_;
    }
    std::lock_guard lock(mutex_);
    playing_ = false;
}

}  // namespace korvan
