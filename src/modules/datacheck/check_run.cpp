#include "modules/datacheck/check_run.h"

#include "modules/datacheck/check_sql.h"
#include "modules/datacheck/const_var.h"

namespace datacheck {
namespace {

std::string Text(const datagate::odbc::Value& value) {
    return value.isNull() ? std::string() : value.asText();
}

// Rows of #KSH_RESULTS: the id column is skipped.
TResults ReadFindings(const datagate::odbc::ResultTable& table) {
    TResults out;
    if (table.columnCount() < 4) return out;
    out.reserve(table.rowCount());
    for (std::size_t r = 0; r < table.rowCount(); ++r)
        out.push_back({Text(table.at(r, 1)), Text(table.at(r, 2)), Text(table.at(r, 3))});
    return out;
}

// Table by table, so that one large table (the event log) runs out of time alone and the
// findings so far stay.
void CountRows(CheckSession& session) {
    const auto tables = session.ExecQuery(sql::kCountedTables);
    for (std::size_t r = 0; r < tables.rowCount(); ++r) {
        const auto table = Text(tables.at(r, 0));
        try {
            session.ExecNonQuery(sql::RowCountStatement(table));
        } catch (const StatementTimedOut&) {
            session.ExecNonQuery(sql::CountTimedOutStatement(table));
        }
    }
}

}  // namespace

std::uint8_t RunChecks(CheckSession& session, TResults& Results) {
    if (!session.IsOpen()) return cfConnectionClosed;
    try {
        if (session.ExecQuery(sql::kFindDatabase).empty()) return cfNoDatabase;
        session.ExecNonQuery(sql::kUseDatabase);
    } catch (...) {
        return cfNoDatabase;
    }

    session.ExecNonQuery(sql::kCreateResults);
    std::uint8_t flags = 0;
    try {
        std::uint8_t role = 1;
        try {
            role = session.SetAppRole();
        } catch (...) {
            role = 1;
        }
        if (role != 0) {
            flags |= cfAppRoleFailed;
        } else {
            const auto statements = sql::CheckStatements();
            for (const auto& statement : statements.beforeCounts) session.ExecNonQuery(statement);
            CountRows(session);
            for (const auto& statement : statements.afterCounts) session.ExecNonQuery(statement);
        }
        auto findings = ReadFindings(session.ExecQuery(sql::kSelectResults));
        if (!findings.empty()) Results = std::move(findings);
        session.ExecNonQuery(sql::kDropResults);
    } catch (...) {
        try {
            session.ExecNonQuery(sql::kDropResultsIfThere);
        } catch (...) {
            // The first failure is the one the caller must see.
        }
        throw;
    }
    return flags;
}

}  // namespace datacheck
