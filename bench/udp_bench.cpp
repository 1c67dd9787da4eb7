// Workstation network: frame build+check in turns with a plain implementation (snprintf fields,
// a bitwise CRC-8), median per call and ratio; a confirmed frame round trip and
// confirmed frames per second to one destination beside a raw UDP ping-pong of the same sizes
// measured in the same run; a server fan-out of one transaction to 16 and 64 stations.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvan/net/net_client.h"
#include "korvan/net/net_server.h"
#include "korvan/net/udp_frame.h"
#include "paired_runs.h"
#include "support/udp/loopback.h"

namespace {

using korvan::udp::ByteString;
using Clock = std::chrono::steady_clock;

// Measures framing cost and confirmed delivery over loopback, with simple references beside them.
// The frame benchmark times library and plain code in turns inside one PairedRuns; the round-trip
// benchmark times RawEcho first, then starts a Net and reports the difference. The Net benchmarks
// share one pattern: Send, add to a running total, and block in AwaitConfirmed until the
// send-result handler has counted that many confirmations. The count is never reset during a Net's
// life, so the total waited for must be cumulative too.
ByteString Payload(std::size_t n) { return ByteString(n, '\xA5'); }

// The same frame by the plainest means: the fields written with snprintf, a CRC-8 bit by bit,
// and the check recomputing it.
std::string PlainFrame(std::uint8_t seq, std::uint8_t command, const std::string& payload) {
    using namespace korvan::udp;
    // Bits are taken lowest first: the register shifts right, and the polynomial is mixed in when
    // the bit shifted out was 1. A register of 0x02 becomes 0x01 on one step, and on the next
    // becomes 0 xor the polynomial.
    const auto crc8 = [](std::string_view d) {
        std::uint8_t crc = kCrcInit;
        for (char c : d) {
            crc ^= static_cast<std::uint8_t>(c);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ kCrcPolynomial)
                                : static_cast<std::uint8_t>(crc >> 1);
        }
        return crc;
    };
    // The fields take 1 + 2 + 1 + 4 = 8 characters plus the terminator. %04X is a minimum width,
    // so a longer length would widen the field, but eight hex digits still fit in 16 bytes.
    char head[16];
    // For sequence 0x42 and 243 bytes of payload this gives the start byte, "42", the raw command
    // byte and "00F3".
    std::snprintf(head, sizeof head, "%c%02X%c%04X", kStart, seq, command,
                  static_cast<unsigned>(payload.size()));
    // head is read as a C string here, so neither the start byte nor the command may be zero, or
    // the header would be cut short.
    std::string frame = head + payload;
    char tail[8];
    // The CRC covers everything from the start byte to the last payload byte. The tail is always
    // three characters, two hex digits and the end byte, which is where the n - 3 below comes
    // from.
    std::snprintf(tail, sizeof tail, "%02X%c", crc8(frame), kEnd);
    frame += tail;
    // The check: start, end and the CRC over everything before it.
    const std::size_t n = frame.size();
    char digits[4];
    // With 32 payload bytes the frame is 8 + 32 + 3 = 43 long: the CRC runs over the first 40, its
    // digits sit at 40 and 41, and the end byte at 42.
    std::snprintf(digits, sizeof digits, "%02X", crc8(std::string_view(frame).substr(0, n - 3)));
    if (frame[0] != static_cast<char>(kStart) || frame[n - 1] != static_cast<char>(kEnd) ||
        frame.compare(n - 3, 2, digits) != 0) {
        // An empty string is the failure result the benchmark tests for. It cannot be mistaken for
        // a frame, since even an empty payload gives 11 bytes.
        frame.clear();
    }
    return frame;
}

void BM_FrameBuildCheckBesidePlain(benchmark::State& state) {
    constexpr int kCalls = 20000;
    const auto payload = Payload(static_cast<std::size_t>(state.range(0)));
    bool failed = false;
    // Returns mean wall seconds per call. Reading the clock once around 20,000 calls keeps the
    // cost of the clock itself out of the figure.
    const auto perCall = [](auto&& f) {
        const double start = bench::WallSeconds();
        for (int i = 0; i < kCalls; ++i) f();
        return (bench::WallSeconds() - start) / kCalls;
    };
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                return perCall([&] {
                    // The result is dereferenced without a test, so each payload size registered
                    // for this benchmark must be one that BuildFrame accepts.
                    auto frame =
                        korvan::udp::BuildFrame(0x42, korvan::udp::cmd::kTransaction, payload);
                    auto view = korvan::udp::ParseFrame(*frame);
                    failed |= view.check != korvan::udp::FrameCheck::Ok;
                    benchmark::DoNotOptimize(view);
                });
            },
            [&] {
                return perCall([&] {
                    auto frame = PlainFrame(0x42, korvan::udp::cmd::kTransaction, payload);
                    failed |= frame.empty();
                    benchmark::DoNotOptimize(frame);
                });
            });
    }
    // Failures are gathered in a flag and reported once after the loop, so one bad frame on either
    // side marks the run without disturbing the timing.
    if (failed) state.SkipWithError("frame did not check");
    runs.Report(state, "frame");
}
// One iteration is one turn of both sides, so each median is taken over 21 values and each side
// makes 420,000 calls per payload size.
BENCHMARK(BM_FrameBuildCheckBesidePlain)->Arg(1)->Arg(32)->Arg(243)->Iterations(21);

