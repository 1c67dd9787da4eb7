/*
 * Reads the test cluster's settings from the environment, opens connections to it and manages
 * short-lived login roles. DatabaseTest::SetUp decides whether a database test runs, is skipped or
 * fails. ScratchLogin creates a role over its own administrator connection, lets a test count or
 * end that role's sessions, and drops the role on destruction. It creates and drops the role under
 * RoleCatalogueLock, which makes parallel test processes wait for one another.
 */
#include "support/db/test_database.h"

#include <cstdlib>
#include <random>
#include <thread>

namespace test::db {
namespace {

// The test cluster is local: its connect only waits for a processor, which on a machine with
// every core busy took over 10 s.
constexpr std::chrono::seconds kConnectBudget{60};

// A variable set to an empty text counts as not set.
std::optional<std::string> Env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Role and database grants of test processes running side by side: the server refuses
// concurrent changes of one catalogue row ("tuple concurrently updated"), so they take turns.
class RoleCatalogueLock {
  public:
    // Waits until the key is free. The lock belongs to the database session, so the unlock must go
    // through the same connection, which has to outlive this object. PostgreSQL keeps advisory
    // locks per database, so processes exclude each other only when connected to the same one.
    explicit RoleCatalogueLock(datagate::odbc::Connection& admin) : admin_(admin) {
        admin_.execute("SELECT pg_advisory_lock(" + std::string(kKey) + ")");
    }
    ~RoleCatalogueLock() {
        try {
            admin_.execute("SELECT pg_advisory_unlock(" + std::string(kKey) + ")");
        } catch (...) {
            // The session's end releases it as well.
        }
    }

