// The provider without a database: its log, configuration, installation settings, the
// connection loop when nothing can be reached, and its answers to the host.
#include <gtest/gtest.h>

#include <string_view>
#include <thread>

#include "datagate/data_gate_base.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"

namespace {

using namespace datagate;
using std::chrono::milliseconds;
using test::db::ProviderSetup;
using test::db::RecordingHost;

// A provider that has not connected: the constructor for providers that build their own
// connection.
class Unconnected : public TDataGateBase {
  public:
    // The NoConnection tag skips the connection attempt, so a test can set Error.State or
    // RaiseOnError first and then call Reconnect itself.
    explicit Unconnected(const ProviderEnvironment& environment)
        : TDataGateBase(NoConnection{}, Options(environment)) {}

    // Static because the base class needs the options before this object exists; the loop test
    // also uses it for a provider that does connect.
    static ProviderOptions Options(const ProviderEnvironment& environment) {
        ProviderOptions o;
        o.environment = environment;
        // The pause starts at 10 ms, doubles after each failure and stays at 80 ms once it gets
        // there.
        o.retryPauseFirst = milliseconds(10);
        o.retryPauseMax = milliseconds(80);
        return o;
    }
};

// An error with a single diagnostic. The SQLSTATE decides how the provider treats it: 08S01 is a
// lost link, 42P01 a fault of the statement.
odbc::OdbcError Failure(const char* state, std::int32_t native = 0,
                        const char* text = "link lost") {
    return odbc::OdbcError({odbc::Diagnostic{state, native, text}});
}

// The line after its "yyyy/mm/dd hh:nn:ss" stamp; "no stamp" when it does not begin with one.
std::string AfterStamp(const std::string& line) {
    // Each d stands for one digit and the other characters stand for themselves.
    constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd";
    // Checked first, so that neither the indexing nor the substr below can run past the end of a
    // short line.
    if (line.size() < shape.size()) return "no stamp";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == shape[i];
        if (!ok) return "no stamp";
    }
    return line.substr(shape.size());
}

TEST(ProviderLog, LinesCarryTimeClassMessageAndText) {
    ProviderSetup setup;
    // The line break inside the message must become one space, or a single entry would spread over
    // two lines of the log.
    const auto e = Failure("08S01", 0, "first line\r\nsecond line");
    TDBProviderError::LogError(&e, "SELECT 1 ADO error code: 00000000");
    // Without an exception the entry has no class and no message, just the text.
    TDBProviderError::LogError(nullptr, "TDataGateBase.Reconnect - Begin");
    const std::runtime_error plain("plain");
    // An empty text leaves out the closing "Error:" part, as the third expectation shows.
    TDBProviderError::LogError(&plain, "");
    const auto lines = setup.logLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(AfterStamp(lines[0]),
              " Error Class: EOdbcError Error Message: first line second line (SQLSTATE 08S01) "
              "Error: SELECT 1 ADO error code: 00000000");
    EXPECT_EQ(AfterStamp(lines[1]), " Error: TDataGateBase.Reconnect - Begin");
    EXPECT_EQ(AfterStamp(lines[2]), " Error Class: std::runtime_error Error Message: plain");
}

TEST(ProviderLog, ErrorCodesPrintAsSignedSixtyFourBitHex) {
    EXPECT_EQ(FormatErrorCode(0), "00000000");
    EXPECT_EQ(FormatErrorCode(0x4E21), "00004E21");
    // A negative code is extended by its sign to 64 bits and prints with sixteen digits; codes
    // that are not negative are padded to eight.
    EXPECT_EQ(FormatErrorCode(static_cast<std::int32_t>(0x80004005)), "FFFFFFFF80004005");
    EXPECT_EQ(LastErrorCode({}), 0);
    // The last diagnostic gives the code, so 20009 wins over 1; an empty list gives 0.
    EXPECT_EQ(LastErrorCode({{"08S01", 1, ""}, {"08001", 20009, ""}}), 20009);
}