// Raw ping-pong: a datagram of a frame's size out, a confirmation-sized one back.
class RawEcho {
  public:
    // Port 0 lets the system choose free ports, so LocalPort has to be asked for the real one when
    // sending to the responder.
    RawEcho(const std::string& a, const std::string& b)
        : client_(a, 0), server_(b, 0), thread_([this](std::stop_token stop) { Serve(stop); }) {}
    ~RawEcho() {
        // The stop must be requested before the datagram is sent: the responder then wakes from
        // poll, sees the request and leaves, where it could otherwise sleep out its 100 ms.
        thread_.request_stop();
        client_.SendTo(server_.Address(), server_.LocalPort(), "x");  // wakes the responder
    }
    // One round trip; false when no answer came.
    bool RoundTrip(const ByteString& datagram) {
        client_.SendTo(server_.Address(), server_.LocalPort(), datagram);
        // A readable report from poll need not yield a datagram, so an empty Receive goes back to
        // waiting. Each new wait gets a full second again.
        for (;;) {
            pollfd p{client_.PollFd(), POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) return false;
            if (client_.Receive()) return true;
        }
    }

  private:
    void Serve(std::stop_token stop) {
        const ByteString answer(korvan::udp::kConfirmationSize, '\x11');
        while (!stop.stop_requested()) {
            pollfd p{server_.PollFd(), POLLIN, 0};
            // The 100 ms limit bounds how long a stop request can go unnoticed when no datagram
            // arrives.
            if (::poll(&p, 1, 100) <= 0) continue;
            // Drains whatever is queued before polling again; the loop ends when Receive returns
            // nothing, so Receive must not block on an empty socket. The waking datagram is taken
            // here too, but gets no answer because the stop is already requested.
            while (auto d = server_.Receive())
                if (!stop.stop_requested()) server_.SendTo(d->fromIP, d->port, answer);
        }
    }
    // Both sockets are declared before the thread, so they exist when Serve starts. Destruction
    // runs in reverse, so the jthread joins before either socket goes away.
    korvan::udp::UdpSocket client_;
    korvan::udp::UdpSocket server_;
    std::jthread thread_;
};

double RawRoundTripUs(std::size_t frameSize, int n = 2000) {
    RawEcho echo("127.0.0.1", "127.0.0.2");
    const ByteString datagram(frameSize, '\x11');
    // A hundred unmeasured trips let the responder thread and the sockets settle before the clock
    // starts.
    for (int i = 0; i < 100; ++i) echo.RoundTrip(datagram);
    const auto start = Clock::now();
    // The result is not looked at: a trip that times out adds its second of waiting to the mean,
    // which is 500 us per trip when n is 2000.
    for (int i = 0; i < n; ++i) echo.RoundTrip(datagram);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

void BM_Baseline_RawUdpPingPong(benchmark::State& state) {
    RawEcho echo("127.0.0.1", "127.0.0.2");
    // The overhead is added so that the datagram is as long as a whole frame carrying range(0)
    // bytes of payload.
    const ByteString datagram(
        static_cast<std::size_t>(state.range(0)) + korvan::udp::kFrameOverhead, '\x11');
    for (auto _ : state)
        if (!echo.RoundTrip(datagram)) state.SkipWithError("no answer");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_RawUdpPingPong)->Arg(32)->Arg(243)->UseRealTime();

// A server and its stations, connected by hand (no engine), shared by the benchmarks.
struct Net {
    explicit Net(int stations) {
        std::vector<std::string> addresses;
        for (int i = 0; i <= stations; ++i) addresses.push_back("127.0.0." + std::to_string(i + 1));
        test::udp::WithFreePort(addresses, [&](std::uint16_t port) {
            // Whatever an earlier call of this lambda made is dropped first, so it can be run
            // again with another port without old sockets still holding theirs.
            clients.clear();
            server.reset();
            auto options = [&](const std::string& a) {
                korvan::NetOptions o;
                o.BindAddress = a;
                o.ReceivePort = port;
                o.SendPort = 0;
                o.RemotePort = port;
                return o;
            };
            server = std::make_unique<korvan::TkorNetServer>(options(addresses[0]));
            for (int i = 1; i <= stations; ++i)
                clients.push_back(std::make_unique<korvan::TkorNetClient>(
                    options(addresses[static_cast<std::size_t>(i)])));
            return port;
        });
        server->SetEnabled(true);
        for (auto& c : clients)
            c->SetServerAddress(addresses[0]);  // transactions come only from it
        for (int i = 1; i <= stations; ++i) {
            // Each station is entered by hand, and its address goes into ips in the same order,
            // which is the list the benchmarks send to.
            server->Workstations().Connect(addresses[static_cast<std::size_t>(i)], 0x81);
            ips.push_back(addresses[static_cast<std::size_t>(i)]);
        }
        // Set before the constructor ends, and so before a benchmark can call Send and miss a
        // result. A failed send only raises the failure counter: it does not wake the waiter,
        // which then runs into its 5 s limit.
        server->OnSendResult = [this](korvan::TKorNETComponent*, const std::string&, int res) {
            if (res == 0) {
                {
                    std::lock_guard lock(mutex);
                    ++confirmed;
                }
                changed.notify_all();
            } else {
                failed.fetch_add(1);
            }
        };
    }
    // Waits until `target` confirmations have come in all; false after 5 s.
    bool AwaitConfirmed(long target) {
        std::unique_lock lock(mutex);
        // The condition is tested before the first sleep, so confirmations that came in between
        // Send and this call are counted and not waited for again.
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return confirmed >= target; });
    }

    std::unique_ptr<korvan::TkorNetServer> server;
    std::vector<std::unique_ptr<korvan::TkorNetClient>> clients;
    std::vector<std::string> ips;
    std::mutex mutex;
    std::condition_variable changed;
    long confirmed = 0;  // under mutex
    std::atomic<long> failed = 0;
};

