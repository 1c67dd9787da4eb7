// DataCheck's look-up of the installation's ODBC driver through the driver manager, in an
// odbcinst.ini of 800 driver sections, the wanted one last, in turns with a plain read of the
// same file that finds the section's header and its two values by text search. Medians per
// look-up and their ratio (subject over baseline).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "modules/datacheck/odbc_drivers.h"
#include "paired_runs.h"
#include "support/temp_folder.h"

namespace {

constexpr int kSections = 800;

std::filesystem::path WriteDriverFile(const std::filesystem::path& folder) {
    const auto file = folder / "odbcinst.ini";
    std::ofstream out(file);
    for (int i = 0; i < kSections; ++i)
        out << "[Driver " << i << "]\nDescription = driver number " << i
            << "\nDriver      = /usr/lib/odbc/libdriver" << i << ".so\nVersion = " << i << ".0\n\n";
    return file;
}

// The value of key in the text after from, up to the line's end.
std::string PlainValue(const std::string& text, std::size_t from, const std::string& key) {
    const auto at = text.find("\n" + key, from);
    if (at == std::string::npos) return {};
    auto start = text.find('=', at) + 1;
    while (text[start] == ' ') ++start;
    return text.substr(start, text.find('\n', start) - start);
}

// Wall seconds of one call.
template <typename F>
double Timed(F&& f) {
    const double start = bench::WallSeconds();
    f();
    return bench::WallSeconds() - start;
}

void BM_DriverLookUpBesidePlainRead(benchmark::State& state) {
    test::TempFolder temp;
    const auto file = WriteDriverFile(temp.path());
    // The driver manager's files: this one, and no user's file.
    ::setenv("ODBCSYSINI", temp.path().c_str(), 1);
    ::setenv("HOME", temp.path().c_str(), 1);
    ::unsetenv("ODBCINSTINI");
    const std::string name = "Driver " + std::to_string(kSections - 1);
    bool found = true;
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                return Timed([&] {
                    const auto driver = datacheck::FindOdbcDriver(name);
                    found = found && driver && !driver->version.empty();
                    benchmark::DoNotOptimize(driver);
                });
            },
            [&] {
                return Timed([&] {
                    std::ifstream in(file);
                    std::stringstream text;
                    text << in.rdbuf();
                    const auto all = text.str();
                    const auto section = all.find("[" + name + "]");
                    auto version = PlainValue(all, section, "Version");
                    auto description = PlainValue(all, section, "Description");
                    benchmark::DoNotOptimize(version);
                    benchmark::DoNotOptimize(description);
                });
            });
    }
    if (!found) state.SkipWithError("the last driver was not found");
    runs.Report(state, "lookup");
}
BENCHMARK(BM_DriverLookUpBesidePlainRead)->Iterations(51);

}  // namespace

BENCHMARK_MAIN();
