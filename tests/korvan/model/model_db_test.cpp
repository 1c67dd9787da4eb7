// The object model against the test cluster: a door row loaded into a configuration, keyboard
// settings read and written through doors_view, zones, areas, relays and their links saved,
// reloaded and saved again, and failures in the middle of a save that must leave the database
// as it was.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "datagate/data_gate_base.h"
#include "korvan/model/controller_config.h"
#include "korvan/model/keyboard.h"
#include "korvan/model/model_provider.h"
#include "platform/datetime.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/site_doors.h"
#include "support/db/test_database.h"

namespace {

using namespace korvan;
using datagate::keepResult;
using datagate::odbc::Parameter;
using datagate::odbc::Value;

// An ID that fits an int and is taken to have no row, so that storing a link to it fails in the
// database.
constexpr int kNoSuchID = 2147483000;

// Binds the values in the order of the question marks in the statement.
std::vector<Parameter> Params(std::initializer_list<Value> values) {
    return test::db::Bind(values);
}

// Fixture around the provider that the model classes share. The model saves and loads through that
// provider, while checks and direct changes go through the separate admin connection.
class ModelDatabaseTest : public test::db::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setup.writeConfig(database().host);
        setup.writeSettings(database(), database().appRolePassword.reveal());
        // Has to follow the two writes above, because the shared provider reads those files. The
        // options point to host, a member of this fixture.
        SetModelProviderOptions(setup.fastOptions(&host));
        admin = database().connectAdmin();
        site = std::make_unique<test::db::SiteDoors>(database());
        tag = site->tag();
    }

    // The shared provider is not owned by the fixture, so it has to be released here, before the
    // host it was given a pointer to is destroyed with the fixture.
    void TearDown() override {
        FreeModelProvider();
        site.reset();  // the doors with everything they own
    }

    // A door row: the named columns as given, the others at their defaults.
    int NewDoor(const std::vector<std::pair<std::string, Value>>& columns = {}) {
        return site->AddDoor(columns);
    }

    // Returns the first column of the first row, so the query has to yield a row. The value is
    // returned by copy because the result it is read from ends with the statement.
    Value Scalar(const std::string& sql, std::initializer_list<Value> values) {
        auto p = Params(values);
        return admin->execute(sql, p).first()->at(0, 0);
    }

    // Every row the model keeps for a door, as text, through a session of its own. Link rows
    // by their content: rewriting a link gives it a new row ID.
    std::string Dump(int door) {
        std::ostringstream out;
        // The queries run from zones and areas to relays, with the links after their owners. Fixed
        // sorting makes two dumps of the same content equal, and NULLS FIRST gives the row without
        // a zone a fixed place.
        for (const char* sql :
             {"SELECT * FROM dbo.AlarmZone WHERE DOOR_ID = ? ORDER BY ID_ZONE",
              "SELECT * FROM dbo.AlarmAreas WHERE DOOR_ID = ? ORDER BY ID_AREA",
              "SELECT l.AREA_ID, l.AREA_NO, l.ZONE_ID FROM dbo.ZoneLinks l JOIN dbo.AlarmAreas a "
              "ON a.ID_AREA = l.AREA_ID WHERE a.DOOR_ID = ? ORDER BY 1, 2, 3 NULLS FIRST",
              "SELECT * FROM dbo.Relay WHERE DOOR_ID = ? ORDER BY ID_RELAY",
              "SELECT l.RELAY_ID, l.AREA_ID FROM dbo.RelayLinks l JOIN dbo.Relay r "
              "ON r.ID_RELAY = l.RELAY_ID WHERE r.DOOR_ID = ? ORDER BY 1, 2"}) {
            auto p = Params({door});
            const auto result = admin->execute(sql, p);
            const auto& t = *result.first();
            for (std::size_t r = 0; r < t.rowCount(); ++r) {
                for (std::size_t c = 0; c < t.columnCount(); ++c)
                    out << (t.at(r, c).isNull() ? "null" : t.at(r, c).asText()) << '|';
                out << '\n';
            }
            // Marks the end of each table, so a row missing from one cannot be made up for by one
            // in the next.
            out << "--\n";
        }
        return out.str();
    }

    // The door as the controller loader builds it: the door row, then zones, areas and relays,
    // then the link rows.
    std::unique_ptr<TkorControllerConfig> LoadDoor(int door) {
        // Holds the shared provider until the function returns, so the save calls that tests make
        // afterwards find it free.
        TModelProviderLease lease;
        auto& p = lease.Provider();
        // Runs one query with the door as its single parameter. EXPECT is used because ASSERT
        // cannot stand in a lambda that returns a value.
        const auto open = [&](const std::string& sql) {
            auto q = p.ExecQuery(sql, Params({door}), keepResult);
            EXPECT_TRUE(q && q->Active()) << sql;
            return q;
        };
        auto c = std::make_unique<TkorControllerConfig>();
        auto row = open("select * from doors_view where ID_DOOR = ?");
        // A door the view does not hold gives null, which callers check before they use the
        // result.
        if (row->IsEmpty()) return nullptr;
        c->Load(*row);
        // Zones come first because areas are built on the zone list, and relays on the area list.
        // The links follow once both ends exist. The configuration lives on the heap, so the list
        // addresses handed to areas and relays stay valid when it is returned.
        for (auto q = open("select * from AlarmZone where DOOR_ID = ? order by ZONE_NO"); !q->Eof();
             q->Next()) {
            auto z = std::make_unique<TkorZone>();
            z->Load(*q);
            c->Zones.Add(std::move(z));
        }
        for (auto q = open("select * from AlarmAreas where DOOR_ID = ? order by ID_AREA");
             !q->Eof(); q->Next()) {
            auto a = std::make_unique<TkorArea>(&c->Zones);
            a->Load(*q);
            c->Areas.Add(std::move(a));
        }
        for (auto q = open("select * from Relay where DOOR_ID = ? order by ID_RELAY"); !q->Eof();
             q->Next()) {
            auto r = std::make_unique<TkorRelay>(&c->Areas);
            r->Load(*q);
            c->Relays.Add(std::move(r));
        }
        // Sorted by link row ID, so links are read back in the order they were written and
        // Snapshot, which prints them in list order, can match.
        for (auto q = open("select l.* from ZoneLinks l join AlarmAreas a on a.ID_AREA = l.AREA_ID "
                           "where a.DOOR_ID = ? order by l.ID_ZONELINK");
             !q->Eof(); q->Next())
            c->LoadZoneLinks(*q);
        for (auto q = open("select l.* from RelayLinks l join Relay r on r.ID_RELAY = l.RELAY_ID "
                           "where r.DOOR_ID = ? order by l.ID_RELAYLINK");
             !q->Eof(); q->Next())
            c->LoadRelayLinks(*q);
        return c;
    }

    // What the configuration holds of its elements, for comparison.
    static std::string Snapshot(const TkorControllerConfig& c) {
        // Reads memory only. Elements carry number and ID, links the number of their target, so
        // equal texts mean the same rows with the same settings and links. Compare with Dump,
        // which shows what the database holds.
        std::ostringstream out;
        for (const auto& z : c.Zones)
            out << "Z" << z->ZoneNo << " " << z->ID << " " << z->ZoneName << "|" << z->ShortName
                << "|" << z->Enabled << z->SkipZone << z->FourStateZone << z->FireZone << z->Hours24
                << " " << z->DelayAlarm << " " << z->DelaySetArm << " " << z->Sluggisheness << "\n";
        for (const auto& a : c.Areas) {
            out << "A" << a->AreaNo << " " << a->ID << " " << a->Name << "|" << a->ShortName << "|"
                << a->Enabled << " zones";
            for (auto* z : a->ZoneLinks) out << " " << z->ZoneNo;
            out << "\n";
        }
        for (const auto& r : c.Relays) {
            out << "R" << r->RelayNo << " " << r->ID << " " << r->OnAlarm << r->OnDS << r->OnTamper
                << r->OnArm << " " << r->Delay << " " << r->RelayType << " " << r->Time << " areas";
            for (auto* a : r->AreaLinks) out << " " << a->AreaNo;
            out << "\n";
        }
        return out.str();
    }

    // Zones, areas with links and relays with links, edited away from the defaults.
    static void Populate(TkorControllerConfig& c) {
        // Starts from the default sets and changes enough of them that a column lost in a save or
        // a load would not go unnoticed behind a default.
        c.Zones.CreateWithDefaultValues("Zone ");
        auto* z2 = c.Zones.FindByNum(2);
        z2->SkipZone = z2->FireZone = z2->Hours24 = true;
        z2->FourStateZone = z2->Enabled = false;
        z2->DelayAlarm = 15;
        z2->DelaySetArm = 30;
        z2->Sluggisheness = 120;
        // The quote, the semicolon and the two dashes have a meaning in SQL and must come back as
        // plain text.
        z2->ZoneName = "Hall it's; --";
        c.Areas.CreateWithDefaultValues("Area ");
        // Area 1 has two zones, area 2 has one and the others none, so a save covers areas with
        // several links, one link and no link.
        c.Areas.FindByNum(1)->ZoneLinks.AddZoneLinkByNum(1);
        c.Areas.FindByNum(1)->ZoneLinks.AddZoneLinkByNum(2);
        c.Areas.FindByNum(2)->ZoneLinks.AddZoneLinkByNum(3);
        c.Areas.FindByNum(5)->Enabled = false;
        c.Relays.CreateWithDefaultValues();
        auto* r1 = c.Relays.FindByNum(1);
        r1->AreaLinks.AddAreaLinkByNum(1);
        r1->AreaLinks.AddAreaLinkByNum(2);
        r1->OnDS = r1->OnTamper = r1->OnArm = true;
        r1->OnAlarm = false;
        r1->Delay = 4;
        r1->RelayType = 2;
        r1->Time = 9;
        // Relay 3 shares area 2 with relay 1, as an area may belong to more than one relay.
        c.Relays.FindByNum(3)->AreaLinks.AddAreaLinkByNum(2);
    }

    // The order is required: area links store the zone IDs that saving the zones assigns, and
    // relay links store the area IDs.
    static void SaveAll(TkorControllerConfig& c, int door) {
        c.Zones.SaveToDB(door);
        c.Areas.SaveToDB(door);
        c.Relays.SaveToDB(door);
    }

    // The full text of the log. Tests either expect it to be empty or compare it with an earlier
    // copy.
    std::string ErrorLog() const { return test::db::ReadFile(setup.dataFolder() / "error.log"); }

    test::db::ProviderSetup setup;
    test::db::RecordingHost host;
    std::unique_ptr<datagate::odbc::Connection> admin;
    std::unique_ptr<test::db::SiteDoors> site;
    std::string tag;
};

