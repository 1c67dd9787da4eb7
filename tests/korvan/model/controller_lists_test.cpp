// The controller lists without a database: the merge of the seven datasets with its edge
// cases, the rotation of the three buffers, copies on write, look-ups, the video-system seam,
// and readers on other threads while lists are loaded and edited.
#include "korvan/model/controller_lists.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "datagate/dataset.h"
#include "fake_video_system.h"
#include "platform/paths.h"
#include "support/db/memory_table.h"
#include "support/temp_folder.h"

namespace {

using namespace korvan;
using datagate::TTmpTable;
using datagate::odbc::Column;
using datagate::odbc::DataType;
using datagate::odbc::Value;

// A provider that never connects: the lists load from in-memory tables.
class OfflineProvider : public datagate::TDataGateBase {
  public:
    // The NoConnection tag picks the constructor that opens nothing, so the model gets a provider
    // object without needing a database.
    OfflineProvider() : TDataGateBase(NoConnection{}, {}) {}
};

// With the defaults no switch is set, so no video system is created and the list tests need no
// factory.
std::unique_ptr<TKorvanControllers> NewModel(const TVideoSwitches& switches = {},
                                             TVideoSystemFactory factory = {}) {
    return std::make_unique<TKorvanControllers>(switches, std::make_unique<OfflineProvider>(),
                                                std::move(factory));
}

// A site as the seven datasets hold it.
struct Door {
    int id;
    int addr;
    std::string area = {};
    // Doors that leave these out share one IP, port and line, and then differ only in door ID and
    // address. The tests fill Door by position, so the order of the members matters.
    std::string ip = "10.0.0.1";
    int com = 1;
    int line = 0;
};
struct ZoneLink {
    int door;
    // An empty value becomes a null ZONE_ID, and such a row gives the area its number without
    // linking a zone.
    std::optional<int> zone;
    int area;
    int number;
};
// Each vector is the content of one dataset. Nothing here sorts the rows, and the loader walks
// them alongside the controllers, so the sites below keep them in ascending door order. The
// anti-passback rows are the exception: they are grouped by area.
struct Site {
    std::vector<Door> doors;
    std::vector<std::array<int, 3>> zones;       // door, ID_ZONE, ZONE_NO
    std::vector<std::array<int, 2>> areas;       // door, ID_AREA
    std::vector<ZoneLink> zoneLinks;             //
    std::vector<std::array<int, 3>> relays;      // door, ID_RELAY, RELAY_NO
    std::vector<std::array<int, 3>> relayLinks;  // door, AREA_ID, RELAY_ID
    std::vector<std::array<int, 2>> apb;         // APBArea_ID, Device_ID
};

constexpr auto Table = test::db::MemoryTable;

std::vector<Column> Columns(std::initializer_list<std::pair<const char*, DataType>> list) {
    std::vector<Column> out;
    for (const auto& [name, type] : list) out.push_back(Column{name, type});
    return out;
}

// Owns the seven in-memory tables, so one site can be loaded several times and into several
// models.
struct Tables {
    std::unique_ptr<TTmpTable> controllers, areas, zones, zoneLinks, relays, relayLinks, apb;