TEST(ProviderConfig, ServerNameAndLanguageComeFromKvwinCfg) {
    ProviderSetup setup;
    RecordingHost host;
    // The old value must not survive: with no configuration file the name is cleared and the
    // language becomes 1.
    std::string server = "stale";
    TDataGateBase::ReadIniFile(server, setup.environment(&host));
    EXPECT_EQ(server, "");
    EXPECT_EQ(Language(), 1);

    setup.writeConfig("HOST\\SQLEXPRESS", 2);
    TDataGateBase::ReadIniFile(server, setup.environment(&host));
    EXPECT_EQ(server, "HOST\\SQLEXPRESS");
    // Language() belongs to no provider object; reading the configuration is what changes it.
    EXPECT_EQ(Language(), 2);

    Unconnected p(setup.environment(&host));
    // GetServerName keeps what stands before the backslash, at most 255 characters of it. A name
    // that begins with the backslash therefore gives an empty host, and 300 letters are cut to
    // 255.
    const struct {
        std::string full;
        std::string host;
    } cases[] = {{"HOST\\SQLEXPRESS", "HOST"},
                 {"HOST", "HOST"},
                 {"\\SQLEXPRESS", ""},
                 {std::string(300, 'h'), std::string(255, 'h')}};
    for (const auto& c : cases) {
        p.ServerName = c.full;
        EXPECT_EQ(p.GetServerName(), c.host) << c.full;
    }
}

TEST(ProviderConfig, PasswordsOthersCanReadAreIgnored) {
    ProviderSetup setup;
    const std::string text =
        std::string("[") + kInstallationSection +
        "]\nDialect=PostgreSQL\nPort=5433\nLogin=site\nLoginPassword=lp\nAppRolePassword=rp\n";
    std::string warning;
    setup.writeSettingsText(text);
    auto s = InstallationSettings::Load(setup.settingsFile(), &warning);
    EXPECT_EQ(s.dialect, "PostgreSQL");
    EXPECT_EQ(s.port, 5433);
    EXPECT_EQ(s.login, "site");
    EXPECT_EQ(s.loginPassword.reveal(), "lp");
    EXPECT_EQ(s.appRolePassword.reveal(), "rp");
    EXPECT_EQ(warning, "");

    // Group read permission is the one thing that changes. The login is still taken from the file,
    // while both passwords are dropped.
    setup.writeSettingsText(text, std::filesystem::perms::owner_read |
                                      std::filesystem::perms::owner_write |
                                      std::filesystem::perms::group_read);
    s = InstallationSettings::Load(setup.settingsFile(), &warning);
    EXPECT_EQ(s.login, "site");
    EXPECT_TRUE(s.loginPassword.empty());
    EXPECT_TRUE(s.appRolePassword.empty());
    EXPECT_NE(warning.find("ignored"), std::string::npos);
    // The warning may say that passwords were ignored but must not quote them.
    EXPECT_EQ(warning.find("rp"), std::string::npos);

    // A file that does not exist is no error: the defaults apply and the passwords stay empty. The
    // warning argument may be left out.
    s = InstallationSettings::Load(setup.folder() / "missing.ini");
    EXPECT_EQ(s.dialect, "SqlServer");
    EXPECT_EQ(s.login, "blpzvg_qzxnz");
    EXPECT_EQ(s.appRole, "ljicby_hzk_ahhw");
    EXPECT_TRUE(s.appRolePassword.empty());
}

