#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datagate/dataset.h"
#include "datagate/exception.h"
#include "datagate/odbc/connection.h"
#include "datagate/provider_environment.h"
#include "datagate/provider_host.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/dictionary.h"
#include "platform/export.h"
#include "platform/window_message.h"

namespace datagate {

enum ERROR_CODE : std::uint8_t {
    ErrNoError = 0,
    ErrConnectionFailed = 1,
    ErrNotConnected = 2,
    ErrDataSourceWrongQuery = 3,
    ErrDataSourceNotConnected = 4,
};

// Posted to the main form: lParam 1 when a reconnection after a failed statement begins,
// 2 when a connection loop ends with a usable connection or because the application ends.
inline constexpr std::uint32_t WM_DBRECONNECT = platform::kWmUser + 524;  // 1548

// The schema version the DataGate package demands.
inline constexpr int kDataGateRequiredVersion = 56;

// What ExecQuery and ExecProcedure do with the result: drop it and return null, or return the
// open dataset (the caller owns it).
enum EXEC_PROC_CMD : std::uint8_t { cleanupResult = 0, keepResult = 1 };

// Called for records of ForEachRecordInQuery; false stops the iteration.
using TProcRecordsetCallback = std::function<bool(TDataSet& dataset, void* pParam)>;

// Outcomes of InitAndVerifyConnection.
enum VerifyResult : int {
    VerifyOk = 0,
    VerifyConnectionFailed = 1,
    VerifyRoleFailed = 2,
    VerifyWrongVersion = 3
};

class KV_EXPORT TDBProviderError {
  public:
    ERROR_CODE State = ErrDataSourceNotConnected;
    bool IsOK() const { return State == ErrNoError; }

    // Appends one line to ADOError.log in the data folder: the local time, then
    // " Error Class: <class> Error Message: <message>" when E is given, then " Error: <Text>"
    // when Text is not empty. Lines of concurrent callers never mix; never throws.
    static void LogError(const std::exception* E, std::string_view Text) noexcept;
};

// "<%08X>" of a native error code as a signed 64-bit value: a negative code prints as 16 digits.
KV_EXPORT std::string FormatErrorCode(std::int64_t code);
// The code of the last record, 0 when there is none: what the provider logs after "ADO error
// code:".
KV_EXPORT std::int64_t LastErrorCode(const std::vector<odbc::Diagnostic>& diagnostics);

// The process-wide values of the provider unit.
KV_EXPORT int Language();        // dictionary language last read from kvwin.cfg; 0 until then
KV_EXPORT int CurrentVersion();  // schema version last read from the database

// The published timing of a provider. The pause between two failed connection attempts starts
// at retryPauseFirst and doubles up to retryPauseMax: a refused connection fails at once, and
// without a pause the loop would spin and fill ADOError.log.
struct ProviderOptions {
    int requiredVersion = kDataGateRequiredVersion;
    std::chrono::milliseconds retryPauseFirst{1000};
    std::chrono::milliseconds retryPauseMax{30000};
    std::chrono::seconds firstConnectTimeout{120};
    std::chrono::seconds commandTimeout{300};
    std::chrono::seconds asyncCommandTimeout{3600};      // asynchronous queries
    std::chrono::seconds statementReconnectTimeout{10};  // login time-out after a lost statement
    std::chrono::milliseconds pumpInterval{10};          // message pumping while a statement runs
    std::optional<ProviderEnvironment> environment;      // empty: DefaultEnvironment()
};

// What a connection is opened to; empty login and password take the installation's.
struct ConnectionTarget {
    std::string server;
    std::string database = "KorvanDB";
    std::optional<std::string> login;
    std::optional<Secret> password;
};

// The connection to the site database, under the application role and with a verified schema
// version, and its recovery. Used on one thread; message pumping lets other code run in
// between, and a call that reaches the provider then gets EProviderBusy.
class KV_EXPORT TDataGateBase {
  public:
    // Reads kvwin.cfg, opens the own dictionary when Dictionary is null, and does not return
    // before the first connection loop has ended.
    explicit TDataGateBase(const platform::Dictionary* Dictionary = nullptr,
                           ProviderOptions options = {});
    virtual ~TDataGateBase();
    TDataGateBase(const TDataGateBase&) = delete;
    TDataGateBase& operator=(const TDataGateBase&) = delete;

    void AssignDefaultDictionary();
    // E: the failure of a statement, or null; SQL: its text (logged); Timeout: the login
    // time-out in seconds. True when a new, verified connection was made.
    bool Reconnect(const std::exception* E, std::string_view SQL, int Timeout);
    // Offers Retry/Cancel after a connection failure; true when the user chose to quit and the
    // application was told to terminate.
    bool DoActionErrorAndAbort(const std::exception* E);
    // The host part of ServerName: up to the first backslash, at most 255 characters.
    std::string GetServerName() const;
    bool GetCancelVar() const;

