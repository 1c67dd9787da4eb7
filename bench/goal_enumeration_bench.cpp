// Reading GOAL enumeration answers built to hurt a careless reader, in turns with a plain
// pugixml parse of the same answer (wall time, medians and ratio; goal: at most 2), and the
// reader's peak heap above where it started, over the answer's size (goal: at most 4; the
// plain parse's figure beside it). The answers: a camera whose moniker is 1 MB and 4 MB of
// '&' (the sources reader, and the reference decoding of that moniker alone), one device whose
// class is a 2 MB text shared by every source and archive entry under it (both readers), and
// 4 MB of archive entries.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <pugixml.hpp>
#include <string>

#include "korvan/video/goal/enumeration.h"
#include "korvan/video/goal/goal_protocol.h"
#include "paired_runs.h"
#include "platform/xml_reference.h"

// --- Heap in use and its peak, over operator new and pugixml's own allocations.

namespace {

std::atomic<std::size_t> heapInUse{0};
std::atomic<std::size_t> heapPeak{0};

void* Counted(void* p) {
    if (!p) return p;
    const std::size_t now = heapInUse += malloc_usable_size(p);
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void Uncounted(void* p) {
    if (!p) return;
    heapInUse -= malloc_usable_size(p);
    std::free(p);
}

void* Allocate(std::size_t size) { return Counted(std::malloc(size == 0 ? 1 : size)); }

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    void* p = nullptr;
    const auto a = std::max(static_cast<std::size_t>(align), sizeof(void*));
    if (::posix_memalign(&p, a, size == 0 ? 1 : size) != 0) return nullptr;
    return Counted(p);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = AllocateAligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Uncounted(p); }

namespace {

using korvan::goal::kArchiveSourceClass;
using korvan::goal::kCameraSourceClass;

constexpr std::size_t kMB = 1024 * 1024;

std::string Source(const std::string& moniker, const std::string& description) {
    return "<child><grandchildren><grandchild><moniker>" + moniker + "</moniker><description>" +
           description +
           "</description><videosignal>true</videosignal></grandchild>"
           "</grandchildren></child>";
}

std::string Device(const std::string& clsid, const std::string& children) {
    return "<device><clsid>" + clsid + "</clsid><children>" + children + "</children></device>";
}

std::string Document(const std::string& devices) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><enumeration>" + devices + "</enumeration>";
}

std::string AmpersandMoniker(std::size_t size) { return std::string(size, '&'); }

std::string AmpersandAnswer(std::size_t size) {
    return Document(Device(kCameraSourceClass, Source(AmpersandMoniker(size), "Gate") +
                                                   Source("cam~ItemMoniker!b", "Yard")));
}

// A 2 MB class text on one device, and sources under it up to 4 MB in all.
std::string SharedClassAnswer() {
    std::string children;
    for (int i = 0; children.size() < 2 * kMB; ++i)
        children += Source("cam~ItemMoniker!" + std::to_string(i), "Camera " + std::to_string(i));
    return Document(Device(std::string(2 * kMB, 'c'), children));
}

// An archive device with 4 MB of entries.
std::string ArchiveAnswer() {
    std::string children;
    for (int i = 0; children.size() < 4 * kMB; ++i)
        children += "<c><moniker>arch~ItemMoniker!" + std::to_string(i) + "</moniker></c>";
    return Document(Device(kArchiveSourceClass, children));
}

// One source whose 1 MB moniker is refused (it refers to character 0), under 3 MB of live
// signals of that same source.
std::string RefusedSourceAnswer() {
    std::string moniker;
    while (moniker.size() < kMB) moniker += "&amp;";
    moniker += "&#0;";
    std::string signals;
    while (signals.size() < 3 * kMB) signals += "<videosignal>true</videosignal>";
    return Document(Device(kCameraSourceClass,
                           "<child><grandchildren><grandchild>" + signals + "<moniker>" + moniker +
                               "</moniker><description>Gate</description></grandchild>"
                               "</grandchildren></child>"));
}

struct Measured {
    double seconds;
    std::size_t peak;  // heap above where it stood at the start
};

Measured Measure(const std::function<void()>& work) {
    const std::size_t start = heapInUse.load();
    heapPeak = start;
    const double t0 = bench::WallSeconds();
    work();
    return {bench::WallSeconds() - t0, heapPeak.load() - start};
}

void PlainParse(const std::string& answer) {
    pugi::xml_document doc;
    const auto result = doc.load_buffer(answer.data(), answer.size());
    benchmark::DoNotOptimize(result.status);
}

// subject beside the plain parse of answer, in turns. Each is handed its own copy of the
// answer, made before it is measured, as a caller hands over the answer it received.
void BesidePlainParse(benchmark::State& state, const std::string& answer,
                      const std::function<void(std::string)>& subject) {
    bench::PairedRuns runs;
    std::size_t subjectPeak = 0, baselinePeak = 0;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                std::string own = answer;
                const auto m = Measure([&] { subject(std::move(own)); });
                subjectPeak = std::max(subjectPeak, m.peak);
                return m.seconds;
            },
            [&] {
                const std::string own = answer;
                const auto m = Measure([&] { PlainParse(own); });
                baselinePeak = std::max(baselinePeak, m.peak);
                return m.seconds;
            });
    }
    runs.Report(state, "read");
    const auto size = static_cast<double>(answer.size());
    state.counters["answer_MB"] = size / kMB;
    state.counters["peak_per_answer"] = static_cast<double>(subjectPeak) / size;
    state.counters["baseline_peak_per_answer"] = static_cast<double>(baselinePeak) / size;
}

void Sources(benchmark::State& state, const std::string& answer, std::size_t want) {
    std::size_t found = 0;
    BesidePlainParse(state, answer, [&](std::string own) {
        found = korvan::goal::ReadVideoSources(std::move(own)).size();
    });
    if (found != want) state.SkipWithError("wrong number of sources");
}

void Archive(benchmark::State& state, const std::string& answer, bool has) {
    bool found = false;
    BesidePlainParse(state, answer, [&](std::string own) {
        found = korvan::goal::ReadArchiveMoniker(std::move(own)).has_value();
    });
    if (found != has) state.SkipWithError("wrong archive moniker");
}

void Ampersands(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * kMB;
    Sources(state, AmpersandAnswer(size), 2);
}

void DecodeAmpersands(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * kMB;
    const std::string moniker = AmpersandMoniker(size);
    bool same = false;
    BesidePlainParse(state, AmpersandAnswer(size), [&](const std::string&) {
        same = platform::DecodeXmlReferences(moniker) == moniker;
    });
    if (!same) state.SkipWithError("the moniker changed");
}

void SharedClassSources(benchmark::State& state) {
    const std::string answer = SharedClassAnswer();
    Sources(state, answer, static_cast<std::size_t>(std::count(answer.begin(), answer.end(), '!')));
}

void SharedClassArchive(benchmark::State& state) { Archive(state, SharedClassAnswer(), false); }

void ArchiveEntries(benchmark::State& state) { Archive(state, ArchiveAnswer(), true); }

void RefusedSourceSignals(benchmark::State& state) { Sources(state, RefusedSourceAnswer(), 0); }

BENCHMARK(Ampersands)->Arg(1)->Arg(4)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeAmpersands)->Arg(1)->Arg(4)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(SharedClassSources)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(SharedClassArchive)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(ArchiveEntries)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(RefusedSourceSignals)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // pugixml's documents count with everything else.
    pugi::set_memory_management_functions(Allocate, Uncounted);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
