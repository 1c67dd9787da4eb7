// The inspector's provider: FreeTDS's failure paths on loopback ports, statements, batches and
// temporary tables on the PostgreSQL test cluster, and, when one is named, a real SQL Server.
#include "modules/datacheck/provider.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "modules/datacheck/analysis.h"
#include "modules/datacheck/check_sql.h"
#include "modules/datacheck/const_var.h"
#include "platform/paths.h"
#include "support/db/loopback_port.h"
#include "support/db/provider_setup.h"
#include "support/db/test_database.h"
#include "support/tds/scripted_tds_server.h"

namespace {

using namespace datacheck;
using std::chrono::seconds;
using std::chrono::steady_clock;
using test::db::LoopbackPort;
using test::db::ProviderSetup;

// GoogleTest builds the fixture anew for each test, so a test that removes, rewrites or re-permits
// the settings file does so through a ProviderSetup object of its own.
class FreeTdsProvider : public ::testing::Test {
  protected:
    // Distinctive enough that finding it in a row's note can only mean that the note repeats the
    // setting; TheRoleRowSaysWhichSettingIsMissing searches for it.
    static constexpr const char* kRolePassword = "0123456789abcdefghijABCDEFGHIJ!#";
    // Each call writes the settings file again and then returns options that lead to it, so a test
    // may call this for the file alone and drop the result. The file holds one port at a time: the
    // last call wins.
    datagate::ProviderOptions optionsFor(int port, seconds loginTimeout,
                                         const std::string& rolePassword = kRolePassword) {
        // An empty rolePassword leaves the AppRolePassword line out altogether instead of writing
        // the key with an empty value; that is how a test gets an installation without the
        // setting.
        setup.writeSettingsText(
            "[Software\\Korvan\\DataGate]\nDialect=SqlServer\nDriver=FreeTDS\n"
            "Port=" +
            std::to_string(port) + "\nLogin=site\nLoginPassword=pw\n" +
            (rolePassword.empty() ? "" : "AppRolePassword=" + rolePassword + "\n"));
        auto options = DataCheckOptions();
        options.environment = setup.environment(nullptr);
        // Only the time limit for connecting is set here. The limit for statements keeps the value
        // from DataCheckOptions unless a test changes commandTimeout in the returned options.
        options.firstConnectTimeout = loginTimeout;
        return options;
    }
    ProviderSetup setup;
};

TEST_F(FreeTdsProvider, ClosedPortIsAFailedConnectionAndNoCheckRuns) {
    LoopbackPort closed(false);
    const auto start = steady_clock::now();
    // The constructor itself connects. A failure does not throw but stays in Error, and the object
    // can still be questioned afterwards.
    TDataCheckProvider provider("127.0.0.1", optionsFor(closed.port(), seconds(30)));
    // The login time-out is 30 seconds, so ending in under 10 shows that the refusal was reported
    // at once and not waited out.
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    EXPECT_EQ(provider.Error.State, datagate::ErrConnectionFailed);
    // The database and user names are filled in although nothing was connected; the user is the
    // Login value that optionsFor wrote.
    EXPECT_EQ(provider.DatabaseName, "master");
    EXPECT_EQ(provider.UserName, "site");
    EXPECT_FALSE(provider.IsOpen());
    TResults results;
    EXPECT_EQ(provider.CheckDBServer(results), cfConnectionClosed);
    EXPECT_NE(setup.log().find("TDataCheckProvider.Create: 127.0.0.1"), std::string::npos);
    EXPECT_EQ(setup.log().find("pw"), std::string::npos);
}

// The same checker is asked twice, before and after its settings file disappears. The second
// answer names the missing file, so the settings are read for each check and not just when the
// checker is made.
TEST_F(FreeTdsProvider, AFailedConnectionKeepsItsReasonForTheUser) {
    LoopbackPort closed(false);
    ServerChecker checker(optionsFor(closed.port(), seconds(30)));
    TResults results;
    CheckStop stop;
    EXPECT_EQ(checker.Check("127.0.0.1", results, stop), std::nullopt);
    // A reference, so it follows stop: after stop is emptied and filled by the second check, the
    // same name reads the new reason.
    const auto& reason = stop.reason;
    EXPECT_NE(reason, "");
    // "not found" is the wording for a missing settings file, tested further down. Here the file
    // exists, so the reason has to be about the connection.
    EXPECT_EQ(reason.find("not found"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("pw"), std::string::npos) << reason;
    // Only the first 20 characters have to match, so the log entry and the reason may differ
    // further on. An empty reason would be found in any text, which is why it is excluded first.
    EXPECT_NE(setup.log().find(reason.substr(0, 20)), std::string::npos) << setup.log();

    // Without the installation's settings the reason says so.
    std::filesystem::remove(setup.settingsFile());
    stop = {};
    EXPECT_EQ(checker.Check("127.0.0.1", results, stop), std::nullopt);
    EXPECT_NE(reason.find(setup.settingsFile().string() + " not found"), std::string::npos)
        << reason;

    // The log can be written here; not in a folder under a plain file.
    EXPECT_EQ(checker.UnwritableLog(), "");
    // A regular file cannot have anything below it, so creating the data folder fails even for
    // root, whom permission bits would not stop.
    std::ofstream(setup.folder() / "plain") << "x";
    platform::SetDataFolder(setup.folder() / "plain" / "data");
    EXPECT_EQ(checker.UnwritableLog(),
              (setup.folder() / "plain" / "data" / "ADOError.log").string());
    // The data folder is set through a free function and not on the fixture, so it is put back
    // here. The checks above are non-fatal, so this line is reached even when they fail.
    platform::SetDataFolder(setup.dataFolder());
}

// A server that takes the connection and never answers holds the attempt for its whole login
// time-out; a cancel ends the check at once and leaves the attempt to end alone.
TEST_F(FreeTdsProvider, CancelEndsTheCheckWhileTheConnectionAttemptWaits) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed and its port never set, so the kernel picks a free one; getsockname
    // reads it back for the settings file.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Nobody calls accept. The kernel completes the handshake for a listening socket by itself, so
    // the driver gets its connection and then waits for an answer that does not come.
    ASSERT_EQ(::listen(listener, 4), 0);

    ServerChecker checker(optionsFor(ntohs(address.sin_port), seconds(120)));
    // The check blocks, so it runs on a second thread while this one cancels it. Its results and
    // stop are local to that thread; only the checker is shared.
    auto check = std::async(std::launch::async, [&] {
        TResults results;
        CheckStop stop;
        return checker.Check("127.0.0.1", results, stop);
    });
    // The driver has connected: the attempt waits for the server's answer.
    pollfd pending{listener, POLLIN, 0};
    // A listening socket becomes readable when a connection is queued on it, so this returns as
    // soon as the driver has connected. Cancelling earlier would test a check that is not yet
    // waiting.
    ASSERT_EQ(::poll(&pending, 1, 30000), 1);
    const auto start = steady_clock::now();
    checker.Cancel();
    // The login time-out is 120 seconds, so a check that is ready within 20 was ended by Cancel
    // and not by the time-out.
    ASSERT_EQ(check.wait_for(seconds(20)), std::future_status::ready);
    EXPECT_LT(steady_clock::now() - start, seconds(20));
    // A cancelled check ends with an exception, which the future hands on. A failed connection
    // would return nullopt instead, so the two outcomes stay distinct.
    EXPECT_THROW(check.get(), std::exception);

    // Refused, the attempt left behind ends and logs its failure, touching nothing else.
    ::close(listener);
    // The wait also keeps the fixture, with its settings and log, alive until the attempt left
    // behind has written its entry.
    const auto deadline = steady_clock::now() + seconds(60);
    while (setup.log().find("TDataCheckProvider.Create") == std::string::npos &&
           steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(setup.log().find("TDataCheckProvider.Create: 127.0.0.1"), std::string::npos);
}

TEST_F(FreeTdsProvider, SilentServerFailsWithinTheLoginTimeOut) {
    LoopbackPort silent(true);
    const auto start = steady_clock::now();
    TDataCheckProvider provider("127.0.0.1", optionsFor(silent.port(), seconds(1)));
    const auto elapsed = steady_clock::now() - start;
    EXPECT_EQ(provider.Error.State, datagate::ErrConnectionFailed);
    // The time-out is one second; the lower bound leaves 100 ms for clock and rounding
    // differences. It shows that the provider waited for the server and did not fail for some
    // quicker reason.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, seconds(15));
}

TEST_F(FreeTdsProvider, AnInstanceNameThatCouldAddAnAttributeIsRefused) {
    LoopbackPort closed(false);
    // In an ODBC connection string a semicolon starts the next attribute and a closing brace ends
    // a quoted value. The third name has neither, but a space inside the instance name is refused
    // as well.
    for (const char* name : {"srv;Driver=/tmp/x.so", "srv\\a}b", "srv\\a b"}) {
        SCOPED_TRACE(name);
        TDataCheckProvider provider(name, optionsFor(closed.port(), seconds(5)));
        EXPECT_EQ(provider.Error.State, datagate::ErrConnectionFailed);
        EXPECT_NE(setup.log().find("Invalid connection setting Server"), std::string::npos);
    }
}

// SQL Server's time-out on the wire: the driver gives up (HYT00) and sends an ATTENTION, which
// the server must acknowledge before the connection serves again. The table held past the
// time-out is a finding, the table after it is still counted, and every later check runs.
TEST_F(FreeTdsProvider, ATableHeldPastTheTimeOutIsAFindingAndTheNextIsStillCounted) {
    test::tds::ScriptedTdsServer server;
    server.answerBatch(std::string(sql::kFindDatabase), "name", {"KorvanDB"});
    server.answerBatch(std::string(sql::kCountedTables), "TableName",
                       {"Accgroup", "TransLog", "ZoneLinks"});
    // The middle one of the three tables is held, so the test sees both a count before the
    // time-out and one after it.
    server.holdUntilAttention(sql::RowCountStatement("TransLog"));
    auto options = optionsFor(server.port(), seconds(15));
    // Only statements get the short limit; the login keeps its 15 seconds. It has to be set before
    // the provider is built, because the options are handed over there.
    options.commandTimeout = seconds(1);
    TDataCheckProvider provider("127.0.0.1", options);
    ASSERT_EQ(provider.Error.State, datagate::ErrNoError) << provider.ConnectionError;

    TResults results;
    // Zero flags: a table that could not be counted in time does not stop the run, unlike a lost
    // connection or a missing database.
    EXPECT_EQ(provider.CheckDBServer(results), 0);
    EXPECT_EQ(server.protocolErrors(), std::vector<std::string>());
    EXPECT_EQ(server.attentions(), 1);

    std::vector<std::string> batches;
    // Requests of other kinds are left out, so the comparison below covers the text batches alone.
    for (const auto& request : server.requests())
        if (request.kind == test::tds::TdsRequest::Kind::Batch) batches.push_back(request.text);
    // The order that has to come out: the count that times out, the statement that records it as a
    // finding, the next table's count, then the later checks, the reading of the results and the
    // dropping of the work table.
    std::vector<std::string> expected = {sql::RowCountStatement("TransLog"),
                                         sql::CountTimedOutStatement("TransLog"),
                                         sql::RowCountStatement("ZoneLinks")};
    for (const auto& statement : sql::CheckStatements().afterCounts) expected.push_back(statement);
    expected.push_back(std::string(sql::kSelectResults));
    expected.push_back(std::string(sql::kDropResults));
    // Guards the iterator arithmetic below: with fewer batches than expected, the start would lie
    // before begin(). Only the tail is compared; what was sent before the count of TransLog is
    // left open.
    ASSERT_GE(batches.size(), expected.size());
    EXPECT_EQ(
        std::vector(batches.end() - static_cast<std::ptrdiff_t>(expected.size()), batches.end()),
        expected);
    // The time-out is the only failure.
    const auto log = setup.log();
    const auto failure = log.find("Exception in ExecNonQuery : " + expected[0]);
    EXPECT_NE(failure, std::string::npos) << log;
    // The search starts one character after the first hit so as not to find it again. Had there
    // been no hit, npos + 1 wraps round to 0 and the whole log is searched.
    EXPECT_EQ(log.find("Exception in", failure + 1), std::string::npos) << log;
}

// Once connected, a step that fails shows the reason on its row: here the role, whose password
// the installation settings lack or may not give.
TEST_F(FreeTdsProvider, TheRoleRowSaysWhichSettingIsMissing) {
    test::tds::ScriptedTdsServer server;
    server.answerBatch(std::string(sql::kFindDatabase), "name", {"KorvanDB"});
    ServerChecker checker(optionsFor(server.port(), seconds(15), ""));
    ResultRows rows;
    EXPECT_EQ(CollectRows(checker, "127.0.0.1", nullptr, rows),
              Failures{std::string(kMsgNoAppRole)});
    // The first row is the native client's, the second the step that failed. Fatal, because the
    // lines below index rows[1].
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].param, kMsgNoAppRole);
    EXPECT_NE(rows[1].note.find("AppRolePassword"), std::string::npos) << rows[1].note;
    EXPECT_NE(rows[1].note.find(setup.settingsFile().string()), std::string::npos) << rows[1].note;
    // Without a password the role is not even asked for: the lack is noticed before anything about
    // it goes to the server.
    for (const auto& request : server.requests()) EXPECT_NE(request.text, "sp_setapprole");