    // Class operations.
    static void ReadIniFile(std::string& ServerName,
                            const ProviderEnvironment& environment = DefaultEnvironment());
    // The role call's outcome byte, 0 on success; 1 when the call itself failed (logged).
    // Reason (when given) receives why the role was not set, for the user; never a password.
    static std::uint8_t ExecuteSetAppRole(
        odbc::Connection& Connection, const ProviderEnvironment& environment = DefaultEnvironment(),
        std::string* Reason = nullptr);
    // 0 verified, 1 connection failure, 2 role failure, 3 wrong version.
    static int InitAndVerifyConnection(
        odbc::Connection& Connection, const ProviderEnvironment& environment = DefaultEnvironment(),
        int requiredVersion = kDataGateRequiredVersion);
    static int TestConnection(std::string_view ServerName,
                              const ProviderEnvironment& environment = DefaultEnvironment(),
                              int requiredVersion = kDataGateRequiredVersion);
    // 0 when a connection to the server's master database opened with the given login.
    static int TestOnlyConnection(std::string_view ServerName, std::string_view Login,
                                  const Secret& Password,
                                  const ProviderEnvironment& environment = DefaultEnvironment());
    // Opens a connection with the installation's driver and dialect. Throws odbc::OdbcError.
    static std::unique_ptr<odbc::Connection> OpenConnection(const ConnectionTarget& target,
                                                            std::chrono::seconds loginTimeout,
                                                            const ProviderEnvironment& environment);

    // Fields, as the package's host programs see them.
    std::unique_ptr<platform::Dictionary> OwnDictionary;
    std::unique_ptr<odbc::Connection> Connection;
    TDBProviderError Error;
    const platform::Dictionary* Dictionary = nullptr;
    bool RaiseOnError = false;
    std::string ServerName;
    const std::atomic<bool>* CancelVar = nullptr;

    int RequiredVersion() const { return options_.requiredVersion; }
    const ProviderOptions& Options() const { return options_; }
    const ProviderEnvironment& Environment() const { return environment_; }
    ProviderHost& Host() const { return environment_.hostOrDefault(); }
    bool Busy() const { return busy_; }

    // The text in the provider's dictionary language, or as given without a dictionary.
    std::string Translate(std::string_view english) const;

    // --- Statements, queries and procedures ---------------------------------------------------
    //
    // Failures are logged in ADOError.log with the statement. A lost connection is repaired
    // (Reconnect) and the statement tried once more; when the connection cannot be repaired, is
    // lost again, or was lost inside a transaction, the caller gets an Exception with the
    // database's message. Any other failure (the statement itself) is raised at once as the
    // layer's error, with the database's message, and nothing is run again.

    // Records affected, -1 when the server gave no count. Async runs the statement on a worker
    // while the host's messages are pumped.
    int ExecNonQuery(std::string_view SQL, bool Async = false);
    int ExecNonQuery(std::string_view SQL, std::vector<odbc::Parameter> Params, bool Async = false);
    // keepResult: the query, open when IsQueryStr says SQL returns rows (otherwise closed, with
    // RowsAffected set); cleanupResult: null.
    std::unique_ptr<TQuery> ExecQuery(std::string_view SQL, EXEC_PROC_CMD Cmd);
    std::unique_ptr<TQuery> ExecQuery(std::string_view SQL, std::vector<odbc::Parameter> Params,
                                      EXEC_PROC_CMD Cmd);
    // Runs SQL (trimmed) in the caller's query with the query's Parameters. Async: the statement
    // runs on a worker while the host's messages are pumped; when *CancelVar becomes true the
    // statement is cancelled (SQLCancel) and the query closed, and the call returns normally.
    // Without ReconnectOnError a failure is logged and raised at once.
    void ExecQueryProc(TQuery& DataSet, std::string_view SQL, bool ReconnectOnError,
                       const std::atomic<bool>* CancelVar = nullptr, bool Async = false);
    // Whether SQL returns rows: a plain prefix test of the trimmed, lower-cased text.
    static bool IsQueryStr(std::string_view SQL);
    // A procedure written as its name followed by its arguments (numbers, or texts in single
    // quotes); see ParseProcCommand. The text is never run as SQL: it is parsed into a name and
    // bound arguments, and a text that cannot be parsed is refused (EProcCommandError) before the
    // server sees it. RetValue: the return value, -1 when none was delivered.
    std::unique_ptr<TStoredProc> ExecProcedure(std::string_view Command, int& RetValue,
                                               EXEC_PROC_CMD Cmd);
    std::unique_ptr<TStoredProc> ExecProcedure(std::string_view Name,
                                               std::vector<odbc::Parameter> Arguments,
                                               int& RetValue, EXEC_PROC_CMD Cmd);
    // Runs SQL (a query, or else a procedure command) and calls OnFirst once when there is a
    // record, then OnRecord for each record until it answers false. OnRecord must be given
    // (EAssertionFailed otherwise, once there is a record).
    void ForEachRecordInQuery(std::string_view SQL, void* pParam,
                              const TProcRecordsetCallback& OnRecord,
                              const TProcRecordsetCallback& OnFirst = {});
    void ForEachRecordInQuery(std::string_view SQL, std::vector<odbc::Parameter> Params,
                              void* pParam, const TProcRecordsetCallback& OnRecord,
                              const TProcRecordsetCallback& OnFirst = {});
    // Copies the result of SQL into Table (created when null) and leaves it on its first
    // record. True when the table was new, had no field definitions, or its columns changed.
    bool FillUpMemoryTable(std::unique_ptr<TTmpTable>& Table, std::string_view SQL,
                           std::vector<odbc::Parameter> Params = {});
    static void DestroyMemoryTable(std::unique_ptr<TTmpTable>& Table);
    // Reopens an open dataset and positions it on the first record whose field equals Value
    // (a 64-bit integer field by its text); false when the dataset is closed or none matches.
    static bool StupidLocate(TDataSet& DataSet, std::string_view FieldName,
                             const odbc::Value& Value);
    // "yymmdd hh:nn:ss", always with colons.
    static std::string TimeToStr(platform::TDateTime Time);
    // Reads the same text by position (a two-digit year falls within 50 years of the clock's
    // year). EConvertError for a text that is not such a date and time.
    static platform::TDateTime StrToTime(std::string_view Text,
                                         const platform::Clock& clock = platform::DefaultClock());
    // The post, edit and delete error handler of the provider's datasets: the failure is raised
    // to the caller with the database's message.
    void OnUpdateDBaseDataError(TDataSet& DataSet, const std::exception& E, TDataAction& Action);