    explicit Tables(const Site& s) {
        std::vector<std::vector<Value>> rows;
        // The eight values fill the first eight columns below in the same order; the literal 1 is
        // ContrType and the final true is ContrEnabled. The other columns are declared but get no
        // value, and the other tables are filled in the same short way.
        for (const auto& d : s.doors)
            rows.push_back({d.id, d.ip, d.com, d.line, d.addr, 1, d.area, true});
        controllers = Table(
            Columns({{"ID_DOOR", DataType::Int32},         {"IpAddr", DataType::Text},
                     {"COMPort", DataType::Int32},         {"Line", DataType::Int32},
                     {"ContrAddr", DataType::Int32},       {"ContrType", DataType::Int32},
                     {"AreaName", DataType::Text},         {"ContrEnabled", DataType::Bool},
                     {"DoorAlarmNoArmed", DataType::Bool}, {"GraphPlan", DataType::Text},
                     {"Perimeter", DataType::Bool},        {"AutoClose", DataType::Bool},
                     {"APB_Enabled", DataType::Bool},      {"Turnstile", DataType::Bool},
                     {"RealAccess", DataType::Bool},       {"LockTime", DataType::Int32},
                     {"HasDoorContact", DataType::Bool},   {"CheckAUXInput", DataType::Bool},
                     {"CheckAUXInput2", DataType::Bool},   {"AlarmSensor24h", DataType::Bool},
                     {"ExitTime", DataType::Int32},        {"AuxHas4State", DataType::Bool},
                     {"AuxHas4State2", DataType::Bool},    {"DoorDescriptor", DataType::Text},
                     {"SoundFileName", DataType::Text},    {"LastUpdate", DataType::DateTime}}),
            rows);
        rows.clear();
        for (const auto& [door, id, no] : s.zones) rows.push_back({door, id, no});
        zones = Table(Columns({{"DOOR_ID", DataType::Int32},
                               {"ID_ZONE", DataType::Int32},
                               {"ZONE_NO", DataType::Int32},
                               {"SKIP_ZONE", DataType::Bool},
                               {"4STATE_ZONE", DataType::Bool},
                               {"DELAY_ALARM", DataType::Int32},
                               {"DELAY_SET_ARM", DataType::Int32},
                               {"SLUGGISHENESS", DataType::Int32},
                               {"FIRE_ZONE", DataType::Bool},
                               {"24HOURS", DataType::Bool},
                               {"ZONE_NAME", DataType::Text},
                               {"SHORT_NAME", DataType::Text},
                               {"Enabled", DataType::Bool}}),
                      rows);
        rows.clear();
        for (const auto& [door, id] : s.areas) rows.push_back({door, id});
        areas = Table(Columns({{"DOOR_ID", DataType::Int32},
                               {"ID_AREA", DataType::Int32},
                               {"NAME", DataType::Text},
                               {"ENABLED", DataType::Bool},
                               {"SHORTNAME", DataType::Text}}),
                      rows);
        rows.clear();
        // An empty Value stands for the database null, which is different from a zone with ID 0.
        for (const auto& l : s.zoneLinks)
            rows.push_back({l.door, l.zone ? Value(*l.zone) : Value(), l.area, l.number});
        zoneLinks = Table(Columns({{"DOOR_ID", DataType::Int32},
                                   {"ZONE_ID", DataType::Int32},
                                   {"AREA_ID", DataType::Int32},
                                   {"AREA_NO", DataType::Int32}}),
                          rows);
        rows.clear();
        for (const auto& [door, id, no] : s.relays) rows.push_back({door, id, no});
        relays = Table(Columns({{"DOOR_ID", DataType::Int32},
                                {"ID_RELAY", DataType::Int32},
                                {"RELAY_NO", DataType::Int32},
                                {"RELAY_ON_ALARM", DataType::Bool},
                                {"RELAY_ON_DS", DataType::Bool},
                                {"RELAY_ON_TAMPER", DataType::Bool},
                                {"RELAY_ON_ARM", DataType::Bool},
                                {"RELAY_DELAY", DataType::Int32},
                                {"RELAY_TYPE", DataType::Int32},
                                {"RELAY_TIME", DataType::Int32}}),
                       rows);
        rows.clear();
        for (const auto& [door, area, relay] : s.relayLinks) rows.push_back({door, area, relay});
        relayLinks = Table(Columns({{"DOOR_ID", DataType::Int32},
                                    {"AREA_ID", DataType::Int32},
                                    {"RELAY_ID", DataType::Int32}}),
                           rows);
        rows.clear();
        for (const auto& [area, device] : s.apb) rows.push_back({area, device});
        apb =
            Table(Columns({{"APBArea_ID", DataType::Int32}, {"Device_ID", DataType::Int32}}), rows);
    }