    // A password in a file that others may read is ignored, and the row says so.
    optionsFor(server.port(), seconds(15));
    // The call above was made for the file it writes, now with a role password; the checker is the
    // one from the first half. Group read permission alone is enough to have the password ignored.
    std::filesystem::permissions(setup.settingsFile(), std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    rows.clear();
    CollectRows(checker, "127.0.0.1", nullptr, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].note.find("can be read by others than its owner"), std::string::npos)
        << rows[1].note;
    EXPECT_EQ(rows[1].note.find(kRolePassword), std::string::npos);
    EXPECT_EQ(server.protocolErrors(), std::vector<std::string>());
}

// --- the PostgreSQL test cluster ----------------------------------------------------------

class ClusterProvider : public test::db::DatabaseTest {
  protected:
    // A skip or a fatal failure in the base SetUp returns from that function only, so it has to be
    // checked here; otherwise a login would be created on a cluster that is not there. The login
    // comes before the settings, which contain its name and password.
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<test::db::ScratchLogin>(database());
        setup.writeSettings(database(), database().appRolePassword.reveal(), login->name(),
                            login->password().reveal());
    }
    // Whatever options a test passes, the environment is replaced by this fixture's, so the role
    // password comes from the settings written in SetUp or rewritten since. Host, database and
    // login are passed directly.
    std::unique_ptr<TDataCheckProvider> connect(
        datagate::ProviderOptions options = DataCheckOptions()) {
        options.environment = setup.environment(nullptr);
        return std::make_unique<TDataCheckProvider>(database().host, "KorvanDB", login->name(),
                                                    login->password(), options);
    }
    ProviderSetup setup;
    // Created in SetUp, once the database is known to be usable. A provider that a test holds is a
    // local of its body and so is destroyed before this login.
    std::unique_ptr<test::db::ScratchLogin> login;
};

