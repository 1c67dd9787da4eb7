// The ODBC layer: text conversion, dialects, result tables without a server; bound
// parameters, results, errors, time-outs and cancelling against the test cluster; FreeTDS's
// failure paths against loopback ports.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "datagate/odbc/connection.h"
#include "datagate/odbc/text.h"
#include "support/db/loopback_port.h"
#include "support/db/test_database.h"
#include "support/temp_folder.h"

namespace {

using namespace datagate::odbc;
using std::chrono::seconds;
using std::chrono::steady_clock;
using test::db::LoopbackPort;

TEST(OdbcText, RoundTripsUnicodeAndReplacesMalformedInput) {
    const std::string text = "Zürich – 東京 \xF0\x9F\x98\x80";
    const auto wide = ToUtf16(text);
    EXPECT_EQ(wide.size(), 14u);  // the emoji takes a surrogate pair
    EXPECT_EQ(ToUtf8(wide), text);
    EXPECT_EQ(ToUtf8(ToUtf16("a\xFF"
                             "b\xE2\x82")),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf8(std::u16string(1, static_cast<char16_t>(0xD800))), "\xEF\xBF\xBD");
}

ConnectionSettings Settings(std::string server, std::string login = "site",
                            std::string password = "p;w{") {
    ConnectionSettings s;
    s.driver = "FreeTDS";
    s.server = std::move(server);
    s.port = 1433;
    s.database = "KorvanDB";
    s.login = std::move(login);
    s.password = datagate::Secret(password);
    return s;
}

TEST(OdbcDialect, ConnectionStringsQuoteEveryValue) {
    EXPECT_EQ(SqlServerDialect()->connectionString(Settings("HOST\\SQLEXPRESS")),
              "Driver={FreeTDS};Server={HOST\\SQLEXPRESS};Port=1433;Database={KorvanDB};UID={site};"
              "PWD={p;w{};"
              "TDS_Version={7.4};ClientCharset={UTF-8};");
    auto pg = Settings("127.0.0.1\\IGNORED");
    pg.driver = "PostgreSQL Unicode";
    EXPECT_EQ(PostgreSqlDialect()->connectionString(pg),
              "Driver={PostgreSQL "
              "Unicode};Server=127.0.0.1;Port=1433;Database=KorvanDB;UID=site;PWD={p;w{};"
              "CommLog=0;Debug=0;UseServerSidePrepare=1;BoolsAsChar=0;");
    // Reading through a server cursor is asked for by a row count, and by nothing else.
    ::setenv("KORVAN_PG_FETCH_ROWS", "1000", 1);
    EXPECT_TRUE(PostgreSqlDialect()->connectionString(pg).ends_with(
        "BoolsAsChar=0;UseDeclareFetch=1;Fetch=1000;"));
    ::setenv("KORVAN_PG_FETCH_ROWS", "10;Driver={x}", 1);
    EXPECT_TRUE(PostgreSqlDialect()->connectionString(pg).ends_with("BoolsAsChar=0;"));
    ::unsetenv("KORVAN_PG_FETCH_ROWS");
    auto noPassword = Settings("HOST");
    noPassword.password = datagate::Secret();
    noPassword.port.reset();
    EXPECT_EQ(SqlServerDialect()->connectionString(noPassword).find("PWD"), std::string::npos);
}

TEST(OdbcDialect, RefusesValuesThatCouldAddAttributes) {
    struct Case {
        const char* what;
        std::shared_ptr<const Dialect> dialect;
        ConnectionSettings settings;
    };
    const std::string marker = "/tmp/evil.so";
    const Case cases[] = {
        {"empty server", SqlServerDialect(), Settings("")},
        {"server with attribute", SqlServerDialect(), Settings("HOST;Driver=" + marker)},
        {"server with brace", PostgreSqlDialect(), Settings("HOST}")},
        {"password closing its brace", SqlServerDialect(),
         Settings("HOST", "site", "x};Driver=" + marker)},
        {"login with control character", SqlServerDialect(), Settings("HOST", "si\nte")},
        {"bare login with semicolon", PostgreSqlDialect(),
         Settings("HOST", "site;Driver=" + marker)},
        {"bare login with brace", PostgreSqlDialect(), Settings("HOST", "{site")},
        {"server with only an instance", PostgreSqlDialect(), Settings("\\INSTANCE")},
    };
    for (const auto& c : cases) {
        try {
            (void)c.dialect->connectionString(c.settings);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const OdbcError& e) {
            EXPECT_EQ(e.sqlState(), "08001") << c.what;
            EXPECT_EQ(std::string(e.what()).find(marker), std::string::npos)
                << c.what << ": value in message";
            EXPECT_TRUE(IsConnectionFailure(e.diagnostics())) << c.what;
        }
    }
}

TEST(OdbcDialect, ProcedureCallsIdentifiersAndIdentityInserts) {
    const auto ss = SqlServerDialect();
    const auto pg = PostgreSqlDialect();
    EXPECT_EQ(ss->procedureCall("sp_setapprole", 2, CallResult::ReturnValue).text,
              "{? = call sp_setapprole(?, ?)}");
    EXPECT_EQ(ss->procedureCall("dbo.uspGetDbVersion", 0, CallResult::Rows).text,
              "{? = call dbo.uspGetDbVersion()}");
    EXPECT_TRUE(ss->procedureCall("dbo.uspGetDbVersion", 0, CallResult::Rows).returnParameter);
    EXPECT_EQ(pg->procedureCall("dbo.uspGetDbVersion", 0, CallResult::Rows).text,
              "{call dbo.uspGetDbVersion()}");
    EXPECT_FALSE(pg->procedureCall("dbo.uspGetDbVersion", 0, CallResult::Rows).returnParameter);
    EXPECT_EQ(pg->procedureCall("f", 1, CallResult::ReturnValue).text, "{? = call f(?)}");
    EXPECT_THROW(ss->procedureCall("x() ; drop table y --", 0, CallResult::Rows), OdbcError);
    EXPECT_THROW(pg->procedureCall("", 0, CallResult::Rows), OdbcError);

    EXPECT_EQ(ss->quoteQualified("dbo.Cameras"), "dbo.Cameras");
    EXPECT_EQ(ss->quoteIdentifier("Order Details]"), "[Order Details]]]");
    EXPECT_EQ(pg->quoteIdentifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(ss->insertReturningIdentity("dbo.Servers", {"Name", "IP"}, "ID"),
              "DECLARE @NewIdentity TABLE (Id bigint); INSERT INTO dbo.Servers (Name, IP) OUTPUT "
              "INSERTED.ID INTO @NewIdentity VALUES (?, ?); SELECT Id FROM @NewIdentity");
    EXPECT_EQ(pg->insertReturningIdentity("dbo.Servers", {"Name", "IP"}, "ID"),
              "INSERT INTO dbo.Servers (Name, IP) VALUES (?, ?) RETURNING ID");
    EXPECT_EQ(DialectByName("postgresql"), pg);
    EXPECT_EQ(DialectByName("Oracle"), nullptr);
}

TEST(OdbcDiagnostics, ConnectionClassFailures) {
    struct Case {
        Diagnostic d;
        bool failure;
    };
    const Case cases[] = {
        {{"08S01", 0, ""}, true},      {{"08001", 0, ""}, true},  {{"57P01", 0, ""}, true},
        {{"57P03", 0, ""}, true},      {{"HYT00", 0, ""}, true},  {{"HYT01", 0, ""}, true},
        {{"HY000", 20009, ""}, true},  {{"42P01", 7, ""}, false}, {{"23505", 0, ""}, false},
        {{"01000", 20013, ""}, false}, {{"57014", 0, ""}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsConnectionFailure(c.d), c.failure) << c.d.sqlState << " " << c.d.native;
}

TEST(OdbcResultTable, FieldsMatchWithoutCaseAndValuesConvert) {
    ResultTable t({Column{"Version", DataType::Int32}, Column{"Name", DataType::Text}});
    t.addRow({Value(56), Value("Main")});
    t.addRow({Value(), Value("12")});
    EXPECT_EQ(t.fieldIndex("VERSION"), 0u);
    EXPECT_EQ(t.at(0, "name").asText(), "Main");
    EXPECT_THROW((void)t.at(0, "missing"), datagate::Exception);
    EXPECT_TRUE(t.at(1, 0).isNull());
    EXPECT_EQ(t.at(1, 0).asInt(), 0);
    EXPECT_EQ(t.at(1, 1).asInt(), 12);
    EXPECT_THROW((void)t.at(0, 1).asInt(), datagate::EConvertError);
    EXPECT_THROW((void)Value(std::int64_t{1} << 40).asInt(), datagate::EConvertError);
    EXPECT_EQ(Value(std::int64_t{1} << 40).asText(), "1099511627776");
}

// --- against the test cluster ------------------------------------------------------------

class OdbcDatabaseTest : public test::db::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        connection = database().connectLogin();
    }
    std::unique_ptr<Connection> connection;
};

// psqlODBC writes its communication log (psqlodbc_<program>_<user><pid>.log in /tmp) when the
// last connection closes and its odbcinst.ini section asks for one, whatever the connection
// string says; the test cluster's driver settings ask for none.
TEST_F(OdbcDatabaseTest, ConnectionsLeaveNoDriverLogBehind) {
    connection->execute("select 1");
    connection.reset();
    database().connectLogin()->execute("select 2");
    const auto* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const auto ours = std::string(user->pw_name) + std::to_string(::getpid()) + ".log";
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        const auto name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("psqlodbc_") && name.ends_with(ours)) << entry.path();
    }
}

