// The INI layer on templates.ini as the screen templates use it: a template of 8,000 and 16,000
// frames written ("Frame<i>=<camera ID>", each looked up, the file saved) and read back
// (loaded, each frame's value looked up), and the section names of a file of 32,000
// templates, each in turns with a plain pass over the same bytes: the text put together and
// written at once, the lines split at "=" and the numbers converted, the bracketed names
// gathered in a hash set; and a template's frames written into a section that 1 MB of blank
// lines follow, beside the same writes without them. Medians per pass and ratios (subject over
// baseline).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>

#include "paired_runs.h"
#include "platform/ini_file.h"
#include "support/temp_folder.h"

namespace {

constexpr const char* kTemplate = "Template16x16";

std::string FrameKey(int i) { return "Frame" + std::to_string(i); }
int CameraOf(int frame, int round) { return (frame * 7 + round) % 5000; }

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// templates.ini holding the template of n frames after a few others.
std::string TemplatesText(int frames, int round) {
    std::string text;
    for (int t = 0; t < 3; ++t) text += "[Other" + std::to_string(t) + "]\nFrame0=1\nFrame1=-1\n\n";
    text += std::string("[") + kTemplate + "]\n";
    for (int i = 0; i < frames; ++i)
        text += FrameKey(i) + '=' + std::to_string(CameraOf(i, round)) + '\n';
    return text;
}

template <typename F>
double Timed(F&& f) {
    const double start = bench::WallSeconds();
    f();
    return bench::WallSeconds() - start;
}

// The values of the lines "key=value" of a text, added up: a plain parse of every line.
long long PlainSumOfValues(std::string_view text) {
    long long sum = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        long long v = 0;
        std::from_chars(line.data() + eq + 1, line.data() + line.size(), v);
        sum += v;
    }
    return sum;
}

void BM_WriteTemplateBesidePlain(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    test::TempFolder folder;
    const auto file = folder.path() / "templates.ini";
    const auto plainFile = folder.path() / "plain.ini";
    int round = 0;
    bench::PairedRuns runs;
    for (auto _ : state) {
        ++round;
        WriteAll(file, TemplatesText(frames, round - 1));
        runs.Turn(
            [&] {
                return Timed([&] {
                    std::error_code reason;
                    platform::IniFile::Update(
                        file,
                        [&](platform::IniFile& ini) {
                            for (int i = 0; i < frames; ++i)
                                ini.writeInteger(kTemplate, FrameKey(i), CameraOf(i, round));
                            return true;
                        },
                        reason);
                });
            },
            [&] {
                return Timed([&] {
                    benchmark::DoNotOptimize(ReadAll(file));
                    WriteAll(plainFile, TemplatesText(frames, round));
                });
            });
    }
    if (ReadAll(file) != ReadAll(plainFile)) state.SkipWithError("the two files differ");
    runs.Report(state, "write");
}

void BM_ReadTemplateBesidePlain(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    test::TempFolder folder;
    const auto file = folder.path() / "templates.ini";
    WriteAll(file, TemplatesText(frames, 0));
    long long expected = 0;
    for (int i = 0; i < frames; ++i) expected += CameraOf(i, 0);
    long long subjectSum = 0, plainSum = 0;
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                return Timed([&] {
                    const auto ini = platform::IniFile::Load(file);
                    subjectSum = 0;
                    for (int i = 0; i < frames; ++i)
                        subjectSum += ini.readInteger(kTemplate, FrameKey(i), -1);
                });
            },
            [&] {
                return Timed([&] {
                    // The other templates' values (1 and -1) add nothing.
                    plainSum = PlainSumOfValues(ReadAll(file));
                });
            });
    }
    if (subjectSum != expected || plainSum != expected) state.SkipWithError("wrong sum");
    runs.Report(state, "read");
}

void BM_SectionsBesidePlain(benchmark::State& state) {
    const int templates = static_cast<int>(state.range(0));
    test::TempFolder folder;
    const auto file = folder.path() / "templates.ini";
    std::string text;
    for (int t = 0; t < templates; ++t)
        text += "[Template" + std::to_string(t) + "]\nFrame0=1\nFrame1=2\nFrame2=-1\nFrame3=4\n";
    WriteAll(file, text);
    std::size_t subjectCount = 0, plainCount = 0;
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                return Timed(
                    [&] { subjectCount = platform::IniFile::Load(file).sections().size(); });
            },
            [&] {
                return Timed([&] {
                    const auto all = ReadAll(file);
                    std::string_view rest = all;
                    std::unordered_set<std::string_view> names;
                    while (!rest.empty()) {
                        const auto end = rest.find('\n');
                        const auto line = rest.substr(0, end);
                        rest = end == std::string_view::npos ? std::string_view{}
                                                             : rest.substr(end + 1);
                        if (line.starts_with('[') && line.ends_with(']'))
                            names.insert(line.substr(1, line.size() - 2));
                    }
                    plainCount = names.size();
                });
            });
    }
    if (subjectCount != static_cast<std::size_t>(templates) || plainCount != subjectCount)
        state.SkipWithError("wrong number of sections");
    runs.Report(state, "sections");
}

// A template's new frames written into its section when 1 MB of blank lines follow it, beside
// the same writes into the same section without them: new keys go before the blank lines, and
// finding that place must not cost a walk over them per key.
void BM_WriteBeforeBlankLinesBesideNone(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const auto textWith = [&](const std::string& blankLines) {
        return std::string("[") + kTemplate + "]\nFrame0=1\n" + blankLines + "[Other]\nFrame0=1\n";
    };
    const auto blankLines = std::string(1 << 20, '\n');
    const auto withBlankLines = textWith(blankLines);
    const auto withoutBlankLines = textWith("\n");
    const auto writeFrames = [&](platform::IniFile& ini) {
        return Timed([&] {
            for (int i = 1; i <= frames; ++i) ini.writeInteger(kTemplate, FrameKey(i), i);
        });
    };
    platform::IniFile subject, baseline;
    bench::PairedRuns runs;
    for (auto _ : state) {
        subject = platform::IniFile::Parse(withBlankLines);
        baseline = platform::IniFile::Parse(withoutBlankLines);
        runs.Turn([&] { return writeFrames(subject); }, [&] { return writeFrames(baseline); });
    }
    std::string frameLines;
    for (int i = 1; i <= frames; ++i) frameLines += FrameKey(i) + '=' + std::to_string(i) + '\n';
    const auto expected = [&](const std::string& between) {
        return std::string("[") + kTemplate + "]\nFrame0=1\n" + frameLines + between +
               "[Other]\nFrame0=1\n";
    };
    if (subject.text() != expected(blankLines) || baseline.text() != expected("\n"))
        state.SkipWithError("the frames are not where they belong");
    runs.Report(state, "write");
}

BENCHMARK(BM_WriteTemplateBesidePlain)
    ->Arg(8000)
    ->Arg(16000)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTemplateBesidePlain)
    ->Arg(8000)
    ->Arg(16000)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionsBesidePlain)->Arg(32000)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBeforeBlankLinesBesideNone)
    ->Arg(1000)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
