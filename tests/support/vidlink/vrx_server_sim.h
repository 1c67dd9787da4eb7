#pragma once

// A video server on 127.0.0.1 for tests: speaks the server side of the request protocol with
// its own header decoder, answers with scripted handlers per command, records every request,
// and injects faults on demand.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vidlink::test {

inline constexpr std::int32_t kSimMagic = 0x171196;
inline constexpr std::size_t kSimHeaderSize = 80;

// The 80-byte header as the server sees it; field names follow the wire table.
struct SimHeader {
    std::int32_t magic = kSimMagic;
    std::int32_t totalSize = static_cast<std::int32_t>(kSimHeaderSize);
    std::int32_t command = 0;
    std::int32_t camera = 0;
    double time = 0;
    std::array<std::int32_t, 7> param{};  // param[0] is Param1
    std::int32_t recordCount = 0;
    double firstTime = 0;
    double lastTime = 0;
    std::array<std::uint8_t, 8> op{};
};

SimHeader ParseSimHeader(const std::string& bytes);  // 80 bytes
std::string BuildSimHeader(const SimHeader& h);
// A 152-byte server record: first and last camera, camera count, then a fill byte.
std::string SimServerData(std::int32_t first, std::int32_t last, std::int32_t count,
                          std::uint8_t fill = 0);

struct SimRequest {
    int connection = 0;  // 1 for the first connection accepted, and so on
    SimHeader header;
    std::string raw;   // the whole request as it arrived
    std::string body;  // the bytes behind the header
};

enum class SimFault {
    None,
    NoReply,           // read the request, answer nothing
    CloseBeforeReply,  // close the connection instead of answering
    CloseMidBlock,     // send the header and half the blocks (or half the header), then close
    WrongMagic,        // a header with another magic
    WrongCommand,      // a whole reply of another command
    ShortBlock,        // as CloseMidBlock, but the connection stays open
    Trickle,           // the reply in pieces of a few bytes
    Delay,             // the reply after delayMs
};

struct SimReply {
    SimHeader header;  // totalSize is filled in from the blocks unless keepTotalSize
    std::vector<std::string> blocks;
    bool keepTotalSize = false;
    SimFault fault = SimFault::None;
    int delayMs = 0;
};

// The reply a well-behaved server starts from: the request's command, nothing else.
SimReply Echo(const SimRequest& request);

using SimHandler = std::function<SimReply(const SimRequest&)>;

// Shared by simulators to see whether two requests were ever answered at the same time.
struct InFlightProbe {
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
};

class VrxServerSim {
  public:
    VrxServerSim();
    ~VrxServerSim();
    VrxServerSim(const VrxServerSim&) = delete;
    VrxServerSim& operator=(const VrxServerSim&) = delete;

    std::uint16_t port() const { return port_; }

    // The record command 1 answers with, and its result (Param2).
    void setCameraRange(std::int32_t first, std::int32_t last);
    void setHandler(std::int32_t command, SimHandler handler);
    // The next `times` replies carry the fault, whatever their command.
    void injectFault(SimFault fault, int times = 1, int delayMs = 0);
    void shareProbe(std::shared_ptr<InFlightProbe> probe);

    std::vector<SimRequest> requests() const;
    std::size_t requestCount() const;
    std::size_t requestCount(std::int32_t command) const;
    std::size_t malformedRequests() const;
    std::size_t acceptedConnections() const;
    bool waitForRequests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForAccepted(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The server closes every open connection.
    void dropConnections();

  private:
    struct Connection {
        int fd = -1;
        int id = 0;
        std::thread thread;
    };

    void AcceptLoop();
    void Serve(int fd, int id);
    bool ReadExact(int fd, std::string& out, std::size_t n);
    SimReply Answer(const SimRequest& request);
    void SendReply(int fd, const SimRequest& request, SimReply reply, bool& keepOpen);
    bool WaitStopping(std::chrono::milliseconds d);

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<SimRequest> requests_;
    std::map<std::int32_t, SimHandler> handlers_;
    std::string serverData_;
    SimFault fault_ = SimFault::None;
    int faultTimes_ = 0;
    int faultDelayMs_ = 0;
    std::size_t malformed_ = 0;
    std::shared_ptr<InFlightProbe> probe_;
};

// A port on 127.0.0.1 that refuses connections until listen() is called.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    std::uint16_t port() const { return port_; }
    void listen();

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 whose accept queue is full: a connect to it is never answered.
class SilentPort {
  public:
    SilentPort();
    ~SilentPort();
    std::uint16_t port() const { return port_; }

  private:
    int listenFd_ = -1;
    int fillerFd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace vidlink::test
