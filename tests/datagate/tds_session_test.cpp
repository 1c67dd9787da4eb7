// What the provider puts on the wire to SQL Server: the real FreeTDS driver, through unixODBC,
// talking to a scripted TDS server on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "datagate/data_gate_base.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/test_database.h"
#include "support/tds/scripted_tds_server.h"

namespace {

using datagate::TDataGateBase;
using datagate::odbc::Bytes;
using datagate::odbc::Parameter;
using datagate::odbc::Value;
using test::tds::ScriptedTdsServer;
using test::tds::TdsRequest;

// The driver's path as Debian-style x86-64 systems install it; SetUp looks for this file and
// writes the same path into the Driver setting.
const std::filesystem::path kFreeTds = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";

// Gives a test its own scripted server, settings and recording host. SetUp only prepares these;
// the test builds the provider afterwards, and its constructor already logs in and sends the
// session set-up.
class TdsSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both macros return from SetUp and keep the test body from running: without the driver a
        // CI run fails, while a developer's machine merely skips.
        if (!std::filesystem::exists(kFreeTds)) {
            if (test::db::RunningInCi()) FAIL() << "FreeTDS (tdsodbc) is missing";
            GTEST_SKIP() << "FreeTDS (tdsodbc) is missing";
        }
        // The provider asks for the version while connecting, so the script must answer with the
        // required one before any provider is built.
        server_.answerProcedure("dbo.uspGetDbVersion", datagate::kDataGateRequiredVersion);
        host_.terminateAtWait = 1;  // a failed login ends the loop instead of retrying
        setup_.writeConfig("127.0.0.1");
        std::ostringstream settings;
        // The port comes from the running server, so the settings text has to be put together here
        // and cannot be a constant.
        settings << "[" << datagate::kInstallationSection << "]\n"
                 << "Dialect=SqlServer\n"
                 << "Driver=" << kFreeTds.string() << "\n"
                 << "Port=" << server_.port() << "\n"
                 << "AppRolePassword=" << kRolePassword << "\n";
        setup_.writeSettingsText(settings.str());
    }

    static constexpr const char* kRolePassword = "0123456789abcdefghijABCDEFGHIJ!#";
    ScriptedTdsServer server_;
    test::db::ProviderSetup setup_;
    test::db::RecordingHost host_;
};

// Values beyond the bounded types (4000 characters, 8000 bytes) arrive whole, declared as
// long types; values within them keep their bounded declaration.
TEST_F(TdsSession, LongValuesArriveWhole) {
    std::string binary(9000, '\0');
    // 7 is odd, so the bytes run through all 256 values before repeating: zero bytes and bytes
    // above 0x7F are both part of the value.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
    // The pairs sit on both sides of a limit: 4000 against 4001 characters, 8000 against 9000
    // bytes. The third text has 5000 characters but 5001 bytes in UTF-8, so a length counted in
    // the wrong unit shows up.
    const struct {
        Value value;
        std::string declaration;
    } cases[] = {
        {std::string(4000, 'x'), "@P1 NVARCHAR(4000)"},
        {std::string(4001, 'x'), "@P1 NVARCHAR(MAX)"},
        {std::string(4999, 'y') + "\u00E4", "@P1 NVARCHAR(MAX)"},
        {Bytes{binary.substr(0, 8000)}, "@P1 VARBINARY(8000)"},
        {Bytes{binary}, "@P1 VARBINARY(MAX)"},
    };
    TDataGateBase provider(nullptr, setup_.fastOptions(&host_));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declaration + " of " + std::to_string(c.value.asText().size()) + " bytes");
        // Connecting has already sent requests of its own, so the count is taken afresh for each
        // case.
        const auto before = server_.requests().size();
        provider.ExecNonQuery("INSERT INTO Notes (Body) VALUES (?)", {Parameter::From(c.value)});
        const auto requests = server_.requests();
        // Exactly one new request: otherwise back() below could be a call other than the insert.
        ASSERT_EQ(requests.size(), before + 1);
        const auto& call = requests.back();
        EXPECT_EQ(call.text, "sp_executesql");
        // sp_executesql carries the statement, the parameter declarations and then the value,
        // hence the indexes 1 and 2.
        ASSERT_EQ(call.parameters.size(), 3u);
        EXPECT_EQ(call.parameters[1].value, c.declaration);
        ASSERT_TRUE(call.parameters[2].value);
        EXPECT_EQ(call.parameters[2].value->size(), c.value.asText().size());
        // Compared inside EXPECT_TRUE, so a mismatch does not print thousands of bytes.
        EXPECT_TRUE(*call.parameters[2].value == c.value.asText());
    }
    EXPECT_TRUE(server_.protocolErrors().empty());
    EXPECT_FALSE(host_.terminated);
}

// SQL Server refuses sp_setapprole inside sp_executesql: the role is set by a call of its own,
// right after the session set-up and before the version check.
TEST_F(TdsSession, ApplicationRoleIsADirectCall) {
    TDataGateBase provider(nullptr, setup_.fastOptions(&host_));
    const auto requests = server_.requests();
    // Guards the two index accesses below; the exact count follows once the role call has been
    // checked.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, TdsRequest::Kind::Batch);
    EXPECT_EQ(requests[0].text, "SET QUOTED_IDENTIFIER ON");

    const auto& role = requests[1];
    EXPECT_EQ(role.kind, TdsRequest::Kind::Rpc);
    EXPECT_EQ(role.text, "sp_setapprole");
    ASSERT_EQ(role.parameters.size(), 2u);
    EXPECT_EQ(role.parameters[0].value, "ljicby_hzk_ahhw");
    EXPECT_TRUE(role.parameters[1].value == kRolePassword);

    // Set-up, role and version check make up the whole conversation; a repeated or additional call
    // would raise the count.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].kind, TdsRequest::Kind::Rpc);
    EXPECT_EQ(requests[2].text, "dbo.uspGetDbVersion");
    // A single entry also shows that the provider logged in once, without a second connection.
    EXPECT_EQ(server_.logins(), std::vector<std::string>{"blpzvg_qzxnz"});
    EXPECT_TRUE(server_.protocolErrors().empty());
    EXPECT_FALSE(host_.terminated);
}

}  // namespace