  private:
    static constexpr const char* kKey = "7310251";
    datagate::odbc::Connection& admin_;
};

}  // namespace

std::optional<TestDatabase> TestDatabase::FromEnvironment() {
    const auto host = Env("KORVAN_TEST_PG_HOST");
    const auto port = Env("KORVAN_TEST_PG_PORT");
    const auto driver = Env("KORVAN_TEST_ODBC_DRIVER");
    const auto adminUser = Env("KORVAN_TEST_PG_ADMIN_USER");
    const auto adminPassword = Env("KORVAN_TEST_PG_ADMIN_PASSWORD");
    const auto login = Env("KORVAN_TEST_DB_LOGIN");
    const auto password = Env("KORVAN_TEST_DB_PASSWORD");
    const auto appRole = Env("KORVAN_TEST_APPROLE");
    const auto appRolePassword = Env("KORVAN_TEST_APPROLE_PASSWORD");
    // All or nothing: one absent variable makes the whole configuration absent, so callers never
    // get a half-filled TestDatabase.
    if (!host || !port || !driver || !adminUser || !adminPassword || !login || !password ||
        !appRole || !appRolePassword)
        return std::nullopt;
    TestDatabase db;
    db.host = *host;
    db.port = std::atoi(port->c_str());
    db.driver = *driver;
    db.adminUser = *adminUser;
    db.adminPassword = datagate::Secret(*adminPassword);
    db.login = *login;
    db.password = datagate::Secret(*password);
    db.appRole = *appRole;
    db.appRolePassword = datagate::Secret(*appRolePassword);
    return db;
}

datagate::odbc::ConnectionSettings TestDatabase::settings(
    const std::string& database, const std::string& user,
    const datagate::Secret& userPassword) const {
    datagate::odbc::ConnectionSettings s;
    s.driver = driver;
    s.server = host;
    s.port = port;
    s.database = database;
    s.login = user;
    s.password = userPassword;
    return s;
}

std::unique_ptr<datagate::odbc::Connection> TestDatabase::connectAdmin(
    const std::string& database) const {
    auto c = std::make_unique<datagate::odbc::Connection>(datagate::odbc::PostgreSqlDialect());
    c->open(settings(database, adminUser, adminPassword), kConnectBudget);
    return c;
}

std::unique_ptr<datagate::odbc::Connection> TestDatabase::connectLogin(
    const std::string& database) const {
    auto c = std::make_unique<datagate::odbc::Connection>(datagate::odbc::PostgreSqlDialect());
    c->open(settings(database, login, password), kConnectBudget);
    return c;
}

bool RunningInCi() {
    // The comparison is exact, so CI=TRUE or CI=yes does not count.
    const auto ci = Env("CI");
    return ci && (*ci == "true" || *ci == "1");
}

std::string RandomText(std::size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    // The bounds are inclusive and sizeof counts the closing null: 62 characters make a size of
    // 63, so the last valid index is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += kAlphabet[pick(device)];
    return out;
}

std::vector<datagate::odbc::Parameter> Bind(const std::vector<datagate::odbc::Value>& values) {
    std::vector<datagate::odbc::Parameter> out;
    for (const auto& v : values) out.push_back(datagate::odbc::Parameter::From(v));
    return out;
}

// In CI a missing database is a failure, so that the tests cannot drop out unnoticed; elsewhere it
// is a skip. Both macros return from this function only, so a derived SetUp must check the outcome
// before it goes on.
void DatabaseTest::SetUp() {
    database_ = TestDatabase::FromEnvironment();
    if (database_) return;
    if (RunningInCi())
        FAIL() << "The test database is not configured (KORVAN_TEST_PG_* variables); "
                  "scripts/test-services/postgres.sh start must run first";
    GTEST_SKIP()
        << "No test database: run `eval \"$(scripts/test-services/postgres.sh start)\"` first";
}

ScratchLogin::ScratchLogin(const TestDatabase& database)
    : admin_(database.connectAdmin()),
      name_("korvan_t_" + RandomText(12)),
      password_(RandomText()) {
    // PostgreSQL folds unquoted names to lower case. The name is also compared as text with
    // usename, where a capital letter would never match the stored role.
    for (auto& c : name_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Both texts are random letters and digits, so they can stand in the DDL as they are.
    RoleCatalogueLock lock(*admin_);
    // With NOINHERIT, the membership granted next gives the application role's rights only after
    // SET ROLE, not at login.
    admin_->execute("CREATE ROLE " + name_ + " LOGIN NOINHERIT PASSWORD '" + password_.reveal() +
                    "'");
    admin_->execute("GRANT " + database.appRole + " TO " + name_);
    // The quotes keep the capitals of the database name, which would otherwise be folded to lower
    // case.
    admin_->execute("GRANT CONNECT ON DATABASE \"KorvanDB\" TO " + name_);
    admin_->execute("GRANT CONNECT ON DATABASE master TO " + name_);
}

ScratchLogin::~ScratchLogin() {
    try {
        // Sessions end before the lock is taken, so the wait for them does not hold up other
        // processes. It also releases any table locks they hold, which could block the drops
        // below.
        terminateSessions();
        std::vector<datagate::odbc::Parameter> login{
            datagate::odbc::Parameter::In(datagate::odbc::DataType::Text, name_)};
        admin_->execute("DELETE FROM dbo.DbVersionForLogin WHERE LoginName = ?", login);
        RoleCatalogueLock lock(*admin_);
        // DROP ROLE is refused while the role still owns objects or holds grants, such as CONNECT
        // on the two databases, so those are removed first.
        admin_->execute("DROP OWNED BY " + name_);
        admin_->execute("DROP ROLE " + name_);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "dropping the scratch login failed: " << e.what();
    }
}

void ScratchLogin::setVersion(int version) {
    std::vector<datagate::odbc::Parameter> params{
        datagate::odbc::Parameter::In(datagate::odbc::DataType::Text, name_),
        datagate::odbc::Parameter::In(datagate::odbc::DataType::Int32, version)};
    // A second call for the same login updates its row instead of failing on the duplicate name.
    admin_->execute(
        "INSERT INTO dbo.DbVersionForLogin (LoginName, Version) VALUES (?, ?) "
        "ON CONFLICT (LoginName) DO UPDATE SET Version = EXCLUDED.Version",
        params);
}

int ScratchLogin::terminateSessions() {
    std::vector<datagate::odbc::Parameter> params{
        datagate::odbc::Parameter::In(datagate::odbc::DataType::Text, name_)};
    // The second argument makes the server wait up to 10000 ms for each session to be gone.
    // count() skips only nulls, so the result is the number of sessions asked to end, including
    // one that outlasts the wait.
    const auto result = admin_->execute(
        "SELECT count(pg_terminate_backend(pid, 10000)) FROM pg_stat_activity WHERE usename = ?",
        params);
    return result.first() ? result.first()->at(0, 0).asInt() : 0;
}

int ScratchLogin::sessionCount() {
    std::vector<datagate::odbc::Parameter> params{
        datagate::odbc::Parameter::In(datagate::odbc::DataType::Text, name_)};
    const auto result =
        admin_->execute("SELECT count(*) FROM pg_stat_activity WHERE usename = ?", params);
    return result.first() ? result.first()->at(0, 0).asInt() : 0;
}

// Polls because a server session can outlive its client's disconnect for a moment. The count is
// read before the clock, so a deadline of 0 still checks once, and a change during the last sleep
// is still seen.
bool ScratchLogin::sessionsSettleAt(int count, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (sessionCount() != count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace test::db
