// The statement operations against the test cluster: bound values, procedures written as
// text, recovery of a lost connection, asynchronous and cancelled queries, time-outs, memory
// tables, the search in a reopened dataset, the table writer, the bound dataset, and forward
// queries.
#include <gtest/gtest.h>

#include <cstdlib>

#include "datagate/data_gate_base.h"
#include "datagate/db_object.h"
#include "datagate/forward_query.h"
#include "datagate/proc_command.h"
#include "datagate/table_writer.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/test_database.h"

namespace {

using namespace datagate;
using odbc::DataType;
using odbc::Parameter;
using odbc::Value;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using test::db::ProviderSetup;
using test::db::RecordingHost;
using test::db::ScratchLogin;

// Turns a braced list into parameters, bound to the question marks in the order given.
std::vector<Parameter> Params(std::initializer_list<Value> values) {
    return test::db::Bind(values);
}

// Gives a test its own login and its own marks on the rows it writes to the shared tables: a tag
// that begins its camera names, and a door number for its alarm zones. Queries filter by these
// marks, and TearDown deletes by them, so that leftovers of one test do not disturb another.
class QueriesDatabaseTest : public test::db::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<ScratchLogin>(database());
        setup.writeConfig(database().host);
        setup.writeSettings(database(), database().appRolePassword.reveal(), login->name(),
                            login->password().reveal());
        tag = "cam_" + test::db::RandomText(10);
        // The hash is unsigned, so the result lies between 100000 and 800099999 and fits into an
        // int.
        door = 100000 + static_cast<int>(std::hash<std::string>{}(tag) % 800000000);
    }

    void TearDown() override {
        // SetUp returned early, so there is nothing to remove.
        if (!login) return;
        // Cleans up through an administrator's connection, as the test may have killed the
        // provider's session or left it unusable.
        auto admin = database().connectAdmin();
        auto p = Params({tag + "%"});
        admin->execute("DELETE FROM dbo.Cameras WHERE CameraName LIKE ?", p);
        auto d = Params({door});
        admin->execute("DELETE FROM dbo.AlarmZone WHERE DOOR_ID = ?", d);
    }

    ProviderOptions options() { return setup.fastOptions(&host); }

    std::unique_ptr<TDataGateBase> Connect() { return Connect(options()); }
    std::unique_ptr<TDataGateBase> Connect(const ProviderOptions& o) {
        auto p = std::make_unique<TDataGateBase>(nullptr, o);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(p->Error.State, ErrNoError);
        return p;
    }

    int CamerasTagged(TDataGateBase& p) {
        // starts_with compares the tag literally, so the count covers this test's cameras and no
        // others.
        auto q =
            p.ExecQuery("SELECT count(*) AS n FROM dbo.Cameras WHERE starts_with(CameraName, ?)",
                        Params({tag}), keepResult);
        return q->FieldByName("n").AsInteger();
    }

    // Whether a statement containing marker runs on the server right now.
    bool Running(const std::string& marker) {
        // Opened at the first call and then kept, since the pump callback may ask many times. The
        // provider cannot be used for this while it is running the statement in question.
        if (!admin) admin = database().connectAdmin();
        auto p = Params({"%" + marker + "%"});
        // The server's list of sessions is searched for the marker; leaving out the own process
        // keeps this query from counting itself.
        return admin
                   ->execute(
                       "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                       "query LIKE ? AND pid <> pg_backend_pid()",
                       p)
                   .first()
                   ->at(0, 0)
                   .asInt() > 0;
    }

    ProviderSetup setup;
    RecordingHost host;
    std::unique_ptr<ScratchLogin> login;
    std::unique_ptr<odbc::Connection> admin;
    std::string tag;
    int door = 0;
};

