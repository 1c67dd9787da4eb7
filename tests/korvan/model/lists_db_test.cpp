// The controller lists and the two caches against the test cluster: a load of the site's doors
// through the seven queries, the transaction definitions of an operator whose name has a quote,
// and the table Cameras kept in step with a video system.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <sstream>
#include <thread>

#include "datagate/data_gate_base.h"
#include "datagate/forward_query.h"
#include "fake_video_system.h"
#include "korvan/model/cameras_cache.h"
#include "korvan/model/controller_lists.h"
#include "korvan/model/tran_def_cache.h"
#include "support/db/private_tables.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/site_doors.h"
#include "support/db/test_database.h"

namespace {

using namespace korvan;
using datagate::keepResult;
using datagate::odbc::Parameter;
using datagate::odbc::Value;

// A number in [low, low + span) that test processes running side by side do not share.
int RandomIn(int low, int span) {
    // Shifts a random remainder up from low, so RandomIn(1000000, 1000000) gives 1000000 to
    // 1999999. The cast makes the modulo unsigned, and span must be above zero because it is the
    // divisor. Two processes avoid each other by odds, not by a lock, so the span has to stay
    // wide.
    std::random_device device;
    return low + static_cast<int>(device() % static_cast<unsigned>(span));
}

// The order of the braces is the order of the question marks in the SQL text.
std::vector<Parameter> Params(std::initializer_list<Value> values) {
    return test::db::Bind(values);
}

// Base fixture for the tests below: it writes the files a provider reads, then hands out options
// that point at them. The objects under test are built in the test bodies, after SetUp has written
// those files.
class ListsDatabaseTest : public test::db::DatabaseTest {
  protected:
    // A skip or fatal failure in the base SetUp ends that function alone, so it has to be asked
    // about here before the database is used. Classes derived from this one repeat the check for
    // the same reason.
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setup.writeConfig(database().host);
        setup.writeSettings(database(), database().appRolePassword.reveal());
    }

    // The options carry a pointer to host. Models and caches built from them are locals of a test
    // body, so they are gone before the fixture and its host are destroyed.
    datagate::ProviderOptions Options() { return setup.fastOptions(&host); }

    // The "Error #<code>: <text>" parts of error.log, one a line.
    std::string LogEntries() const {
        // Drops what precedes the marker in a log line, so expected texts need no varying prefix.
        // A line without the marker gives npos, and substr then throws, which fails the test.
        std::istringstream in(test::db::ReadFile(setup.dataFolder() / "error.log"));
        std::string out;
        for (std::string line; std::getline(in, line);)
            out += line.substr(line.find("Error #")) + "\n";
        return out;
    }

    test::db::ProviderSetup setup;
    test::db::RecordingHost host;
};

// --- Controller lists -----------------------------------------------------------------------

