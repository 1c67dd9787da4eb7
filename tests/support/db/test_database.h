#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datagate/odbc/connection.h"
#include "datagate/secret.h"

namespace test::db {

// The private test cluster that scripts/test-services/postgres.sh starts, as its exported
// variables describe it.
struct TestDatabase {
    std::string host;
    int port = 0;
    std::string driver;  // psqlODBC's name in odbcinst.ini
    std::string adminUser;
    datagate::Secret adminPassword;
    std::string login;  // the site login
    datagate::Secret password;
    std::string appRole;
    datagate::Secret appRolePassword;

    // nullopt when the variables are not set.
    static std::optional<TestDatabase> FromEnvironment();

    datagate::odbc::ConnectionSettings settings(const std::string& database,
                                                const std::string& user,
                                                const datagate::Secret& userPassword) const;
    // Opened connections (throw OdbcError): as the superuser, or as the site login.
    std::unique_ptr<datagate::odbc::Connection> connectAdmin(
        const std::string& database = "KorvanDB") const;
    std::unique_ptr<datagate::odbc::Connection> connectLogin(
        const std::string& database = "KorvanDB") const;
};

// Whether this is a CI run (CI=true), where a missing database fails the tests.
bool RunningInCi();

// 32 random letters and digits.
std::string RandomText(std::size_t length = 32);

// Values as bound input parameters, each typed by its value.
std::vector<datagate::odbc::Parameter> Bind(const std::vector<datagate::odbc::Value>& values);

// Base of the tests that need the cluster: they are skipped, with a message, when it is not
// configured, except in CI where they fail.
class DatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override;
    const TestDatabase& database() const { return *database_; }

  private:
    std::optional<TestDatabase> database_;
};

// A login of its own for one test, with the site's application role: its sessions can be
// killed and its schema version changed without touching the tests that run beside it.
class ScratchLogin {
  public:
    explicit ScratchLogin(const TestDatabase& database);
    ~ScratchLogin();
    ScratchLogin(const ScratchLogin&) = delete;
    ScratchLogin& operator=(const ScratchLogin&) = delete;

    const std::string& name() const { return name_; }
    const datagate::Secret& password() const { return password_; }

    // The version uspGetDbVersion reports to this login.
    void setVersion(int version);
    // Terminates the login's server sessions; returns how many there were.
    int terminateSessions();
    int sessionCount();
    // Whether the login's session count comes to count before the deadline: the server ends a
    // closed connection's backend a moment after the client has let go of it.
    bool sessionsSettleAt(int count, std::chrono::milliseconds deadline = std::chrono::seconds(30));

  private:
    std::unique_ptr<datagate::odbc::Connection> admin_;
    std::string name_;
    datagate::Secret password_;
};

}  // namespace test::db