TEST_F(ClusterProvider, BatchesAreDrainedAndTemporaryTablesLastTheSession) {
    auto provider = connect();
    ASSERT_EQ(provider->Error.State, datagate::ErrNoError);
    EXPECT_EQ(provider->Connection->commandTimeout(), seconds(120));
    // The last insert stands behind a select on purpose: its row exists only if the call reads
    // past that result set and runs the batch to its end.
    provider->ExecNonQuery(
        "create temp table ksh_results (id serial, param text); insert into ksh_results (param) "
        "values ('a'), ('b'); select * from ksh_results; insert into ksh_results (param) values "
        "('c')");
    const auto counted = provider->ExecQuery(
        "select count(*) as n from ksh_results; select 'second' as s; select 'third' as t");
    ASSERT_EQ(counted.rowCount(), 1u);
    // Two rows from the first insert and one from the insert after the select make 3. Of the three
    // result sets in this batch, the first is the one returned.
    EXPECT_EQ(counted.at(0, "n").asInt(), 3);
    // Nothing of the batch is left pending on the connection.
    EXPECT_EQ(provider->ExecQuery("select param from ksh_results order by id").at(2, 0).asText(),
              "c");
    EXPECT_EQ(provider->ExecQuery("drop table ksh_results").columnCount(), 0u);
    std::string why;
    EXPECT_EQ(provider->SetAppRole(why), 0) << why;
    EXPECT_EQ(provider->ExecQuery("select current_user").at(0, 0).asText(), database().appRole);
}