TEST_F(ModelDatabaseTest, ConfigurationLoadsEveryColumnOfItsDoorRow) {
    const int first = NewDoor({{"IpAddr", Value("10.0.0.5")},
                               {"COMPort", Value(2)},
                               {"Line", Value(7)},
                               {"ContrAddr", Value(99)},
                               {"ContrType", Value(3)},
                               {"AreaName", Value("Lobby")},
                               {"ContrEnabled", Value(false)},
                               {"DoorAlarmNoArmed", Value(true)},
                               {"GraphPlan", Value("floor1.bmp")},
                               {"Perimeter", Value(true)},
                               {"AutoClose", Value(true)},
                               {"APB_Enabled", Value(true)},
                               {"Turnstile", Value(true)},
                               {"RealAccess", Value(true)},
                               {"LockTime", Value(12)},
                               {"HasDoorContact", Value(false)},
                               {"CheckAUXInput", Value(true)},
                               {"CheckAUXInput2", Value(true)},
                               {"AlarmSensor24h", Value(true)},
                               {"ExitTime", Value(33)},
                               {"AuxHas4State", Value(true)},
                               {"AuxHas4State2", Value(true)},
                               {"SoundFileName", Value("bell.wav")}});
    // Differs from the first door in its address, 100 against 99, which fixes the order of the two
    // rows below. Columns not named keep their defaults.
    const int second = NewDoor({{"IpAddr", Value("10.0.0.5")},
                                {"COMPort", Value(2)},
                                {"Line", Value(7)},
                                {"ContrAddr", Value(100)}});
    auto p = Params({first});
    // Written directly with a fraction of a second, to check that the milliseconds survive the way
    // through the view.
    admin->execute("UPDATE dbo.Doors SET LastUpdate = '2024-01-31 23:59:58.250' WHERE ID_DOOR = ?",
                   p);

    TModelProviderLease lease;
    auto q = lease->ExecQuery("select * from doors_view where ID_DOOR in (?, ?) order by ContrAddr",
                              Params({first, second}), keepResult);
    // Stops the test here if a row is missing, because the code below moves on to the second one.
    ASSERT_EQ(q->RecordCount(), 2u);
    TkorControllerConfig c;
    // Load takes the row the query stands on and does not move it.
    c.Load(*q);
    EXPECT_EQ(c.ID_DOOR, first);
    EXPECT_EQ(c.RecNo, 1);
    // Model shows ContrType, and the flag is printed as a digit.
    EXPECT_EQ(c.GetConfigAsString(),
              "IP: 10.0.0.5; Com: 2; Line: 7; Addr: 99; Model: 3; Enabled: 0");
    EXPECT_EQ(c.AreaName, "Lobby");
    EXPECT_EQ(c.GraphPlan, "floor1.bmp");
    EXPECT_EQ(c.SoundFileName, "bell.wav");
    EXPECT_EQ(c.DoorDescriptor, tag);
    EXPECT_TRUE(c.DoorAlarmNoArmed && c.Perimeter && c.AutoClose && c.APB_Enabled && c.Turnstile &&
                c.RealAccess && c.CheckAUXInput && c.CheckAUXInput2 && c.AlarmSensor24h &&
                c.AuxHas4State && c.AuxHas4State2);
    EXPECT_FALSE(c.HasDoorContact);
    EXPECT_EQ(c.LockTime, 12);
    EXPECT_EQ(c.ExitTime, 33);
    // The last field is the day of the week, counted from Sunday as 1: 31 January 2024 was a
    // Wednesday, hence 4.
    EXPECT_EQ(platform::DecodeDateTime(c.LastUpdate),
              (platform::LocalDateTime{2024, 1, 31, 23, 59, 58, 250, 4}));

    // The second object shows that RecNo follows the position in the result and that omitted
    // columns arrive as defaults, with a null text becoming an empty one.
    q->Next();
    TkorControllerConfig d;
    d.Load(*q);
    EXPECT_EQ(d.ID_DOOR, second);
    EXPECT_EQ(d.RecNo, 2);
    EXPECT_TRUE(d.ContrEnabled);
    EXPECT_EQ(d.AreaName, "");  // null
    EXPECT_EQ(d.IpAddr, "10.0.0.5");
}