TEST_F(ListsDatabaseTest, LoadControllersMergesTheSiteTables) {
    test::db::SiteDoors site(database());
    // The anti-passback areas of this site get consecutive IDs from this base, one per door, as
    // the checks by apbBase + i below rely on.
    const int apbBase = RandomIn(1000000, 1000000);
    const auto doors = site.Populate(6, {4, 2, 2}, apbBase);
    ASSERT_EQ(doors.size(), 6u);
    // Address 125 takes a door out of the count that the maximum limits. Door 1 tests this inside
    // the limit and door 5 after it is used up.
    auto p = Params({doors[1], doors[5]});
    site.admin().execute("UPDATE dbo.Doors SET ContrAddr = 125 WHERE ID_DOOR IN (?, ?)", p);
    p = Params({doors[2]});
    site.admin().execute("UPDATE dbo.Doors SET ContrEnabled = false WHERE ID_DOOR = ?", p);

    TKorvanControllers model(false, false, false, false, Options());
    EXPECT_EQ(model.VideoSystem(), nullptr);
    const auto& q = test::db::TaggedControllerQueries();
    // Opens one of the seven results, limited to this test's rows by the site tag. EXPECT is used
    // because ASSERT cannot stand in a lambda that returns a value.
    const auto open = [&](const std::string& sql) {
        auto query = model.Provider().ExecQuery(sql, Params({site.tag()}), keepResult);
        EXPECT_TRUE(query && query->Active()) << sql;
        return query;
    };
    // The host loads the enabled doors only: door 2's element rows have no controller row.
    auto controllers = open(
        "select * from doors_view where DoorDescriptor = ? and ContrEnabled "
        "order by ID_DOOR");
    auto areas = open(q.areas), zones = open(q.zones), zoneLinks = open(q.zoneLinks),
         relays = open(q.relays), relayLinks = open(q.relayLinks), apb = open(q.apbAreas);
    // With a maximum of 2, the rows arrive as doors 0, 1, 3, 4, 5. Doors 0 and 3 use up the count,
    // door 1 is kept without counting, door 4 is over the limit and door 5 is kept again.
    model.LoadControllers(*controllers, *areas, *zones, *zoneLinks, *relays, *relayLinks, *apb, 2);

    // Door 4 is the third counted controller and is dropped; door 5 at 125 still gets its rows.
    const auto list = model.getControllersRO();
    std::vector<int> loaded;
    for (const auto& c : *list) {
        loaded.push_back(c->ID_DOOR);
        // Writes the element numbers and links of a controller into one short text, so a single
        // comparison covers zones, areas, relays and both kinds of link.
        std::ostringstream shape;
        for (const auto& z : c->Zones) shape << z->ZoneNo;
        for (const auto& a : c->Areas) {
            shape << " a" << a->AreaNo << ":";
            for (auto* z : a->ZoneLinks) shape << z->ZoneNo;
        }
        for (const auto& r : c->Relays) {
            shape << " r" << r->RelayNo << ":";
            for (auto* a : r->AreaLinks) shape << a->AreaNo;
        }
        // Read it as four zones, area 1 with zones 1 and 3, area 2 with zones 2 and 4, and relays
        // 1 and 2 linked to the area of the same number. A row merged into the wrong controller
        // would change the text of at least one door.
        EXPECT_EQ(shape.str(), "1234 a1:13 a2:24 r1:1 r2:2") << "door " << c->ID_DOOR;
    }
    // Comparing vectors checks the order as well: the list keeps the order of the controller
    // query.
    EXPECT_EQ(loaded, (std::vector<int>{doors[0], doors[1], doors[3], doors[5]}));
    EXPECT_EQ(list->GetItems(1)->ContrAddr, 125);

    // Every door is an area of its own; the areas of doors that were not loaded stay empty.
    const auto apbAreas = model.getAPBAreas();
    ASSERT_EQ(apbAreas->Count(), 6);
    for (int i = 0; i < 6; ++i) {
        const auto* area = apbAreas->GetAreaByID(apbBase + i);
        ASSERT_NE(area, nullptr);
        // Door 2 was filtered out by the query and door 4 by the maximum. Their areas still exist,
        // since the area query does not depend on which controllers were loaded.
        const bool wanted = i != 2 && i != 4;
        ASSERT_EQ(area->Controllers.size(), wanted ? 1u : 0u) << "area " << i;
        if (wanted) {
            EXPECT_EQ(area->Controllers[0]->ID_DOOR, doors[static_cast<std::size_t>(i)]);
        }
    }
    // Lookup by area name. Door 3 sits at position 2 of the list, so an answer taken from the
    // position instead of the name would be another door.
    EXPECT_EQ(model.GetControllerBy(std::string_view("Area 3"))->ID_DOOR, doors[3]);
}

// Everything a load puts into a list, one line per controller and one per anti-passback area.
std::string Describe(const TControllerListRO& list) {
    // Turns a list into text so that two loads can be compared in one step. Lines follow the list
    // order, so a different order shows up as a difference too. Flags run together without
    // separators, which is harmless as long as both texts come from this function.
    std::ostringstream out;
    for (const auto& c : list) {
        out << c->ID_DOOR << " " << c->IpAddr << " " << c->COMPort << "/" << c->Line << "/"
            << c->ContrAddr << " t" << c->ContrType << " '" << c->AreaName << "' "
            << c->ContrEnabled << c->DoorAlarmNoArmed << c->Perimeter << c->AutoClose
            << c->APB_Enabled << c->Turnstile << c->RealAccess << c->HasDoorContact
            << c->CheckAUXInput << c->CheckAUXInput2 << c->AlarmSensor24h << c->AuxHas4State
            << c->AuxHas4State2 << " " << c->LockTime << "/" << c->ExitTime << " '" << c->GraphPlan
            << "' '" << c->DoorDescriptor << "' '" << c->SoundFileName << "' " << c->LastUpdate
            << " #" << c->RecNo << " |";
        for (const auto& z : c->Zones)
            out << " z" << z->ID << ":" << z->ZoneNo << z->SkipZone << z->FourStateZone
                << z->DelayAlarm << "," << z->DelaySetArm << "," << z->Sluggisheness << z->FireZone
                << z->Hours24 << z->Enabled << "'" << z->ZoneName << "'" << z->ShortName;
        for (const auto& a : c->Areas) {
            out << " a" << a->ID << ":" << a->AreaNo << a->Enabled << "'" << a->Name << "'"
                << a->ShortName << "(";
            // Links are written by the ID of the linked zone, so a link that resolved to another
            // controller's zone with the same number would be noticed.
            for (auto* z : a->ZoneLinks) out << z->ID << ",";
            out << ")";
        }
        for (const auto& r : c->Relays) {
            out << " r" << r->ID << ":" << r->RelayNo << r->OnAlarm << r->OnDS << r->OnTamper
                << r->OnArm << r->Delay << "," << r->RelayType << "," << r->Time << "(";
            for (auto* a : r->AreaLinks) out << a->ID << ",";
            out << ")";
        }
        out << "\n";
    }
    // Covers the reverse direction, from an area to its controllers, which the controller lines
    // above do not show.
    for (const auto& area : list.APBAreas()) {
        out << "apb " << area->ID << ":";
        for (const auto* c : area->Controllers) out << " " << c->ID_DOOR;
        out << "\n";
    }
    return out.str();
}

