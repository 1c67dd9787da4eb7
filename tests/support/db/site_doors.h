#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datagate/odbc/connection.h"
#include "support/db/test_database.h"

namespace test::db {

// What each door that SiteDoors::Populate writes carries: zone z is linked to area
// (z - 1) % areas + 1, relay r is driven by area (r - 1) % areas + 1.
struct DoorShape {
    int zones = 16;
    int areas = 8;
    int relays = 8;
};

// The seven queries of a controller load over the doors of one tag (their one parameter), each
// ordered as the loader expects: by door, the anti-passback rows by area.
struct ControllerQueries {
    std::string controllers, areas, zones, zoneLinks, relays, relayLinks, apbAreas;
};
const ControllerQueries& TaggedControllerQueries();

// Doors of the site database with their zones, areas, relays, links and anti-passback rows,
// marked by a random tag in DoorDescriptor, so that tests running side by side never see each
// other's doors. Everything is removed with the object.
class SiteDoors {
  public:
    explicit SiteDoors(const TestDatabase& database);
    ~SiteDoors();
    SiteDoors(const SiteDoors&) = delete;
    SiteDoors& operator=(const SiteDoors&) = delete;

    const std::string& tag() const { return tag_; }
    datagate::odbc::Connection& admin() { return *admin_; }

    // Count doors written in a few set-wide statements: controller i (from 0) on channel
    // 1 + i % 2, line i % 16, address 1 + i % 100, area name "Area <i>", IP 10.0.<i/250>.<i%250>;
    // each in anti-passback area apbBase + i % 10. Answers the new door IDs in order.
    std::vector<int> Populate(int count, const DoorShape& shape, int apbBase = 0);
    // One door with the named columns as given and the others at their defaults.
    int AddDoor(const std::vector<std::pair<std::string, datagate::odbc::Value>>& columns = {});
    // Rows of one door, as the loader's tables hold them. Answer the new row's ID.
    int AddZone(int door, int number);
    int AddArea(int door, const std::string& name);
    int AddZoneLink(int area, int number, const datagate::odbc::Value& zone);
    int AddRelay(int door, int number);
    int AddRelayLink(int area, int relay);
    void AddAPB(int area, int door);

  private:
    datagate::odbc::Value Scalar(const std::string& sql, std::vector<datagate::odbc::Value> values);

    std::unique_ptr<datagate::odbc::Connection> admin_;
    std::string tag_;
};

}  // namespace test::db