TEST_F(ModelDatabaseTest, KeyboardReadsAndWritesItsDoorRow) {
    // 300 and -4 lie outside the range of 0 to 255 the keyboard keeps. 129 is 128 + 1, so the
    // first and the last of the eight flags are set.
    const int door = NewDoor({{"KSound", Value(false)},
                              {"KBlocking", Value(true)},
                              {"KLight", Value(false)},
                              {"KOffTime", Value(300)},
                              {"KLightTime", Value(-4)},
                              {"KConfig", Value(129)}});
    // The constructor opens the view itself, so the keyboard can be used without a further call.
    TKeyboard kb;
    ASSERT_TRUE(kb.DoorsView && kb.DoorsView->Active());

    // A door the view does not hold: the defaults stay, nothing is written.
    EXPECT_FALSE(kb.LoadFromDB(-1));
    EXPECT_FALSE(kb.SaveToDB(-1));
    EXPECT_TRUE(kb.KSound && kb.KBlocking && kb.KLight);
    EXPECT_EQ(kb.KOffTime, 20);
    EXPECT_EQ(kb.KLightTime, 10);
    // The first flag is set by default, which corresponds to a KConfig of 1.
    EXPECT_EQ(kb.KConfig, (TKConfigFlags{true, false, false, false, false, false, false, false}));

    ASSERT_TRUE(kb.LoadFromDB(door));
    EXPECT_FALSE(kb.KSound);
    EXPECT_TRUE(kb.KBlocking);
    EXPECT_FALSE(kb.KLight);
    EXPECT_EQ(kb.KOffTime, 255);  // clamped, not wrapped to 44
    EXPECT_EQ(kb.KLightTime, 0);
    // The first flag is the lowest bit, so 129 sets positions one and eight.
    EXPECT_EQ(kb.KConfig, (TKConfigFlags{true, false, false, false, false, false, false, true}));

    // Flags 1 and 8 go back as 129; the other settings as set.
    kb.KSound = true;
    kb.KOffTime = 7;
    ASSERT_TRUE(kb.SaveToDB(door));
    // The column name is put into the text because it cannot be a parameter. The callers pass
    // fixed names.
    auto row = [&](const char* column) {
        return Scalar(std::string("SELECT ") + column + " FROM dbo.Doors WHERE ID_DOOR = ?",
                      {door});
    };
    EXPECT_EQ(row("KConfig").asInt(), 129);
    EXPECT_TRUE(row("KSound").asBool());
    EXPECT_EQ(row("KOffTime").asInt(), 7);
    // The row held -4. Saving writes the clamped value that was loaded, so the load and save
    // together corrected it.
    EXPECT_EQ(row("KLightTime").asInt(), 0);

    kb.SetKeyboardsValue(false, true, false, true, false, false, true, false);
    ASSERT_TRUE(kb.SaveToDB(door));
    // Flags two, four and seven give 2 + 8 + 64 = 74.
    EXPECT_EQ(row("KConfig").asInt(), 0b01001010);

    // Every call sees the current content, also after the shared provider was replaced.
    auto p = Params({door});
    // Changed behind the keyboard's back, so a value kept from an earlier load would show up as 0
    // instead of 42.
    admin->execute("UPDATE dbo.Doors SET KLightTime = 42 WHERE ID_DOOR = ?", p);
    // The keyboard was built while the old provider existed. The next call has to get along with a
    // new one.
    FreeModelProvider();
    ASSERT_TRUE(kb.LoadFromDB(door));
    EXPECT_EQ(kb.KLightTime, 42);
    EXPECT_EQ(kb.KConfig, (TKConfigFlags{false, true, false, true, false, false, true, false}));
}

