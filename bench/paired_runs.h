#pragma once

// A figure beside its baseline, measured in turns within one benchmark: every iteration runs
// both, in alternating order, so that a drift of the machine (caches, frequency, other load)
// falls on both alike. The medians and their ratio are reported as counters.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// CPU seconds of the calling thread alone.
inline double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class PairedRuns {
  public:
    // Runs subject and baseline once each, the order turning with every call; each returns
    // the figure it measured (seconds of wall or CPU time, or any cost).
    template <typename Subject, typename Baseline>
    void Turn(Subject&& subject, Baseline&& baseline) {
        if (turn_++ % 2 == 0) {
            subject_.push_back(subject());
            baseline_.push_back(baseline());
        } else {
            baseline_.push_back(baseline());
            subject_.push_back(subject());
        }
    }

    double SubjectMedian() const { return Median(subject_); }
    double BaselineMedian() const { return Median(baseline_); }
    double Ratio() const {
        const double b = BaselineMedian();
        return b > 0 ? SubjectMedian() / b : 0;
    }

    // Counters <label>_us and <label>_baseline_us (medians in microseconds) and <label>_ratio.
    void Report(benchmark::State& state, const std::string& label) const {
        state.counters[label + "_us"] = SubjectMedian() * 1e6;
        state.counters[label + "_baseline_us"] = BaselineMedian() * 1e6;
        state.counters[label + "_ratio"] = Ratio();
    }

  private:
    std::vector<double> subject_;
    std::vector<double> baseline_;
    unsigned turn_ = 0;
};

// Wall time and the calling thread's CPU time of work that runs on the calling thread (with a
// server elsewhere doing its share), each as its own pair.
class TimedPairedRuns {
  public:
    // subject and baseline do their work and return nothing.
    template <typename Subject, typename Baseline>
    void Turn(Subject&& subject, Baseline&& baseline) {
        Timed subjectTimes, baselineTimes;
        wall_.Turn([&] { return (subjectTimes = Time(subject)).wall; },
                   [&] { return (baselineTimes = Time(baseline)).wall; });
        cpu_.Turn([&] { return subjectTimes.cpu; }, [&] { return baselineTimes.cpu; });
    }

    // <label>_... for wall time, <label>_cpu_... for CPU time, as PairedRuns gives them.
    void Report(benchmark::State& state, const std::string& label) const {
        wall_.Report(state, label);
        cpu_.Report(state, label + "_cpu");
    }

  private:
    struct Timed {
        double wall = 0;
        double cpu = 0;
    };
    template <typename F>
    static Timed Time(F&& f) {
        const double wall = WallSeconds(), cpu = ThreadCpuSeconds();
        f();
        return {WallSeconds() - wall, ThreadCpuSeconds() - cpu};
    }

    PairedRuns wall_;
    PairedRuns cpu_;
};

}  // namespace bench