// PostgreSQL has no sys.databases: the look-up of KorvanDB fails, and the row gives the server's
// words instead of saying that the database is not there.
TEST_F(ClusterProvider, AFailedDatabaseLookUpKeepsTheServersReason) {
    auto provider = connect();
    ASSERT_EQ(provider->Error.State, datagate::ErrNoError);
    TResults results;
    CheckStop stop;
    // The flag is the same as for a database that is not there; stop.message is what tells the two
    // apart.
    EXPECT_EQ(provider->CheckDBServer(results, &stop), cfNoDatabase);
    EXPECT_EQ(stop.message, kMsgDatabaseLookupFailed);
    EXPECT_NE(stop.reason.find("syntax error"), std::string::npos) << stop.reason;
}

// A role password that the server refuses: the reason is the server's, and holds no password.
TEST_F(ClusterProvider, ARefusedRoleKeepsTheServersReason) {
    // Random text, so that finding it in the reason could not be a coincidence.
    const auto wrong = test::db::RandomText();
    // Replaces the settings from SetUp before connecting. The login stays right and only the role
    // password is wrong, so the connection succeeds and SetAppRole is the step that fails.
    setup.writeSettings(database(), wrong, login->name(), login->password().reveal());
    auto provider = connect();
    ASSERT_EQ(provider->Error.State, datagate::ErrNoError);
    std::string why;
    EXPECT_NE(provider->SetAppRole(why), 0);
    EXPECT_NE(why.find("sp_setapprole"), std::string::npos) << why;
    EXPECT_EQ(why.find(wrong), std::string::npos) << why;
}

