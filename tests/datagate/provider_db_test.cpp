// The provider against the test cluster: the verified connection, the failures the user is
// told about, recovery after a lost backend, the class operations, and what must never leak.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "datagate/data_gate_base.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/test_database.h"

namespace {

using namespace datagate;
using test::db::ProviderSetup;
using test::db::RecordingHost;
using test::db::ScratchLogin;

// Runs the provider against the test cluster under a scratch login, with a configuration folder
// and recording host that belong to the test. Building the provider already makes the connection
// attempt, so a test first sets the version, password, lock or server name it wants and constructs
// the provider last. What happened is then read from the provider's Error, from the calls the host
// recorded and from the log text.
class ProviderDatabaseTest : public test::db::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // A skip or fatal assertion in the base SetUp just returns from that function, so this one
        // has to check before it uses database().
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<ScratchLogin>(database());
        setup.writeConfig(database().host);
        useRolePassword(database().appRolePassword.reveal());
    }

    // Rewrites the settings file with another role password and the same login, so that a failure
    // can come from the role step alone. The settings are read when a connection is made, so call
    // it before that.
    void useRolePassword(const std::string& password) {
        setup.writeSettings(database(), password, login->name(), login->password().reveal());
    }

    ProviderOptions options() { return setup.fastOptions(&host); }

    ProviderSetup setup;
    RecordingHost host;
    // Created in SetUp because it needs database(); it stays null when the test is skipped.
    std::unique_ptr<ScratchLogin> login;
};

TEST_F(ProviderDatabaseTest, ConnectsUnderTheApplicationRoleAndVerifiesTheVersion) {
    TDataGateBase provider(nullptr, options());
    EXPECT_EQ(provider.Error.State, ErrNoError);
    EXPECT_TRUE(provider.Error.IsOK());
    EXPECT_EQ(CurrentVersion(), 56);
    // A first connection posts one message. A later repair posts two, as
    // ReconnectsAfterTheBackendWasKilled shows.
    ASSERT_EQ(host.posted.size(), 1u);
    EXPECT_EQ(host.posted[0].message, 1548u);
    EXPECT_EQ(host.posted[0].wParam, 1u);
    EXPECT_EQ(host.posted[0].lParam, 2);
    EXPECT_FALSE(host.terminated);
    ASSERT_TRUE(provider.Connection && provider.Connection->isOpen());
    EXPECT_EQ(provider.Connection->commandTimeout(), std::chrono::seconds(300));
    // The session logged in as the scratch login, so getting the role's name here proves that the
    // switch to the role took effect.
    EXPECT_EQ(provider.Connection->execute("SELECT current_user").first()->at(0, 0).asText(),
              database().appRole);
    EXPECT_EQ(setup.log().find("Error Class"), std::string::npos) << setup.log();

    // Already good and no failed statement: nothing to do, nothing posted.
    EXPECT_FALSE(provider.Reconnect(nullptr, "", 10));
    EXPECT_EQ(host.posted.size(), 1u);
}

TEST_F(ProviderDatabaseTest, WrongVersionTellsTheUserAndTerminates) {
    // One below the required 56: login and role succeed, and the comparison of versions is what
    // fails.
    login->setVersion(55);
    TDataGateBase provider(nullptr, options());
    EXPECT_NE(provider.Error.State, ErrNoError);
    // The version that was read is kept although it was refused, which lets the message name both
    // numbers.
    EXPECT_EQ(CurrentVersion(), 55);
    ASSERT_EQ(host.errors.size(), 2u);  // the missing dictionary, then the version
    EXPECT_EQ(host.errors[1].caption, "Error");
    EXPECT_EQ(host.errors[1].text, "DB version wrong. Current version: 55, need version: 56");
    EXPECT_TRUE(host.terminated);
    // A refused connection is not announced to the main form.
    EXPECT_TRUE(host.posted.empty());
    EXPECT_NE(setup.log().find("Error Message: DB version wrong. Current version: 55, need "
                               "version: 56 Error: Reconnect"),
              std::string::npos);
}