TEST_F(OdbcDatabaseTest, BoundParametersOfEveryTypeRoundTrip) {
    platform::LocalDateTime when{2024, 1, 31, 23, 59, 58, 250, 0};
    const std::string text = "it's; DROP TABLE x -- Zürich 東京";
    std::vector<Parameter> params{
        Parameter::In(DataType::Int32, -7),
        Parameter::In(DataType::Int64, std::int64_t{2147483648}),
        Parameter::In(DataType::Double, 2.5),
        Parameter::In(DataType::Text, text),
        Parameter::In(DataType::Bool, true),
        Parameter::In(DataType::DateTime, when),
        Parameter::In(DataType::Binary, Bytes{std::string("\x00\xFF\x10", 3)}),
        Parameter::In(DataType::Decimal, "1234.50"),
        Parameter::In(DataType::Text, Value()),
    };
    const auto result = connection->execute(
        "SELECT CAST(? AS integer) AS IntCol, CAST(? AS bigint) AS BigCol, CAST(? AS double "
        "precision) AS Real, "
        "CAST(? AS text) AS TextCol, CAST(? AS boolean) AS Flag, CAST(? AS timestamp(3)) AS Stamp, "
        "CAST(? AS bytea) AS Blob, CAST(? AS numeric(10,2)) AS Amount, CAST(? AS text) AS Nothing",
        params);
    ASSERT_EQ(result.tables.size(), 1u);
    const auto& t = result.tables[0];
    ASSERT_EQ(t.rowCount(), 1u);
    EXPECT_EQ(t.at(0, "INTCOL").asInt(), -7);
    EXPECT_EQ(t.at(0, "bigcol").asInt64(), 2147483648);
    EXPECT_DOUBLE_EQ(t.at(0, "Real").asDouble(), 2.5);
    EXPECT_EQ(t.at(0, "TextCol").asText(), text);
    EXPECT_TRUE(t.at(0, "Flag").asBool());
    auto stamp = t.at(0, "Stamp").asDateTime();
    stamp.dayOfWeek = 0;
    EXPECT_EQ(stamp, when);
    EXPECT_EQ(t.at(0, "Blob").storage(), Value(Bytes{std::string("\x00\xFF\x10", 3)}).storage());
    EXPECT_EQ(t.at(0, "Amount").asText(), "1234.50");
    EXPECT_TRUE(t.at(0, "Nothing").isNull());

    const auto type = [&](const char* name) { return t.columns()[*t.fieldIndex(name)].type; };
    EXPECT_EQ(type("IntCol"), DataType::Int32);
    EXPECT_EQ(type("BigCol"), DataType::Int64);
    EXPECT_EQ(type("Real"), DataType::Double);
    EXPECT_EQ(type("Flag"), DataType::Bool);
    EXPECT_EQ(type("Stamp"), DataType::DateTime);
    EXPECT_EQ(type("Blob"), DataType::Binary);
    EXPECT_EQ(type("Amount"), DataType::Decimal);
}

