#include "support/db/private_tables.h"

#include <sstream>

namespace test::db {

PrivateTables::PrivateTables(const TestDatabase& database, const std::vector<std::string>& tables)
    : login_(database), admin_(database.connectAdmin()), schema_("t_" + login_.name()) {
    // The schema and login names are random letters and digits; the table names are the
    // caller's constants. So all of them can stand in the DDL as they are.
    admin_->execute("CREATE SCHEMA " + schema_);
    admin_->execute("GRANT USAGE ON SCHEMA " + schema_ + " TO " + database.appRole);
    for (const auto& table : tables) {
        const std::string copy = schema_ + "." + table;
        admin_->execute("CREATE TABLE " + copy + " (LIKE dbo." + table + " INCLUDING ALL)");
        admin_->execute("GRANT SELECT, INSERT, UPDATE, DELETE ON " + copy + " TO " +
                        database.appRole);
    }
    // Role settings come before the database's search path.
    admin_->execute("ALTER ROLE " + login_.name() + " SET search_path = " + schema_ + ", dbo");
}

PrivateTables::~PrivateTables() {
    try {
        login_.terminateSessions();
        admin_->execute("DROP SCHEMA " + schema_ + " CASCADE");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "dropping the private tables failed: " << e.what();
    }
}

int PrivateTables::InsertCamera(const std::string& name) {
    auto p = Bind({name});
    return admin()
        .execute("INSERT INTO " + schema() + ".Cameras (CameraName) VALUES (?) RETURNING ID_Camera",
                 p)
        .first()
        ->at(0, 0)
        .asInt();
}

std::string PrivateTables::CamerasRows() {
    const auto result = admin().execute("SELECT ID_Camera, CameraName, Name FROM " + schema() +
                                        ".Cameras ORDER BY 1");
    std::ostringstream out;
    const auto& t = *result.first();
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        out << t.at(r, 0).asInt() << ":" << t.at(r, 1).asText();
        if (t.at(r, 2).asText() != t.at(r, 1).asText())
            out << "(Name " << t.at(r, 2).asText() << ")";
        out << " ";
    }
    return out.str();
}

}  // namespace test::db