    void LoadInto(TKorvanControllers& model, int maxCount) {
        // A load leaves the tables at their end, so they are rewound first; otherwise a second
        // load from the same tables would find no rows.
        for (auto* t : {&controllers, &areas, &zones, &zoneLinks, &relays, &relayLinks, &apb})
            (*t)->First();
        model.LoadControllers(*controllers, *areas, *zones, *zoneLinks, *relays, *relayLinks, *apb,
                              maxCount);
    }
};

// "door:addr z<zones> a<area(zones)> r<relay(areas)>; ... | apb <area>=<doors> ..."
std::string Describe(const TControllerListRO& list) {
    // Each zone, area or relay is written by its number and not its ID, with a comma after every
    // linked element. An area without links shows as "5()", and an anti-passback area without
    // doors as "8=". One string therefore covers order, numbering and links together.
    std::ostringstream out;
    for (const auto& c : list) {
        out << c->ID_DOOR << ":" << c->ContrAddr << " z";
        for (const auto& z : c->Zones) out << z->ZoneNo << ",";
        out << " a";
        for (const auto& a : c->Areas) {
            out << a->AreaNo << "(";
            for (auto* z : a->ZoneLinks) out << z->ZoneNo << ",";
            out << ")";
        }
        out << " r";
        for (const auto& r : c->Relays) {
            out << r->RelayNo << "(";
            for (auto* a : r->AreaLinks) out << a->AreaNo << ",";
            out << ")";
        }
        out << "; ";
    }
    out << "| apb";
    for (const auto& a : list.APBAreas()) {
        out << " " << a->ID << "=";
        for (auto* c : a->Controllers) out << c->ID_DOOR << ",";
    }
    return out.str();
}

// One zone, one area linking it as area 1, one relay driven by that area, for each door;
// element IDs are the door ID times 10 plus 1.
Site Doors(std::vector<Door> doors) {
    Site s;
    for (const auto& d : doors) {
        const int id = d.id * 10 + 1;
        s.doors.push_back(d);
        s.zones.push_back({d.id, id, 1});
        s.areas.push_back({d.id, id});
        // The first link row has no zone and only numbers the area; the second repeats the number
        // and ties the zone to it. For door 2 all elements have ID 21, and the door reads "z1,
        // a1(1,) r1(1,)".
        s.zoneLinks.push_back({d.id, std::nullopt, id, 1});
        s.zoneLinks.push_back({d.id, id, id, 1});
        s.relays.push_back({d.id, id, 1});
        s.relayLinks.push_back({d.id, id, id});
    }
    return s;
}

TEST(ControllerLists, LoadMergesTheSevenDatasets) {
    struct Case {
        const char* name;
        Site site;
        int maxCount;
        std::string want;
    };
    std::vector<Case> cases;

    // Doors 1 and 3 use up the limit of 2, so doors 4 and 6 are dropped together with their
    // element rows. Doors 2 and 5 sit at address 125 and load without being counted, even when the
    // limit has been reached.
    cases.push_back({"the fourth counted controller is dropped with its rows; 125 never counts",
                     Doors({{1, 1}, {2, 125}, {3, 2}, {4, 3}, {5, 125}, {6, 4}}), 2,
                     "1:1 z1, a1(1,) r1(1,); 2:125 z1, a1(1,) r1(1,); 3:2 z1, a1(1,) r1(1,); "
                     "5:125 z1, a1(1,) r1(1,); | apb"});
    cases.push_back({"MaxCount 0 loads only the controllers at 125", Doors({{1, 1}, {2, 125}}), 0,
                     "2:125 z1, a1(1,) r1(1,); | apb"});

    // Rows of doors 5, 15 and 99 have no controller row: they must not hold up door 20's.
    Site orphans = Doors({{10, 1}, {20, 2}});
    // The insert positions keep the rows in door order: after door 5 goes to the front the zones
    // belong to 5, 10 and 20, so position 2 puts the two rows of door 15 between 10 and 20. The
    // loader thus meets orphan rows before, between and after the doors it knows.
    orphans.zones.insert(orphans.zones.begin(), {5, 51, 7});
    orphans.zones.insert(orphans.zones.begin() + 2, {{15, 151, 7}, {15, 152, 8}});
    orphans.zones.push_back({99, 991, 7});
    orphans.areas.insert(orphans.areas.begin() + 1, {15, 151});
    orphans.zoneLinks.insert(orphans.zoneLinks.begin() + 2, {15, 151, 151, 3});
    orphans.relays.insert(orphans.relays.begin(), {5, 51, 7});
    orphans.relayLinks.insert(orphans.relayLinks.begin() + 1, {15, 151, 151});
    cases.push_back({"element rows of doors without a controller are passed over", orphans, 10,
                     "10:1 z1, a1(1,) r1(1,); 20:2 z1, a1(1,) r1(1,); | apb"});

    // Area 101 only gets its number (null zone); area 102 gets number 2 and zones 2 and 3.
    Site links;
    links.doors = {{10, 1}};
    links.zones = {{10, 101, 1}, {10, 102, 2}, {10, 103, 3}};
    links.areas = {{10, 101}, {10, 102}};
    // Zone 999 does not exist at this door, so the last row adds no link and area 102 ends with
    // zones 2 and 3.
    links.zoneLinks = {{10, std::nullopt, 101, 5},
                       {10, std::nullopt, 102, 2},
                       {10, 102, 102, 2},
                       {10, 103, 102, 2},
                       {10, 999, 102, 2}};
    links.relays = {{10, 101, 1}, {10, 102, 2}};
    // Each row is door, area, relay. Relay 101 is driven by areas 101 and 102, which carry the
    // numbers 5 and 2, hence "1(5,2,)"; relay 102 has only area 102, hence "2(2,)". The row for
    // relay 777 finds no relay and is passed over.
    links.relayLinks = {{10, 101, 101}, {10, 102, 101}, {10, 102, 102}, {10, 101, 777}};
    cases.push_back({"a zone-link row with a null zone only numbers its area", links, 10,
                     "10:1 z1,2,3, a5()2(2,3,) r1(5,2,)2(2,); | apb"});

    Site apb = Doors({{10, 1}, {20, 2}, {30, 3}});
    // A new area starts whenever the area ID differs from the row before. The last row returns to
    // 7 after 9, so it opens a second area 7 holding door 20 instead of joining the first one.
    // Area 8 names only an unknown door and stays in the list, empty.
    apb.apb = {{7, 10}, {7, 999}, {7, 30}, {8, 999}, {9, 20}, {7, 20}};
    cases.push_back({"anti-passback rows of unknown doors leave their areas short", apb, 10,
                     "10:1 z1, a1(1,) r1(1,); 20:2 z1, a1(1,) r1(1,); 30:3 z1, a1(1,) r1(1,); "
                     "| apb 7=10,30, 8= 9=20, 7=20,"});

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = NewModel();
        Tables t(c.site);
        t.LoadInto(*model, c.maxCount);
        EXPECT_EQ(Describe(*model->getControllersRO()), c.want);
        // The load has to read to the end even when the limit has been reached or the last rows
        // belong to unknown doors.
        EXPECT_TRUE(t.controllers->Eof());
        EXPECT_TRUE(t.apb->Eof());
    }
}

