#pragma once

// The inspector's database provider: its own connection to a chosen instance, without the
// site provider's version test and without its reconnection loop (a lost connection here
// ends the check run, it does not hold up or end the host program).

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "datagate/data_gate_base.h"
#include "datagate/secret.h"
#include "modules/datacheck/check_run.h"

namespace datacheck {

// The failure of every statement after a cancel.
inline constexpr const char* kCheckCancelled = "The check was cancelled";

// Finite waits: a server that accepts and then stays silent must not hold the wizard.
datagate::ProviderOptions DataCheckOptions();

class TDataCheckProvider : public datagate::TDataGateBase, public CheckSession {
  public:
    // Opens the connection; Error.State tells ErrNoError or ErrConnectionFailed.
    TDataCheckProvider(std::string_view ServerName, std::string_view DatabaseName,
                       std::string_view UserName, const datagate::Secret& Password,
                       datagate::ProviderOptions options = DataCheckOptions());
    // The master database with the installation's login and password.
    explicit TDataCheckProvider(std::string_view ServerName,
                                datagate::ProviderOptions options = DataCheckOptions());

    std::string DatabaseName;
    std::string UserName;
    datagate::Secret Password;
    // Why the connection failed (the driver's words, and what is wrong with the installation's
    // settings), for the user; empty when it opened.
    std::string ConnectionError;

    std::uint8_t CheckDBServer(TResults& Results, CheckStop* Stop = nullptr);

    // The statement operations run once, without reconnecting; failures are logged and
    // passed on. They hide the site provider's retrying ones.
    bool IsOpen() const override;
    void ExecNonQuery(std::string_view SQL) override;
    datagate::odbc::ResultTable ExecQuery(std::string_view SQL) override;
    std::uint8_t SetAppRole(std::string& reason) override;

    // From any thread: the running statement is cancelled (again and again until it ends, so
    // that a cancel that reaches the server before the statement is not lost), and every later
    // one fails at once.
    void Cancel() noexcept { cancelled_ = true; }
    bool Cancelled() const { return cancelled_.load(); }

  private:
    void Open(const datagate::ConnectionTarget& target, std::string_view settingsWarning = {});
    datagate::odbc::ExecResult RunOnce(std::string_view operation, std::string_view SQL);

    std::atomic<bool> cancelled_{false};
};

}  // namespace datacheck
