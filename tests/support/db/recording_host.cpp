/*
 * Counts pumping and pauses without sleeping, and runs the test's hook at each of them.
 */
#include "support/db/recording_host.h"

#include "datagate/data_gate_base.h"

namespace test::db {

std::vector<std::intptr_t> RecordingHost::reconnectParams() const {
    std::vector<std::intptr_t> out;
    for (const auto& m : posted)
        if (m.message == datagate::WM_DBRECONNECT) out.push_back(m.lParam);
    return out;
}

void RecordingHost::processMessages() {
    ++processCalls;
    // A hook that pumps again is counted but does not run again, which would recurse.
    if (onProcessMessages && !inHook_) {
        inHook_ = true;
        onProcessMessages();
        inHook_ = false;
    }
}

void RecordingHost::waitPumping(std::chrono::milliseconds pause) {
    waits.push_back(pause);
    processMessages();
    // With terminateAtWait 2, the second pause ends the application, after its hook has run.
    if (terminateAtWait > 0 && static_cast<int>(waits.size()) >= terminateAtWait) terminated = true;
}

}  // namespace test::db