TEST_F(ListsDatabaseTest, AStreamedLoadEqualsALoadFromTables) {
    test::db::SiteDoors site(database());
    // Twelve doors give the load both kept and dropped controllers on either side of the limit.
    const auto doors = site.Populate(12, {4, 2, 2}, RandomIn(1000000, 1000000));
    auto p = Params({doors[1], doors[7]});
    site.admin().execute("UPDATE dbo.Doors SET ContrAddr = 125 WHERE ID_DOOR IN (?, ?)", p);
    p = Params({doors[2]});
    site.admin().execute("UPDATE dbo.Doors SET ContrEnabled = false WHERE ID_DOOR = ?", p);

    TKorvanControllers model(false, false, false, false, Options());
    const auto& q = test::db::TaggedControllerQueries();
    // Door 2's element rows have no controller row; doors 8 and later are past MaxCount, but
    // for door 7 at 125.
    const std::array<std::string, 7> sql{
        "select * from doors_view where DoorDescriptor = ? and ContrEnabled order by ID_DOOR",
        q.areas,
        q.zones,
        q.zoneLinks,
        q.relays,
        q.relayLinks,
        q.apbAreas};
    constexpr int kMaxCount = 6;

    // These seven results are open together, each kept in memory, which is the case the forward
    // queries are compared with.
    std::array<std::unique_ptr<datagate::TQuery>, 7> tables;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        tables[i] = model.Provider().ExecQuery(sql[i], Params({site.tag()}), keepResult);
        ASSERT_TRUE(tables[i] && tables[i]->Active());
    }
    model.LoadControllers(*tables[0], *tables[1], *tables[2], *tables[3], *tables[4], *tables[5],
                          *tables[6], kMaxCount);
    // Taken as text before the second load, because that load replaces the list the model hands
    // out.
    const auto fromTables = Describe(*model.getControllersRO());

    // Set up only: the load opens each when its turn comes.
    std::array<datagate::TForwardQuery, 7> forward;
    // Same provider, SQL and parameters as the tables above, so a difference in the outcome can
    // come only from the way the rows are read.
    for (std::size_t i = 0; i < sql.size(); ++i) {
        forward[i].Provider = &model.Provider();
        forward[i].SetSQL(sql[i]);
        forward[i].Parameters = Params({site.tag()});
    }
    model.LoadControllers(forward[0], forward[1], forward[2], forward[3], forward[4], forward[5],
                          forward[6], kMaxCount);
    // The count is 6 + 2 = 8: doors 0, 3, 4, 5, 6 and 8 use up the maximum, and doors 1 and 7 at
    // address 125 come on top.
    EXPECT_EQ(model.getControllersRO()->getCount(), kMaxCount + 2);
    EXPECT_EQ(Describe(*model.getControllersRO()), fromTables);
    // The load has to close what it opened, also where it stopped using rows because of the
    // maximum.
    for (const auto& query : forward) EXPECT_FALSE(query.Active());
    // The connection is free again.
    EXPECT_EQ(model.Provider().ExecQuery("select 1 as n", keepResult)->FieldByName("n").AsInteger(),
              1);
}

