#pragma once

#include <memory>
#include <string>
#include <vector>

#include "datagate/odbc/connection.h"
#include "support/db/test_database.h"

namespace test::db {

// Copies of site tables (structure, identity and derived columns; no rows) in a schema of
// their own that a login of its own sees first: code that reads or rewrites a whole table can
// be tested without disturbing the tests that run beside it on the shared tables. The copies
// are dropped with the object.
class PrivateTables {
  public:
    PrivateTables(const TestDatabase& database, const std::vector<std::string>& tables);
    ~PrivateTables();
    PrivateTables(const PrivateTables&) = delete;
    PrivateTables& operator=(const PrivateTables&) = delete;

    // The login whose sessions see the copies; give it to the provider's settings.
    const ScratchLogin& login() const { return login_; }
    const std::string& schema() const { return schema_; }
    // A superuser connection, for setting up and checking rows (name the schema).
    datagate::odbc::Connection& admin() { return *admin_; }

    // For a copy of Cameras: inserts a row and returns its ID_Camera.
    int InsertCamera(const std::string& name);
    // "id:name " of every row of the copy of Cameras in ID order, with the derived column
    // Name beside CameraName where the two differ.
    std::string CamerasRows();

  private:
    ScratchLogin login_;
    std::unique_ptr<datagate::odbc::Connection> admin_;
    std::string schema_;
};

}  // namespace test::db
