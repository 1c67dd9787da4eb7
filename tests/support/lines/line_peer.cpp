/*
 * Plays the far end of a descriptor. Bytes arrive through Run's thread or through Feed and gather
 * in a buffer, from which Process cuts frames, records them and writes the responder's answers.
 * The pipe wake_ gets the thread out of poll, for Stop and for WaitHeard. mutex_ guards the
 * records and counters but is not held while a responder runs or an answer is written. A frame is
 * recorded before it is answered, so seeing it in Frames does not mean its answer is out.
 */
#include "lines/line_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "korvan/comm/frame.h"

namespace test {

LinePeer::LinePeer(int fd, Responder responder, Framer framer, Reading reading)
    : fd_(fd), framer_(std::move(framer)), responder_(std::move(responder)) {
    // The pipe has to exist before the thread starts, since Run polls its read end from the first
    // pass.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (reading == Reading::Thread) thread_ = std::thread([this] { Run(); });
}

LinePeer::~LinePeer() {
    // The thread must have ended before the pipe it polls is closed.
    Stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void LinePeer::Stop() {
    // True for inline reading, and for a second call such as the destructor's after an explicit
    // Stop.
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set before the byte is written, so that the woken thread is sure to find it.
        stopping_ = true;
    }
    const char b = 1;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
}

void LinePeer::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void LinePeer::Send(std::string_view raw) { WriteAll(raw); }

void LinePeer::Feed(std::string_view bytes) {
    // Held through Process, so concurrent feeds cannot mix their bytes in fed_. A responder must
    // therefore not call Feed itself. An unfinished frame stays in fed_ for the next call.
    std::lock_guard lock(feedMutex_);
    fed_.append(bytes);
    Process(fed_);
}

void LinePeer::WriteAll(std::string_view raw) {
    // Held for the whole text, so an answer and a Send from another thread do not interleave.
    std::lock_guard lock(writeMutex_);
    std::size_t done = 0;
    while (done < raw.size()) {
        const auto n = ::write(fd_, raw.data() + done, raw.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            // EAGAIN can occur because TakeEverythingWritten makes fd_ non-blocking for a while.
            // Waits up to 100 ms for room, then tries again with the rest; other errors give up
            // the remainder.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

std::vector<Bytes> LinePeer::Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::size_t LinePeer::FrameCount() {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

std::size_t LinePeer::JunkBytes() {
    std::lock_guard lock(mutex_);
    return junk_;
}

void LinePeer::ClearFrames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

bool LinePeer::WaitForFrames(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
}

bool LinePeer::WaitUntil(const std::function<bool(const std::vector<Bytes>&)>& pred,
                         std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(frames_); });
}

void LinePeer::Run() {
    Bytes buffer;
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) {
            if (Woken(buffer)) return;
            continue;
        }
        if (p[0].revents & POLLIN) {
            char chunk[512];
            const auto n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                // The product side is closed (a pty master reads EIO then); wait for it to
                // come back or for the stop.
                pollfd w{wake_[0], POLLIN, 0};
                // The short wait keeps the loop from spinning while the other side is closed, yet
                // a stop or a WaitHeard still gets through at once.
                if (::poll(&w, 1, 5) > 0 && Woken(buffer)) return;
                continue;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        } else if (p[0].revents & (POLLHUP | POLLERR)) {
            pollfd w{wake_[0], POLLIN, 0};
            if (::poll(&w, 1, 5) > 0 && Woken(buffer)) return;
            continue;
        } else if (p[0].revents & POLLNVAL) {
            return;
        }
        Process(buffer);
    }
}

bool LinePeer::Woken(Bytes& buffer) {
    char bytes[64];
    (void)!::read(wake_[0], bytes, sizeof bytes);
    std::uint64_t asked = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return true;
        // Read before draining, so only asks made before it are confirmed. If asks 3 and 4 are
        // both in, one pass settles both; an ask 5 made during the drain leaves its own byte in
        // the pipe and gets another pass.
        asked = heardAsked_;
    }
    TakeEverythingWritten(buffer);
    {
        std::lock_guard lock(mutex_);
        heardDone_ = std::max(heardDone_, asked);
    }
    changed_.notify_all();
    return false;
}

void LinePeer::TakeEverythingWritten(Bytes& buffer) {
    // Non-blocking mode lets the loop below end when the line is empty instead of waiting in read;
    // the old flags are put back afterwards.
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
        char chunk[512];
        const auto n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Answers are written here too, before Woken raises heardDone_, which is why WaitHeard
        // covers them.
        Process(buffer);
    }
    ::fcntl(fd_, F_SETFL, flags);
}

bool LinePeer::WaitHeard(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    std::uint64_t asked = 0;
    {
        std::lock_guard lock(mutex_);
        // Counted before the wake byte is written; the other way round, the thread could use up
        // the byte without seeing this ask.
        asked = ++heardAsked_;
    }
    const char b = 2;
    (void)!::write(wake_[1], &b, 1);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return heardDone_ >= asked; });
}

void LinePeer::Process(Bytes& buffer) {
    for (;;) {
        std::size_t junk = 0;
        auto frame = framer_(buffer, junk);
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            junk_ += junk;
            if (frame) frames_.push_back(*frame);
            // Copied so that it runs without mutex_: a responder may call Frames or SetResponder,
            // and replacing it does not destroy the one still running.
            responder = responder_;
        }
        changed_.notify_all();
        if (!frame) break;
        if (responder) {
            const Bytes answer = responder(*frame);
            if (!answer.empty()) WriteAll(answer);
        }
    }
}

LinePeer::Framer LinePeer::WorkstationFrames() {
    // From "xx*12@*3" the first call counts 2 junk bytes, returns "*12@" and leaves "*3". The next
    // call finds no end byte and keeps "*3" until more arrives. Junk is erased as it is counted,
    // so it is not counted twice.
    return [](Bytes& buffer, std::size_t& junk) -> std::optional<Bytes> {
        const auto start = buffer.find(korvan::frame::kStart);
        if (start == Bytes::npos) {
            junk += buffer.size();
            buffer.clear();
            return std::nullopt;
        }
        junk += start;
        buffer.erase(0, start);
        const auto end = buffer.find(korvan::frame::kSendEnd);
        if (end == Bytes::npos) return std::nullopt;
        Bytes frame = buffer.substr(0, end + 1);
        buffer.erase(0, end + 1);
        return frame;
    };
}

Bytes LinePeer::Answer(std::string_view payload) {
    Bytes out = korvan::WrapSendString(payload);
    // Only the end byte tells an answer from a workstation frame here, so the wrapped payload is
    // reused and its last byte replaced.
    out.back() = korvan::frame::kAnswerEnd;
    return out;
}

std::optional<Bytes> LinePeer::PayloadOf(std::string_view frame) {
    if (frame.empty() || frame.back() != korvan::frame::kSendEnd) return std::nullopt;
    Bytes s(frame);
    // The reverse of Answer: the copy gets an answer's end byte before it is unwrapped.
    // UnWrapTransaction works in place, so on success s holds the payload.
    s.back() = korvan::frame::kAnswerEnd;
    if (!korvan::UnWrapTransaction(s)) return std::nullopt;
    return s;
}

}  // namespace test
