// LoadControllers of 5,000 doors, each with 16 zones, 8 areas, 8 relays and their links and an
// anti-passback row, read through the seven queries from the test cluster, beside the same
// seven queries fetched alone: the difference is the cost of the merge. Needs the test cluster
// (scripts/test-services/postgres.sh); skipped without it.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <random>

#include "korvan/model/controller_lists.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/site_doors.h"
#include "support/db/test_database.h"

namespace {

constexpr int kDoors = 5000;

struct Fixture {
    std::optional<test::db::TestDatabase> database;
    std::unique_ptr<test::db::ProviderSetup> setup;
    test::db::RecordingHost host;
    std::unique_ptr<test::db::SiteDoors> site;
    std::unique_ptr<korvan::TKorvanControllers> model;

    Fixture() {
        database = test::db::TestDatabase::FromEnvironment();
        if (!database) return;
        setup = std::make_unique<test::db::ProviderSetup>();
        setup->writeConfig(database->host);
        setup->writeSettings(*database, database->appRolePassword.reveal());
        site = std::make_unique<test::db::SiteDoors>(*database);
        std::random_device device;
        site->Populate(kDoors, {16, 8, 8}, 1000000 + static_cast<int>(device() % 1000000));
        site->admin().execute("ANALYZE");
        model = std::make_unique<korvan::TKorvanControllers>(false, false, false, false,
                                                             setup->fastOptions(&host));
    }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

struct Datasets {
    std::unique_ptr<datagate::TQuery> controllers, areas, zones, zoneLinks, relays, relayLinks, apb;
};

Datasets Open(Fixture& f) {
    const auto& q = test::db::TaggedControllerQueries();
    auto open = [&](const std::string& sql) {
        std::vector<datagate::odbc::Parameter> p{
            datagate::odbc::Parameter::From(datagate::odbc::Value(f.site->tag()))};
        return f.model->Provider().ExecQuery(sql, std::move(p), datagate::keepResult);
    };
    return {open(q.controllers), open(q.areas),      open(q.zones),   open(q.zoneLinks),
            open(q.relays),      open(q.relayLinks), open(q.apbAreas)};
}

void BM_SevenQueriesAlone(benchmark::State& state) {
    auto& f = TheFixture();
    if (!f.database) {
        state.SkipWithError("no test database");
        return;
    }
    for (auto _ : state) {
        auto d = Open(f);
        if (d.controllers->RecordCount() != kDoors) state.SkipWithError("wrong door count");
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations() * kDoors);
}
BENCHMARK(BM_SevenQueriesAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_LoadControllers(benchmark::State& state) {
    auto& f = TheFixture();
    if (!f.database) {
        state.SkipWithError("no test database");
        return;
    }
    for (auto _ : state) {
        auto d = Open(f);
        f.model->LoadControllers(*d.controllers, *d.areas, *d.zones, *d.zoneLinks, *d.relays,
                                 *d.relayLinks, *d.apb, kDoors);
        if (f.model->getControllersRO()->getCount() != kDoors)
            state.SkipWithError("wrong door count");
    }
    state.SetItemsProcessed(state.iterations() * kDoors);
}
BENCHMARK(BM_LoadControllers)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