// The role is set, but the version cannot be read: the connection counts as closed. Here
// the version's table is held by another session and this login waits for no lock.
TEST_F(ProviderDatabaseTest, AVersionThatCannotBeReadIsAClosedConnection) {
    const auto admin = database().connectAdmin();
    // PostgreSQL applies a role's settings when a session starts, so this must be in place before
    // the provider logs in. The version read then gives up after 20 ms instead of waiting for the
    // holder.
    admin->execute("ALTER ROLE " + login->name() + " SET lock_timeout = '20ms'");
    // The lock lasts as long as the transaction that took it, so it gets a connection of its own.
    const auto holder = database().connectAdmin();
    holder->beginTransaction();
    // Of PostgreSQL's table locks, this is the mode that also blocks a plain SELECT; under a
    // weaker one the version would be read normally.
    holder->execute("LOCK TABLE dbo.DbVersionForLogin IN ACCESS EXCLUSIVE MODE");
    {
        TDataGateBase provider(nullptr, options());
        // The constructor has finished its attempt by now, so the lock is no longer needed.
        holder->rollback();
        EXPECT_NE(provider.Error.State, ErrNoError);
    }
    admin->execute("ALTER ROLE " + login->name() + " RESET lock_timeout");
    ASSERT_EQ(host.errors.size(), 2u);  // the missing dictionary, then the closed connection
    EXPECT_EQ(host.errors[1].caption, "Error");
    EXPECT_EQ(host.errors[1].text, "Connection was closed");
    EXPECT_TRUE(host.terminated);
    EXPECT_TRUE(host.posted.empty());
    EXPECT_NE(setup.log().find("Error Message: Connection was closed Error: Reconnect"),
              std::string::npos)
        << setup.log();
}

TEST_F(ProviderDatabaseTest, MessagesAreTranslatedThroughTheOwnDictionary) {
    // The wrong version is just a way to get a message that has both a caption and numbers to
    // translate.
    login->setVersion(55);
    setup.writeConfig(database().host, 1);
    // Fields are separated by tabs. The configuration chose language 1, so the entries give the
    // German text after the original, and the two %d take 55 and 56 in the same order.
    std::ofstream(setup.folder() / "KVWin.mld")
        << "KVDICT\t1\nlanguage\t0\tEnglish\tEnglish\tUTF-8\nlanguage\t1\tDeutsch\tDeutsch\tUTF-8\n"
           "entry\tError\tFehler\n"
           "entry\tDB version wrong. Current version: %d, need version: %d\tFalsche DB-Version %d, "
           "benötigt %d\n";
    TDataGateBase provider(nullptr, options());
    // One error instead of the two in the tests above: the dictionary exists, so the complaint
    // about it is gone and the version message moves to index 0.
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].caption, "Fehler");
    EXPECT_EQ(host.errors[0].text, "Falsche DB-Version 55, benötigt 56");
    EXPECT_NE(provider.OwnDictionary, nullptr);
    EXPECT_EQ(provider.Dictionary, provider.OwnDictionary.get());
}

TEST_F(ProviderDatabaseTest, WrongRolePasswordFailsAndNoPasswordIsWrittenAnywhere) {
    // Random text, so that a hit in the search below cannot be a coincidence.
    const std::string wrong = test::db::RandomText();
    useRolePassword(wrong);
    {
        TDataGateBase provider(nullptr, options());
        ASSERT_EQ(host.errors.size(), 2u);
        EXPECT_EQ(host.errors[1].text, "Stored Procedure sp_setapprole failed");
        EXPECT_TRUE(host.terminated);
        EXPECT_TRUE(host.posted.empty());
    }
    // The right one, a full successful run, then a look at every file the runs wrote.
    useRolePassword(database().appRolePassword.reveal());
    // The first host is already terminated, and a terminated host ends the connection loop at
    // once, so the successful run needs a fresh one.
    RecordingHost second;
    auto o = options();
    o.environment->host = &second;
    {
        TDataGateBase provider(nullptr, o);
        EXPECT_EQ(provider.Error.State, ErrNoError);
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(setup.folder()))
        if (entry.is_regular_file() && entry.path() != setup.settingsFile())
            files.push_back(entry.path());
    // The server's own log is searched as well when the environment tells where it is.
    if (const char* dir = std::getenv("KORVAN_TEST_PG_DIR"))
        files.push_back(std::filesystem::path(dir) / "postgres.log");
    // With no files the loop below would pass without having checked anything.
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const auto text = test::db::ReadFile(file);
        EXPECT_EQ(text.find(wrong), std::string::npos) << file;
        EXPECT_EQ(text.find(database().appRolePassword.reveal()), std::string::npos) << file;
        EXPECT_EQ(text.find(login->password().reveal()), std::string::npos) << file;
    }
}

