#pragma once

// A GOAL video server on 127.0.0.1 for tests: answers HTTP GET requests with the answer set
// for their target (an enumeration document, a picture, or anything else), with knobs for the
// status, the content type, a delay, an endless or a cut-short body. Requests are recorded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace goal::test {

struct SimAnswer {
    int status = 200;
    std::string contentType;  // no Content-Type header when empty
    std::string body;
    std::chrono::milliseconds delay{0};  // before anything is sent
    bool endless = false;                // the body repeated until the client goes away
    bool cutShort = false;               // the full length announced, half the body sent
};

// A source of an enumeration document.
struct SimSource {
    std::string clsid;
    std::string moniker;
    std::string description;
};

// The enumeration document of the sources, one device each, in the shape a GOAL server
// writes: device (clsid) / children / child / grandchildren / grandchild (moniker,
// description, videosignal "true").
std::string EnumerationDocument(const std::vector<SimSource>& sources);
// The archive server's document: one device of the archive class with the moniker.
std::string ArchiveDocument(const std::string& archiveClass, const std::string& moniker);

SimAnswer XmlAnswer(std::string document);
SimAnswer JpegAnswer(std::string jpeg);

// A baseline JPEG of one colour (libturbojpeg, 4:4:4, high quality).
std::string SolidJpeg(int width, int height, std::uint8_t red, std::uint8_t green,
                      std::uint8_t blue);

class GoalServerSim {
  public:
    GoalServerSim();
    ~GoalServerSim();
    GoalServerSim(const GoalServerSim&) = delete;
    GoalServerSim& operator=(const GoalServerSim&) = delete;

    std::uint16_t port() const { return port_; }

    // Targets are matched as decoded path plus "?" and query: "/enum/all",
    // "/<moniker>/video?jpeg". Unknown targets get 404.
    void setAnswer(const std::string& target, SimAnswer answer);
    void setEnumeration(const std::vector<SimSource>& sources);
    void setPicture(const std::string& moniker, std::string jpeg);

    // Every target asked, decoded, in order.
    std::vector<std::string> requests() const;
    std::size_t requestCount(const std::string& target) const;
    bool waitForRequests(const std::string& target, std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Until n answers to target were sent whole and the client closed its end: it holds them.
    bool waitForDelivered(const std::string& target, std::size_t n,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  private:
    void AcceptLoop();
    void Serve(int fd);
    bool WaitStopping(std::chrono::milliseconds d);
    void NoteDelivered(int fd, const std::string& target);
    bool Stopping() const;

    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::thread> connections_;
    std::map<std::string, SimAnswer> answers_;
    std::vector<std::string> requests_;
    std::vector<std::string> delivered_;
};

}  // namespace goal::test