TEST_F(OdbcDatabaseTest, EveryResultIsReadAndCounted) {
    const std::string longText(10000, 'x');
    // Long values go as long types, and still arrive as themselves.
    std::string longBytes(9000, '\0');
    for (std::size_t i = 0; i < longBytes.size(); ++i) longBytes[i] = static_cast<char>(i * 7);
    std::vector<Parameter> params{Parameter::In(DataType::Text, longText),
                                  Parameter::In(DataType::Binary, Bytes{longBytes})};
    const auto one = connection->execute(
        "SELECT CAST(? AS text) AS Long, CAST(? AS bytea) AS LongBytes", params);
    EXPECT_EQ(one.tables.at(0).at(0, 0).asText(), longText);
    EXPECT_EQ(one.tables.at(0).at(0, 1).storage(), Value(Bytes{longBytes}).storage());

    connection->execute("CREATE TEMP TABLE t (x integer)");
    const auto batch = connection->execute(
        "INSERT INTO t VALUES (1), (2), (3); SELECT x FROM t ORDER BY x; SELECT count(*) AS n FROM "
        "t");
    ASSERT_EQ(batch.tables.size(), 2u);
    EXPECT_EQ(batch.tables[0].rowCount(), 3u);
    EXPECT_EQ(batch.tables[1].at(0, "N").asInt(), 3);
    EXPECT_EQ(batch.rowsAffected, 3);
    EXPECT_EQ(connection->execute("UPDATE t SET x = 0 WHERE x > 100").rowsAffected, 0);
    EXPECT_EQ(connection->execute("UPDATE t SET x = x + 1").rowsAffected, 3);
}