// No kvwin.cfg: every attempt fails at once, so the loop pauses longer and longer, logs less
// and less, and ends only when the application terminates.
TEST(ProviderLoop, WithoutConfigurationItBacksOffUntilTheApplicationEnds) {
    ProviderSetup setup;
    RecordingHost host;
    // The host ends the application at the seventh wait, which is why seven pauses are expected
    // below.
    host.terminateAtWait = 7;
    auto options = Unconnected::Options(setup.environment(&host));
    // The constructor runs the loop and returns after the host has terminated.
    TDataGateBase provider(nullptr, options);

    EXPECT_EQ(provider.ServerName, "");
    EXPECT_EQ(Language(), 1);
    EXPECT_EQ(provider.Error.State, ErrNotConnected);
    const std::vector<milliseconds> pauses{milliseconds(10), milliseconds(20), milliseconds(40),
                                           milliseconds(80), milliseconds(80), milliseconds(80),
                                           milliseconds(80)};
    EXPECT_EQ(host.waits, pauses);
    // The closing message is posted even though no connection was ever made, so receiving a 2 does
    // not by itself mean success.
    EXPECT_EQ(host.reconnectParams(), std::vector<std::intptr_t>{2});
    ASSERT_EQ(host.errors.size(), 1u);  // only the missing dictionary
    EXPECT_EQ(host.errors[0].caption, "ERROR");
    EXPECT_EQ(host.errors[0].text, "Can not open dictonary \"KVWin.mld\"");

    // Begin, failures 1, 2, 4 (with one untold) and the End; never one line per attempt.
    const auto log = setup.log();
    const auto lines = setup.logLines();
    std::size_t begins = 0, failures = 0;
    for (const auto& l : lines) {
        // The comparison adds 1 for a line that contains the text and 0 for others.
        begins += l.find("TDataGateBase.Reconnect - Begin") != std::string::npos;
        failures += l.find("no database server is configured") != std::string::npos;
    }
    EXPECT_EQ(begins, 1u) << log;
    EXPECT_EQ(failures, 3u) << log;
    EXPECT_NE(lines.back().find("TDataGateBase.Reconnect - End"), std::string::npos) << log;
    // The third failure was left out when it happened and is made up for in the line of the
    // fourth.
    EXPECT_NE(log.find("ADO error code: 00000000 (1 more of the same failure not logged)"),
              std::string::npos);
}

TEST(ProviderLoop, NothingToRepairAndATerminatingApplicationEndAtOnce) {
    ProviderSetup setup;
    {
        RecordingHost host;
        Unconnected p(setup.environment(&host));
        // A good state and no exception leave nothing to repair, so Reconnect returns after its
        // Begin line, without a message or an End.
        p.Error.State = ErrNoError;
        EXPECT_FALSE(p.Reconnect(nullptr, "", 10));
        EXPECT_TRUE(host.posted.empty());
        ASSERT_EQ(setup.logLines().size(), 1u);
        EXPECT_NE(setup.log().find("Reconnect - Begin"), std::string::npos);
    }
    // Without a main form there is no one to post to, but the log is the same in both cases.
    for (bool mainForm : {true, false}) {
        RecordingHost host;
        host.hasMainForm = mainForm;
        host.terminated = true;
        Unconnected p(setup.environment(&host));
        // Both rounds and the block above write to the same log, so the new lines are counted from
        // here: Begin and End.
        const auto before = setup.logLines().size();
        EXPECT_FALSE(p.Reconnect(nullptr, "", 10));
        EXPECT_EQ(host.reconnectParams(),
                  mainForm ? std::vector<std::intptr_t>{2} : std::vector<std::intptr_t>{});
        const auto lines = setup.logLines();
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_NE(lines.back().find("Reconnect - End"), std::string::npos);
    }
}

TEST(ProviderLoop, RaiseOnErrorGivesUpAtTheFirstFailure) {
    ProviderSetup setup;
    RecordingHost host;
    Unconnected p(setup.environment(&host));
    // No server is configured, so the first attempt fails. This flag turns that into the end of
    // the call: no pause, no second attempt.
    p.RaiseOnError = true;
    const auto e = Failure("08S01");
    EXPECT_FALSE(p.Reconnect(&e, "SELECT 1", 10));
    EXPECT_EQ(p.Error.State, ErrNotConnected);
    // The loss is announced, but no closing 2 follows as it does when the loop runs to its end.
    EXPECT_EQ(host.reconnectParams(), std::vector<std::intptr_t>{1});
    EXPECT_TRUE(host.waits.empty());
    const auto log = setup.log();
    EXPECT_NE(log.find("SELECT 1 ADO error code: 00000000"), std::string::npos);
    EXPECT_NE(log.find("Reconnect - Total Exception"), std::string::npos);
    EXPECT_EQ(log.find("Reconnect - End"), std::string::npos);
}

