/*
 * Runs a small HTTP server on the loopback address that gives tests prepared answers. One thread
 * accepts connections and starts a thread for each, which reads the request head, looks its target
 * up among the answers, records it and sends the reply. Answers, request log, delivery log and the
 * stop flag share one mutex, and one condition variable announces changes to the waiting methods.
 * The connection closes after each reply, and blocking steps in a connection thread watch the stop
 * flag so that destruction can join them all.
 */
#include "goal/goal_server_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace goal::test {
namespace {

constexpr std::size_t kMaxRequestHead = 16 * 1024;
// The longest a connection thread waits on its socket before it looks at the stop flag again.
constexpr int kPollMs = 20;

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Turns "%7Ba%7D" into "{a}". A percent sign without two hex digits after it is kept as it stands,
// so malformed input never fails.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The request target as the answers are keyed: decoded path, then "?" and the query.
std::string TargetKey(const std::string& target) {
    // Only the path is decoded: "/a%20b/video?jpeg" becomes "/a b/video?jpeg". Splitting before
    // decoding keeps an encoded question mark in the path from being taken for the start of the
    // query.
    const auto q = target.find('?');
    if (q == std::string::npos) return PercentDecoded(target);
    return PercentDecoded(target.substr(0, q)) + target.substr(q);
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

std::string EnumerationDocument(const std::vector<SimSource>& sources) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<enumeration>\n";
    for (const auto& s : sources) {
        doc += "  <device>\n    <clsid>" + XmlEscaped(s.clsid) +
               "</clsid>\n    <children>\n      <child>\n        <grandchildren>\n"
               "          <grandchild>\n            <moniker>" +
               XmlEscaped(s.moniker) + "</moniker>\n            <description>" +
               XmlEscaped(s.description) +
               "</description>\n            <videosignal>true</videosignal>\n"
               "          </grandchild>\n        </grandchildren>\n      </child>\n"
               "    </children>\n  </device>\n";
    }
    return doc + "</enumeration>\n";
}

std::string ArchiveDocument(const std::string& archiveClass, const std::string& moniker) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<enumeration><device><clsid>" +
           XmlEscaped(archiveClass) + "</clsid><children><child><moniker>" + XmlEscaped(moniker) +
           "</moniker></child></children></device></enumeration>\n";
}

SimAnswer XmlAnswer(std::string document) {
    SimAnswer a;
    a.contentType = "text/xml; charset=utf-8";
    a.body = std::move(document);
    return a;
}

SimAnswer JpegAnswer(std::string jpeg) {
    SimAnswer a;
    a.contentType = "image/jpeg";
    a.body = std::move(jpeg);
    return a;
}

GoalServerSim::GoalServerSim() {
    // The port stays 0 in the address, so the system picks a free one, and getsockname reads it
    // back for port_. Servers in parallel tests therefore do not collide.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because the loop polls both descriptors from its first step.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The order matters: the flag is set first, then the notification ends delayed answers and the
// eventfd wakes the accept loop. The accept thread is joined before the connection threads because
// it alone adds to connections_. The mutex is released before joining, since those threads lock it
// to read the flag.
GoalServerSim::~GoalServerSim() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
    acceptThread_.join();
    for (auto& t : connections_) t.join();
    ::close(listenFd_);
    ::close(wakeFd_);
}

// Replaces any earlier answer for the target. A request already looked up works on its own copy
// and is not affected.
void GoalServerSim::setAnswer(const std::string& target, SimAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[target] = std::move(answer);
}

void GoalServerSim::setEnumeration(const std::vector<SimSource>& sources) {
    setAnswer("/enum/all", XmlAnswer(EnumerationDocument(sources)));
}

// The moniker goes into the key undecoded, so pass it in plain form; the client may percent-encode
// it in the request.
void GoalServerSim::setPicture(const std::string& moniker, std::string jpeg) {
    setAnswer("/" + moniker + "/video?jpeg", JpegAnswer(std::move(jpeg)));
}

std::vector<std::string> GoalServerSim::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t GoalServerSim::requestCount(const std::string& target) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : requests_) n += r == target ? 1 : 0;
    return n;
}

// Counts from the server's start, not from this call, so requests that came earlier satisfy the
// wait at once. False means the time ran out.
bool GoalServerSim::waitForRequests(const std::string& target, std::size_t n,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& r : requests_) seen += r == target ? 1 : 0;
        return seen >= n;
    });
}

