// A card at workstation A to OnTransaction at workstation B through the central server: three
// engines with their real UDP components on loopback (127.0.0.1..3), as p50/p99 latency (the
// target: p99 under 50 ms), beside a raw datagram forwarded over the same two hops by a plain
// thread.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "korvan/engine/engine.h"
#include "latency_counters.h"
#include "support/udp/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// Holds a single arrival: a second one before Wait overwrites the first stamp. The flag and the
// stamp are both guarded by m_.
class Arrival {
  public:
    void Arrived() {
        {
            std::lock_guard lock(m_);
            // Stamped in the handler's thread, so the time the waiting thread needs to wake up is
            // not part of the latency.
            at_ = Clock::now();
            arrived_ = true;
        }
        cv_.notify_one();
    }
    // False when nothing came within the deadline.
    bool Wait(Clock::time_point& at) {
        std::unique_lock lock(m_);
        // The predicate catches an arrival that came before the wait began and ignores spurious
        // wake-ups. On a time-out, at is left unchanged.
        if (!cv_.wait_for(lock, std::chrono::seconds(5), [this] { return arrived_; })) return false;
        // Cleared so that the next Wait needs a new arrival.
        arrived_ = false;
        at = at_;
        return true;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool arrived_ = false;
    Clock::time_point at_;
};

void Report(benchmark::State& state, std::vector<double>& us) {
    // A run that broke off before its first sample has no percentiles to report.
    if (us.empty()) return;
    // The samples are in microseconds, so 50000 is the 50 ms target; exactly 50000 already counts
    // as missed.
    state.counters["p99_under_50ms"] = ReportLatency(state, us) < 50000.0 ? 1 : 0;
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class IdleWorker final : public korvan::TLineWorker {
  public:
    using TLineWorker::TLineWorker;
    std::string_view Name() const override { return "IdleWorker"; }
    void Cycle() override {}
};

// The remote port equals the own receive port because all three components share one port number
// and differ only in their loopback address.
korvan::NetOptions On(const std::string& address, std::uint16_t port) {
    korvan::NetOptions o;
    o.BindAddress = address;
    o.ReceivePort = port;
    o.SendPort = 0;
    o.RemotePort = port;
    return o;
}

std::unique_ptr<korvan::TEngine> MakeEngine(const std::string& ip) {
    korvan::TEngineParts parts;
    parts.LineWorkers = [](korvan::TKorvanCOM& l, bool) { return std::make_unique<IdleWorker>(l); };
    // ip is captured by value, since the engine keeps using the function after the caller's string
    // may be gone.
    parts.LocalAddress = [ip] { return ip; };
    auto e = std::make_unique<korvan::TEngine>(parts);
    e->SetUseNet(true);
    return e;
}

void BM_CardAtAToOnTransactionAtB(benchmark::State& state) {
    const std::string s = "127.0.0.1", a = "127.0.0.2", b = "127.0.0.3";
    // The components are declared before the engines that hold raw pointers to them, so they are
    // destroyed after the engines on every way out.
    std::unique_ptr<korvan::TkorNetServer> server;
    std::unique_ptr<korvan::TkorNetClient> clientA, clientB;
    test::udp::WithFreePort({s, a, b}, [&](std::uint16_t p) {
        server = std::make_unique<korvan::TkorNetServer>(On(s, p));
        clientA = std::make_unique<korvan::TkorNetClient>(On(a, p));
        clientB = std::make_unique<korvan::TkorNetClient>(On(b, p));
        return p;
    });
    server->SetEnabled(true);
    server->SetMaxConnections(10);
    auto engineS = MakeEngine(s);
    engineS->SetNetComponent(server.get());
    engineS->WireNetEvents(*server);
    auto engineA = MakeEngine(a);
    auto engineB = MakeEngine(b);
    Arrival connected;
    for (auto [engine, client] :
         {std::pair{engineA.get(), clientA.get()}, {engineB.get(), clientB.get()}}) {
        client->SetEnabled(true);
        engine->SetNetComponent(client);
        engine->WireNetEvents(*client);
        engine->SetServerAddress(s);
        // Set before the connect command is sent, so the answer cannot arrive ahead of its
        // handler. Waiting inside the loop connects the workstations one after the other, and Wait
        // resets connected for the second.
        engine->OnConnect = [&](korvan::TEngine*, const std::string&) { connected.Arrived(); };
        client->Send(s, "", korvan::udp::cmd::kConnect);
        Clock::time_point at;
        if (!connected.Wait(at)) {
            state.SkipWithError("a workstation was not accepted");
            return;
        }
    }
    Arrival arrival;
    // Only B's engine gets this handler, so handling at A or at the server does not end the wait.
    engineB->OnTransaction = [&](const korvan::TNetController&, const korvan::ByteString&) {
        arrival.Arrived();
    };
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The literal is split because a hex escape takes all hex digits that follow: unsplit,
        // \x95 would swallow the 0000ABCD. The message is 3 + 8 = 11 bytes.
        engineA->Line(1).PostCommMessage(
            "\x80\x80\x95"
            "0000ABCD");
        Clock::time_point at;
        if (!arrival.Wait(at)) {
            state.SkipWithError("a card did not arrive");
            // Leaves the loop without recording a sample, yet still reaches the shutdown below.
            break;
        }
        us.push_back(Micros(at - start));
    }
    Report(state, us);
    // All three engines are shut down before any is destroyed, while their network components
    // still exist.
    for (auto* e : {engineA.get(), engineB.get(), engineS.get()}) e->Shutdown();
    engineA.reset();
    engineB.reset();
    engineS.reset();
}
BENCHMARK(BM_CardAtAToOnTransactionAtB)->Iterations(2000)->UseRealTime();

// The baseline: one datagram from A to S, which a plain thread forwards to B.
void BM_Baseline_RawUdpTwoHops(benchmark::State& state) {
    // Port 0 lets the system choose free ports; the senders ask LocalPort() for the result.
    korvan::udp::UdpSocket a("127.0.0.2", 0), s("127.0.0.1", 0), b("127.0.0.3", 0);
    // Declared after the sockets, so it is stopped and joined before they close. The 100 ms poll
    // limit bounds how long a stop request goes unnoticed.
    std::jthread forward([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{s.PollFd(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            while (auto d = s.Receive()) s.SendTo(b.Address(), b.LocalPort(), d->bytes);
        }
    });
    const korvan::udp::ByteString datagram(40, '\x84');
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        a.SendTo(s.Address(), s.LocalPort(), datagram);
        for (;;) {
            pollfd p{b.PollFd(), POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) break;
            // A wake-up that yields no datagram goes back to poll.
            if (b.Receive()) break;
        }
        us.push_back(Micros(Clock::now() - start));
    }
    Report(state, us);
}
BENCHMARK(BM_Baseline_RawUdpTwoHops)->Iterations(2000)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