TEST(ControllerLists, ThreeBuffersRotateAndAHeldListOutlivesTheirReuse) {
    auto model = NewModel();
    // A new model starts with an empty list published at index 2, so the first load goes into
    // buffer 0.
    EXPECT_EQ(model->PublishedIndex(), 2);
    EXPECT_EQ(model->NextIndex(), 0);
    EXPECT_EQ(model->getControllersRO()->getCount(), 0);

    Tables first(Doors({{1, 1}, {2, 2}}));
    first.LoadInto(*model, 100);
    // These pointers keep the first list and its areas alive while the buffers move on, and the
    // text is the reference for checking later that the list did not change.
    const auto held = model->getControllersRO();
    const auto heldAreas = model->getAPBAreas();
    const std::string heldText = Describe(*held);
    EXPECT_EQ(model->PublishedIndex(), 0);
    EXPECT_EQ(model->NextIndex(), 1);

    Site other = Doors({{7, 3}});
    other.apb = {{1, 7}};
    Tables second(other);
    // Buffer 0 is published at this point, so the next three loads go to 1, 2 and back to 0. Each
    // must publish the very list object it has just filled.
    for (int expected : {1, 2, 0}) {
        second.LoadInto(*model, 100);
        EXPECT_EQ(model->PublishedIndex(), expected);
        EXPECT_EQ(model->Buffer(expected), model->getControllersRO());
    }
    // Three loads after creation leave the indexes as they were; buffer 0 has been refilled.
    EXPECT_EQ(model->NextIndex(), 1);
    // Refilling buffer 0 puts a new list object there instead of clearing the old one, which is
    // why the held list still describes doors 1 and 2. The held areas stay empty as well, although
    // the new list has one.
    EXPECT_NE(model->Buffer(0), held);
    EXPECT_EQ(Describe(*held), heldText);
    EXPECT_EQ(heldAreas->Count(), 0);
    EXPECT_EQ(model->getAPBAreas()->GetAreaByID(1)->Controllers.at(0)->ID_DOOR, 7);

    auto fresh = NewModel();
    // From the starting state the loads publish 0, 1 and 2, which brings the model back to the
    // indexes it began with.
    for (int i = 0; i < 3; ++i) first.LoadInto(*fresh, 100);
    EXPECT_EQ(fresh->PublishedIndex(), 2);
    EXPECT_EQ(fresh->NextIndex(), 0);
}