bool GoalServerSim::Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

// Sleeps for d but returns true as soon as the server stops; false means the full time passed.
bool GoalServerSim::WaitStopping(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, d, [this] { return stopping_; });
}

void GoalServerSim::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // After an interrupted poll both revents are still zero from the initialiser, so the loop
        // simply polls again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Held while the thread is added, so the stop flag cannot change between the test and the
        // start. The new thread takes the same mutex only for short moments and waits until it is
        // free.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

void GoalServerSim::Serve(int fd) {
    // Sends all n bytes, going on after partial sends. False means that the server is stopping or
    // the client is gone, and the caller then gives up on the connection.
    const auto sendAll = [&](const char* data, std::size_t n) {
        while (n > 0) {
            pollfd p{fd, POLLOUT, 0};
            if (Stopping()) return false;
            if (::poll(&p, 1, kPollMs) <= 0) continue;
            // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
            // SIGPIPE and could end the whole test process.
            const ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            data += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    };

    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        // A head that grows past 16384 bytes without its blank line is dropped with no reply and
        // is not recorded.
        if (head.size() > kMaxRequestHead || Stopping()) {
            ::close(fd);
            return;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        char buf[2048];
        const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
        if (k <= 0) {
            ::close(fd);
            return;
        }
        head.append(buf, static_cast<std::size_t>(k));
    }
    // "GET <target> HTTP/1.1"
    const auto first = head.find(' ');
    // For "GET /enum/all HTTP/1.1" the spaces are at 3 and 13, which leaves the nine characters
    // between them. With no space at all, first + 1 wraps to 0 and this search fails too; the
    // target is then empty.
    const auto second = head.find(' ', first + 1);
    const std::string target = first == std::string::npos || second == std::string::npos
                                   ? std::string()
                                   : TargetKey(head.substr(first + 1, second - first - 1));
    SimAnswer answer;
    {
        std::lock_guard lock(mutex_);
        // Recorded before any delay or sending, so a test can wait for the request and act while
        // its answer is still held back.
        requests_.push_back(target);
        const auto it = answers_.find(target);
        if (it != answers_.end()) {
            // Copied under the lock, because a test may replace the stored answer while this one
            // is being sent.
            answer = it->second;
        } else {
            answer.status = 404;
            answer.contentType = "text/plain";
            answer.body = "no such source";
        }
    }
    changed_.notify_all();

    if (answer.delay.count() > 0 && WaitStopping(answer.delay)) {
        ::close(fd);
        return;
    }
    std::string reply =
        "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) + "\r\n";
    if (!answer.contentType.empty()) reply += "Content-Type: " + answer.contentType + "\r\n";
    if (answer.status == 302) reply += "Location: /enum/all\r\n";
    // An endless answer states no length, so the client has to read until the connection closes.
    if (!answer.endless) reply += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    if (answer.endless) {
        // An empty body would make sendAll succeed without sending anything and the loop spin, so
        // filler bytes take its place. The loop ends when the client leaves or the server stops.
        const std::string chunk = answer.body.empty() ? std::string(4096, 'x') : answer.body;
        if (sendAll(reply.data(), reply.size()))
            while (sendAll(chunk.data(), chunk.size())) {
            }
    } else {
        // The header above still promises the full size: for a body of 1000 bytes cut short, the
        // client is told 1000, gets 500 and then sees the end of the stream.
        reply += answer.cutShort ? answer.body.substr(0, answer.body.size() / 2) : answer.body;
        if (sendAll(reply.data(), reply.size())) NoteDelivered(fd, target);
    }
    ::close(fd);
}

// Ends our sending side, then reads and discards until the client closes its own side, and only
// then logs the target. A receive error other than an interruption ends the wait in the same way;
// a server stop returns without logging.
void GoalServerSim::NoteDelivered(int fd, const std::string& target) {
    ::shutdown(fd, SHUT_WR);
    for (char buf[512];;) {
        if (Stopping()) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
    }
    {
        std::lock_guard lock(mutex_);
        delivered_.push_back(target);
    }
    changed_.notify_all();
}

// Unlike waitForRequests, this waits for the end of the exchange, when the client has closed after
// the reply. A cut-short answer counts as well, an endless one never does.
bool GoalServerSim::waitForDelivered(const std::string& target, std::size_t n,
                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count(delivered_.begin(), delivered_.end(), target)) >=
               n;
    });
}

}  // namespace goal::test