TEST_F(ClusterProvider, ALostConnectionEndsTheRunWithoutReconnecting) {
    auto provider = connect();
    ASSERT_EQ(provider->Error.State, datagate::ErrNoError);
    // At least one session must have been ended, or the statement below would run on a connection
    // that is still good.
    ASSERT_GE(login->terminateSessions(), 1);
    const auto start = steady_clock::now();
    EXPECT_ANY_THROW(provider->ExecNonQuery("select 1"));
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    EXPECT_EQ(setup.log().find("Reconnect"), std::string::npos) << setup.log();
    EXPECT_NE(setup.log().find("Exception in ExecNonQuery : select 1"), std::string::npos);
}

TEST_F(ClusterProvider, AStatementThatRunsOutOfTimeIsATimeOutAndTheSessionGoesOn) {
    auto options = DataCheckOptions();
    options.commandTimeout = seconds(1);
    auto provider = connect(options);
    ASSERT_EQ(provider->Error.State, datagate::ErrNoError);
    EXPECT_THROW(provider->ExecNonQuery("select pg_sleep(30)"), StatementTimedOut);
    // The same provider answers again, so the time-out cancelled the statement and left the
    // session usable.
    EXPECT_EQ(provider->ExecQuery("select 7 as n").at(0, 0).asInt(), 7);
    // Any other failure is not a time-out.
    try {
        // Handlers are tried in order, so the one for StatementTimedOut stands before the general
        // one; the other way round a wrongly reported time-out could pass unnoticed.
        provider->ExecNonQuery("select * from no_such_table");
        ADD_FAILURE() << "no failure";
    } catch (const StatementTimedOut&) {
        ADD_FAILURE() << "taken for a time-out";
    } catch (const std::exception&) {
    }
}

