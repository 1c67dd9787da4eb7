#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datagate/exception.h"
#include "datagate/odbc/connection.h"
#include "datagate/provider_environment.h"
#include "datagate/provider_host.h"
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
    std::optional<ProviderEnvironment> environment;  // empty: DefaultEnvironment()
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
    static std::uint8_t ExecuteSetAppRole(
        odbc::Connection& Connection,
        const ProviderEnvironment& environment = DefaultEnvironment());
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

  protected:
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

    ProviderOptions options_;
    ProviderEnvironment environment_;
    bool busy_ = false;
};

}  // namespace datagate