TEST_F(QueriesDatabaseTest, StatementsQueriesAndProceduresRunWithBoundValues) {
    auto p = Connect();
    // Quotes, a semicolon and a comment mark: if the value were pasted into the SQL text, the
    // statement would break or do something else.
    const std::string hostile = tag + " it's'; DROP TABLE dbo.Cameras; --";
    // One statement inserts two rows, and the result is the number of rows affected.
    EXPECT_EQ(p->ExecNonQuery("INSERT INTO dbo.Cameras (CameraName, Number) VALUES (?, ?), (?, ?)",
                              Params({hostile, 1, tag + "b", 2})),
              2);
    auto q = p->ExecQuery(
        "SELECT ID_Camera, CameraName, Number FROM dbo.Cameras WHERE starts_with(CameraName, ?) "
        "ORDER BY Number",
        Params({tag}), keepResult);
    ASSERT_TRUE(q && q->Active());
    EXPECT_EQ(q->RecordCount(), 2u);
    // Field names are found regardless of case.
    EXPECT_EQ(q->FieldByName("CAMERANAME").AsString(), hostile);
    // With cleanupResult the call hands back no dataset, even when it succeeds; keepResult gives
    // it to the caller.
    EXPECT_EQ(p->ExecQuery("UPDATE dbo.Cameras SET Number = 5 WHERE CameraName = ?",
                           Params({hostile}), cleanupResult),
              nullptr);
    EXPECT_EQ(p->ExecNonQuery("UPDATE dbo.Cameras SET Number = Number + 1 WHERE CameraName = ?",
                              Params({hostile})),
              1);

    // Procedures written as text: the texts travel as bound values, numbers with their width.
    int ret = 0;
    std::string quoted = "'";
    for (char c : tag) quoted += c;
    quoted += "'";
    // Both cameras begin with the tag, the one with the quotes too, so the procedure returns 2.
    EXPECT_EQ(p->ExecProcedure("dbo.uspCameraCount " + quoted, ret, cleanupResult), nullptr);
    EXPECT_EQ(ret, 2);
    // The doubled apostrophe must arrive as one, and the comment mark inside the text must stay
    // text. -3000000000 does not fit into 32 bits, so it has to travel as a 64-bit number.
    auto echo =
        p->ExecProcedure("dbo.uspEchoArguments -5 'it''s; --' -3000000000", ret, keepResult);
    ASSERT_TRUE(echo && echo->Active());
    EXPECT_EQ(echo->FieldByName("IntArg").AsInteger(), -5);
    EXPECT_EQ(echo->FieldByName("TextArg").AsString(), "it's; --");
    EXPECT_EQ(echo->FieldByName("BigArg").AsLargeInt(), -3000000000LL);
    // The procedure's return value takes the first place among the parameters.
    EXPECT_EQ(echo->Parameters.at(0).name, "@RETURN_VALUE");
    auto added =
        p->ExecProcedure("dbo.uspAddCamera '" + tag + "c' -1 2 'x''y' -1", ret, keepResult);
    ASSERT_EQ(added->RecordCount(), 1u);
    EXPECT_GT(added->FieldByName("ID_Camera").AsInteger(), 0);
    // The overload with bound values needs no quoting. It counts 3, because uspAddCamera has just
    // added one.
    EXPECT_EQ(p->ExecProcedure("dbo.uspCameraCount", Params({tag}), ret, cleanupResult), nullptr);
    EXPECT_EQ(ret, 3);

    // A text that cannot be read never reaches the server.
    ret = 0;
    EXPECT_THROW(
        p->ExecProcedure("dbo.uspCameraCount x'); DELETE FROM dbo.Cameras; --", ret, cleanupResult),
        EProcCommandError);
    EXPECT_EQ(ret, -1);
    // Still three: the DELETE inside the malformed text had no effect.
    EXPECT_EQ(CamerasTagged(*p), 3);
    EXPECT_EQ(p->Error.State, ErrNoError);
    // A text refused while it is being parsed is raised to the caller and not logged as a failed
    // statement.
    EXPECT_EQ(setup.log().find("Exception in"), std::string::npos) << setup.log();
}

TEST_F(QueriesDatabaseTest, ForEachRecordCallsFirstOnceAndStopsWhenAsked) {
    auto p = Connect();
    int first = 0;
    std::vector<int> seen;
    // Its address goes through the call as the untyped parameter, and both callbacks get the same
    // pointer back.
    int limit = 2;
    // Runs on the first record, before onRecord sees that same record.
    const TProcRecordsetCallback onFirst = [&](TDataSet& d, void* param) {
        ++first;
        EXPECT_EQ(param, &limit);
        EXPECT_EQ(d.FieldByName("n").AsInteger(), 1);
        return false;  // ignored
    };
    // False ends the loop. With a limit of 2 the second record still counts but the third is not
    // visited, so seen is 1, 2.
    const TProcRecordsetCallback onRecord = [&](TDataSet& d, void* param) {
        seen.push_back(d.FieldByName("N").AsInteger());
        return static_cast<int>(seen.size()) < *static_cast<int*>(param);
    };
    p->ForEachRecordInQuery("SELECT generate_series(1, 5) AS n", &limit, onRecord, onFirst);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));

    first = 0;
    seen.clear();
    // Without records neither callback runs, whether or not the query has parameters.
    p->ForEachRecordInQuery("SELECT 1 AS n WHERE false", &limit, onRecord, onFirst);
    p->ForEachRecordInQuery("SELECT n FROM generate_series(1, 3) n WHERE n > ?", Params({5}),
                            &limit, onRecord, onFirst);
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(seen.empty());
    p->ForEachRecordInQuery("SELECT 1 AS n WHERE false", nullptr, {});  // nothing to assert on
    // The missing callback is noticed once there is a record to pass to it.
    EXPECT_THROW(p->ForEachRecordInQuery("SELECT 1 AS n", nullptr, {}), EAssertionFailed);
}

