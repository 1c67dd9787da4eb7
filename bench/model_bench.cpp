// LoadControllers of 500, 5,000 and 50,000 doors, each with 16 zones, 8 areas, 8 relays and
// their links and an anti-passback row, streamed from the test cluster through seven forward
// queries run one after another, in turns with the same seven queries alone, their rows read to
// the end and dropped. load_ratio: the whole load over the queries alone in wall time (goal at
// 50,000 doors: at most 1.3); load_cpu_ratio: the same in the loading thread's CPU time, which the
// database server's share does not blur. Memory, measured once per size on a fresh model: lists_MB,
// what the published lists keep; peak_MB, the process's peak resident size during the streamed load
// above where it stood before; peak_ratio, that peak over the lists (goal: at most 2). The same
// for a load from the seven queries fetched into tables first (the datasets held side by side):
// tabled_peak_MB, tabled_peak_ratio, and datasets_MB, what those datasets hold. Needs the test
// cluster (scripts/test-services/postgres.sh); skipped without it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "datagate/forward_query.h"
#include "korvan/model/controller_lists.h"
#include "paired_runs.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/site_doors.h"
#include "support/db/test_database.h"

namespace {

struct Fixture {
    std::optional<test::db::TestDatabase> database;
    std::unique_ptr<test::db::ProviderSetup> setup;
    test::db::RecordingHost host;
    std::unique_ptr<test::db::SiteDoors> site;
    std::unique_ptr<korvan::TKorvanControllers> model;

