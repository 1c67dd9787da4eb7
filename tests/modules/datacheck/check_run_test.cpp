// The control flow of the check routine against a scripted session that records every
// statement and answers as a server would.
#include "modules/datacheck/check_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "modules/datacheck/check_sql.h"
#include "modules/datacheck/const_var.h"

namespace datacheck {
// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// CheckStop. A failed comparison of two stops then prints both texts.
void PrintTo(const CheckStop& s, std::ostream* os) {
    *os << "{\"" << s.message << "\", \"" << s.reason << "\"}";
}
}  // namespace datacheck

namespace {

using namespace datacheck;
using datagate::odbc::Column;
using datagate::odbc::DataType;
using datagate::odbc::ResultTable;
using datagate::odbc::Value;

// Stands in for the server connection. Both statement calls go through record first, so a
// statement that fails is in the transcript as well, and its place there shows how far a run got.
// IsOpen leaves no line.
class ScriptedSession : public CheckSession {
  public:
    bool open = true;
    bool databaseExists = true;
    std::uint8_t role = 0;
    bool roleThrows = false;
    // Compared with the SQL alone, without the "exec: " or "query: " of the transcript; empty
    // turns it off.
    std::string failOn;  // a statement starting with this throws
    // The golden transcript depends on this default, because the run sends one counting statement
    // for each table listed here.
    std::vector<std::string> tables{"Accgroup", "TransLog"};  // the tables that exist
    std::string slowTable;  // counting this table runs out of time
    std::vector<std::vector<Value>> findings;
    std::vector<std::string> transcript;

    bool IsOpen() const override { return open; }
    void ExecNonQuery(std::string_view SQL) override {
        record("exec", SQL);
        // The whole statement has to match, so only the count of this one table times out. The
        // type thrown matters: a plain runtime_error ends the run, while StatementTimedOut lets it
        // go on with the next table.
        if (!slowTable.empty() && SQL == sql::RowCountStatement(slowTable))
            throw StatementTimedOut("[FreeTDS][SQL Server]Query timeout expired");
    }
    ResultTable ExecQuery(std::string_view SQL) override {
        record("query", SQL);
        // Answers are chosen by exact text, using the same constants as the code under test, so
        // rewording a query there needs no change here.
        if (SQL == sql::kFindDatabase) {
            ResultTable t({{"name", DataType::Text}});
            if (databaseExists) t.addRow({Value("KorvanDB")});
            return t;
        }
        if (SQL == sql::kCountedTables) {
            ResultTable t({{"TableName", DataType::Text}});
            for (const auto& name : tables) t.addRow({Value(name)});
            return t;
        }
        if (SQL == sql::kSelectResults) {
            ResultTable t({{"id", DataType::Int32},
                           {"param", DataType::Text},
                           {"val", DataType::Text},
                           {"descr", DataType::Text}});
            for (const auto& row : findings) t.addRow(row);
            return t;
        }
        // A query without a scripted answer gets an empty table instead of an error; the
        // transcript still shows that it was sent.
        return {};
    }
    // Does not pass through record, so failOn cannot reach it and its line is the bare word
    // "approle". The throw comes before the role code is looked at, so roleThrows wins over role.
    std::uint8_t SetAppRole(std::string& reason) override {
        transcript.push_back("approle");
        if (roleThrows) throw std::runtime_error("role call failed");
        if (role != 0) reason = "role refused";
        return role;
    }

  private:
    // Writes the line before it may throw; the other way round, the failing statement would be
    // missing from the transcript. The comparison is by prefix: "USE" stops "USE KorvanDB".
    void record(const char* kind, std::string_view SQL) {
        transcript.push_back(std::string(kind) + ": " + std::string(SQL));
        if (!failOn.empty() && SQL.substr(0, failOn.size()) == failOn)
            throw std::runtime_error("scripted failure of " + failOn);
    }
};

// Ends every line with a newline, the last one too, so the golden file must also end with one.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(CheckRun, FullTranscriptOfOneRun) {
    ScriptedSession session;
    session.findings = {{Value(1), Value("DB VERSION"), Value("57"), Value()}};
    TResults results;
    EXPECT_EQ(RunChecks(session, results), 0);
    EXPECT_EQ(results, (TResults{{"DB VERSION", "57", ""}}));

    // When the file cannot be opened, nothing is copied and expected stays empty. The assertion
    // below then names the cause instead of printing a long difference.
    std::ifstream golden(KORVAN_DATACHECK_TRANSCRIPT);
    std::stringstream expected;
    expected << golden.rdbuf();
    ASSERT_FALSE(expected.str().empty()) << "golden transcript missing";
    EXPECT_EQ(Joined(session.transcript), expected.str());
}

// One scripted session and what RunChecks must make of it: the flags returned, the stop reported
// and the statements sent up to the end of the run.
struct FlagCase {
    const char* name;
    bool open, databaseExists;
    std::string failOn;
    std::uint8_t role;
    bool roleThrows;
    std::uint8_t flags;
    CheckStop stop;
    std::vector<std::string> transcript;  // kinds and first words only
};

// Cuts a line to its first 24 characters, kind included: a query on #KSH_RESULTS becomes "query:
// SELECT * FROM #KS". Shorter lines such as "approle" stay whole. The expected heads in the cases
// must be cut at the same length.
std::string Head(const std::string& line) {
    return line.substr(0, std::min<std::size_t>(line.size(), 24));
}

