#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// Puts p50, p99 and the maximum of latencies in microseconds into the benchmark's counters
// and gives p99 (0 when there were none). Sorts the samples.
inline double ReportLatency(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) {
        return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = us.back();
    return at(0.99);
}