TEST_F(ModelDatabaseTest, ElementsAndLinksSurviveSaveReloadAndReSave) {
    const int door = NewDoor();
    TkorControllerConfig c;
    Populate(c);
    SaveAll(c, door);
    // Saving gives the IDs back to the elements in memory. The links and a later ReSave depend on
    // them.
    for (const auto& z : c.Zones) EXPECT_GT(z->ID, 0);
    for (const auto& a : c.Areas) EXPECT_GT(a->ID, 0);
    for (const auto& r : c.Relays) EXPECT_GT(r->ID, 0);
    EXPECT_EQ(ErrorLog(), "");

    auto loaded = LoadDoor(door);
    ASSERT_TRUE(loaded);
    // Holds for the IDs too, so the loaded copy refers to the same rows as the original.
    EXPECT_EQ(Snapshot(*loaded), Snapshot(c));
    // An area without zones has its number row only.
    const int area3 = c.Areas.FindByNum(3)->ID;
    EXPECT_EQ(Scalar("SELECT count(*) FROM dbo.ZoneLinks WHERE AREA_ID = ?", {area3}).asInt(), 1);
    EXPECT_EQ(Scalar("SELECT count(*) FROM dbo.ZoneLinks WHERE AREA_ID = ? AND ZONE_ID IS NULL "
                     "AND AREA_NO = 3",
                     {area3})
                  .asInt(),
              1);

    // Edit the loaded copy and write it back.
    auto& e = *loaded;
    // The edits cover changed columns, a removed link, added links and a first link for an area
    // that had none.
    auto* z5 = e.Zones.FindByNum(5);
    z5->ZoneName = "Store";
    z5->ShortName = "St";
    z5->Sluggisheness = 50;
    z5->Hours24 = true;
    auto* a1 = e.Areas.FindByNum(1);
    a1->Name = "Offices";
    a1->Enabled = false;
    a1->ZoneLinks.DeleteZoneLink(1);
    a1->ZoneLinks.AddZoneLinkByNum(4);
    e.Areas.FindByNum(3)->ZoneLinks.AddZoneLinkByNum(16);
    auto* r1 = e.Relays.FindByNum(1);
    r1->AreaLinks.DeleteAreaLink(2);
    r1->Time = 1;
    auto* r8 = e.Relays.FindByNum(8);
    // The relay keeps its ID while its number changes, so ReSave has to find the row by ID.
    r8->RelayNo = 9;
    r8->AreaLinks.AddAreaLinkByNum(8);
    // ReSave takes no door: it updates rows that exist already, in the same order of zones, areas
    // and relays as the first save.
    e.Zones.ReSave();
    e.Areas.ReSave();
    e.Relays.ReSave();
    EXPECT_EQ(ErrorLog(), "");

    auto again = LoadDoor(door);
    ASSERT_TRUE(again);
    EXPECT_EQ(Snapshot(*again), Snapshot(e));
    // Guards the test itself: if the edits had not changed the text, the comparison above would
    // prove nothing.
    EXPECT_NE(Snapshot(*again), Snapshot(c));
}