TEST_F(ClusterProvider, CancelStopsTheRunningStatementAndEveryLaterOne) {
    auto provider = connect();
    ASSERT_EQ(provider->Error.State, datagate::ErrNoError);
    // Cancelled once the server runs the statement.
    std::thread canceller([&] {
        // A connection of its own, since the provider's is busy with the sleeping statement on the
        // test's thread.
        auto admin = database().connectAdmin();
        const std::string running = "select count(*) from pg_stat_activity where usename = '" +
                                    login->name() +
                                    "' and state = 'active' and query like 'select pg_sleep%'";
        // The deadline ends the polling even if the statement never shows up. Cancel is then
        // called all the same, so the test's thread is not left waiting for this one.
        const auto deadline = steady_clock::now() + seconds(20);
        while (steady_clock::now() < deadline &&
               admin->execute(running).first()->at(0, 0).asInt() == 0)
            std::this_thread::yield();
        provider->Cancel();
    });
    const auto start = steady_clock::now();
    EXPECT_ANY_THROW(provider->ExecNonQuery("select pg_sleep(30)"));
    // Reached in any case, because the macro above catches the exception. A std::thread destroyed
    // while still joinable would end the whole program.
    canceller.join();
    EXPECT_TRUE(provider->Cancelled());
    EXPECT_LT(steady_clock::now() - start, seconds(20));
    // Cancelling is not used up by the statement it stopped: later statements and the role are
    // refused too, the role with the cancel text as its reason.
    EXPECT_ANY_THROW(provider->ExecNonQuery("select 1"));
    std::string why;
    EXPECT_NE(provider->SetAppRole(why), 0);
    EXPECT_EQ(why, kCheckCancelled);
}

// --- a real SQL Server, only when one is named ----------------------------------------------

TEST(LiveSqlServer, ChecksANamedServer) {
    const char* server = std::getenv("KORVAN_TEST_SQLSERVER");
    // A variable that is set but empty counts as not set.
    if (!server || !*server)
        GTEST_SKIP() << "KORVAN_TEST_SQLSERVER is not set: no SQL Server to check (set it to "
                        "server\\instance, and KORVAN_SYSTEM_SETTINGS_DIR to the folder of the "
                        "installation settings datagate.ini)";
    TDataCheckProvider provider(server);
    ASSERT_EQ(provider.Error.State, datagate::ErrNoError) << "could not connect to " << server;
    TResults results;
    const auto flags = provider.CheckDBServer(results);
    // The flags are an 8-bit integer, which a stream would print as a character without the
    // conversion.
    std::cout << "flags " << int(flags) << "\n";
    for (const auto& r : results) std::cout << r.Param << "\t" << r.Val << "\t" << r.Descr << "\n";
    EXPECT_EQ(flags & cfConnectionClosed, 0);
    // A server without the database or the role is let through, as its flags are not zero; only a
    // complete run must have produced rows.
    if (flags == 0) {
        EXPECT_FALSE(results.empty());
    }
    // The work table that stays on the connection is found and emptied by a second run.
    TResults again;
    // Run on the same provider and so on the same connection. Equal rows also require that the
    // database does not change between the two runs.
    EXPECT_EQ(provider.CheckDBServer(again), flags);
    EXPECT_EQ(again, results);
}

}  // namespace
