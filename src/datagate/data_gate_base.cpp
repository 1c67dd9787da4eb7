/*
 * Opens and repairs the database connection behind a data provider and checks that the application
 * may use it. Reconnect guards a retry loop that reads the settings file, opens an ODBC
 * connection, activates the application role and compares the database version. Failure to open
 * leads to a longer pause and another try, while failure of the later checks terminates the
 * application. Error.State tells the loop whether there is work to do, and busy_ refuses a nested
 * run while messages are pumped. The static functions reuse the same steps to test a server
 * without a provider.
 */
#include "datagate/data_gate_base.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/ini_file.h"
#include "platform/log_file.h"
#include "platform/paths.h"

namespace datagate {
namespace {

// Shared by the whole process, so the configuration read last by any provider decides the
// language.
std::atomic<int> g_language{0};
// InitAndVerifyConnection writes this too, so a mere TestConnection call changes what
// CurrentVersion reports.
std::atomic<int> g_currentVersion{0};

// Log lines stay lines: line breaks in messages become blanks.
void AppendOneLine(std::string& out, std::string_view text) {
    // A CR LF pair becomes two blanks, because each character is replaced on its own.
    for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
}

// Replaces %d and %s in order; %% is a percent sign. Patterns come from dictionaries, so
// nothing here trusts them the way printf would.
std::string FormatPattern(std::string_view pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    // Only the pattern is scanned. A %d inside an argument, such as an exception's text, is copied
    // as it stands and takes no further argument.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            const char kind = pattern[i + 1];
            if (kind == '%') {
                out += '%';
                ++i;
                continue;
            }
            // Both kinds draw from the same list of ready-made strings, so the letter does not
            // have to match a type. Once the arguments run out, the placeholder stays in the text.
            if ((kind == 'd' || kind == 's') && next != args.end()) {
                out += *next++;
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

// Installation warnings go to the log once per process, not once per connection attempt.
void LogInstallationWarning(const std::string& warning) {
    if (warning.empty()) return;
    static std::mutex mutex;
    static std::set<std::string> seen;
    {
        std::lock_guard lock(mutex);
        // The whole text is the key: the same problem worded differently is logged again. The lock
        // ends with this block, so the file is written without holding it.
        if (!seen.insert(warning).second) return;
    }
    TDBProviderError::LogError(nullptr, warning);
}

// warningOut (when given) receives what was wrong with the file.
InstallationSettings LoadSettings(const ProviderEnvironment& environment,
                                  std::string* warningOut = nullptr) {
    std::string warning;
    auto settings = InstallationSettings::Load(environment.settingsFileOrDefault(), &warning);
    // Must come before the move below, which leaves the string's content unspecified.
    LogInstallationWarning(warning);
    if (warningOut) *warningOut = std::move(warning);
    return settings;
}

// An unknown name does not stop the connection attempt: it is logged once and the SQL Server
// dialect is used.
std::shared_ptr<const odbc::Dialect> DialectOf(const InstallationSettings& settings) {
    if (auto dialect = odbc::DialectByName(settings.dialect)) return dialect;
    LogInstallationWarning("Installation settings: unknown Dialect \"" + settings.dialect +
                           "\"; SqlServer is used.");
    return odbc::SqlServerDialect();
}

// Driver, port and TDS version come from the settings, server and database from the target. Login
// and password fall back to the settings one by one, and only when the target has none; a login
// that is present but empty is used as it is. Failure to open reaches the caller as an exception.
void OpenWith(odbc::Connection& connection, const ConnectionTarget& target,
              const InstallationSettings& settings, std::chrono::seconds loginTimeout) {
    odbc::ConnectionSettings cs;
    cs.driver = settings.driver;
    cs.server = target.server;
    cs.port = settings.port;
    cs.database = target.database;
    cs.login = target.login ? *target.login : settings.login;
    cs.password = target.password ? *target.password : settings.loginPassword;
    cs.tdsVersion = settings.tdsVersion;
    connection.open(cs, loginTimeout);
}

// Counts repeats of one failure so that an endless loop of the same refusal leaves a log of
// logarithmic length: the 1st, 2nd, 4th, 8th ... repeat is written.
class RepeatFilter {
  public:
    // The suffix to log with, or nullopt to stay silent.
    std::optional<std::string> admit(const std::string& key) {
        // A different failure starts a new run and is always written. The suppressed count of the
        // run it breaks off is dropped. The empty string returned means "log without a suffix",
        // unlike nullopt.
        if (key != last_) {
            last_ = key;
            repeats_ = 1;
            suppressed_ = 0;
            return std::string();
        }
        ++repeats_;
        // Zero only for powers of two. Repeat 3 gives 3 & 2 = 2 and is suppressed; repeat 4 gives
        // 4 & 3 = 0 and is written with "1 more"; repeat 8 then reports the three skipped as 5, 6
        // and 7.
        if ((repeats_ & (repeats_ - 1)) != 0) {
            ++suppressed_;
            return std::nullopt;
        }
        std::string suffix;
        if (suppressed_ > 0)
            suffix = " (" + std::to_string(suppressed_) + " more of the same failure not logged)";
        suppressed_ = 0;
        return suffix;
    }

  private:
    std::string last_;
    unsigned long repeats_ = 0;
    unsigned long suppressed_ = 0;
};

}  // namespace

// Either part may be missing: a null E leaves out class and message, an empty Text leaves out the
// last part. Callers use this inside catch blocks and the destructor, so nothing may escape from
// it.
void TDBProviderError::LogError(const std::exception* E, std::string_view Text) noexcept {
    try {
        const auto now = platform::ToLocal(platform::DefaultClock().wallNow());
        std::string line = platform::FormatDateTime("yyyy/mm/dd hh:nn:ss", now);
        if (E) {
            line += " Error Class: ";
            AppendOneLine(line, ClassNameOf(*E));
            line += " Error Message: ";
            AppendOneLine(line, E->what());
        }
        if (!Text.empty()) {
            line += " Error: ";
            AppendOneLine(line, Text);
        }
        // Added after the texts have passed AppendOneLine, so it is the entry's only line break
        // from them.
        line += '\n';
        platform::AppendToFile(platform::DataFolder() / "ADOError.log", line);
    } catch (...) {
        // Logging must never be the reason an operation fails.
    }
}

// At least eight upper-case hex digits: 500 gives "000001F4". A negative code is widened to 64
// bits, so -1 gives sixteen F's, which still fit the buffer with the terminating zero.
std::string FormatErrorCode(std::int64_t code) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08" PRIX64, static_cast<std::uint64_t>(code));
    return buf;
}

// The last record counts. Zero is also the answer when there are no records, so it does not prove
// that nothing went wrong.
std::int64_t LastErrorCode(const std::vector<odbc::Diagnostic>& diagnostics) {
    return diagnostics.empty() ? 0 : static_cast<std::int64_t>(diagnostics.back().native);
}

int Language() { return g_language.load(); }
int CurrentVersion() { return g_currentVersion.load(); }

TDataGateBase::BusyScope::BusyScope(TDataGateBase& provider) : provider_(provider) {
    // Throwing before the flag is set matters: the destructor of a scope whose constructor threw
    // does not run, so a refused caller cannot disturb the scope that holds the flag.
    if (provider_.busy_) throw EProviderBusy();
    provider_.busy_ = true;
}

// Connects before it returns, and keeps retrying while the application runs. A dictionary passed
// in is not owned and must outlive its use here. environment_ is built from options_, so options_
// has to stay declared first.
TDataGateBase::TDataGateBase(const platform::Dictionary* dictionary, ProviderOptions options)
    : options_(std::move(options)),
      environment_(options_.environment.value_or(DefaultEnvironment())) {
    Dictionary = dictionary;
    // Comes before AssignDefaultDictionary, which applies the language that this call reads.
    ReadIniFile(ServerName, environment_);
    if (!dictionary) AssignDefaultDictionary();
    g_currentVersion = 0;
    // With ErrNoError here, the Reconnect call below would find nothing to repair and return at
    // once, because it passes no exception.
    Error.State = ErrDataSourceNotConnected;
    RaiseOnError = false;
    Connection = std::make_unique<odbc::Connection>(DialectOf(LoadSettings(environment_)));
    CancelVar = nullptr;
    Reconnect(nullptr, "", static_cast<int>(options_.firstConnectTimeout.count()));
}

// Reads no configuration, opens no dictionary and does not connect; the state says so from the
// start.
TDataGateBase::TDataGateBase(NoConnection, ProviderOptions options)
    : options_(std::move(options)),
      environment_(options_.environment.value_or(DefaultEnvironment())) {
    Error.State = ErrDataSourceNotConnected;
}

TDataGateBase::~TDataGateBase() {
    // An exception that left a destructor would end the process, so failures to close are only
    // logged.
    try {
        if (Connection) Connection->close();
        Connection.reset();
        OwnDictionary.reset();
    } catch (const std::exception& e) {
        TDBProviderError::LogError(&e, "TDataGateBase.Destroy");
    } catch (...) {
        TDBProviderError::LogError(nullptr, "TDataGateBase.Destroy");
    }
}

std::string TDataGateBase::Translate(std::string_view english) const {
    return Dictionary ? Dictionary->translate(english) : std::string(english);
}

void TDataGateBase::AssignDefaultDictionary() {
    // Cleared before the owned object is destroyed, or Dictionary would dangle if the file cannot
    // be opened. A dictionary supplied by the caller is kept in that case and replaced only when
    // opening succeeds.
    if (Dictionary == OwnDictionary.get()) Dictionary = nullptr;
    OwnDictionary.reset();
    std::optional<platform::Dictionary> opened;
    try {
        opened = platform::Dictionary::Open(environment_.configFolderOrDefault() / "KVWin.mld");
    } catch (...) {
        // A broken dictionary is the same as none: texts stay in English.
    }
    if (opened) {
        opened->setLanguage(Language());
        OwnDictionary = std::make_unique<platform::Dictionary>(std::move(*opened));
        Dictionary = OwnDictionary.get();
        return;
    }
    Host().showError("ERROR", "Can not open dictonary \"KVWin.mld\"");
}

// The ServerName parameter hides the member of that name, so only the caller's string is written.
// A missing key gives an empty name and language 1.
void TDataGateBase::ReadIniFile(std::string& ServerName, const ProviderEnvironment& environment) {
    const auto ini = platform::IniFile::Load(environment.configFolderOrDefault() / "kvwin.cfg");
    ServerName = ini.readString("TDataGateBase", "FullDBInstanceName", "");
    g_language = static_cast<int>(ini.readInteger("Common", "Language", 1));
}

// Cuts off the instance name: "HOST\INST" gives "HOST". Without a backslash find returns npos, and
// the minimum limits the result to 255 characters.
std::string TDataGateBase::GetServerName() const {
    const auto end = ServerName.find('\\');
    return ServerName.substr(0, std::min<std::size_t>(end, 255));
}

bool TDataGateBase::GetCancelVar() const { return CancelVar && CancelVar->load(); }

// ReconnectLoop sends 1 when it starts because of a failure and 2 when it leaves the loop
// normally. Without a main form nothing is sent.
void TDataGateBase::PostReconnect(std::intptr_t lParam) {
    if (auto* target = Host().mainForm()) target->post({WM_DBRECONNECT, 1, lParam});
}

bool TDataGateBase::Reconnect(const std::exception* E, std::string_view SQL, int Timeout) {
    // A second loop over the connection in use would pull it away from under the first.
    BusyScope busy(*this);
    // The busy check stands outside this block, so EProviderBusy reaches the caller, whereas
    // failures of the loop itself are logged and become false.
    try {
        return ReconnectLoop(E, SQL, Timeout);
    } catch (const std::exception& e) {
        TDBProviderError::LogError(&e, "Reconnect - Total Exception");
    } catch (...) {
        TDBProviderError::LogError(nullptr, "Reconnect - Total Exception");
    }
    return false;
}

// Tries until a connection opens or the application stops running. E is the failure that prompted
// the call, or null for a first connection; SQL only prefixes log lines, and Timeout is the login
// limit in seconds for each try.
bool TDataGateBase::ReconnectLoop(const std::exception* E, std::string_view SQL, int Timeout) {
    auto& host = Host();
    TDBProviderError::LogError(nullptr, "TDataGateBase.Reconnect - Begin");
    if (E) {
        PostReconnect(1);
        host.processMessages();
        // Read now, because the loop below discards the connection and its diagnostics with it.
        const auto code = LastErrorCode(Connection ? Connection->lastDiagnostics()
                                                   : std::vector<odbc::Diagnostic>{});
        TDBProviderError::LogError(E,
                                   std::string(SQL) + " ADO error code: " + FormatErrorCode(code));
    }

    bool result = false;
    auto pause = options_.retryPauseFirst;
    RepeatFilter repeats;
    // When the application stops, the loop ends with result still false, and the closing notice
    // and log line are still written.
    while (host.applicationRunning()) {
        host.processMessages();
        if (Error.State == ErrNoError && !E) return false;  // nothing to repair
        if (E) {
            Error.State = ErrNotConnected;
            // Reconnect catches this, logs it and returns false; here it serves to leave the loop
            // without retrying.
            if (RaiseOnError) throw Exception(E->what());
        } else {
            // Repeated on each pass without E, so a corrected server name takes effect at the next
            // try. After a failure in use, the name already held is kept.
            ReadIniFile(ServerName, environment_);
        }

        try {
            if (Connection) Connection->close();
            // Left null until the settings are loaded. If loading them throws, the handler below
            // finds no connection and reports code 0 rather than diagnostics of the old one.
            Connection.reset();
            host.processMessages();
            const auto settings = LoadSettings(environment_);
            Connection = std::make_unique<odbc::Connection>(DialectOf(settings));
            OpenWith(*Connection, ConnectionTarget{ServerName}, settings,
                     std::chrono::seconds(Timeout));
            Connection->setCommandTimeout(options_.commandTimeout);
        } catch (const std::exception& e) {
            const auto code = FormatErrorCode(LastErrorCode(
                Connection ? Connection->lastDiagnostics() : std::vector<odbc::Diagnostic>{}));
            const std::string text = std::string(SQL) + " ADO error code: " + code;
            // The code is part of the key, so the same message with another code counts as a new
            // failure.
            if (const auto suffix = repeats.admit(std::string(e.what()) + '\n' + code))
                TDBProviderError::LogError(&e, text + *suffix);
            Error.State = ErrNotConnected;
            if (RaiseOnError) throw Exception(e.what());
            host.waitPumping(pause);
            // Doubles after each wait up to the maximum: a first pause of 1 s and a maximum of 5 s
            // give 1, 2, 4, 5, 5. The inner max keeps the pause from shrinking when the maximum is
            // set below the first pause.
            pause = std::min(pause * 2, std::max(options_.retryPauseMax, options_.retryPauseFirst));
            continue;
        }

        const int verified =
            InitAndVerifyConnection(*Connection, environment_, options_.requiredVersion);
        // The server answered, so this is not retried: each outcome other than VerifyOk is shown
        // to the user and terminates the application. This path returns without the closing notice
        // 2.
        if (verified != VerifyOk) {
            std::string message;
            if (verified == VerifyRoleFailed)
                message = Translate("Stored Procedure sp_setapprole failed");
            else if (verified == VerifyWrongVersion)
                message = FormatPattern(
                    Translate("DB version wrong. Current version: %d, need version: %d"),
                    {std::to_string(CurrentVersion()), std::to_string(options_.requiredVersion)});
            else
                message = Translate("Connection was closed");
            const Exception failure(message);
            TDBProviderError::LogError(&failure, "Reconnect");
            host.showError(Translate("Error"), message);
            host.terminateApplication();
            host.processMessages();
            return false;
        }
        Error.State = ErrNoError;
        result = true;
        break;
    }
    PostReconnect(2);
    host.processMessages();
    TDBProviderError::LogError(nullptr, "TDataGateBase.Reconnect - End");
    return result;
}

// True means that the application is being terminated. False covers a null E, a failure that is
// not a broken connection, and a user who chose to retry; reconnecting is left to the caller.
bool TDataGateBase::DoActionErrorAndAbort(const std::exception* E) {
    if (!E) return false;
    BusyScope busy(*this);
    const std::string caption = Translate("Confirmation");
    const std::string text = Translate("Database connection failed with message") + "\r\n" +
                             FormatPattern("<%s>", {E->what()});
    // The connection's records, or the failure's own when the connection has none.
    std::vector<odbc::Diagnostic> diagnostics;
    if (Connection) diagnostics = Connection->lastDiagnostics();
    if (diagnostics.empty()) {
        if (const auto* odbcError = dynamic_cast<const odbc::OdbcError*>(E))
            diagnostics = odbcError->diagnostics();
    }
    // Only a broken connection is worth the question; ADO compared its last error with E_FAIL.
    if (diagnostics.empty() || !odbc::IsConnectionFailure(diagnostics.back())) return false;
    auto& host = Host();
    if (host.askRetry(caption, text)) return false;
    host.terminateApplication();
    host.processMessages();
    return true;
}

// Returns 0 on success. A missing password, a missing return value or an exception gives 1, and
// otherwise the result is the procedure's own code. Reason, when given, is written only on
// failure.
std::uint8_t TDataGateBase::ExecuteSetAppRole(odbc::Connection& Connection,
                                              const ProviderEnvironment& environment,
                                              std::string* Reason) {
    const auto failed = [&](std::string why) -> std::uint8_t {
        if (Reason) *Reason = std::move(why);
        return 1;
    };
    try {
        std::string warning;
        const auto settings = LoadSettings(environment, &warning);
        // Checked before the call, so a missing password is reported by its key and file instead
        // of as a refusal by the server.
        if (settings.appRolePassword.empty()) {
            // The key's name, and why the file gave none, so that the user can mend it.
            std::string text = "No application role password (AppRolePassword) is configured in " +
                               environment.settingsFileOrDefault().string();
            if (!warning.empty()) text += ": " + warning;
            TDBProviderError::LogError(nullptr, text);
            return failed(std::move(text));
        }
        std::vector<odbc::Parameter> args;
        args.push_back({"@rolename", odbc::ParamDirection::Input, odbc::DataType::Text,
                        settings.appRole, 255, false});
        args.push_back({"@password", odbc::ParamDirection::Input, odbc::DataType::Text,
                        settings.appRolePassword.reveal(), 255, true});
        const auto result = Connection.call("sp_setapprole", args, odbc::CallResult::ReturnValue);
        if (!result.returnValue || result.returnValue->isNull())
            return failed("sp_setapprole returned no value");
        // Only the low byte is kept to fit the return type, so -1 becomes 255.
        const auto outcome = static_cast<std::uint8_t>(result.returnValue->asInt64() & 0xFF);
        if (outcome != 0 && Reason) *Reason = "sp_setapprole returned " + std::to_string(outcome);
        return outcome;
    } catch (const std::exception& e) {
        TDBProviderError::LogError(&e, "");
        return failed(e.what());
    }
}

// Also publishes the version found through CurrentVersion, which the message about a wrong version
// relies on. An exception while asking for the version leaves the initial VerifyConnectionFailed.
int TDataGateBase::InitAndVerifyConnection(odbc::Connection& Connection,
                                           const ProviderEnvironment& environment,
                                           int requiredVersion) {
    int result = VerifyConnectionFailed;
    try {
        // Comes first because an application role replaces the session's permissions, so the
        // version query already runs with those of the role.
        if (ExecuteSetAppRole(Connection, environment) != 0) return VerifyRoleFailed;
        std::vector<odbc::Parameter> none;
        const auto reply = Connection.call("dbo.uspGetDbVersion", none, odbc::CallResult::Rows);
        const auto* table = reply.first();
        if (table && table->rowCount() > 0 && table->columnCount() > 0 &&
            table->at(0, 0).asInt64() == requiredVersion) {
            g_currentVersion = requiredVersion;
            result = VerifyOk;
        } else {
            // A reply without rows or columns counts as version 0 and is reported as a wrong
            // version, not as a lost connection.
            g_currentVersion = table && table->rowCount() > 0 && table->columnCount() > 0
                                   ? table->at(0, 0).asInt()
                                   : 0;
            result = VerifyWrongVersion;
        }
    } catch (...) {
        if (result == VerifyOk) result = VerifyConnectionFailed;
    }
    return result;
}

// The caller owns the result, which is open but has neither the role nor a checked version. If
// opening throws, the unique_ptr destroys the connection.
std::unique_ptr<odbc::Connection> TDataGateBase::OpenConnection(
    const ConnectionTarget& target, std::chrono::seconds loginTimeout,
    const ProviderEnvironment& environment) {
    const auto settings = LoadSettings(environment);
    auto connection = std::make_unique<odbc::Connection>(DialectOf(settings));
    OpenWith(*connection, target, settings, loginTimeout);
    return connection;
}

// Runs the same checks as Reconnect, but makes one attempt, shows no message and turns an
// exception into VerifyConnectionFailed.
int TDataGateBase::TestConnection(std::string_view ServerName,
                                  const ProviderEnvironment& environment, int requiredVersion) {
    try {
        // ADO's default connection time-out.
        auto connection = OpenConnection(ConnectionTarget{std::string(ServerName)},
                                         std::chrono::seconds(15), environment);
        return InitAndVerifyConnection(*connection, environment, requiredVersion);
    } catch (...) {
        return VerifyConnectionFailed;
    }
}

int TDataGateBase::TestOnlyConnection(std::string_view ServerName, std::string_view Login,
                                      const Secret& Password,
                                      const ProviderEnvironment& environment) {
    try {
        // Tests the login alone: it names master rather than the application's database, and
        // neither role nor version is checked.
        ConnectionTarget target{std::string(ServerName), "master", std::string(Login), Password};
        auto connection = OpenConnection(target, std::chrono::seconds(15), environment);
        // Reaching this point is the whole test, since OpenConnection reports failure by throwing.
        // The result is 0 for success and 1 for failure, not a Verify value.
        return 0;
    } catch (...) {
        return 1;
    }
}

}  // namespace datagate
