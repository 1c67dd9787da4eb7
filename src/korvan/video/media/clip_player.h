#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "korvan/video/media/media_types.h"
#include "platform/clock.h"

namespace korvan::media {

class ClipDecoder;

// Waits for the player's next frame. Real or fake: it must return once the player's clock
// (platform::Clock::steadyNow) has reached due, or as soon as stop is requested.
class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual void SleepUntil(std::chrono::steady_clock::time_point due, std::stop_token stop) = 0;
};

// Sleeps on the steady clock of the system, the one of platform::DefaultClock().
Sleeper& SystemSleeper();

// Plays a clip file: frames at their times, scaled by the rate, handed to a sink.
//
// Positions and durations are seconds from the clip's start. The position is the time of the
// frame shown last, or of the frame a seek chose; a seek lands on the frame nearest to the
// asked time (halves to the even frame), kept within the clip. At the clip's end the player
// stays Playing at the last frame, as a media graph does, until Stop, Pause or a seek.
//
// Errors: control calls return a MediaStatus and change nothing when they fail, except that a
// player that can no longer read its clip goes from Playing to Paused. A decoding failure or a
// throwing sink while playing ends the playback at the last good frame and is logged (code 0).
// Threads: frames go to the sink on the player's own playback thread, which the sink must not
// call back into (control calls wait for that thread). Control calls are serialised; the
// getters may be called from any thread. The destructor stops the playback.
class ClipPlayer {
  public:
    enum class State { Stopped, Paused, Playing };
    // A frame at the clip's own frame size and its position. The picture is valid for the call.
    using FrameSink = std::function<void(const TkvsPicture& frame, double position)>;

    // clock and sleeper outlive the player and share one notion of time.
    explicit ClipPlayer(FrameSink sink, const platform::Clock& clock = platform::DefaultClock(),
                        Sleeper& sleeper = SystemSleeper());
    ~ClipPlayer();
    ClipPlayer(const ClipPlayer&) = delete;
    ClipPlayer& operator=(const ClipPlayer&) = delete;

    // Opens a clip, closing the one before; Stopped at position 0, rate kept. Fails when the
    // file cannot be opened as a video clip (the player is then closed).
    MediaStatus Open(const std::filesystem::path& clip);
    void Close();

    // Shows the frame at the position at once (unless it is already shown), then the following
    // frames at their times divided by the rate. Playing already: nothing changes.
    MediaStatus Play();
    // Stops showing frames; the position stays. Paused, the frame at the position is shown
    // when it is not on screen yet (after Open, Stop or a seek), as a paused media graph does.
    MediaStatus Pause();
    MediaStatus Stop();
    // Moves the position; while playing, playback goes on from there; paused, the frame there
    // is shown.
    MediaStatus Seek(double seconds);
    // Rates must be positive and finite; while playing, the new rate holds from the next frame.
    MediaStatus SetRate(double rate);

    bool IsOpen() const;
    State GetState() const;
    double Position() const;
    double Rate() const;
    // The clip's frame size and length; zero when no clip is open.
    FrameSize Size() const;
    double Duration() const;
    // How long one frame lasts by the clip's frame rate; zero when no clip is open.
    double FrameDuration() const;

  private:
    MediaStatus Require() const;
    // With the decoder at the position: starts the playback thread.
    void StartPlayback();
    // After a stop for a change while playing; positioned: the decoder is at the position.
    void ResumePlayback(bool positioned);
    void StopPlayback();
    // Paused: shows the frame at the position on the playback thread, unless it is shown.
    void ShowPausedFrame(bool positioned);
    bool PositionShown() const;
    // Shows frames from the decoder's position; oneFrame: only the first.
    void Run(std::stop_token stop, bool oneFrame);

    FrameSink sink_;
    const platform::Clock& clock_;
    Sleeper& sleeper_;

    std::mutex control_;                    // one control call at a time
    std::unique_ptr<ClipDecoder> decoder_;  // the playback thread's while it runs
    std::jthread playback_;

    mutable std::mutex state_;  // guards what follows
    bool open_ = false;
    State stateValue_ = State::Stopped;
    double position_ = 0;
    bool positionShown_ = false;
    double rate_ = 1.0;
    FrameSize size_;
    double duration_ = 0;
    double frameDuration_ = 0;
};

}  // namespace korvan::media
