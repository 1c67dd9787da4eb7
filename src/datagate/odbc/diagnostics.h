#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datagate/exception.h"
#include "platform/export.h"

namespace datagate::odbc {

// One diagnostic record of a handle: what ADO kept in a connection's error collection.
struct Diagnostic {
    std::string sqlState;     // five characters, "08001"
    std::int32_t native = 0;  // the driver's or server's own error number
    std::string text;
};

// A failed ODBC call, with every diagnostic record it left.
class KV_EXPORT OdbcError : public Exception {
  public:
    explicit OdbcError(std::vector<Diagnostic> diagnostics, std::string_view context = {});
    const char* className() const noexcept override { return "EOdbcError"; }

    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
    // SQLSTATE of the first record, empty when there is none.
    std::string sqlState() const;

  private:
    std::vector<Diagnostic> diagnostics_;
};

// The failures after which the connection cannot be trusted any more: SQLSTATE class 08
// (connection exception), PostgreSQL's 57P01..57P03 (administrator shutdown, crash shutdown,
// cannot connect now), HYT00/HYT01 (time-outs) and FreeTDS's 20009 (server unreachable).
KV_EXPORT bool IsConnectionFailure(const Diagnostic& diagnostic);
KV_EXPORT bool IsConnectionFailure(const std::vector<Diagnostic>& diagnostics);

// A record for a failure the layer finds itself, before any driver is involved.
KV_EXPORT Diagnostic MakeDiagnostic(std::string_view sqlState, std::string_view text);

}  // namespace datagate::odbc