    explicit Fixture(int doors) {
        database = test::db::TestDatabase::FromEnvironment();
        if (!database) return;
        setup = std::make_unique<test::db::ProviderSetup>();
        setup->writeConfig(database->host);
        setup->writeSettings(*database, database->appRolePassword.reveal());
        site = std::make_unique<test::db::SiteDoors>(*database);
        std::random_device device;
        site->Populate(doors, {16, 8, 8}, 1000000 + static_cast<int>(device() % 1000000));
        site->admin().execute("ANALYZE");
        model = NewModel();
    }
    std::unique_ptr<korvan::TKorvanControllers> NewModel() {
        return std::make_unique<korvan::TKorvanControllers>(false, false, false, false,
                                                            setup->fastOptions(&host));
    }
};

// Removed before main returns, while the database layer is still whole.
std::map<int, std::unique_ptr<Fixture>>& Fixtures() {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    return fixtures;
}

Fixture& FixtureFor(int doors) {
    auto& f = Fixtures()[doors];
    if (!f) f = std::make_unique<Fixture>(doors);
    return *f;
}

struct Datasets {
    std::unique_ptr<datagate::TQuery> controllers, areas, zones, zoneLinks, relays, relayLinks, apb;
};

Datasets Open(Fixture& f, korvan::TKorvanControllers& model) {
    const auto& q = test::db::TaggedControllerQueries();
    auto open = [&](const std::string& sql) {
        std::vector<datagate::odbc::Parameter> p{
            datagate::odbc::Parameter::From(datagate::odbc::Value(f.site->tag()))};
        return model.Provider().ExecQuery(sql, std::move(p), datagate::keepResult);
    };
    return {open(q.controllers), open(q.areas),      open(q.zones),   open(q.zoneLinks),
            open(q.relays),      open(q.relayLinks), open(q.apbAreas)};
}

struct ForwardQueries {
    datagate::TForwardQuery controllers, areas, zones, zoneLinks, relays, relayLinks, apb;
};

// Set up, not opened: the load runs them in turn.
std::unique_ptr<ForwardQueries> Forward(Fixture& f, korvan::TKorvanControllers& model) {
    const auto& q = test::db::TaggedControllerQueries();
    auto d = std::make_unique<ForwardQueries>();
    const auto set = [&](datagate::TForwardQuery& query, const std::string& sql) {
        query.Provider = &model.Provider();
        query.SetSQL(sql);
        query.Parameters = {datagate::odbc::Parameter::From(datagate::odbc::Value(f.site->tag()))};
    };
    set(d->controllers, q.controllers);
    set(d->areas, q.areas);
    set(d->zones, q.zones);
    set(d->zoneLinks, q.zoneLinks);
    set(d->relays, q.relays);
    set(d->relayLinks, q.relayLinks);
    set(d->apb, q.apbAreas);
    return d;
}

// The rows of the seven queries read to the end and dropped: the queries alone.
std::size_t ReadThrough(ForwardQueries& d) {
    std::size_t rows = 0;
    for (auto* query :
         {&d.controllers, &d.areas, &d.zones, &d.zoneLinks, &d.relays, &d.relayLinks, &d.apb}) {
        for (query->Open(); !query->Eof(); query->Next()) ++rows;
        query->Close();
    }
    return rows;
}

template <class Sets>
void Load(korvan::TKorvanControllers& model, Sets& d, int doors) {
    model.LoadControllers(d.controllers, d.areas, d.zones, d.zoneLinks, d.relays, d.relayLinks,
                          d.apb, doors);
}

struct HeldDatasets {
    datagate::TDataSet &controllers, &areas, &zones, &zoneLinks, &relays, &relayLinks, &apb;
};
HeldDatasets Held(Datasets& d) {
    return {*d.controllers, *d.areas, *d.zones, *d.zoneLinks, *d.relays, *d.relayLinks, *d.apb};
}

// Heap in use, resident set and its peak since the last reset, in bytes.
double HeapBytes() {
    const auto m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}
double StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    double kb = 0;
    while (status >> key) {
        if (key == field) {
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Memory {
    double lists = 0;     // heap the published lists keep
    double peak = 0;      // the process's peak resident size above where it stood before
    double datasets = 0;  // heap of the tabled datasets
};

// One load on a fresh model; opens the datasets it needs itself.
template <class Run>
Memory MeasureLoad(Fixture& f, Run&& run) {
    auto model = f.NewModel();
    malloc_trim(0);
    const double heapBefore = HeapBytes();
    const double rssBefore = StatusKb("VmRSS:");
    ResetPeak();
    Memory m;
    run(*model, heapBefore, m);
    m.peak = StatusKb("VmHWM:") - rssBefore;
    m.lists = HeapBytes() - heapBefore;
    return m;
}

void MeasureMemory(benchmark::State& state, Fixture& f, int doors) {
    constexpr double kMB = 1024.0 * 1024.0;
    const auto streamed = MeasureLoad(f, [&](korvan::TKorvanControllers& model, double, Memory&) {
        auto d = Forward(f, model);
        Load(model, *d, doors);
    });
    const auto tabled =
        MeasureLoad(f, [&](korvan::TKorvanControllers& model, double heapBefore, Memory& m) {
            auto d = Open(f, model);
            m.datasets = HeapBytes() - heapBefore;
            auto held = Held(d);
            Load(model, held, doors);
        });
    const auto ratio = [](double x, double lists) { return lists > 0 ? x / lists : 0; };
    state.counters["lists_MB"] = streamed.lists / kMB;
    state.counters["peak_MB"] = streamed.peak / kMB;
    state.counters["peak_ratio"] = ratio(streamed.peak, streamed.lists);
    state.counters["tabled_peak_MB"] = tabled.peak / kMB;
    state.counters["tabled_peak_ratio"] = ratio(tabled.peak, tabled.lists);
    state.counters["datasets_MB"] = tabled.datasets / kMB;
}

void BM_LoadControllers(benchmark::State& state) {
    const int doors = static_cast<int>(state.range(0));
    auto& f = FixtureFor(doors);
    if (!f.database) {
        state.SkipWithError("no test database");
        return;
    }
    bench::TimedPairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                auto d = Forward(f, *f.model);
                Load(*f.model, *d, doors);
                if (f.model->getControllersRO()->getCount() != doors)
                    state.SkipWithError("wrong door count");
            },
            [&] {
                auto d = Forward(f, *f.model);
                if (ReadThrough(*d) == 0) state.SkipWithError("no rows");
            });
    }
    // The baseline: the seven queries alone.
    runs.Report(state, "load");
    MeasureMemory(state, f, doors);
    state.SetItemsProcessed(state.iterations() * doors);
}
BENCHMARK(BM_LoadControllers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(500)
    ->Iterations(15);
BENCHMARK(BM_LoadControllers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(5000)
    ->Iterations(7);
BENCHMARK(BM_LoadControllers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(50000)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // psqlODBC streams through a server cursor, as SQL Server's driver does; run with
    // KORVAN_PG_FETCH_ROWS= (empty) to see it hold each whole result instead.
    ::setenv("KORVAN_PG_FETCH_ROWS", "1000", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Fixtures().clear();
    benchmark::Shutdown();
    return 0;
}
