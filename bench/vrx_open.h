#pragma once

// Opens a simulated video server on the library's process-wide client and waits until it is
// active and has sent its camera range.

#include <chrono>
#include <cstdint>
#include <thread>

#include "vidlink/vrx_client.h"
#include "vidlink/vrx_server_sim.h"

namespace bench {

inline bool OpenActiveServer(vidlink::test::VrxServerSim& sim) {
    // No bandwidth gate: the figure is the library's own.
    const std::int32_t slot = VrxClient_OpenServer(nullptr, "127.0.0.1", sim.port(), 1 << 30, 0);
    std::int32_t state = 0;
    for (int i = 0; i < 5000 && state != VRX_SS_ACTIVE; ++i) {
        VrxClient_State(&state, slot);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TServerData data{};
    return state == VRX_SS_ACTIVE && VrxClient_Data(&data, "        ", slot) == 1;
}

}  // namespace bench