TEST(ControllerLists, AFailedLoadRaisesTheCauseAndPublishesNothing) {
    auto model = NewModel();
    Tables good(Doors({{1, 1}}));
    good.LoadInto(*model, 10);
    const auto published = model->getControllersRO();

    Site bad = Doors({{1, 1}, {2, 2}, {3, 3}});
    Tables broken(bad);
    // Door 2's zone number cannot be read as a number.
    broken.zones->First();
    // Each door has one zone row, so the second row is the one of door 2.
    broken.zones->Next();
    broken.zones->Edit();
    broken.zones->FieldByName("ZONE_NO").SetValue(Value("two"));
    broken.zones->Post();

    std::string cause;
    try {
        // Reading the bad field directly yields the message the load is expected to pass on, so
        // the test does not depend on its wording. The check that it is not empty keeps the later
        // comparison from passing on two empty texts.
        broken.zones->First();
        broken.zones->Next();
        (void)broken.zones->FieldByName("ZONE_NO").AsInteger();
    } catch (const std::exception& e) {
        cause = e.what();
    }
    ASSERT_FALSE(cause.empty());
    try {
        broken.LoadInto(*model, 10);
        FAIL() << "the load went through";
    } catch (const EControllerLoadError& e) {
        EXPECT_EQ(std::string(e.what()), cause);
    }
    // The same list object must still be published, not merely an equal one, and the next load
    // must go to the same buffer as the failed one.
    EXPECT_EQ(model->getControllersRO(), published);
    EXPECT_EQ(model->PublishedIndex(), 0);
    EXPECT_EQ(model->NextIndex(), 1);
    // The partial list stays in its buffer, unpublished, until the next load replaces it.
    EXPECT_EQ(model->Buffer(1)->getCount(), 1);

    // This load starts buffer 1 afresh; if the partial list were kept, door 1 would appear twice
    // in the description.
    good.LoadInto(*model, 10);
    EXPECT_EQ(model->PublishedIndex(), 1);
    EXPECT_EQ(Describe(*model->getControllersRO()), "1:1 z1, a1(1,) r1(1,); | apb");
}