TEST_F(QueriesDatabaseTest, AKilledBackendIsReconnectedOnceAndTheStatementRunsAgain) {
    // One way of using the provider. The loop below runs each on a fresh provider whose session
    // has just been killed, and expects the same recovery from all of them.
    struct Operation {
        const char* name;
        std::function<void(TDataGateBase&)> run;
    };
    const Operation operations[] = {
        {"ExecNonQuery",
         [&](TDataGateBase& p) {
             // Zero rows, since this test has no camera with exactly this name; what counts is
             // that the statement was run again.
             EXPECT_EQ(p.ExecNonQuery("UPDATE dbo.Cameras SET Number = 1 WHERE CameraName = ?",
                                      Params({tag})),
                       0);
         }},
        {"ExecQuery",
         [](TDataGateBase& p) {
             EXPECT_EQ(p.ExecQuery("SELECT 7 AS x", keepResult)->FieldByName("x").AsInteger(), 7);
         }},
        {"ExecQueryProc",
         [](TDataGateBase& p) {
             TQuery q;
             // The true lets ExecQueryProc repair a lost connection. The blanks around the text
             // are removed before it becomes the query's SQL.
             p.ExecQueryProc(q, "  SELECT 8 AS x  ", true);
             EXPECT_EQ(q.SQL(), "SELECT 8 AS x");
             EXPECT_EQ(q.FieldByName("x").AsInteger(), 8);
         }},
        {"ExecQueryProc async",
         [](TDataGateBase& p) {
             TQuery q;
             // The last argument makes the query asynchronous, with no cancel flag; recovery must
             // work on this path as well.
             p.ExecQueryProc(q, "SELECT 9 AS x", true, nullptr, true);
             EXPECT_EQ(q.FieldByName("x").AsInteger(), 9);
         }},
        {"ExecProcedure",
         [](TDataGateBase& p) {
             int ret = 0;
             auto r = p.ExecProcedure("dbo.uspEchoArguments 1 'a' 2", ret, keepResult);
             EXPECT_EQ(r->FieldByName("TextArg").AsString(), "a");
         }},
        {"forward query",
         [](TDataGateBase& p) {
             TForwardQuery q;
             // A forward query opens itself through the provider it is given, so recovery has to
             // happen inside Open.
             q.Provider = &p;
             q.SetSQL("SELECT 11 AS x");
             q.Open();
             EXPECT_EQ(q.FieldByName("x").AsInteger(), 11);
         }},
        {"table writer",
         [&](TDataGateBase& p) {
             TTableWriter writer(p, "dbo.Cameras", "ID_Camera");
             // The result is the new row's identity, which has to come from the repeated insert.
             EXPECT_GT(writer.Insert({{"CameraName", tag + "w"}})->asInt(), 0);
             EXPECT_EQ(CamerasTagged(p), 1);  // exactly one row, not two
         }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.name);
        // Each round expects its own sequence, so the messages of the round before are dropped.
        host.posted.clear();
        auto p = Connect();
        // The session of the previous provider may take a moment to disappear; without this wait
        // the kill below could count two.
        ASSERT_TRUE(login->sessionsSettleAt(1));
        ASSERT_EQ(login->terminateSessions(), 1);
        op.run(*p);
        // A single 1 between the two 2s: one loss, one repair.
        EXPECT_EQ(host.reconnectParams(), (std::vector<std::intptr_t>{2, 1, 2}));
        EXPECT_EQ(p->Error.State, ErrNoError);
        EXPECT_TRUE(login->sessionsSettleAt(1));
    }
    const auto log = setup.log();
    EXPECT_NE(log.find("Exception in ExecQueryProc : SELECT 7 AS x"), std::string::npos);
    EXPECT_NE(log.find("Error Class: Exception Error Message: "), std::string::npos);
    // ExecQuery works through ExecQueryProc, so one lost statement leaves an entry from both.
    EXPECT_NE(log.find("Exception in ExecQuery: SELECT 7 AS x"), std::string::npos);
    EXPECT_NE(log.find("Exception in ExecProcedure : dbo.uspEchoArguments 1 'a' 2"),
              std::string::npos);
    EXPECT_NE(log.find("Exception in TTableWriter.Insert : INSERT INTO dbo.Cameras"),
              std::string::npos);
}

