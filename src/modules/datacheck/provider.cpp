/*
 * Opens one connection to a chosen server and runs check statements over it, once each and without
 * reconnecting. Both constructors end in Open, which reports the outcome through Error.State and
 * ConnectionError instead of an exception. Statements then go through RunOnce, which logs a
 * failure and passes it on as an exception. The cancelled_ flag may be set from another thread at
 * any time; nothing here clears it, so later statements fail too.
 */
#include "modules/datacheck/provider.h"

namespace datacheck {
namespace {

// ODBC's time-out; PostgreSQL (the test cluster) reports its statement time-out as a
// cancelled statement that says why.
bool TimedOut(const std::exception& e) {
    // Any other exception type, such as the one thrown for a cancel, gives null here and does not
    // count as a time-out.
    const auto* odbc = dynamic_cast<const datagate::odbc::OdbcError*>(&e);
    if (!odbc) return false;
    for (const auto& d : odbc->diagnostics()) {
        if (d.sqlState == "HYT00") return true;
        // PostgreSQL uses 57014 for statements cancelled on request as well, so the text has to
        // tell the two apart.
        if (d.sqlState == "57014" && d.text.find("statement timeout") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

datagate::ProviderOptions DataCheckOptions() {
    datagate::ProviderOptions options;
    options.firstConnectTimeout = std::chrono::seconds(15);
    options.commandTimeout = std::chrono::seconds(120);
    return options;
}

TDataCheckProvider::TDataCheckProvider(std::string_view ServerName_, std::string_view DatabaseName_,
                                       std::string_view UserName_,
                                       const datagate::Secret& Password_,
                                       datagate::ProviderOptions options)
    : TDataGateBase(NoConnection{}, std::move(options)),
      DatabaseName(DatabaseName_),
      UserName(UserName_),
      Password(Password_) {
    // An inherited member, so it cannot stand in the initializer list; Open needs it for the
    // target and the log.
    ServerName = ServerName_;
    Open(datagate::ConnectionTarget{ServerName, DatabaseName, UserName, Password});
}

TDataCheckProvider::TDataCheckProvider(std::string_view ServerName_,
                                       datagate::ProviderOptions options)
    : TDataGateBase(NoConnection{}, std::move(options)), DatabaseName("master") {
    ServerName = ServerName_;
    std::string warning;
    const auto settings =
        datagate::InstallationSettings::Load(Environment().settingsFileOrDefault(), &warning);
    UserName = settings.login;
    Password = settings.loginPassword;
    // The settings warning travels along because it is shown only if the connection fails.
    Open(datagate::ConnectionTarget{ServerName, DatabaseName, UserName, Password}, warning);
}

void TDataCheckProvider::Open(const datagate::ConnectionTarget& target,
                              std::string_view settingsWarning) {
    CancelVar = &cancelled_;
    try {
        auto opened = OpenConnection(target, Options().firstConnectTimeout, Environment());
        opened->setCommandTimeout(Options().commandTimeout);
        // Stored last: if setting the time-out throws, Connection stays empty and IsOpen remains
        // false.
        Connection = std::move(opened);
        Error.State = datagate::ErrNoError;
    } catch (const std::exception& e) {
        datagate::TDBProviderError::LogError(&e, "TDataCheckProvider.Create: " + ServerName);
        Error.State = datagate::ErrConnectionFailed;
        ConnectionError = e.what();
        if (!settingsWarning.empty()) ConnectionError += " " + std::string(settingsWarning);
    }
}

bool TDataCheckProvider::IsOpen() const { return Connection && Connection->isOpen(); }

datagate::odbc::ExecResult TDataCheckProvider::RunOnce(std::string_view operation,
                                                       std::string_view SQL) {
    try {
        // A cancel that came between two statements stops the next one before it is sent.
        if (cancelled_) throw datagate::Exception(kCheckCancelled);
        // On a worker, so that the waiting side can repeat the cancel until the statement ends.
        bool cancelled = false;
        auto result =
            Run([&](datagate::odbc::Connection& c) { return c.execute(SQL); }, true, &cancelled);
        // Even if Run returned normally, a cancelled statement's result is discarded.
        if (cancelled) throw datagate::Exception(kCheckCancelled);
        Error.State = datagate::ErrNoError;
        return result;
    } catch (const std::exception& e) {
        datagate::TDBProviderError::LogError(
            &e, "Exception in " + std::string(operation) + " : " + std::string(SQL));
        // Time-outs get their own type so that callers can tell them apart; everything else keeps
        // its original type.
        if (TimedOut(e)) throw StatementTimedOut(e.what());
        throw;
    }
}

void TDataCheckProvider::ExecNonQuery(std::string_view SQL) { RunOnce("ExecNonQuery", SQL); }

datagate::odbc::ResultTable TDataCheckProvider::ExecQuery(std::string_view SQL) {
    auto result = RunOnce("ExecQuery", SQL);
    // Only the first result set is used; a statement that yields none gives an empty table.
    if (result.tables.empty()) return {};
    return std::move(result.tables.front());
}

std::uint8_t TDataCheckProvider::SetAppRole(std::string& reason) {
    // Tested before the connection, so a cancel is the reason given even when the connection is
    // closed too.
    if (cancelled_) {
        reason = kCheckCancelled;
        return 1;
    }
    if (!IsOpen()) {
        reason = "The connection is not open";
        return 1;
    }
    return ExecuteSetAppRole(*Connection, Environment(), &reason);
}

std::uint8_t TDataCheckProvider::CheckDBServer(TResults& Results, CheckStop* Stop) {
    return RunChecks(*this, Results, Stop);
}

}  // namespace datacheck