TEST(ControllerLists, EditsPublishACopyAndLookupsSearchThePublishedList) {
    auto model = NewModel();
    // Doors 1 and 2 share an address and differ by IP, and door 3 has a port, line and address of
    // its own. That lets the look-up by address with the IP ignored find exactly one door.
    Site s = Doors({{1, 1, "Hall", "10.0.0.1", 1, 0},
                    {2, 1, "Yard", "10.0.0.2", 1, 0},
                    {3, 5, "Gate", "<LocalIP>", 2, 16}});
    s.apb = {{4, 1}, {4, 2}, {5, 2}};
    Tables t(s);
    t.LoadInto(*model, 10);
    const auto before = model->getControllersRO();

    auto added = std::make_unique<TkorControllerConfig>();
    added->ID_DOOR = 9;
    added->AreaName = "Dock";
    // The result is the zero-based position of the new controller, which is 3 behind doors 1, 2
    // and 3.
    EXPECT_EQ(model->AddController(std::move(added)), 3);
    EXPECT_TRUE(model->DeleteControllerBy(2));
    // The door is already gone, so the second delete finds nothing and says so instead of
    // throwing.
    EXPECT_FALSE(model->DeleteControllerBy(2));

    // The reader that held the list before the edits still sees it whole.
    EXPECT_EQ(before->getCount(), 3);
    EXPECT_EQ(before->APBAreas().GetAreaByID(5)->Controllers.size(), 1u);
    const auto after = model->getControllersRO();
    ASSERT_EQ(after->getCount(), 3);
    // With door 2 gone the order is 1, 3, 9, so the added door moves from position 3 to 2.
    // Positions outside the list give a null pointer.
    EXPECT_EQ(after->GetItems(2)->ID_DOOR, 9);
    EXPECT_EQ(after->GetItems(3), nullptr);
    EXPECT_EQ(after->GetItems(-1), nullptr);
    // The deleted door leaves its anti-passback areas; the areas stay.
    EXPECT_EQ(after->APBAreas().GetAreaByID(4)->Controllers.size(), 1u);
    EXPECT_TRUE(after->APBAreas().GetAreaByID(5)->Controllers.empty());
    // Same configuration objects in both lists: the copy shares them.
    EXPECT_EQ(before->Item(0), after->Item(0));

    // This is the address of door 3 under a foreign IP, so whether it matches depends on the flag
    // that ignores the IP.
    TNetController gate;
    gate.IP = "10.9.9.9";
    gate.Com = 2;
    gate.Line = 16;
    gate.Addr = 5;
    struct Case {
        const char* name;
        std::shared_ptr<TkorControllerConfig> got;
        int wantDoor;  // 0: none
    };
    // GetControllerByW searches the buffer that is next to be filled and not the published list.
    // Only one load has run, so door 1 is not found there although GetControllerBy finds it.
    const Case cases[] = {
        {"by door", model->GetControllerBy(1), 1},
        {"a deleted door", model->GetControllerBy(2), 0},
        {"an added door", model->GetControllerBy(9), 9},
        {"by area name", model->GetControllerBy(std::string_view("Gate")), 3},
        {"area names match exactly", model->GetControllerBy(std::string_view("gate")), 0},
        {"by address ignoring the IP", model->GetControllerBy(gate, true), 3},
        {"by address with another IP", model->GetControllerBy(gate, false), 0},
        {"in the buffer being loaded", model->GetControllerByW(1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No door in the site has ID 0, so 0 can stand for a null result.
        EXPECT_EQ(c.got ? c.got->ID_DOOR : 0, c.wantDoor);
    }
    // The stored text "<LocalIP>" is compared as it stands, so the same text matches even when the
    // IP counts.
    gate.IP = "<LocalIP>";
    EXPECT_EQ(model->GetControllerBy(gate, false)->ID_DOOR, 3);
    EXPECT_THROW(model->AddController(nullptr), std::invalid_argument);
}

TEST(ControllerLists, ThePublishedListIsTheEnginesView) {
    auto model = NewModel();
    Tables t(Doors({{1, 7, "", "10.1.2.3", 2, 3}}));
    t.LoadInto(*model, 10);
    const auto list = model->getControllersRO();
    // The list is used through its base interface, where GetItems and GetConfig must give the
    // address as it was loaded, and a position past the end must give null.
    const TControllerListView& view = *list;
    ASSERT_EQ(view.getCount(), 1);
    const TNetController c = view.GetItems(0)->GetConfig();
    EXPECT_EQ(c.IP, "10.1.2.3");
    EXPECT_EQ(c.Com, 2);
    EXPECT_EQ(c.Line, 3);
    EXPECT_EQ(c.Addr, 7);
    EXPECT_TRUE(c.Enabled);
    EXPECT_EQ(view.GetItems(1), nullptr);
}

TEST(ControllerLists, ClearPointersGraphObjectsEmptiesEveryPlanList) {
    auto model = NewModel();
    Tables t(Doors({{1, 1}, {2, 2}}));
    t.LoadInto(*model, 10);
    // The plan lists hold plain pointers and own nothing, so the address of a local integer serves
    // as a plan object.
    int planObject = 0;
    for (const auto& c : *model->getControllersRO()) {
        c->PlanObjects.push_back(&planObject);
        c->Zones.GetItem(0)->PlanObjects.push_back(&planObject);
        c->Areas.GetItem(0)->PlanObjects.push_back(&planObject);
        c->Relays.GetItem(0)->PlanObjects.push_back(&planObject);
    }
    // The call must reach the controller and also its zones, areas and relays; a pointer left in
    // any of them would outlive the object it points to.
    model->ClearPointersGraphObjects();
    for (const auto& c : *model->getControllersRO()) {
        EXPECT_TRUE(c->PlanObjects.empty());
        EXPECT_TRUE(c->Zones.GetItem(0)->PlanObjects.empty());
        EXPECT_TRUE(c->Areas.GetItem(0)->PlanObjects.empty());
        EXPECT_TRUE(c->Relays.GetItem(0)->PlanObjects.empty());
    }
}

// --- The video system -----------------------------------------------------------------------

class VideoSeam : public ::testing::Test {
  protected:
    // The model writes its messages to error.log in the data folder, so each test gets a log of
    // its own in the temporary folder.
    void SetUp() override { platform::SetDataFolder(folder.path()); }
    void TearDown() override { platform::SetDataFolder({}); }

    std::string Log() const {
        // If no log was written the stream does not open and the result is an empty string, which
        // is how the tests recognise that nothing was logged.
        std::ifstream in(folder.path() / "error.log");
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The "Error #<code>: <text>" parts of the log, one a line.
    std::string Entries() const {
        std::istringstream in(Log());
        std::string out;
        // Cutting each line at "Error #" drops the timestamp, so the entries can be compared as
        // fixed text. A line without that mark makes substr throw, which fails the test.
        for (std::string line; std::getline(in, line);)
            out += line.substr(line.find("Error #")) + "\n";
        return out;
    }

    test::TempFolder folder;
};

TEST_F(VideoSeam, TheSwitchesDecideWhetherAVideoSystemIsCreated) {
    struct Case {
        const char* name;
        TVideoSwitches switches;
        bool withFactory;
        bool factoryThrows;
        bool wantSystem;
        std::string wantLog;
    };
    const std::string failed = "Error #332: Error while creating VideoSystem\n";
    // The switches stand in the order AllowEwclid, UseVrx, UseEwclid, UseGOAL. AllowEwclid alone
    // creates nothing and is not an error, so the log stays empty. A factory that throws and a
    // factory that is absent end alike: no system and the same log entry.
    const Case cases[] = {
        {"no switch", {}, true, false, false, ""},
        {"AllowEwclid alone", {true, false, false, false}, true, false, false, ""},
        {"UseVrx", {false, true, false, false}, true, false, true, ""},
        {"UseEwclid", {true, false, true, false}, true, false, true, ""},
        {"UseGOAL", {false, false, false, true}, true, false, true, ""},
        {"a factory that fails", {false, true, false, false}, true, true, false, failed},
        {"no video system built in", {false, false, false, true}, false, false, false, failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the entry of an earlier case would otherwise show up in
        // the next one.
        std::filesystem::remove(folder.path() / "error.log");
        // These stay unset if the factory is not called, so they show both that it ran and what it
        // was given.
        std::optional<TVideoSwitches> passed;
        datagate::TDataGateBase* passedProvider = nullptr;
        TVideoSystemFactory factory;
        if (c.withFactory)
            factory = [&](const TVideoSwitches& s,
                          datagate::TDataGateBase& p) -> std::unique_ptr<TkvsVideoSystemIntf> {
                passed = s;
                passedProvider = &p;
                if (c.factoryThrows) throw std::runtime_error("no server");
                return std::make_unique<test::FakeVideoSystem>();
            };
        // The constructor does not pass on the exception of the factory; it logs the failure and
        // leaves the model usable without a video system.
        auto model = NewModel(c.switches, factory);
        EXPECT_EQ(model->VideoSystem() != nullptr, c.wantSystem);
        EXPECT_EQ(model->getVideoSystemRO() != nullptr, c.wantSystem);
        // Without a video system this call must neither fail nor log. With one it writes entries
        // of its own, so the log is compared only in the cases without a system.
        model->RefreshVideoSystem();
        if (c.wantSystem) {
            ASSERT_TRUE(passed);
            EXPECT_EQ(passed->AllowEwclid, c.switches.AllowEwclid);
            EXPECT_EQ(passed->UseVrx, c.switches.UseVrx);
            EXPECT_EQ(passed->UseEwclid, c.switches.UseEwclid);
            EXPECT_EQ(passed->UseGOAL, c.switches.UseGOAL);
            // The factory must receive the provider the model owns, not another one.
            EXPECT_EQ(passedProvider, &model->Provider());
        } else {
            EXPECT_EQ(Entries(), c.wantLog);  // and nothing from RefreshVideoSystem
        }
    }
}

TEST_F(VideoSeam, RefreshRunsUnderTheLockAndUnlocksWhenItFails) {
    // The model owns the video system; this pointer is only borrowed to look at the counters and
    // must not be used after the model is gone.
    test::FakeVideoSystem* vs = nullptr;
    auto model =
        NewModel({false, true, false, false}, [&](const TVideoSwitches&, datagate::TDataGateBase&) {
            auto v = std::make_unique<test::FakeVideoSystem>();
            vs = v.get();
            return v;
        });
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(model->getVideoSystemRO(), vs);
    // Creating the model and calling getVideoSystemRO have together locked once, and the lock has
    // been released again.
    EXPECT_EQ(vs->locks, 1);
    EXPECT_EQ(vs->unlocks, 1);

    model->RefreshVideoSystem();
    EXPECT_TRUE(vs->refreshedUnderLock);
    // The order of the entries shows that the refresh ran between lock and unlock.
    EXPECT_EQ(Entries(),
              "Error #0: After FVideoSystem.Lock\n"
              "Error #0: After FVideoSystem.Refresh\n"
              "Error #0: After FVideoSystem.Unlock\n");

    std::filesystem::remove(folder.path() / "error.log");
    vs->onRefresh = [] { throw std::runtime_error("templates.xml is broken"); };
    // The exception reaches the caller, yet the lock must be released on the way out. The log then
    // has the unlock entry but none for the refresh, which never completed.
    EXPECT_THROW(model->RefreshVideoSystem(), std::runtime_error);
    EXPECT_EQ(vs->locks, vs->unlocks);
    EXPECT_EQ(Entries(),
              "Error #0: After FVideoSystem.Lock\n"
              "Error #0: After FVideoSystem.Unlock\n");
}

// --- Readers on other threads ---------------------------------------------------------------

// Readers walk whatever list is published while a loader loads, adds and deletes; every list a
// reader holds must stay whole and consistent for as long as it holds it.
TEST(ControllerListsThreads, ReadersKeepWholeListsWhileLoadsAndEditsGoOn) {
    auto model = NewModel();
    std::vector<Door> doors;
    Site s;
    // Every seventh door sits at address 125, so the shared address appears five times among the
    // forty doors.
    for (int i = 1; i <= 40; ++i) doors.push_back({i, i % 7 == 0 ? 125 : i});
    s = Doors(doors);
    // The doors are dealt out to four areas in steps of four: area 1 gets 1, 5, 9 and so on up to
    // 37, ten doors each.
    for (int area = 1; area <= 4; ++area)
        for (int i = area; i <= 40; i += 4) s.apb.push_back({area, i});
    Tables t(s);
    t.LoadInto(*model, 1000);

    std::atomic<bool> done{false};
    std::atomic<long> walks{0};
    // The readers only count faults, and the main thread checks the total after joining them.
    std::atomic<int> faults{0};
    auto reader = [&] {
        while (!done.load(std::memory_order_acquire)) {
            // The two calls are separate, so a load may publish between them and the areas may
            // belong to a newer list. For that reason areas is checked only for its count, while
            // the references are checked through the areas of the same list.
            const auto list = model->getControllersRO();
            const auto areas = model->getAPBAreas();
            // Every list has the loaded doors, perhaps one deleted and some added, each with
            // its elements; every anti-passback reference points into its own list.
            for (const auto& c : *list) {
                if (c->GetConfig().Addr != ClampToByte(c->ContrAddr)) faults.fetch_add(1);
                // The doors added during the run have IDs from 100 up and no elements, so the
                // counts are checked only for the loaded doors.
                if (c->ID_DOOR <= 40 && (c->Zones.Count() != 1 || c->Areas.Count() != 1 ||
                                         c->Relays.GetItem(0)->AreaLinks.Count() != 1))
                    faults.fetch_add(1);
            }
            for (const auto& a : list->APBAreas())
                for (auto* c : a->Controllers) {
                    bool found = false;
                    // The comparison is by object and not by door ID: a pointer into another list
                    // can carry a familiar ID and would still be a fault.
                    for (int i = 0; i < list->getCount() && !found; ++i)
                        found = list->GetItems(i) == c;
                    if (!found) faults.fetch_add(1);
                }
            // Deleting a door empties its areas but does not remove them, and each load brings
            // four, so a larger count would mean a damaged list.
            if (areas->Count() > 4) faults.fetch_add(1);
            walks.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);

    // Each round publishes a full load of 40 doors, then 41 with the added one, then 40 after the
    // delete. The deleted door runs through 1 to 40 and starts again, so round 41 deletes door 2.
    for (int round = 0; round < 150; ++round) {
        t.LoadInto(*model, 1000);
        auto extra = std::make_unique<TkorControllerConfig>();
        extra->ID_DOOR = 100 + round;
        model->AddController(std::move(extra));
        model->DeleteControllerBy(1 + round % 40);
    }
    // Let the readers see the last list at least once before they stop.
    const long seen = walks.load();
    while (walks.load() < seen + 3) std::this_thread::yield();
    // The release store pairs with the acquire load in the readers' loop condition. The readers
    // must be joined before the model and the counters they refer to go out of scope.
    done.store(true, std::memory_order_release);
    for (auto& r : readers) r.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(walks.load(), 0);
}

}  // namespace
