#include "korvan/readers/reader_worker.h"

#include <algorithm>

namespace korvan {

void TReaderWorker::Cycle() {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    ++counters_.cycles;
    const bool failed = ReadOnce();
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);

    milliseconds pause{0};
    if (failed) {
        ++counters_.backoffs;
        pause = milliseconds(pacing_.retryBackoffMs.load());
    }
    const milliseconds minimum(pacing_.minCyclePeriodMs.load());
    if (elapsed + pause < minimum) pause = minimum - elapsed;
    pause_ = std::max(pause, milliseconds{0});
    // Readers have no other use for the pause between cycles; the worker sets it per cycle.
    if (pause_.count() > 0) Line().SetCyclePause(pause_);
}

}  // namespace korvan