TEST_F(OdbcDatabaseTest, StatementErrorsCarryDiagnosticsAndLeaveTheConnectionUsable) {
    try {
        connection->execute("SELECT * FROM no_such_table");
        FAIL() << "no error";
    } catch (const OdbcError& e) {
        EXPECT_EQ(e.sqlState(), "42P01");
        EXPECT_FALSE(IsConnectionFailure(e.diagnostics()));
        EXPECT_FALSE(connection->lastDiagnostics().empty());
    }
    EXPECT_EQ(connection->execute("SELECT 1").first()->at(0, 0).asInt(), 1);
    EXPECT_TRUE(connection->lastDiagnostics().empty());
}

// Turning autocommit back on would commit what a failed rollback left open.
TEST_F(OdbcDatabaseTest, ARollbackThatCannotReachTheServerClosesTheConnection) {
    const auto pid = connection->execute("SELECT pg_backend_pid()").first()->at(0, 0).asInt();
    connection->beginTransaction();
    connection->execute("CREATE TEMP TABLE lost (x integer)");
    auto admin = database().connectAdmin();
    std::vector<Parameter> p{Parameter::In(DataType::Int32, pid)};
    ASSERT_TRUE(
        admin->execute("SELECT pg_terminate_backend(?, 10000)", p).first()->at(0, 0).asBool());
    connection->rollback();
    EXPECT_FALSE(connection->inTransaction());
    EXPECT_FALSE(connection->isOpen());
}

TEST_F(OdbcDatabaseTest, ProcedureCallsDeliverReturnValuesAndRows) {
    std::vector<Parameter> wrong{Parameter::In(DataType::Text, database().appRole, 255),
                                 Parameter::In(DataType::Text, "wrong", 255)};
    EXPECT_EQ(
        connection->call("sp_setapprole", wrong, CallResult::ReturnValue).returnValue->asInt(), 1);
    // Without the role the login may not read the version.
    std::vector<Parameter> none;
    EXPECT_THROW(connection->call("dbo.uspGetDbVersion", none, CallResult::Rows), OdbcError);

    std::vector<Parameter> right{
        Parameter::In(DataType::Text, database().appRole, 255),
        Parameter::In(DataType::Text, database().appRolePassword.reveal(), 255)};
    right[1].secret = true;
    EXPECT_EQ(
        connection->call("sp_setapprole", right, CallResult::ReturnValue).returnValue->asInt(), 0);
    EXPECT_TRUE(right[1].value.isNull());  // the password was wiped
    EXPECT_EQ(connection->execute("SELECT current_user").first()->at(0, 0).asText(),
              database().appRole);
    const auto version = connection->call("dbo.uspGetDbVersion", none, CallResult::Rows);
    ASSERT_NE(version.first(), nullptr);
    EXPECT_EQ(version.first()->at(0, 0).asInt(), 56);
}