TEST_F(ModelDatabaseTest, ReSaveSkipsElementsWithoutARow) {
    const int door = NewDoor();
    TkorControllerConfig c;
    Populate(c);
    SaveAll(c, door);
    // Taken after the full save, as the state that must remain.
    const auto before = Dump(door);

    // New elements that were never stored, linked to stored ones.
    auto zone = std::make_unique<TkorZone>();
    zone->ZoneNo = 17;
    c.Zones.Add(std::move(zone));
    // The area is built on the zone list of the configuration, which is where it looks up zone 1
    // for the link.
    auto area = std::make_unique<TkorArea>(&c.Zones);
    area->AreaNo = 9;
    area->ZoneLinks.AddZoneLinkByNum(1);
    c.Areas.Add(std::move(area));
    auto relay = std::make_unique<TkorRelay>(&c.Areas);
    relay->RelayNo = 9;
    relay->AreaLinks.AddAreaLinkByNum(1);
    c.Relays.Add(std::move(relay));

    c.Zones.ReSave();
    c.Areas.ReSave();
    c.Relays.ReSave();
    // Neither rows nor links were added, and no error was logged: an element without a row is
    // skipped, not treated as a failure.
    EXPECT_EQ(Dump(door), before);
    EXPECT_EQ(ErrorLog(), "");
    // The ID is still the value for not stored, so SaveToDB remains the way to create the row.
    EXPECT_EQ(c.Areas.FindByNum(9)->ID, -1);
}

