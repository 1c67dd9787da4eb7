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

// The words of the failure being handled.
std::string FailureText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace

std::uint8_t RunChecks(CheckSession& session, TResults& Results, CheckStop* stop) {
    const auto stopped = [&](std::uint8_t flag, std::string_view message, std::string reason) {
        if (stop) *stop = {message, std::move(reason)};
        return flag;
    };
    if (stop) *stop = {};
    if (!session.IsOpen()) return stopped(cfConnectionClosed, kMsgConnectionClosed, "");
    // KorvanDB missing is not the same as a look-up that failed: only the failure has a reason.
    try {
        if (session.ExecQuery(sql::kFindDatabase).empty())
            return stopped(cfNoDatabase, kMsgNoDatabase, "");
    } catch (...) {
        return stopped(cfNoDatabase, kMsgDatabaseLookupFailed, FailureText());
    }
    try {
        session.ExecNonQuery(sql::kUseDatabase);
    } catch (...) {
        return stopped(cfNoDatabase, kMsgDatabaseNotEntered, FailureText());
    }

    session.ExecNonQuery(sql::kCreateResults);
    std::uint8_t flags = 0;
    try {
        std::uint8_t role = 1;
        std::string why;
        try {
            role = session.SetAppRole(why);
        } catch (...) {
            why = FailureText();
        }
        if (role != 0) {
            flags = stopped(cfAppRoleFailed, kMsgNoAppRole, std::move(why));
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