    // Transactions on the connection (see TTransaction). A lost connection ends the transaction.
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans() noexcept;
    bool InTransaction() const { return Connection && Connection->inTransaction(); }

    // One statement with bound parameters under the failure handling above, logged as
    // "Exception in <Operation> : <SQL>". Output parameters are written back into Params.
    odbc::ExecResult ExecStatement(std::string_view Operation, std::string_view SQL,
                                   std::vector<odbc::Parameter>& Params, bool Async = false);

    // Runs work on the connection, without retrying. Async: on a worker thread while the host's
    // messages are pumped; when GetCancelVar() becomes true the statement is cancelled and an
    // empty result is returned with *cancelled set. Throws EProviderBusy when the provider is
    // already running something (a call made from inside message pumping).
    using ConnectionWork = std::function<odbc::ExecResult(odbc::Connection&)>;
    odbc::ExecResult Run(const ConnectionWork& work, bool Async = false, bool* cancelled = nullptr);

    // Starts SQL for a forward reader of its rows (see odbc::Connection::openReader), under the
    // failure handling above, logged as ExecQuery's failures are. A failure while its rows are
    // read is the reader's: the rows already passed cannot be read again. TForwardQuery is the
    // dataset over it.
    std::unique_ptr<odbc::RowReader> OpenRowReader(std::string_view SQL,
                                                   std::vector<odbc::Parameter> Params);

  protected:
    friend class TForwardQuery;  // keeps the provider busy while its statement is open
    struct NoConnection {};
    // For providers that build their own connection: only the error object and the options.
    TDataGateBase(NoConnection, ProviderOptions options);

    // Marks the provider busy for the length of an operation that may pump messages; throws
    // EProviderBusy when it already is.
    class BusyScope {
      public:
        explicit BusyScope(TDataGateBase& provider);
        ~BusyScope() { provider_.busy_ = false; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

      private:
        TDataGateBase& provider_;
    };

    void PostReconnect(std::intptr_t lParam);

  private:
    bool ReconnectLoop(const std::exception* E, std::string_view SQL, int Timeout);

    enum class LogAs : std::uint8_t { Nothing, Failure, PlainException };
    // The common pattern of the statement operations: at most two attempts, the second only
    // after a lost connection was repaired.
    template <typename Attempt>
    auto Retrying(std::string_view logText, std::string_view SQL, LogAs logAs, Attempt&& attempt);
    bool LostConnection(const std::exception& E) const;
    void QueryProcAttempt(TQuery& DataSet, std::string_view SQL, const std::atomic<bool>* CancelVar,
                          bool Async);
    void AttachErrorHandlers(TDataSet& DataSet);
    std::unique_ptr<TStoredProc> ProcedureAttempt(std::string_view Name,
                                                  const std::vector<odbc::Parameter>& Arguments,
                                                  int& RetValue, EXEC_PROC_CMD Cmd);

    ProviderOptions options_;
    ProviderEnvironment environment_;
    bool busy_ = false;
};

}  // namespace datagate