// One frame at a time: Send until its send result 0 arrives.
void BM_ConfirmedFrameRoundTrip(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    // Measured before the Net exists, and RawEcho is gone when it returns, so neither side's
    // threads compete with the other's.
    const double rawUs = RawRoundTripUs(size + korvan::udp::kFrameOverhead);
    Net net(1);
    const ByteString payload = Payload(size);
    long sent = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        net.server->Send(net.ips[0], payload, korvan::udp::cmd::kTransaction);
        if (!net.AwaitConfirmed(++sent)) state.SkipWithError("frame not confirmed");
    }
    // The divisor is at least 1, so a run without iterations does not divide by zero.
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                      static_cast<double>(std::max<long>(sent, 1));
    state.SetItemsProcessed(state.iterations());
    state.counters["raw_rtt_us"] = rawUs;
    state.counters["confirmed_rtt_us"] = us;
    state.counters["over_raw_us"] = us - rawUs;
    state.counters["failed"] = static_cast<double>(net.failed.load());
}
// Real time is needed because this thread mostly sleeps while confirmations arrive; its CPU time
// would make the round trip look far too short.
BENCHMARK(BM_ConfirmedFrameRoundTrip)->Arg(32)->Arg(243)->UseRealTime();

// Frames per second to one destination with the queue kept full (one in flight at a time, as
// the protocol has it).
void BM_ConfirmedFramesPerSecond(benchmark::State& state) {
    constexpr int kBatch = 500;
    Net net(1);
    const ByteString payload = Payload(static_cast<std::size_t>(state.range(0)));
    long sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            net.server->Send(net.ips[0], payload, korvan::udp::cmd::kTransaction);
        // The whole batch is queued before the wait, so the thread sleeps once per 500 frames.
        // After the third batch the target is 1500, as the count carries on from batch to batch.
        sent += kBatch;
        if (!net.AwaitConfirmed(sent)) state.SkipWithError("frames not confirmed");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    // kIsRate divides the total by the elapsed time, which is wall time here: 10 batches in 2 s
    // would show as 2500.
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConfirmedFramesPerSecond)
    ->Arg(32)
    ->Arg(243)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One transaction to every station, until all are confirmed; p50/p99 over the rounds.
void BM_ServerFanOut(benchmark::State& state) {
    const int stations = static_cast<int>(state.range(0));
    Net net(stations);
    const ByteString payload = Payload(40);
    std::vector<double> ms;
    long sent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& ip : net.ips)
            net.server->Send(ip, payload, korvan::udp::cmd::kTransaction);
        sent += stations;
        // Only the total is awaited, so the round ends with the slowest station's confirmation,
        // whichever it is.
        if (!net.AwaitConfirmed(sent)) state.SkipWithError("fan-out not confirmed");
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        ms.push_back(took * 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        // Indexes into the sorted rounds: with 200 rounds p50 is entry 100 and p99 entry 198, the
        // second slowest. With 100 rounds or fewer p99 is simply the slowest.
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    state.counters["failed"] = static_cast<double>(net.failed.load());
}
// The manual time covers a round from its first Send to its last confirmation, and rounds are
// repeated until these times add up to about a second.
BENCHMARK(BM_ServerFanOut)
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