TEST_F(QueriesDatabaseTest, ALossThatRecursRaisesOnceTheConnectionIsRepaired) {
    auto p = Connect();
    bool armed = true;
    // Pumping happens during the repair, which gives the test a moment between the repair and the
    // second try.
    host.onProcessMessages = [&] {
        // Right after the first repair: the retried statement finds its session gone again.
        if (armed && host.reconnectParams().size() == 3) {
            // Disarmed first, so that the session is killed just once more and the second repair
            // can hold.
            armed = false;
            login->terminateSessions();
        }
    };
    ASSERT_EQ(login->terminateSessions(), 1);
    try {
        p->ExecQuery("SELECT 1", keepResult);
        FAIL() << "no exception";
    } catch (const odbc::OdbcError& e) {
        FAIL() << "the database's own error escaped: " << e.what();
    } catch (const Exception& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    // Two losses and two repairs after the first connection, and then no third try of the
    // statement.
    EXPECT_EQ(host.reconnectParams(), (std::vector<std::intptr_t>{2, 1, 2, 1, 2}));
    EXPECT_EQ(p->Error.State, ErrNoError);  // repaired for the next caller
    EXPECT_EQ(p->ExecQuery("SELECT 2 AS x", keepResult)->FieldByName("x").AsInteger(), 2);
}

TEST_F(QueriesDatabaseTest, StatementErrorsAreRaisedWithoutReconnecting) {
    auto p = Connect();
    try {
        p->ExecQuery("SELECT * FROM dbo.NoSuchTable", keepResult);
        FAIL() << "no exception";
    } catch (const odbc::OdbcError& e) {
        // PostgreSQL's state for a table that does not exist; the connection itself is fine.
        EXPECT_EQ(e.sqlState(), "42P01");
    }
    auto insert = Params({door, 1});
    EXPECT_EQ(p->ExecNonQuery("INSERT INTO dbo.AlarmZone (DOOR_ID, ZONE_NO) VALUES (?, ?)", insert),
              1);
    // The same door and zone number a second time breaks the table's unique rule, an error that a
    // repetition could not cure.
    EXPECT_THROW(
        p->ExecNonQuery("INSERT INTO dbo.AlarmZone (DOOR_ID, ZONE_NO) VALUES (?, ?)", insert),
        odbc::OdbcError);
    int ret = 0;
    EXPECT_THROW(p->ExecProcedure("dbo.uspNoSuchProcedure 1", ret, cleanupResult), odbc::OdbcError);
    // The constructor's message is still the only one, after three failed statements.
    EXPECT_EQ(host.reconnectParams(), (std::vector<std::intptr_t>{2}));
    auto count = p->ExecQuery("SELECT count(*) AS n FROM dbo.AlarmZone WHERE DOOR_ID = ?",
                              Params({door}), keepResult);
    // The refused insert left nothing behind.
    EXPECT_EQ(count->FieldByName("n").AsInteger(), 1);
    const auto log = setup.log();
    EXPECT_NE(log.find("Exception in ExecQueryProc : SELECT * FROM dbo.NoSuchTable"),
              std::string::npos);
    EXPECT_NE(log.find("Exception in ExecQuery: SELECT * FROM dbo.NoSuchTable"), std::string::npos);
    EXPECT_NE(log.find("Exception in ExecNonQuery : INSERT INTO dbo.AlarmZone"), std::string::npos);

    // Without ReconnectOnError even a lost connection is only reported.
    ASSERT_EQ(login->terminateSessions(), 1);
    TQuery q;
    // The false switches recovery off for this call, so the database's own error comes through
    // unchanged.
    EXPECT_THROW(p->ExecQueryProc(q, "SELECT 1", false), odbc::OdbcError);
    EXPECT_EQ(host.reconnectParams(), (std::vector<std::intptr_t>{2}));
}

TEST_F(QueriesDatabaseTest, AnAsynchronousQueryPumpsAndStopsWhenTheFlagIsSet) {
    auto p = Connect();
    // Used as a column name, it makes this statement recognisable in the server's list of
    // sessions.
    const std::string marker = "sleep_" + test::db::RandomText(8);
    // Lives in the test and is passed by address, so it has to outlast the call that watches it.
    std::atomic<bool> cancel{false};
    int pumps = 0;
    host.onProcessMessages = [&] {
        ++pumps;
        // Cancels once the server is seen to run the statement, so the test stops a query in
        // progress and not one that was never sent. After that the server is not asked again.
        if (!cancel && Running(marker)) cancel = true;  // as a Cancel button would
    };
    TQuery q;
    const auto start = steady_clock::now();
    p->ExecQueryProc(q, "SELECT pg_sleep(60) AS " + marker, false, &cancel, true);
    // The statement would sleep for 60 seconds; a return in under 30 means that it was stopped.
    EXPECT_LT(steady_clock::now() - start, seconds(30));
    EXPECT_TRUE(cancel);
    // A cancelled query is no error: the call returns normally and leaves the dataset closed.
    EXPECT_FALSE(q.Active());
    EXPECT_GE(pumps, 1);
    // The provider must let go of the flag's address, which is not valid beyond this test.
    EXPECT_EQ(p->CancelVar, nullptr);
    // The statement was stopped on the server too, not just given up by the client.
    EXPECT_FALSE(Running(marker));
    EXPECT_EQ(host.reconnectParams(), (std::vector<std::intptr_t>{2}));
    EXPECT_EQ(setup.log().find("Exception"), std::string::npos) << setup.log();

    // The provider works on; an asynchronous statement without a cancel also pumps.
    host.onProcessMessages = [&] { ++pumps; };
    pumps = 0;
    p->ExecNonQuery("INSERT INTO dbo.Cameras (CameraName) VALUES (?)", Params({tag}));
    // The subquery yields true after 0.2 seconds, which makes the update slow enough to pump more
    // than once without changing which row it hits.
    EXPECT_EQ(p->ExecNonQuery("UPDATE dbo.Cameras SET Number = 1 WHERE CameraName = ? AND (SELECT "
                              "true FROM pg_sleep(0.2))",
                              Params({tag}), true),
              1);
    EXPECT_GT(pumps, 1);
    // The query object from the cancelled run can be used again.
    p->ExecQueryProc(q, "SELECT 5 AS x", false, nullptr, true);
    EXPECT_EQ(q.FieldByName("x").AsInteger(), 5);

    // Code that runs during pumping cannot use the provider that pumps.
    int busy = 0;
    host.onProcessMessages = [&] {
        try {
            // Comes from inside the running statement, so it must be refused before it reaches the
            // connection.
            p->ExecQuery("SELECT 1", keepResult);
        } catch (const EProviderBusy&) {
            ++busy;
        }
    };
    p->ExecNonQuery("SELECT pg_sleep(0.1)", true);
    EXPECT_GT(busy, 0);
}

TEST_F(QueriesDatabaseTest, TheCommandTimeOutStopsALongStatement) {
    auto o = options();
    // Far shorter than the 30 seconds of the statement, so the time-out is what ends it.
    o.commandTimeout = seconds(1);
    auto p = Connect(o);
    const auto start = steady_clock::now();
    EXPECT_THROW(p->ExecQuery("SELECT pg_sleep(30)", keepResult), Exception);
    EXPECT_LT(steady_clock::now() - start, seconds(15));
    // A statement that timed out must not make the connection unusable for the next one.
    EXPECT_EQ(p->ExecQuery("SELECT 3 AS x", keepResult)->FieldByName("x").AsInteger(), 3);
    EXPECT_NE(setup.log().find("Exception in ExecQuery: SELECT pg_sleep(30)"), std::string::npos);
}

TEST_F(QueriesDatabaseTest, MemoryTablesAreFilledRefilledAndRebuilt) {
    auto p = Connect();
    std::unique_ptr<TTmpTable> table;
    // True says that the table was built, here because there was none; false would say that
    // existing columns were refilled.
    EXPECT_TRUE(
        p->FillUpMemoryTable(table, "SELECT n, 'row' || n AS name FROM generate_series(1, 3) n"));
    ASSERT_TRUE(table && table->Active());
    EXPECT_EQ(table->RecordCount(), 3u);
    // After filling, the table stands on its first record and not on the last one added.
    EXPECT_EQ(table->RecNo(), 1);
    EXPECT_EQ(table->FieldByName("NAME").AsString(), "row1");

    // The columns are the same, so the old three rows are replaced by 4 and 5 in the same table.
    // The cast gives the parameter a definite type for generate_series.
    EXPECT_FALSE(p->FillUpMemoryTable(
        table, "SELECT n, 'new' || n AS name FROM generate_series(CAST(? AS integer), 5) n",
        Params({4})));
    EXPECT_EQ(table->RecordCount(), 2u);
    EXPECT_EQ(table->FieldByName("name").AsString(), "new4");

    // Other columns: the table takes them rather than pouring rows into the old ones.
    EXPECT_TRUE(p->FillUpMemoryTable(table, "SELECT 'x' AS label, 2.5::float8 AS weight, 7 AS n"));
    ASSERT_EQ(table->FieldCount(), 3u);
    EXPECT_EQ(table->Fields(0).FieldName(), "label");
    EXPECT_DOUBLE_EQ(table->FieldByName("weight").AsFloat(), 2.5);
    EXPECT_EQ(table->RecordCount(), 1u);

    // The copy is the table's own: edits stay in memory.
    table->Edit();
    table->FieldByName("label").SetValue("y");
    table->Post();
    EXPECT_EQ(table->FieldByName("label").AsString(), "y");

    table->Close();
    // A closed table with matching columns is opened again and refilled, which still counts as
    // false.
    EXPECT_FALSE(p->FillUpMemoryTable(table, "SELECT 'z' AS label, 1.5::float8 AS weight, 8 AS n"));
    EXPECT_TRUE(table->Active());
    EXPECT_EQ(table->FieldByName("n").AsInteger(), 8);
    // A result without rows empties the table but keeps it, since the columns still match.
    EXPECT_FALSE(p->FillUpMemoryTable(
        table, "SELECT 'z' AS label, 1.5::float8 AS weight, 8 AS n WHERE false"));
    EXPECT_TRUE(table->IsEmpty());

    TDataGateBase::DestroyMemoryTable(table);
    EXPECT_EQ(table, nullptr);
    // The pointer is null by now, and a second call must accept that.
    TDataGateBase::DestroyMemoryTable(table);
}

TEST_F(QueriesDatabaseTest, StupidLocateReopensTheQueryAndMatchesBigNumbersExactly) {
    auto p = Connect();
    auto cameras = p->ExecQuery(
        "SELECT ID_Camera, CameraName FROM dbo.Cameras WHERE starts_with(CameraName, ?)",
        Params({tag}), keepResult);
    // The dataset was read before the row exists; it can find the row later just by running its
    // query again.
    EXPECT_TRUE(cameras->IsEmpty());
    p->ExecNonQuery("INSERT INTO dbo.Cameras (CameraName) VALUES (?)", Params({tag + "-new"}));
    // Reopening uses the stored SQL and parameters, after which the new camera is there and
    // becomes the current record.
    EXPECT_TRUE(TDataGateBase::StupidLocate(*cameras, "cameraname", Value(tag + "-new")));
    EXPECT_EQ(cameras->RecordCount(), 1u);

    // 2^53 + 1 is 9007199254740993, the first whole number that a double cannot hold; it would be
    // rounded to 2^53.
    const std::int64_t big = (std::int64_t{1} << 53) + 1;
    auto q = p->ExecQuery(
        "SELECT * FROM (VALUES (CAST(? AS bigint), 'a'), (CAST(? AS bigint), 'b')) AS v(Big, Name)",
        Params({std::int64_t{1} << 53, big}), keepResult);
    ASSERT_EQ(q->Fields(0).DataType(), DataType::Int64);
    // Compared as doubles, both rows would look alike and "a" would be found first. Getting "b"
    // shows that the comparison stays in whole numbers.
    EXPECT_TRUE(TDataGateBase::StupidLocate(*q, "BIG", Value(big)));
    EXPECT_EQ(q->FieldByName("Name").AsString(), "b");
    // 2^53 + 2 is in neither row, so there is nothing to find.
    EXPECT_FALSE(TDataGateBase::StupidLocate(*q, "Big", Value(big + 1)));
}

TEST_F(QueriesDatabaseTest, DatasetsWriteThroughTheTableWriter) {
    auto p = Connect();
    auto zones = p->ExecQuery("SELECT * FROM dbo.AlarmZone WHERE DOOR_ID = ? ORDER BY ZONE_NO",
                              Params({door}), keepResult);
    // Names the table that changes are written to and the key column that finds the row again.
    zones->SetUpdateTable("dbo.AlarmZone", "ID_ZONE");
    for (int n = 1; n <= 2; ++n) {
        zones->Append();
        zones->FieldByName("DOOR_ID").SetValue(door);
        zones->FieldByName("ZONE_NO").SetValue(n);
        zones->FieldByName("ZONE_NAME").SetValue("Zone " + std::to_string(n) + " it's");
        // Column names that begin with a digit are valid in PostgreSQL only when quoted, so these
        // two also test how the writer builds its SQL.
        zones->FieldByName("4STATE_ZONE").SetValue(false);
        zones->FieldByName("24HOURS").SetValue(n == 2);
        zones->Post();
        EXPECT_GT(zones->FieldByName("ID_ZONE").AsInteger(), 0);  // the identity, read back
    }
    // Appending leaves the new record current, so this is the identity of zone 2.
    const int second = zones->FieldByName("ID_ZONE").AsInteger();
    // Locating reads the rows again, so the checks below see what the server stored and not what
    // was typed in.
    ASSERT_TRUE(TDataGateBase::StupidLocate(*zones, "ID_ZONE", Value(second)));
    EXPECT_TRUE(zones->FieldByName("24HOURS").AsBoolean());
    EXPECT_FALSE(zones->FieldByName("4STATE_ZONE").AsBoolean());
    EXPECT_EQ(zones->FieldByName("SLUGGISHENESS").AsInteger(), 300);  // the server's default
    EXPECT_EQ(zones->FieldByName("ZONE_NAME").AsString(), "Zone 2 it's");

    zones->Edit();
    zones->FieldByName("SLUGGISHENESS").SetValue(150);
    // An empty Value writes NULL.
    zones->FieldByName("SHORT_NAME").SetValue(Value());
    zones->Post();
    ASSERT_TRUE(TDataGateBase::StupidLocate(*zones, "ID_ZONE", Value(second)));
    EXPECT_EQ(zones->FieldByName("SLUGGISHENESS").AsInteger(), 150);

    // A failed post reaches the caller with the database's message, and nothing is retried.
    zones->Edit();
    zones->FieldByName("ZONE_NO").SetValue(1);  // taken by the first zone
    try {
        zones->Post();
        FAIL() << "no exception";
    } catch (const odbc::OdbcError& e) {
        EXPECT_EQ(e.sqlState(), "23505") << e.what();
    }
    // The edit stays open, so the user could correct the value and post again; here it is
    // cancelled before the next step.
    EXPECT_EQ(zones->State(), TDataSetState::dsEdit);
    zones->Cancel();

    // Deletes the current record, which is the second zone.
    zones->Delete();
    ASSERT_FALSE(TDataGateBase::StupidLocate(*zones, "ID_ZONE", Value(second)));
    EXPECT_EQ(zones->RecordCount(), 1u);
    // Through all these writes, the failed one included, the connection was never taken for lost.
    EXPECT_EQ(host.reconnectParams(), (std::vector<std::intptr_t>{2}));

    // Rows of a rolled-back transaction are gone; a committed one's stay.
    TTableWriter cameras(*p, "dbo.Cameras", "ID_Camera");
    {
        // Leaving the block without Commit rolls the transaction back.
        TTransaction transaction(*p);
        cameras.Insert({{"CameraName", tag + "-rolled-back"}});
        EXPECT_TRUE(p->InTransaction());
    }
    EXPECT_FALSE(p->InTransaction());
    EXPECT_EQ(CamerasTagged(*p), 0);
    {
        TTransaction transaction(*p);
        // The identity is needed inside the transaction, where the update finds the uncommitted
        // row by it.
        const auto id = cameras.Insert({{"CameraName", tag + "-kept"}});
        EXPECT_EQ(cameras.Update(*id, {{"Number", 4}}), 1);
        transaction.Commit();
    }
    EXPECT_EQ(CamerasTagged(*p), 1);

    // A connection lost inside a transaction is repaired but the statement is not retried.
    {
        TTransaction transaction(*p);
        cameras.Insert({{"CameraName", tag + "-lost"}});
        ASSERT_EQ(login->terminateSessions(), 1);
        // The first insert died with the session. Repeating just this one on the new connection
        // would write half of the transaction, so the error is raised instead.
        EXPECT_THROW(cameras.Insert({{"CameraName", tag + "-lost2"}}), Exception);
        // The server ended the transaction along with the session, and the repaired connection
        // starts without one.
        EXPECT_FALSE(p->InTransaction());
        // Commit must fail here; success would tell the caller that lost rows had been saved.
        EXPECT_THROW(transaction.Commit(), odbc::OdbcError);
    }
    // Just the camera kept by the committed transaction.
    EXPECT_EQ(CamerasTagged(*p), 1);
}

TEST_F(QueriesDatabaseTest, ABoundDatasetReopensAfterALostConnection) {
    auto p = Connect();
    p->ExecNonQuery("INSERT INTO dbo.Cameras (CameraName) VALUES (?)", Params({tag}));
    TDBaseObject table(p.get(), cmdTable, "dbo.Cameras");
    // Opens the dataset for the first time too; the constructor just describes the command.
    table.Reconnect();
    ASSERT_TRUE(table.DataSet->Active());
    // The data source is attached to the dataset once it is open.
    EXPECT_EQ(table.DataSource->DataSet, table.DataSet.get());
    EXPECT_TRUE(TDataGateBase::StupidLocate(*table.DataSet, "CameraName", Value(tag)));

    ASSERT_EQ(login->terminateSessions(), 1);
    TDBaseObject proc(p.get(), cmdStoredProc, "dbo.uspCameraCount");
    // Parameters are set before Reconnect, because that is what runs the procedure.
    proc.DataSet->Parameters = Params({tag});
    // The session is already gone, so the open meets the loss, has it repaired and then succeeds.
    proc.Reconnect();
    ASSERT_TRUE(proc.DataSet->Active());
    // The procedure's result is the first field: one camera with this tag.
    EXPECT_EQ(proc.DataSet->Fields(0).AsInteger(), 1);
    EXPECT_EQ(host.reconnectParams(), (std::vector<std::intptr_t>{2, 1, 2}));

    // A bad command is tried once, logged, and left closed: no reconnection loop.
    TDBaseObject bad(p.get(), cmdText, "SELECT * FROM dbo.NoSuchTable");
    bad.Reconnect();
    EXPECT_FALSE(bad.DataSet->Active());
    // The data source is detached, so whatever is bound to it does not work on a closed dataset.
    EXPECT_EQ(bad.DataSource->DataSet, nullptr);
    // Unchanged: the bad statement was not mistaken for a lost connection.
    EXPECT_EQ(host.reconnectParams(), (std::vector<std::intptr_t>{2, 1, 2}));
    EXPECT_NE(setup.log().find("TDBaseObject.Reconnect: SELECT * FROM dbo.NoSuchTable"),
              std::string::npos);
}

}  // namespace