TEST_F(ProviderDatabaseTest, MissingRolePasswordIsTheRoleFailure) {
    // The user sees the same text as for a wrong password; the log names the real cause.
    useRolePassword("");
    TDataGateBase provider(nullptr, options());
    ASSERT_EQ(host.errors.size(), 2u);
    EXPECT_EQ(host.errors[1].text, "Stored Procedure sp_setapprole failed");
    EXPECT_NE(setup.log().find("No application role password (AppRolePassword) is configured"),
              std::string::npos);
}

TEST_F(ProviderDatabaseTest, ReconnectsAfterTheBackendWasKilled) {
    TDataGateBase provider(nullptr, options());
    ASSERT_EQ(provider.Error.State, ErrNoError);
    // The count of 1 also shows that the provider holds a single session.
    ASSERT_EQ(login->terminateSessions(), 1);
    try {
        provider.Connection->execute("SELECT 1");
        FAIL() << "the killed session still answered";
    } catch (const odbc::OdbcError& e) {
        EXPECT_TRUE(odbc::IsConnectionFailure(e.diagnostics())) << e.what();
        // The error is handed over inside the handler, while it still exists; true means that the
        // connection was repaired.
        EXPECT_TRUE(provider.Reconnect(&e, "SELECT 1", 10));
    }
    EXPECT_EQ(provider.Error.State, ErrNoError);
    // 2 comes from the constructor, 1 from the reported loss and the second 2 from the repair.
    EXPECT_EQ(host.reconnectParams(), (std::vector<std::intptr_t>{2, 1, 2}));
    // A new session starts under the login again, so the repair has to set the role anew.
    EXPECT_EQ(provider.Connection->execute("SELECT current_user").first()->at(0, 0).asText(),
              database().appRole);
    EXPECT_TRUE(login->sessionsSettleAt(1)) << login->sessionCount();
    EXPECT_NE(setup.log().find("Error Class: EOdbcError"), std::string::npos);
    EXPECT_NE(setup.log().find("Error: SELECT 1 ADO error code: "), std::string::npos);
}

TEST_F(ProviderDatabaseTest, TestConnectionsReportWithoutTouchingTheProvider) {
    const auto env = setup.environment(&host);
    // The results tell the failing step: 0 is success, 1 no connection, 2 a refused role and 3 a
    // wrong version, here 56 where 57 is asked for.
    EXPECT_EQ(TDataGateBase::TestConnection(database().host, env), 0);
    EXPECT_EQ(TDataGateBase::TestConnection(database().host, env, 57), 3);
    EXPECT_EQ(TDataGateBase::TestConnection("", env), 1);
    EXPECT_EQ(
        TDataGateBase::TestOnlyConnection(database().host, login->name(), login->password(), env),
        0);
    EXPECT_EQ(
        TDataGateBase::TestOnlyConnection(database().host, login->name(), Secret("wrong"), env), 1);
    // env was built before this change, and the next call still sees the new password.
    useRolePassword("wrong");
    EXPECT_EQ(TDataGateBase::TestConnection(database().host, env), 2);
    // Every test connection was closed (the server ends their sessions a moment later).
    EXPECT_TRUE(login->sessionsSettleAt(0)) << login->sessionCount();
}

TEST_F(ProviderDatabaseTest, AnAttributeInTheServerNameLoadsNoLibrary) {
    const auto marker = setup.folder() / "loaded";
    ::setenv("KORVAN_LOAD_MARKER", marker.c_str(), 1);
    // The semicolon would begin a second attribute in a connection string, so the whole server
    // name has to be refused.
    setup.writeConfig(database().host + ";Driver=" + KORVAN_LOAD_MARKER_LIB);
    // A refused setting leaves the loop retrying; ending the application at the first wait lets
    // the constructor return.
    host.terminateAtWait = 1;
    TDataGateBase provider(nullptr, options());
    ::unsetenv("KORVAN_LOAD_MARKER");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(provider.Error.State, ErrNotConnected);
    EXPECT_NE(setup.log().find("Invalid connection setting Server"), std::string::npos);
    // The log names the setting but does not repeat its value.
    EXPECT_EQ(setup.log().find(KORVAN_LOAD_MARKER_LIB), std::string::npos);
}

}  // namespace