// --- Transaction definitions ----------------------------------------------------------------

class TranDefTest : public ListsDatabaseTest {
  protected:
    // Gives the test a block of 100 transaction codes and a name suffix of its own, so that runs
    // against the same database stay apart.
    void SetUp() override {
        ListsDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        admin = database().connectAdmin();
        suffix = test::db::RandomText(8);
        // The factor 100 keeps the blocks of two runs from overlapping partly. The highest
        // possible code is 100000 + 19999999 * 100 + 99 = 2000099999, which still fits an int.
        base = 100000 + RandomIn(0, 20000000) * 100;
        // Check group and glyph differ per event and from each other: event 1 has 11 and 21. A
        // swapped column or row would therefore be seen.
        for (int i = 0; i < 3; ++i) {
            auto p = Params({base + i, "Event " + std::to_string(i), 10 + i, 20 + i});
            admin->execute(
                "INSERT INTO dbo.TransDesc (TranCode, TranDesc, CheckGroup, Glyph) "
                "VALUES (?, ?, ?, ?)",
                p);
        }
    }

    void TearDown() override {
        // Without a connection SetUp ended early and there is nothing to delete. TearDown runs in
        // that case too.
        if (!admin) return;
        // Removes the whole block of codes, not just the three inserted, so a test may add more
        // below base + 100.
        auto p = Params({base, base + 99});
        admin->execute("DELETE FROM dbo.TransDesc WHERE TranCode BETWEEN ? AND ?", p);
        for (const auto& name : operators) {
            p = Params({name});
            admin->execute("DELETE FROM dbo.Operator WHERE OperName = ?", p);
        }
    }

    // An operator who sees the given codes (offsets from base), each with priority 5 + offset.
    std::string Operator(const std::string& name, std::initializer_list<int> codes) {
        // Tests have to use the returned name, since the suffix makes it differ from the one
        // passed in.
        const std::string full = name + " " + suffix;
        // Noted before the insert, so TearDown also covers an operator whose settings failed to go
        // in.
        operators.push_back(full);
        auto p = Params({full});
        const int id =
            admin->execute("INSERT INTO dbo.Operator (OperName) VALUES (?) RETURNING ID_Oper", p)
                .first()
                ->at(0, 0)
                .asInt();
        for (int code : codes) {
            // Offset 1 yields priority 6, the alarm flag, bell1.wav and one repetition. It is the
            // one offset flagged as alarm. Columns not named in the insert keep the table's
            // defaults, which the test relies on for display and CSV.
            p = Params({id, base + code, 5 + code, code == 1,
                        "bell" + std::to_string(code) + ".wav", code});
            admin->execute(
                "INSERT INTO dbo.TransSettings (Oper_ID, TranCode, TranPrior, IsAlarm, "
                "SoundFileName, SoundRepeatNum, ToPrinter) VALUES (?, ?, ?, ?, ?, ?, true)",
                p);
        }
        return full;
    }

    std::unique_ptr<datagate::odbc::Connection> admin;
    std::string suffix;
    int base = 0;
    std::vector<std::string> operators;
};

