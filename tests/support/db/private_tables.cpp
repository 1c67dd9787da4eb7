#include "support/db/private_tables.h"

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

}  // namespace test::db