TEST_F(OdbcDatabaseTest, QueryTimeOutStopsALongStatement) {
    connection->setCommandTimeout(seconds(1));
    const auto start = steady_clock::now();
    EXPECT_THROW(connection->execute("SELECT pg_sleep(60)"), OdbcError);
    EXPECT_LT(steady_clock::now() - start, seconds(30));
    connection->setCommandTimeout(seconds(0));
    EXPECT_EQ(connection->execute("SELECT 2").first()->at(0, 0).asInt(), 2);
}

TEST_F(OdbcDatabaseTest, CancelFromAnotherThreadStopsTheRunningStatement) {
    auto admin = database().connectAdmin();
    const std::string tag = "cancel_" + test::db::RandomText(8);
    std::atomic<bool> failed{false};
    std::jthread worker([&] {
        try {
            connection->execute("SELECT pg_sleep(60) AS " + tag);
        } catch (const OdbcError&) {
            failed = true;
        }
    });
    // Cancel once the server runs it: a cancel that arrives earlier is lost on the way.
    const auto deadline = steady_clock::now() + seconds(20);
    bool running = false;
    while (!running && steady_clock::now() < deadline) {
        std::vector<Parameter> p{Parameter::In(DataType::Text, "%" + tag + "%")};
        running =
            admin
                ->execute(
                    "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE ? "
                    "AND pid <> pg_backend_pid()",
                    p)
                .first()
                ->at(0, 0)
                .asInt() > 0;
    }
    ASSERT_TRUE(running);
    const auto start = steady_clock::now();
    EXPECT_TRUE(connection->cancel());
    worker.join();
    EXPECT_TRUE(failed);
    EXPECT_LT(steady_clock::now() - start, seconds(30));
    EXPECT_FALSE(connection->cancel());  // nothing runs any more
}

// --- FreeTDS's failure paths on loopback ports ---------------------------------------------

ConnectionSettings FreeTds(int port, std::string password = "pw") {
    ConnectionSettings s = Settings("127.0.0.1", "site", std::move(password));
    s.port = port;
    return s;
}

TEST(OdbcFreeTds, ClosedPortFailsFastAsAConnectionFailure) {
    LoopbackPort closed(false);
    Connection c(SqlServerDialect());
    const auto start = steady_clock::now();
    try {
        c.open(FreeTds(closed.port()), seconds(30));
        FAIL() << "connected to a closed port";
    } catch (const OdbcError& e) {
        EXPECT_TRUE(IsConnectionFailure(e.diagnostics())) << e.what();
        EXPECT_FALSE(c.lastDiagnostics().empty());
    }
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    EXPECT_FALSE(c.isOpen());
}

TEST(OdbcFreeTds, SilentServerEndsAtTheLoginTimeOut) {
    LoopbackPort silent(true);
    Connection c(SqlServerDialect());
    const auto start = steady_clock::now();
    try {
        c.open(FreeTds(silent.port()), seconds(1));
        FAIL() << "connected to a silent port";
    } catch (const OdbcError& e) {
        EXPECT_TRUE(IsConnectionFailure(e.diagnostics())) << e.what();
    }
    const auto elapsed = steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, seconds(15));
}

TEST(OdbcInjection, AnAttributeInsideAValueLoadsNoLibrary) {
    test::TempFolder temp;
    const auto marker = temp.path() / "loaded";
    ::setenv("KORVAN_LOAD_MARKER", marker.c_str(), 1);
    LoopbackPort closed(false);

    // Braced, an attribute inside the password is just part of the password.
    Connection c(SqlServerDialect());
    EXPECT_THROW(c.open(FreeTds(closed.port(), std::string("x;Driver=") + KORVAN_LOAD_MARKER_LIB),
                        seconds(5)),
                 OdbcError);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // psqlODBC keeps braces: the bare values are refused instead.
    Connection pg(PostgreSqlDialect());
    auto s = FreeTds(closed.port());
    s.login = std::string("site;Driver=") + KORVAN_LOAD_MARKER_LIB;
    EXPECT_THROW(pg.open(s, seconds(5)), OdbcError);
    EXPECT_FALSE(std::filesystem::exists(marker));

    // The marker does work: named as the driver, it is loaded.
    auto direct = FreeTds(closed.port());
    direct.driver = KORVAN_LOAD_MARKER_LIB;
    Connection d(SqlServerDialect());
    EXPECT_THROW(d.open(direct, seconds(5)), OdbcError);
    EXPECT_TRUE(std::filesystem::exists(marker));
    ::unsetenv("KORVAN_LOAD_MARKER");
}

}  // namespace