TEST_F(ModelDatabaseTest, AFailureInTheMiddleOfASaveLeavesTheDatabaseAsItWas) {
    // How much is stored before the configuration is broken. The steps build on one another in
    // save order.
    enum class Saved { Nothing, Zones, ZonesAndAreas, All };
    // One way for a save to fail: what is stored first, what is broken in memory, which call must
    // fail, and how the failure is reported.
    struct Case {
        const char* name;
        Saved saved;
        std::function<void(TkorControllerConfig&)> breakIt;
        std::function<void(TkorControllerConfig&, int door)> save;
        const char* logged;  // null: the failure is raised
    };
    // The renamed area comes before the failing link, so a save that was only partly undone would
    // show in the dump. The link refers to the zone object, so changing the ID afterwards changes
    // what is stored for the link.
    const auto linkMissingZone = [](TkorControllerConfig& c) {
        auto* a = c.Areas.FindByNum(1);
        a->Name = "renamed";
        a->ZoneLinks.AddZoneLinkByNum(9);
        c.Zones.FindByNum(9)->ID = kNoSuchID;
    };
    // The same idea for relays: the changed time would remain in the row if the failure undid the
    // links alone.
    const auto linkMissingArea = [](TkorControllerConfig& c) {
        c.Relays.FindByNum(4)->AreaLinks.AddAreaLinkByNum(6);
        c.Relays.FindByNum(4)->Time = 77;
        c.Areas.FindByNum(6)->ID = kNoSuchID;
    };
    // Failures of zones and relays are raised to the caller, while those of areas are written to
    // the log, as error 424 for SaveToDB and 425 for ReSave.
    const std::vector<Case> cases{
        {"zones: a number twice", Saved::Nothing,
         [](TkorControllerConfig& c) { c.Zones.FindByNum(9)->ZoneNo = 3; },
         [](TkorControllerConfig& c, int d) { c.Zones.SaveToDB(d); }, nullptr},
        {"areas: a short name too long", Saved::Zones,
         [](TkorControllerConfig& c) { c.Areas.FindByNum(3)->ShortName = std::string(40, 'x'); },
         [](TkorControllerConfig& c, int d) { c.Areas.SaveToDB(d); },
         "Error #424: TkorAreasList.SaveToDB: "},
        {"areas: a linked zone never saved", Saved::Zones,
         [](TkorControllerConfig& c) {
             // The zone is in the list and can be linked, but it has no row and so no ID that a
             // link row could refer to.
             auto z = std::make_unique<TkorZone>();
             z->ZoneNo = 17;
             c.Zones.Add(std::move(z));
             c.Areas.FindByNum(4)->ZoneLinks.AddZoneLinkByNum(17);
         },
         [](TkorControllerConfig& c, int d) { c.Areas.SaveToDB(d); },
         "Error #424: TkorAreasList.SaveToDB: "},
        {"areas: links deleted, then a new link fails", Saved::ZonesAndAreas, linkMissingZone,
         [](TkorControllerConfig& c, int) { c.Areas.ReSave(); },
         "Error #425: TkorAreasList.ReSave: "},
        {"relays: a linked area that does not exist", Saved::ZonesAndAreas, linkMissingArea,
         [](TkorControllerConfig& c, int d) { c.Relays.SaveToDB(d); }, nullptr},
        {"relays: links deleted, then a new link fails", Saved::All, linkMissingArea,
         [](TkorControllerConfig& c, int) { c.Relays.ReSave(); }, nullptr},
    };

    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A new door for each case, so what one case stored cannot influence the next.
        const int door = NewDoor();
        TkorControllerConfig c;
        Populate(c);
        // For ZonesAndAreas the first two lines act and the third does not. Each part is stored
        // only when the parts it refers to are.
        if (k.saved != Saved::Nothing) c.Zones.SaveToDB(door);
        if (k.saved == Saved::ZonesAndAreas || k.saved == Saved::All) c.Areas.SaveToDB(door);
        if (k.saved == Saved::All) c.Relays.SaveToDB(door);
        // The dump is taken after the preparing saves, so just the effect of the call under test
        // is compared.
        const auto before = Dump(door);
        const auto logBefore = ErrorLog();
        k.breakIt(c);
        // Taken after the break, so the expected text already contains the changed numbers, names
        // and IDs.
        const auto ids = Snapshot(c);

        if (k.logged) {
            EXPECT_NO_THROW(k.save(c, door));
            // Looks at what was added since the copy, so entries from earlier cases cannot satisfy
            // the check.
            const auto log = ErrorLog().substr(logBefore.size());
            EXPECT_NE(log.find(k.logged), std::string::npos) << log;
        } else {
            EXPECT_ANY_THROW(k.save(c, door));
            EXPECT_EQ(ErrorLog(), logBefore);
        }
        // For the cases that delete links first, this shows that the deleted links are back as
        // well.
        EXPECT_EQ(Dump(door), before);
        EXPECT_EQ(Snapshot(c), ids);  // IDs read back before the failure are given up again
    }
}

