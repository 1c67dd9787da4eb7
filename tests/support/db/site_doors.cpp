/*
 * Writes doors with their zones, areas, relays and links straight into the site database and
 * removes them again. Each door carries the object's random tag in DoorDescriptor, and the load
 * queries, Populate and the clean-up find their rows by going back to that tag. Rows are added
 * after the rows they name: doors first, then zones and areas, then the links between them. The
 * single-row methods that return an ID give the test what it needs for the next call.
 */
#include "support/db/site_doors.h"

#include <gtest/gtest.h>

namespace test::db {
namespace {

using datagate::odbc::Value;

// The doors of the tag, as a join target.
constexpr const char* kTagged = " join Doors d on d.ID_DOOR = ";

}  // namespace

const ControllerQueries& TaggedControllerQueries() {
    // The texts fill ControllerQueries by position. All its fields are strings, so two texts in
    // the wrong order would still compile and hand the loader the wrong rows.
    static const ControllerQueries q{
        "select * from Doors_View where DoorDescriptor = ? order by ID_DOOR",
        std::string("select a.* from AlarmAreas a") + kTagged +
            "a.DOOR_ID where d.DoorDescriptor = ? order by a.DOOR_ID, a.ID_AREA",
        std::string("select z.* from AlarmZone z") + kTagged +
            "z.DOOR_ID where d.DoorDescriptor = ? order by z.DOOR_ID, z.ZONE_NO",
        std::string("select l.ZONE_ID, l.AREA_ID, l.AREA_NO, a.DOOR_ID from ZoneLinks l "
                    "join AlarmAreas a on a.ID_AREA = l.AREA_ID") +
            kTagged + "a.DOOR_ID where d.DoorDescriptor = ? order by a.DOOR_ID, l.ID_ZONELINK",
        std::string("select r.* from Relay r") + kTagged +
            "r.DOOR_ID where d.DoorDescriptor = ? order by r.DOOR_ID, r.RELAY_NO",
        std::string("select l.AREA_ID, l.RELAY_ID, r.DOOR_ID from RelayLinks l "
                    "join Relay r on r.ID_RELAY = l.RELAY_ID") +
            kTagged + "r.DOOR_ID where d.DoorDescriptor = ? order by r.DOOR_ID, l.ID_RELAYLINK",
        std::string("select p.APBArea_ID, p.Device_ID from APBAreas p") + kTagged +
            "p.Device_ID where d.DoorDescriptor = ? order by p.APBArea_ID, p.ID_APB"};
    return q;
}

SiteDoors::SiteDoors(const TestDatabase& database)
    : admin_(database.connectAdmin()), tag_("doors_" + RandomText(12)) {}

SiteDoors::~SiteDoors() {
    try {
        // The deletes find their rows through Doors, so the doors themselves must go last: without
        // them the subqueries would match nothing and the dependent rows would stay behind.
        auto p = Bind({Value(tag_)});
        admin_->execute(
            "DELETE FROM dbo.APBAreas WHERE Device_ID IN "
            "(SELECT ID_DOOR FROM dbo.Doors WHERE DoorDescriptor = ?)",
            p);
        // Link rows go with the rows they name.
        for (const char* table : {"AlarmZone", "AlarmAreas", "Relay"}) {
            p = Bind({Value(tag_)});
            admin_->execute(std::string("DELETE FROM dbo.") + table +
                                " WHERE DOOR_ID IN "
                                "(SELECT ID_DOOR FROM dbo.Doors WHERE DoorDescriptor = ?)",
                            p);
        }
        p = Bind({Value(tag_)});
        admin_->execute("DELETE FROM dbo.Doors WHERE DoorDescriptor = ?", p);
    } catch (const std::exception& e) {
        // An exception must not leave a destructor, so a failed clean-up is reported as a test
        // failure instead.
        ADD_FAILURE() << "removing the test doors failed: " << e.what();
    }
}

// Returns the first cell of the first row, so the statement must yield a row, as INSERT with
// RETURNING does for a single inserted row.
Value SiteDoors::Scalar(const std::string& sql, std::vector<Value> values) {
    auto p = Bind(values);
    const auto result = admin_->execute(sql, p);
    return result.first()->at(0, 0);
}

// The statements after the first select by tag, not by the doors just inserted. Doors already
// under this tag would get a further set of rows and appear in the answer too, so call this once,
// before AddDoor.
std::vector<int> SiteDoors::Populate(int count, const DoorShape& shape, int apbBase) {
    const Value tag(tag_);
    auto run = [&](const std::string& sql, std::vector<Value> values) {
        auto p = Bind(values);
        admin_->execute(sql, p);
    };
    run("INSERT INTO dbo.Doors (DoorDescriptor, IpAddr, COMPort, Line, ContrAddr, AreaName) "
        "SELECT ?, '10.0.' || (g / 250) || '.' || (g % 250), 1 + g % 2, g % 16, 1 + g % 100, "
        "'Area ' || g FROM generate_series(0, ? - 1) g ORDER BY g",
        {tag, Value(count)});
    const std::string from = " FROM dbo.Doors d", where = " WHERE d.DoorDescriptor = ?";
    // One row for each pair of door and number from 1 up; a shape count of 0 leaves the series
    // empty and adds nothing. The number's marker stands before the tag's, so values are passed in
    // that order.
    const std::string perNumber = from + " CROSS JOIN generate_series(1, ?) n" + where;
    run("INSERT INTO dbo.AlarmZone (DOOR_ID, ZONE_NO, ZONE_NAME, SHORT_NAME) "
        "SELECT d.ID_DOOR, n, 'Zone ' || n, 'Z' || n" +
            perNumber,
        {Value(shape.zones), tag});
    // The ordering lets ID_AREA rise with n inside a door. The next statement ranks by ID_AREA, so
    // "Area 3" receives AREA_NO 3.
    run("INSERT INTO dbo.AlarmAreas (DOOR_ID, NAME, SHORTNAME) "
        "SELECT d.ID_DOOR, 'Area ' || n, 'A' || n" +
            perNumber + " ORDER BY d.ID_DOOR, n",
        {Value(shape.areas), tag});
    // The number row of each area: its rank among the door's areas.
    run("INSERT INTO dbo.ZoneLinks (ZONE_ID, AREA_ID, AREA_NO) "
        "SELECT NULL, a.ID_AREA, row_number() OVER (PARTITION BY a.DOOR_ID ORDER BY a.ID_AREA) "
        "FROM dbo.AlarmAreas a JOIN dbo.Doors d ON d.ID_DOOR = a.DOOR_ID "
        "WHERE d.DoorDescriptor = ?",
        {tag});
    // Builds on the number rows just written, recognised by their null ZONE_ID, so it must run
    // after them. With 8 areas, zone 9 gives (9 - 1) % 8 + 1 = 1 and joins area 1, as zone 1 does.
    run("INSERT INTO dbo.ZoneLinks (ZONE_ID, AREA_ID, AREA_NO) "
        "SELECT z.ID_ZONE, n.AREA_ID, n.AREA_NO FROM dbo.ZoneLinks n "
        "JOIN dbo.AlarmAreas a ON a.ID_AREA = n.AREA_ID AND n.ZONE_ID IS NULL "
        "JOIN dbo.AlarmZone z ON z.DOOR_ID = a.DOOR_ID AND (z.ZONE_NO - 1) % ? + 1 = n.AREA_NO "
        "JOIN dbo.Doors d ON d.ID_DOOR = a.DOOR_ID WHERE d.DoorDescriptor = ? "
        "ORDER BY a.DOOR_ID, z.ZONE_NO",
        {Value(shape.areas), tag});
    run("INSERT INTO dbo.Relay (DOOR_ID, RELAY_NO) SELECT d.ID_DOOR, n" + perNumber,
        {Value(shape.relays), tag});
    // The null ZONE_ID test keeps one row per area. With 16 zones and 8 areas each area has three
    // link rows, its number row and two zones, and without the test each relay link would be
    // written three times. With 3 areas, relay 5 gives (5 - 1) % 3 + 1 = 2.
    run("INSERT INTO dbo.RelayLinks (AREA_ID, RELAY_ID) "
        "SELECT n.AREA_ID, r.ID_RELAY FROM dbo.Relay r "
        "JOIN dbo.AlarmAreas a ON a.DOOR_ID = r.DOOR_ID "
        "JOIN dbo.ZoneLinks n ON n.AREA_ID = a.ID_AREA AND n.ZONE_ID IS NULL "
        "AND n.AREA_NO = (r.RELAY_NO - 1) % ? + 1 "
        "JOIN dbo.Doors d ON d.ID_DOOR = r.DOOR_ID WHERE d.DoorDescriptor = ?",
        {Value(shape.areas), tag});
    // Doors take the ten areas in turn by ID: the first gets apbBase, the tenth apbBase + 9 and
    // the eleventh apbBase again.
    run("INSERT INTO dbo.APBAreas (APBArea_ID, Device_ID) "
        "SELECT ? + (row_number() OVER (ORDER BY d.ID_DOOR) - 1) % 10, d.ID_DOOR" +
            from + where,
        {Value(apbBase), tag});

    auto p = Bind({tag});
    const auto result = admin_->execute(
        "SELECT ID_DOOR FROM dbo.Doors WHERE DoorDescriptor = ? ORDER BY ID_DOOR", p);
    std::vector<int> ids;
    const auto& t = *result.first();
    for (std::size_t r = 0; r < t.rowCount(); ++r) ids.push_back(t.at(r, 0).asInt());
    return ids;
}

int SiteDoors::AddDoor(const std::vector<std::pair<std::string, Value>>& columns) {
    // Column names become part of the SQL text, since a marker cannot stand for an identifier;
    // values are bound. A single column Line gives "DoorDescriptor, Line" and "?, ?", with the tag
    // as first value.
    std::string names = "DoorDescriptor", markers = "?";
    std::vector<Value> values{Value(tag_)};
    for (const auto& [name, value] : columns) {
        names += ", " + name;
        markers += ", ?";
        values.push_back(value);
    }
    return Scalar(
               "INSERT INTO dbo.Doors (" + names + ") VALUES (" + markers + ") RETURNING ID_DOOR",
               values)
        .asInt();
}

// The number is bound twice, once for ZONE_NO and once for the name, so zone 5 is called "Zone 5".
int SiteDoors::AddZone(int door, int number) {
    return Scalar(
               "INSERT INTO dbo.AlarmZone (DOOR_ID, ZONE_NO, ZONE_NAME) VALUES (?, ?, 'Zone ' || "
               "?) "
               "RETURNING ID_ZONE",
               {Value(door), Value(number), Value(number)})
        .asInt();
}

int SiteDoors::AddArea(int door, const std::string& name) {
    return Scalar("INSERT INTO dbo.AlarmAreas (DOOR_ID, NAME) VALUES (?, ?) RETURNING ID_AREA",
                  {Value(door), Value(name)})
        .asInt();
}

// Binds by hand instead of through Scalar because the first parameter's type has to be set before
// the call. A null zone makes the area's number row, the kind Populate writes first.
int SiteDoors::AddZoneLink(int area, int number, const Value& zone) {
    auto p = Bind({zone, Value(area), Value(number)});
    // A null zone goes as an integer, not as text.
    p[0].type = datagate::odbc::DataType::Int32;
    const auto result = admin_->execute(
        "INSERT INTO dbo.ZoneLinks (ZONE_ID, AREA_ID, AREA_NO) VALUES (?, ?, ?) "
        "RETURNING ID_ZONELINK",
        p);
    return result.first()->at(0, 0).asInt();
}

int SiteDoors::AddRelay(int door, int number) {
    return Scalar("INSERT INTO dbo.Relay (DOOR_ID, RELAY_NO) VALUES (?, ?) RETURNING ID_RELAY",
                  {Value(door), Value(number)})
        .asInt();
}

int SiteDoors::AddRelayLink(int area, int relay) {
    return Scalar(
               "INSERT INTO dbo.RelayLinks (AREA_ID, RELAY_ID) VALUES (?, ?) RETURNING "
               "ID_RELAYLINK",
               {Value(area), Value(relay)})
        .asInt();
}

void SiteDoors::AddAPB(int area, int door) {
    auto p = Bind({Value(area), Value(door)});
    admin_->execute("INSERT INTO dbo.APBAreas (APBArea_ID, Device_ID) VALUES (?, ?)", p);
}

}  // namespace test::db
