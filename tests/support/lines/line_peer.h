#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test {

using Bytes = std::string;

// The far end of a line (a pty master, a socket of the stand-in FTDI driver): a thread reads
// what the product sends, cuts it into frames, records every frame and answers each through a
// responder. Tests wait on the recorded frames, never on time.
class LinePeer {
  public:
    // Takes one frame off the front of buffer (dropping what comes before it and counting it
    // in junk); nullopt while the frame is incomplete.
    using Framer = std::function<std::optional<Bytes>(Bytes& buffer, std::size_t& junk)>;
    // The raw bytes to send back for a frame; empty: no answer.
    using Responder = std::function<Bytes(const Bytes& frame)>;

    // Thread: a thread of the peer reads fd. Inline: nothing reads fd; the product's bytes come
    // through Feed, in the writing thread (FakeFtdi::SetResponder), so that answers are there
    // before the product reads, whatever the load of the machine.
    enum class Reading { Thread, Inline };

    // The peer does not own fd; stop the peer before closing it.
    explicit LinePeer(int fd, Responder responder = {}, Framer framer = WorkstationFrames(),
                      Reading reading = Reading::Thread);
    ~LinePeer();
    LinePeer(const LinePeer&) = delete;
    LinePeer& operator=(const LinePeer&) = delete;

    void Stop();
    void SetResponder(Responder responder);
    // Writes raw bytes to the line (unasked frames, noise).
    void Send(std::string_view raw);
    // Inline reading: bytes the product wrote; they are framed, recorded and answered at once.
    void Feed(std::string_view bytes);

    std::vector<Bytes> Frames();
    std::size_t FrameCount();
    std::size_t JunkBytes();
    void ClearFrames();
    bool WaitForFrames(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Thread reading: waits until every byte written to the line so far was read, framed and
    // answered; false when that takes longer than timeout. For a count of frames taken right
    // after the product's writer stopped. Inline reading: true at once.
    bool WaitHeard(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until pred(frames so far) holds.
    bool WaitUntil(const std::function<bool(const std::vector<Bytes>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Frames of the workstation: "*" .. "@".
    static Framer WorkstationFrames();
    // A controller's answer to payload: "*" payload, checksum, "#".
    static Bytes Answer(std::string_view payload);
    // The payload of a workstation frame whose checksum fits; nullopt otherwise.
    static std::optional<Bytes> PayloadOf(std::string_view frame);

  private:
    void Run();
    // Reading thread: the wake pipe was readable; true for the stop, otherwise WaitHeard asked.
    bool Woken(Bytes& buffer);
    // Reading thread: takes what the line holds without waiting. Bytes just written can still
    // be on their way into the pty's read buffer, where neither poll nor FIONREAD sees them; a
    // read that finds the buffer empty first lets them arrive.
    void TakeEverythingWritten(Bytes& buffer);
    // Takes every whole frame off buffer: records and answers it.
    void Process(Bytes& buffer);
    void WriteAll(std::string_view raw);

    int fd_;
    int wake_[2] = {-1, -1};
    Framer framer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Responder responder_;
    std::vector<Bytes> frames_;
    std::size_t junk_ = 0;
    std::mutex writeMutex_;
    std::mutex feedMutex_;
    Bytes fed_;  // inline reading: bytes not yet framed
    bool stopping_ = false;
    // WaitHeard's asks, and how many of them the reading thread has answered.
    std::uint64_t heardAsked_ = 0;
    std::uint64_t heardDone_ = 0;
    std::thread thread_;
};

}  // namespace test
