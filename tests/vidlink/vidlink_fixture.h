#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "vidlink/client.h"
#include "vidlink/vrx_server_sim.h"

namespace vidlink::test {

using namespace std::chrono_literals;

// Exchanges that should succeed never run into a time-out, however slow or busy the machine:
// a test fails by its fault, not by the clock.
inline ClientTimings TestTimings() {
    ClientTimings t;
    t.ConnectTimeout = 10s;
    t.SendTimeout = 10s;
    t.ReceiveTimeout = 10s;
    t.CloseDelay = 0ms;
    return t;
}

// For the tests that make a connect or a receive time out: each time-out costs half a second.
inline ClientTimings ShortTimeouts() {
    ClientTimings t = TestTimings();
    t.ConnectTimeout = 500ms;
    t.ReceiveTimeout = 500ms;
    return t;
}

// Polls a predicate until it holds or a generous deadline passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline TSocketState StateOf(VrxClient& c, int slot) {
    std::int32_t s = -1;
    c.State(&s, slot);
    return static_cast<TSocketState>(s);
}

inline bool WaitState(VrxClient& c, int slot, TSocketState want,
                      std::chrono::milliseconds limit = 10s) {
    return WaitUntil([&] { return StateOf(c, slot) == want; }, limit);
}

// Two simulators serving camerasEach cameras each, a from 0 on and b behind it, each with a
// probe of its own: exchanges with one server must never overlap, with different ones they may.
struct TwoServers {
    explicit TwoServers(std::int32_t camerasEach) {
        a.shareProbe(probeA);
        b.shareProbe(probeB);
        a.setCameraRange(0, camerasEach - 1);
        b.setCameraRange(camerasEach, 2 * camerasEach - 1);
    }
    int Overlaps() const { return probeA->overlaps + probeB->overlaps; }

    std::shared_ptr<InFlightProbe> probeA = std::make_shared<InFlightProbe>();
    std::shared_ptr<InFlightProbe> probeB = std::make_shared<InFlightProbe>();
    VrxServerSim a, b;
};

// Opens a slot to the simulator, waits for the connection and learns the camera range.
// Picture tests pass a bandwidth limit that the live requests' gate never reaches.
inline int OpenActive(VrxClient& c, VrxServerSim& sim, std::int32_t bandwidthLimit = 1024,
                      std::int32_t serialParam = 0) {
    const int slot = c.OpenServer(nullptr, "127.0.0.1", sim.port(), bandwidthLimit, serialParam);
    EXPECT_GT(slot, 0);
    EXPECT_TRUE(WaitState(c, slot, TSocketState::ssActive));
    std::uint8_t data[server_data::kSize] = {};
    EXPECT_EQ(c.Data(data, nullptr, slot), 1);
    return slot;
}

}  // namespace vidlink::test
