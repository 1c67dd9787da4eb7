#include "lines/line_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "korvan/comm/frame.h"

namespace test {

LinePeer::LinePeer(int fd, Responder responder, Framer framer, Reading reading)
    : fd_(fd), framer_(std::move(framer)), responder_(std::move(responder)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (reading == Reading::Thread) thread_ = std::thread([this] { Run(); });
}

LinePeer::~LinePeer() {
    Stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void LinePeer::Stop() {
    if (!thread_.joinable()) return;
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
    std::lock_guard lock(feedMutex_);
    fed_.append(bytes);
    Process(fed_);
}

void LinePeer::WriteAll(std::string_view raw) {
    std::lock_guard lock(writeMutex_);
    std::size_t done = 0;
    while (done < raw.size()) {
        const auto n = ::write(fd_, raw.data() + done, raw.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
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
        {
            std::lock_guard lock(mutex_);
            reading_ = false;
        }
        changed_.notify_all();
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        if (p[0].revents & POLLIN) {
            {
                std::lock_guard lock(mutex_);
                reading_ = true;
            }
            char chunk[512];
            const auto n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                // The product side is closed (a pty master reads EIO then); wait for it to
                // come back or for the stop.
                pollfd w{wake_[0], POLLIN, 0};
                if (::poll(&w, 1, 5) > 0) return;
                continue;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        } else if (p[0].revents & (POLLHUP | POLLERR)) {
            pollfd w{wake_[0], POLLIN, 0};
            if (::poll(&w, 1, 5) > 0) return;
            continue;
        } else if (p[0].revents & POLLNVAL) {
            return;
        }
        Process(buffer);
    }
}

bool LinePeer::WaitHeard(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Bytes still in the line show in its count; bytes taken off it, in reading_.
        int unread = 0;
        if (!reading_ && ::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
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
    out.back() = korvan::frame::kAnswerEnd;
    return out;
}

std::optional<Bytes> LinePeer::PayloadOf(std::string_view frame) {
    if (frame.empty() || frame.back() != korvan::frame::kSendEnd) return std::nullopt;
    Bytes s(frame);
    s.back() = korvan::frame::kAnswerEnd;
    if (!korvan::UnWrapTransaction(s)) return std::nullopt;
    return s;
}

}  // namespace test