TEST(ProviderLoop, ACallThroughMessagePumpingIsTurnedAwayAsBusy) {
    ProviderSetup setup;
    RecordingHost host;
    // Two waits give the host time to pump messages while Reconnect is still running.
    host.terminateAtWait = 2;
    Unconnected p(setup.environment(&host));
    int busy = 0;
    host.onProcessMessages = [&] {
        try {
            // This call arrives from inside the outer Reconnect. It must be refused, because both
            // would work on the same connection.
            p.Reconnect(nullptr, "", 1);
        } catch (const EProviderBusy&) {
            ++busy;
        }
        // Asking to abort is answered with false here instead of an exception.
        EXPECT_FALSE(p.DoActionErrorAndAbort(nullptr));
    };
    EXPECT_FALSE(p.Reconnect(nullptr, "", 1));
    EXPECT_GT(busy, 0);
    // As many refusals as pumps: none of the nested calls got through.
    EXPECT_EQ(busy, host.processCalls);
    // The mark has to be cleared when the loop ends, or later callers would be refused as well.
    EXPECT_FALSE(p.Busy());
}

TEST(ProviderAbort, OnlyAConnectionFailureAsksAndCancelTerminates) {
    ProviderSetup setup;
    RecordingHost host;
    Unconnected p(setup.environment(&host));
    EXPECT_FALSE(p.DoActionErrorAndAbort(nullptr));

    const auto statement = Failure("42P01", 7, "no such table");
    // The server answered and rejected the statement, so the connection is not in doubt and the
    // user is not asked.
    EXPECT_FALSE(p.DoActionErrorAndAbort(&statement));
    EXPECT_TRUE(host.retryQuestions.empty());

    const auto lost = Failure("08S01", 0, "link lost");
    host.retryAnswer = true;
    // Retry gives false, meaning that the caller need not abort, and the application goes on.
    EXPECT_FALSE(p.DoActionErrorAndAbort(&lost));
    EXPECT_FALSE(host.terminated);
    host.retryAnswer = false;
    // Cancel gives true and also terminates the application.
    EXPECT_TRUE(p.DoActionErrorAndAbort(&lost));
    EXPECT_TRUE(host.terminated);
    ASSERT_EQ(host.retryQuestions.size(), 2u);
    EXPECT_EQ(host.retryQuestions[1].caption, "Confirmation");
    EXPECT_EQ(host.retryQuestions[1].text,
              "Database connection failed with message\r\n<link lost (SQLSTATE 08S01)>");
}

TEST(HeadlessHost, LogsMessageBoxesAndWakesWaitsWhenTerminated) {
    ProviderSetup setup;
    HeadlessHost host;
    EXPECT_EQ(host.mainForm(), nullptr);
    host.showError("Error", "DB version wrong");
    // With nobody to ask, the host answers Retry itself and records that in the log.
    EXPECT_TRUE(host.askRetry("Confirmation", "failed"));
    const auto log = setup.log();
    EXPECT_NE(log.find("Error: Message box \"Error\": DB version wrong"), std::string::npos) << log;
    EXPECT_NE(log.find("\"Confirmation\" (answered Retry): failed"), std::string::npos) << log;

    EXPECT_TRUE(host.applicationRunning());
    // Declared after the host, so the thread is joined before the host is destroyed.
    std::jthread other([&] { host.terminateApplication(); });
    const auto start = std::chrono::steady_clock::now();
    // Termination may come before or during this wait, and both must end it.
    host.waitPumping(std::chrono::minutes(5));
    // Far below the five minutes of the pause, yet wide enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(host.applicationRunning());
}

}  // namespace