TEST_F(TranDefTest, AnOperatorNamedOBrienGetsHisDefinitions) {
    const auto obrien = Operator("O'Brien", {0, 1});
    const auto admin2 = Operator("admin", {2});
    // A name written to break out of a quoted text finds nobody.
    const auto hostile = Operator("x' OR '1'='1", {});

    TkorTranDefCache cache(Options());
    // No operator has been refreshed for yet, so an empty name has nothing to fall back on and the
    // cache stays empty without an error.
    cache.Refresh("");
    EXPECT_EQ(cache.OperName(), "");
    EXPECT_EQ(cache.Count(), 0);

    cache.Refresh(obrien);
    EXPECT_EQ(cache.OperName(), obrien);
    ASSERT_EQ(cache.Count(), 2);
    // Kept until after a later refresh, to check that the record outlives its place in the cache.
    const auto alarm = cache.GetTranDefByTranCode(base + 1);
    ASSERT_NE(alarm, nullptr);
    EXPECT_EQ(alarm->TranDesc, "Event 1");
    EXPECT_EQ(alarm->CheckGroup, 11);
    EXPECT_EQ(alarm->Glyph, 21);
    EXPECT_EQ(alarm->TranPrior, 6);
    EXPECT_TRUE(alarm->IsAlarm);
    EXPECT_TRUE(alarm->ToDisplay);
    EXPECT_TRUE(alarm->ToPrinter);
    EXPECT_FALSE(alarm->ToCSV);
    EXPECT_EQ(alarm->SoundFileName, "bell1.wav");
    EXPECT_EQ(alarm->SoundRepeatNum, 1);
    // The code exists in TransDesc but belongs to the other operator's settings, so it must not
    // appear here.
    EXPECT_EQ(cache.GetTranDefByTranCode(base + 2), nullptr);

    // An empty name reloads the operator last refreshed for, with the table's current content.
    auto p = Params({base + 1});
    admin->execute("UPDATE dbo.TransDesc SET TranDesc = 'Changed' WHERE TranCode = ?", p);
    cache.Refresh("");
    EXPECT_EQ(cache.GetTranDefByTranCode(base + 1)->TranDesc, "Changed");
    // A record handed out earlier stays valid after the refresh that replaced it.
    EXPECT_EQ(alarm->TranDesc, "Event 1");

    cache.Refresh(admin2);
    // One record, not three: a refresh for another operator replaces the content instead of adding
    // to it.
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_NE(cache.GetTranDefByTranCode(base + 2), nullptr);

    cache.Refresh(hostile);
    // This operator has a row but no settings, so the refresh succeeds with no records and removes
    // those of the operator before.
    EXPECT_EQ(cache.Count(), 0);
    cache.Clear();
    EXPECT_EQ(cache.GetTranDefByTranCode(base + 2), nullptr);
    EXPECT_EQ(LogEntries(), "");
}

TEST_F(TranDefTest, ReadersNeverSeeAnEmptyCacheWhileItRefreshes) {
    const auto obrien = Operator("O'Brien", {0, 1, 2});
    TkorTranDefCache cache(Options());
    cache.Refresh(obrien);

    // Shared between the two threads, hence atomic. The reader counts and the main thread
    // refreshes and decides when to stop.
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::atomic<long> lookups{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (int code = 0; code < 3; ++code) {
                const auto r = cache.GetTranDefByTranCode(base + code);
                // A null record means the reader hit a gap. A record with another code would mean
                // it saw the content half replaced.
                if (!r || r->TranCode != base + code) misses.fetch_add(1);
                lookups.fetch_add(1);
            }
        }
    });
    // Refreshes until enough of them had a lookup that began and ended while they ran (two
    // lookups counted within one refresh).
    constexpr int kOverlaps = 10;
    int overlapped = 0;
    int refreshes = 0;
    // Bounds the loop on a machine where lookups rarely fall inside a refresh. Running out of time
    // fails the overlap check below instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (overlapped < kOverlaps && std::chrono::steady_clock::now() < deadline) {
        const long before = lookups.load();
        cache.Refresh("");
        ++refreshes;
        // One lookup is not enough, as it may have begun before the refresh. If the count goes
        // from 100 to 102, number 102 began after 101 was counted and ended before the second
        // reading, so it ran wholly inside.
        if (lookups.load() >= before + 2) ++overlapped;
    }
    // Must come before join, because the reader loops until it sees the flag.
    done = true;
    reader.join();
    // Without this check, zero misses could simply mean that no lookup ever met a refresh.
    EXPECT_EQ(overlapped, kOverlaps) << "of " << refreshes << " refreshes";
    EXPECT_EQ(misses.load(), 0);
}

// --- Cameras --------------------------------------------------------------------------------

class CamerasTest : public ListsDatabaseTest {
  protected:
    void SetUp() override {
        ListsDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A refresh deletes rows the video system does not list, so these tests work on a Cameras
        // table of their own instead of the shared one.
        tables = std::make_unique<test::db::PrivateTables>(database(),
                                                           std::vector<std::string>{"Cameras"});
        // Replaces the settings written by the base fixture, so that providers made afterwards log
        // in with the login that belongs to the private table.
        setup.writeSettings(database(), database().appRolePassword.reveal(), tables->login().name(),
                            tables->login().password().reveal());
    }

    // Does nothing when SetUp ended before the tables were made.
    void TearDown() override { tables.reset(); }

    int Insert(const std::string& name) { return tables->InsertCamera(name); }
    std::string Table() { return tables->CamerasRows(); }

    // The cached records in ID order.
    static std::string Records(const TkorCamerasCache& cache) {
        // Sorts a copy, since the order of the cached records is not part of what is tested. The
        // text has the same "id:name " form as Table, so both can be compared with one expected
        // string.
        auto records = cache.Records();
        std::sort(records.begin(), records.end(),
                  [](const auto& x, const auto& y) { return x.ID_Camera < y.ID_Camera; });
        std::ostringstream out;
        for (const auto& r : records) out << r.ID_Camera << ":" << r.CameraName << " ";
        return out.str();
    }