TEST_F(ModelDatabaseTest, TheSharedProviderServesOneThreadAtATime) {
    const int door = NewDoor({{"KConfig", Value(3)}});
    std::atomic<int> loaded{0};
    std::atomic<int> failed{0};
    // Each thread has a keyboard of its own, so the provider behind them is the one thing they
    // compete for.
    const auto work = [&] {
        try {
            TKeyboard kb;
            for (int i = 0; i < 15; ++i) {
                // A failed load skips the save, so unloaded settings are not written. The round is
                // counted as loaded in either case, and failed tells the difference.
                if (!kb.LoadFromDB(door) || !kb.SaveToDB(door)) ++failed;
                ++loaded;
            }
        } catch (const std::exception&) {
            // An exception that left the thread function would end the whole program, so it is
            // turned into a count.
            ++failed;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(work);
    // After the joins no thread touches the counters any more, so the checks see final values.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    // 3 threads with 15 rounds each. An exception would cut a thread's rounds short and leave the
    // sum below 45.
    EXPECT_EQ(loaded, 45);
    // The saves wrote back what was loaded, so flags one and two, 1 + 2 = 3, must still be there.
    EXPECT_EQ(Scalar("SELECT KConfig FROM dbo.Doors WHERE ID_DOOR = ?", {door}).asInt(), 3);
}

}  // namespace
