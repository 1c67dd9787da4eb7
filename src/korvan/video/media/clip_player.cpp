/*
 * Plays a clip on a thread of its own: Run pulls frames from the decoder, converts them, waits for
 * their due time and hands them to the sink. A control call that changes playback takes control_,
 * joins that thread through StopPlayback, changes the decoder or the state and then starts a new
 * thread if one is needed. While the thread runs it alone uses the decoder, so it must be joined
 * before anyone seeks or replaces it. What the getters read sits under state_, which is taken
 * after control_ and is never held during a join, since Run needs it too.
 */
#include "korvan/video/media/clip_player.h"

#include <cmath>
#include <condition_variable>
#include <exception>
#include <string>

#include "korvan/log/package_log.h"
#include "korvan/video/media/clip_decoder.h"

namespace korvan::media {

namespace {

class SteadySleeper final : public Sleeper {
  public:
    void SleepUntil(std::chrono::steady_clock::time_point due, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        // The predicate is constantly false, so a spurious wake-up goes back to sleep; only
        // reaching due or a stop request ends the wait. The mutex is released meanwhile, which
        // lets several players wait here at once.
        wake_.wait_until(lock, stop, due, [] { return false; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
};

void LogPlaybackEnd(const std::string& why) { LogError(0, "Clip playback ended: " + why); }

}  // namespace

Sleeper& SystemSleeper() {
    static SteadySleeper sleeper;
    return sleeper;
}

ClipPlayer::ClipPlayer(FrameSink sink, const platform::Clock& clock, Sleeper& sleeper)
    : sink_(std::move(sink)), clock_(clock), sleeper_(sleeper) {}

// state_ and the fields below it are declared after playback_ and so are destroyed before it;
// without this join Run could still be using them.
ClipPlayer::~ClipPlayer() { StopPlayback(); }

MediaStatus ClipPlayer::Require() const {
    return decoder_ ? MediaStatus::Ok() : MediaStatus::Failed("no clip is open");
}

MediaStatus ClipPlayer::Open(const std::filesystem::path& clip) {
    std::lock_guard control(control_);
    StopPlayback();
    auto decoder = std::make_unique<ClipDecoder>();
    MediaStatus opened = decoder->Open(clip);
    // A failed open drops the previous decoder as well, and Require takes a null decoder for a
    // closed player.
    decoder_ = opened.ok() ? std::move(decoder) : nullptr;
    std::lock_guard lock(state_);
    open_ = opened.ok();
    stateValue_ = State::Stopped;
    position_ = 0;
    positionShown_ = false;
    size_ = open_ ? decoder_->Info().size : FrameSize{};
    duration_ = open_ ? decoder_->Info().duration : 0;
    frameDuration_ = open_ ? decoder_->Info().frameDuration : 0;
    return opened;
}

void ClipPlayer::Close() {
    std::lock_guard control(control_);
    StopPlayback();
    decoder_.reset();
    std::lock_guard lock(state_);
    open_ = false;
    stateValue_ = State::Stopped;
    position_ = 0;
    positionShown_ = false;
    size_ = {};
    duration_ = 0;
    frameDuration_ = 0;
}

MediaStatus ClipPlayer::Play() {
    std::lock_guard control(control_);
    if (MediaStatus s = Require(); !s.ok()) return s;
    if (GetState() == State::Playing) return MediaStatus::Ok();
    // A paused frame may still be on its way: its thread reads the clip too.
    StopPlayback();
    // The joined thread may have decoded a frame it never showed, so the decoder is put back to
    // the position.
    if (MediaStatus s = decoder_->Seek(Position()); !s.ok()) return s;
    StartPlayback();
    return MediaStatus::Ok();
}

MediaStatus ClipPlayer::Pause() {
    std::lock_guard control(control_);
    if (MediaStatus s = Require(); !s.ok()) return s;
    StopPlayback();
    {
        std::lock_guard lock(state_);
        stateValue_ = State::Paused;
    }
    ShowPausedFrame(false);
    return MediaStatus::Ok();
}

MediaStatus ClipPlayer::Stop() {
    std::lock_guard control(control_);
    if (MediaStatus s = Require(); !s.ok()) return s;
    StopPlayback();
    std::lock_guard lock(state_);
    stateValue_ = State::Stopped;
    return MediaStatus::Ok();
}

MediaStatus ClipPlayer::Seek(double seconds) {
    std::lock_guard control(control_);
    if (MediaStatus s = Require(); !s.ok()) return s;
    const bool playing = GetState() == State::Playing;
    StopPlayback();
    MediaStatus sought = decoder_->Seek(seconds);
    if (sought.ok()) {
        std::lock_guard lock(state_);
        // The chosen frame's own time, not the seconds asked for.
        position_ = decoder_->FrameTime();
        positionShown_ = false;
    }
    if (playing) {
        // After a failed seek the decoder cannot be relied on to be at the position; passing false
        // makes ResumePlayback seek back to the old one.
        ResumePlayback(sought.ok());
    } else if (sought.ok() && GetState() == State::Paused) {
        ShowPausedFrame(true);
    }
    return sought;
}

MediaStatus ClipPlayer::SetRate(double rate) {
    // NaN would pass the comparison with zero, hence isfinite; the rate is a divisor in Run.
    if (!std::isfinite(rate) || rate <= 0) {
        return MediaStatus::Failed("play rate " + std::to_string(rate) + " refused");
    }
    std::lock_guard control(control_);
    const bool playing = GetState() == State::Playing;
    StopPlayback();
    {
        std::lock_guard lock(state_);
        rate_ = rate;
    }
    if (playing) ResumePlayback(false);
    return MediaStatus::Ok();
}

void ClipPlayer::StartPlayback() {
    {
        std::lock_guard lock(state_);
        stateValue_ = State::Playing;
    }
    playback_ = std::jthread([this](std::stop_token stop) { Run(stop, false); });
}

void ClipPlayer::ShowPausedFrame(bool positioned) {
    if (PositionShown()) return;
    // A clip that cannot be read shows nothing; Play reports it.
    if (!positioned && !decoder_->Seek(Position()).ok()) return;
    playback_ = std::jthread([this](std::stop_token stop) { Run(stop, true); });
}

void ClipPlayer::ResumePlayback(bool positioned) {
    if (positioned || decoder_->Seek(Position()).ok()) return StartPlayback();
    // The clip cannot be read any more: playback stays where it was.
    std::lock_guard lock(state_);
    stateValue_ = State::Paused;
}

void ClipPlayer::StopPlayback() {
    if (!playback_.joinable()) return;
    playback_.request_stop();
    playback_.join();
}

void ClipPlayer::Run(std::stop_token stop, bool oneFrame) {
    double rate = 1;
    bool firstShown = false;
    FrameSize size;
    {
        std::lock_guard lock(state_);
        rate = rate_;
        firstShown = positionShown_;
        size = size_;
    }
    const auto start = clock_.steadyNow();
    double firstTime = 0;
    bool first = true;
    TkvsPicture picture;
    while (!stop.stop_requested()) {
        const ClipDecoder::Step step = decoder_->Next();
        // The state stays Playing; the finished thread remains joinable until the next
        // StopPlayback.
        if (step == ClipDecoder::Step::End) return;
        if (step == ClipDecoder::Step::Failed) return LogPlaybackEnd(decoder_->Error());
        const double time = decoder_->FrameTime();
        if (first) {
            first = false;
            firstTime = time;
            // Resuming: that frame is on screen already and only sets the pace.
            if (firstShown) continue;
        }
        if (!decoder_->ToBgr(size, picture)) return LogPlaybackEnd("a frame cannot be converted");
        // Due times count from start, not from the previous frame, so delays do not add up. At
        // rate 2 with a first frame at 10.0 s, the one at 10.5 s is due 0.25 s after start.
        const auto due = start + std::chrono::round<std::chrono::microseconds>(
                                     std::chrono::duration<double>((time - firstTime) / rate));
        sleeper_.SleepUntil(due, stop);
        // The sleeper also returns early on a stop; a frame cut short that way must not become the
        // position.
        if (stop.stop_requested()) return;
        {
            // The lock is let go before the sink runs, so a slow sink does not hold up getters on
            // other threads.
            std::lock_guard lock(state_);
            position_ = time;
            positionShown_ = true;
        }
        // An exception leaving the thread function would terminate the process, so it is caught
        // here and ends the playback instead.
        try {
            sink_(picture, time);
        } catch (const std::exception& e) {
            return LogPlaybackEnd(std::string("the frame sink failed: ") + e.what());
        } catch (...) {
            return LogPlaybackEnd("the frame sink failed");
        }
        if (oneFrame) return;
    }
}

bool ClipPlayer::IsOpen() const {
    std::lock_guard lock(state_);
    return open_;
}

ClipPlayer::State ClipPlayer::GetState() const {
    std::lock_guard lock(state_);
    return stateValue_;
}

double ClipPlayer::Position() const {
    std::lock_guard lock(state_);
    return position_;
}

bool ClipPlayer::PositionShown() const {
    std::lock_guard lock(state_);
    return positionShown_;
}

double ClipPlayer::Rate() const {
    std::lock_guard lock(state_);
    return rate_;
}

FrameSize ClipPlayer::Size() const {
    std::lock_guard lock(state_);
    return size_;
}

double ClipPlayer::Duration() const {
    std::lock_guard lock(state_);
    return duration_;
}

double ClipPlayer::FrameDuration() const {
    std::lock_guard lock(state_);
    return frameDuration_;
}

}  // namespace korvan::media