    std::unique_ptr<test::db::PrivateTables> tables;
};

TEST_F(CamerasTest, RefreshDeletesUnknownRowsInsertsNewCamerasAndThenChangesNothing) {
    const int a = Insert("Cam A"), b = Insert("Cam B"), c = Insert("Cam C"), d = Insert("Cam D");
    (void)b;
    (void)c;
    test::FakeVideoSystem vs;
    // E has no row yet; F was renamed on its server and still carries A's ID.
    vs.cameras = {{a, "Cam A"}, {d, "Cam D"}, {-1, "Cam E"}, {a, "Cam F"}};

    TkorCamerasCache cache(Options());
    // The cache is given a plain pointer. The video system is declared first and so outlives it.
    cache.VideoSystem = &vs;
    cache.Refresh();
    // B and C, two rows in a row, are gone; E and F got rows, and their cameras the new IDs.
    const int e = vs.cameras[2].ID, f = vs.cameras[3].ID;
    // The new IDs reach the fake through SetCameraID. E comes before F in the camera list and gets
    // its row first, and both lie above the IDs that existed before.
    EXPECT_GT(e, d);
    EXPECT_GT(f, e);
    const std::string want = std::to_string(a) + ":Cam A " + std::to_string(d) + ":Cam D " +
                             std::to_string(e) + ":Cam E " + std::to_string(f) + ":Cam F ";
    EXPECT_EQ(Table(), want);
    EXPECT_EQ(Records(cache), want);
    EXPECT_EQ(LogEntries(), "");

    // The cameras now carry the IDs of their rows, so a second pass finds nothing to delete or
    // insert.
    cache.Refresh();
    EXPECT_EQ(Table(), want);
    EXPECT_EQ(Records(cache), want);

    struct Lookup {
        const char* name;
        int id;
    };
    // ID 0 stands for no match. The lower-case name shows that the lookup is case sensitive, and
    // Cam B that a deleted row has left the cache too.
    for (const auto& l :
         {Lookup{"Cam D", d}, Lookup{"Cam E", e}, Lookup{"cam d", 0}, Lookup{"Cam B", 0}}) {
        SCOPED_TRACE(l.name);
        const auto r = cache.GetCameraByName(l.name);
        EXPECT_EQ(r ? r->ID_Camera : 0, l.id);
        if (l.id) {
            EXPECT_EQ(cache.GetCameraNameByID(l.id), l.name);
        }
    }
    EXPECT_EQ(cache.GetCameraNameByID(b), "");

    // Add has to update both the table and the cache, as no refresh runs before the lookup below.
    EXPECT_TRUE(cache.Add("Cam G"));
    const auto g = cache.GetCameraByName("Cam G");
    ASSERT_TRUE(g);
    EXPECT_EQ(Table(), want + std::to_string(g->ID_Camera) + ":Cam G ");
}

TEST_F(CamerasTest, RowsStayWhileTheVideoSystemCouldNotReachEveryServer) {
    const int a = Insert("Cam A"), b = Insert("Cam B");
    test::FakeVideoSystem vs;
    // Row A is missing from this list, but with the list marked incomplete that does not prove the
    // camera is gone.
    vs.cameras = {{b, "Cam B"}};
    vs.complete = false;

    TkorCamerasCache cache(Options());
    cache.VideoSystem = &vs;
    cache.Refresh();
    const std::string both = std::to_string(a) + ":Cam A " + std::to_string(b) + ":Cam B ";
    EXPECT_EQ(Table(), both);
    EXPECT_EQ(Records(cache), both);

    // Same camera list as before. The flag alone now lets the refresh delete row A.
    vs.complete = true;
    cache.Refresh();
    EXPECT_EQ(Table(), std::to_string(b) + ":Cam B ");

    // Without a video system nothing is touched and the failure is logged.
    cache.VideoSystem = nullptr;
    cache.Refresh();
    EXPECT_EQ(Table(), std::to_string(b) + ":Cam B ");
    // The whole log is compared, so this also shows that the two refreshes before wrote no error.
    EXPECT_EQ(LogEntries(),
              "Error #201: Cameras cache can't access table 'Cameras': no video system is set\n");
}

}  // namespace