// Each flag with the row and the reason that explain it: a database that is not there has no
// reason to give, a look-up that failed has the server's.
TEST(CheckRun, EachResultFlagFromAScriptedAnswer) {
    const std::string find = "query: SELECT * FROM sys";
    const std::string use = "exec: USE KorvanDB";
    const std::string create = "exec: if object_id(N'tem";
    const std::string select = "query: SELECT * FROM #KS";
    const std::string drop = "exec: DROP TABLE #KSH_RE";
    // The prefix for failOn, hence without "query: ". It stops before the table name is complete,
    // yet does not match the reading of #KSH_RESULTS.
    const std::string lookup = "SELECT * FROM sys";
    // A failure before the results table is created ends the transcript at that statement. A
    // failed role comes after the creation, so the table is still read and dropped although no
    // check ran.
    const FlagCase cases[] = {
        {"closed", false, true, "", 0, false, cfConnectionClosed, {kMsgConnectionClosed, ""}, {}},
        {"no database", true, false, "", 0, false, cfNoDatabase, {kMsgNoDatabase, ""}, {find}},
        {"database cannot be entered",
         true,
         true,
         "USE",
         0,
         false,
         cfNoDatabase,
         {kMsgDatabaseNotEntered, "scripted failure of USE"},
         {find, use}},
        {"database query fails",
         true,
         true,
         lookup,
         0,
         false,
         cfNoDatabase,
         {kMsgDatabaseLookupFailed, "scripted failure of " + lookup},
         {find}},
        {"role refused",
         true,
         true,
         "",
         1,
         false,
         cfAppRoleFailed,
         {kMsgNoAppRole, "role refused"},
         {find, use, create, "approle", select, drop}},
        {"role call fails",
         true,
         true,
         "",
         0,
         true,
         cfAppRoleFailed,
         {kMsgNoAppRole, "role call failed"},
         {find, use, create, "approle", select, drop}},
        {"every check runs", true, true, "", 0, false, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        session.open = c.open;
        session.databaseExists = c.databaseExists;
        session.failOn = c.failOn;
        session.role = c.role;
        session.roleThrows = c.roleThrows;
        TResults results;
        // Filled beforehand so that the last case, which expects an empty stop, shows that
        // RunChecks clears what an earlier run left.
        CheckStop stop{"left over", "from before"};
        EXPECT_EQ(RunChecks(session, results, &stop), c.flags);
        EXPECT_EQ(stop, c.stop);
        EXPECT_TRUE(results.empty());
        if (c.flags == 0) continue;  // the whole transcript is the golden one's
        std::vector<std::string> heads;
        for (const auto& line : session.transcript) heads.push_back(Head(line));
        EXPECT_EQ(heads, c.transcript);
    }
}

// A null value or description arrives as an empty string, and the number in the first column is
// not handed on.
TEST(CheckRun, FindingsAreReadInRowOrderWithoutTheId) {
    ScriptedSession session;
    session.findings = {
        {Value(1), Value("DB VERSION UNKNOWN"), Value(), Value()},
        {Value(2), Value("STORED PROCEDURE MISSING"), Value("uspGetDbVersion"), Value()},
        {Value(3), Value("TABLE"), Value("TransDesc"), Value("Error: System table has 0 rows")}};
    TResults results;
    EXPECT_EQ(RunChecks(session, results), 0);
    EXPECT_EQ(results, (TResults{{"DB VERSION UNKNOWN", "", ""},
                                 {"STORED PROCEDURE MISSING", "uspGetDbVersion", ""},
                                 {"TABLE", "TransDesc", "Error: System table has 0 rows"}}));
}

TEST(CheckRun, ATableThatRunsOutOfTimeIsAFindingAndTheChecksGoOn) {
    ScriptedSession session;
    session.tables = {"Accgroup", "TransLog", "ZoneLinks"};
    session.slowTable = "TransLog";
    TResults results;
    EXPECT_EQ(RunChecks(session, results), 0);
    const auto& t = session.transcript;
    // Gives the position of a line, or the transcript's size when it is absent. That is why slow
    // is asserted to be below the size before it is used as an index.
    const auto at = [&](const std::string& line) {
        return std::find(t.begin(), t.end(), line) - t.begin();
    };
    const auto slow = at("exec: " + sql::RowCountStatement("TransLog"));
    ASSERT_LT(slow, static_cast<long>(t.size()));
    EXPECT_EQ(t[slow + 1], "exec: " + sql::CountTimedOutStatement("TransLog"));
    EXPECT_EQ(t[slow + 2], "exec: " + sql::RowCountStatement("ZoneLinks"));
    // The later checks ran and the findings were read, not dropped.
    EXPECT_LT(at("exec: " + sql::CheckStatements().afterCounts.back()),
              at("query: SELECT * FROM #KSH_RESULTS"));
    EXPECT_EQ(t.back(), "exec: " + std::string(sql::kDropResults));
}

TEST(CheckRun, AFailingCheckDropsTheResultsTableAndIsPassedOn) {
    ScriptedSession session;
    // Matches the filling of the #SP list, which comes after the results table exists and so
    // leaves something to clean up.
    session.failOn = "insert into #SP";
    TResults results;
    EXPECT_THROW(RunChecks(session, results), std::runtime_error);
    ASSERT_GE(session.transcript.size(), 2u);
    // The failed insert is second to last and the drop is last, so nothing else is sent between
    // the error and the clean-up.
    EXPECT_EQ(session.transcript.back(), "exec: " + std::string(sql::kDropResultsIfThere));
    EXPECT_EQ(session.transcript[session.transcript.size() - 2].rfind("exec: insert into #SP", 0),
              0u);

    // A failure to create the results table leaves nothing to drop.
    ScriptedSession early;
    early.failOn = "if object_id";
    EXPECT_THROW(RunChecks(early, results), std::runtime_error);
    // The look-up, USE and the failed creation make three lines; a drop would be a fourth.
    EXPECT_EQ(early.transcript.size(), 3u);
}

}  // namespace