namespace {

// Rows of every kind of value, a text longer than one fetch chunk, and more rows than the
// driver fetches in one block.
constexpr const char* kEveryKind =
    "SELECT g AS n, g::bigint * 3000000000 AS big, 'zone ' || g || ' \u00fc' AS name, "
    "CASE WHEN g % 2 = 0 THEN NULL ELSE g END AS maybe, g % 3 = 0 AS flag, "
    "timestamp '2024-01-31 23:59:58' + g * interval '1 second' AS at, g / 4.0 AS quarter, "
    "g * 0.5::float8 AS half, decode(lpad(to_hex(g), 4, '0'), 'hex') AS bytes, "
    "repeat('x', CASE WHEN g = 3 THEN 5000 ELSE 1 END) AS long_text "
    "FROM generate_series(1, ?) g ORDER BY g";

// Prepares a forward query without running it; the caller decides when to Open, and p has to
// outlive the result.
std::unique_ptr<TForwardQuery> Forward(TDataGateBase& p, const std::string& sql,
                                       std::vector<Parameter> params) {
    auto q = std::make_unique<TForwardQuery>();
    q->Provider = &p;
    q->SetSQL(sql);
    q->Parameters = std::move(params);
    return q;
}

}  // namespace

TEST_F(QueriesDatabaseTest, AForwardQueryReadsTheRowsOfATableOneAtATime) {
    // The driver reads through a server cursor, a block at a time, as SQL Server's streams.
    struct CursorFetch {
        // Set before the provider connects. As an object with a destructor it is undone even when
        // a fatal assertion leaves the test early, and other tests do not inherit it.
        CursorFetch() { ::setenv("KORVAN_PG_FETCH_ROWS", "1000", 1); }
        ~CursorFetch() { ::unsetenv("KORVAN_PG_FETCH_ROWS"); }
    } cursorFetch;
    auto p = Connect();
    // With 1000 rows to a block this makes two full blocks and a half one, so the reading crosses
    // block borders and ends inside one.
    constexpr int kRows = 2500;
    // The same query read in full serves as the expected result for the comparison row by row.
    const auto table = p->ExecQuery(kEveryKind, Params({kRows}), keepResult);
    ASSERT_EQ(table->RecordCount(), static_cast<std::size_t>(kRows));
    auto q = Forward(*p, kEveryKind, Params({kRows}));
    q->Open();
    ASSERT_EQ(q->Columns().size(), table->Columns().size());
    for (std::size_t c = 0; c < q->Columns().size(); ++c) {
        EXPECT_EQ(q->Columns()[c].name, table->Columns()[c].name);
        EXPECT_EQ(q->Columns()[c].type, table->Columns()[c].type);
    }
    // Taken once before the loop; the field is looked up regardless of case.
    const auto name = q->FieldByName("NAME");
    int rows = 0;
    for (; !q->Eof(); q->Next(), ++rows) {
        // Stops the loop if the end is never reported.
        ASSERT_LT(rows, kRows);
        EXPECT_EQ(q->RecNo(), rows + 1);
        // One record is held at a time, so the data has a single row at index 0 while RecNo goes
        // on counting.
        EXPECT_EQ(q->RecordCount(), 1u);
        const auto got = q->Data().row(0);
        const auto want = table->Data().row(static_cast<std::size_t>(rows));
        // With both ends given, equal also fails when the rows differ in length.
        ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << rows;
        if (rows == 0) {
            EXPECT_EQ(name.AsString(), "zone 1 \u00fc");
            // It only goes forward, and its records stay as the server sent them.
            EXPECT_NO_THROW(q->First());
            // Pointers to member functions let one loop check every move that is refused.
            for (auto move : {&TDataSet::Prior, &TDataSet::Last, &TDataSet::Append, &TDataSet::Edit,
                              &TDataSet::Delete})
                EXPECT_THROW((q.get()->*move)(), EDatabaseError);
        }
        // The statement holds the connection until the last row has been read.
        if (rows == kRows / 2) {
            EXPECT_THROW(p->ExecQuery("SELECT 1", keepResult), EProviderBusy);
        }
    }
    EXPECT_EQ(rows, kRows);
    EXPECT_THROW(q->First(), EDatabaseError);
    EXPECT_EQ(q->FieldByName("n").AsInteger(), kRows) << "the last record stays current";
    // Reaching the end has freed the connection without a Close.
    EXPECT_EQ(p->ExecQuery("SELECT 7 AS n", keepResult)->FieldByName("n").AsInteger(), 7);

    // Closed half-way, it gives the connection back; opened again, it starts over.
    q->Open();
    q->Close();
    EXPECT_EQ(p->ExecQuery("SELECT 8 AS n", keepResult)->FieldByName("n").AsInteger(), 8);
    auto empty = Forward(*p, kEveryKind, Params({0}));
    empty->Open();
    EXPECT_TRUE(empty->Eof());
    // An empty result still has its columns, so a caller can build a view from them.
    EXPECT_EQ(empty->FieldCount(), table->FieldCount());
    EXPECT_EQ(empty->RecNo(), 0);
    EXPECT_EQ(p->ExecQuery("SELECT 9 AS n", keepResult)->FieldByName("n").AsInteger(), 9);

    // A statement that fails is logged and raised, and leaves the provider free.
    auto wrong = Forward(*p, "SELECT * FROM dbo.NoSuchTable WHERE x = ?", Params({1}));
    EXPECT_ANY_THROW(wrong->Open());
    EXPECT_FALSE(wrong->Active());
    EXPECT_NE(setup.log().find("Exception in ExecQuery: SELECT * FROM dbo.NoSuchTable"),
              std::string::npos)
        << setup.log();
    EXPECT_EQ(p->ExecQuery("SELECT 10 AS n", keepResult)->FieldByName("n").AsInteger(), 10);

    // A connection lost half-way fails the read, which is logged; the rows cannot be read
    // again, and the next statement repairs the connection.
    auto lost = Forward(*p, "SELECT 'lost' AS marker, " + std::string(kEveryKind).substr(7),
                        Params({kRows}));
    lost->Open();
    ASSERT_TRUE(login->sessionsSettleAt(1));
    ASSERT_EQ(login->terminateSessions(), 1);
    // Starts at 1 because Open has already read the first record.
    int seen = 1;
    // Rows of the block already fetched can still be handed out, so the failure may come after
    // some of them, but before all 2500.
    EXPECT_ANY_THROW(while (!lost->Eof()) {
        lost->Next();
        ++seen;
    });
    EXPECT_LT(seen, kRows);
    EXPECT_NE(setup.log().find("SELECT 'lost' AS marker"), std::string::npos) << setup.log();
    // The failed read did not keep the connection: the next statement finds it free, has it
    // repaired and gets its answer.
    EXPECT_EQ(p->ExecQuery("SELECT 12 AS n", keepResult)->FieldByName("n").AsInteger(), 12);
}
