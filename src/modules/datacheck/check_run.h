#pragma once

// The check routine, over whatever runs its statements: the provider's connection, or a
// scripted session in tests.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "datagate/odbc/result_table.h"

namespace datacheck {

struct TResultEntry {
    std::string Param;
    std::string Val;
    std::string Descr;

    bool operator==(const TResultEntry&) const = default;
};
using TResults = std::vector<TResultEntry>;

// A statement that ran longer than the session's command time-out.
class StatementTimedOut : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Why a run stopped before its checks (a flag of 1, 2 or 4): the row the user sees (a text of
// const_var.h) and the reason the server or the driver gave, empty when there is none to give
// (KorvanDB is simply not there).
struct CheckStop {
    std::string_view message;
    std::string reason;

    bool operator==(const CheckStop&) const = default;
};

// What the checks need of a database session. Statements run as plain batches (never
// prepared: the temporary tables they create must outlive them) and every result is read.
class CheckSession {
  public:
    virtual ~CheckSession() = default;
    virtual bool IsOpen() const = 0;
    // Throws on failure (StatementTimedOut when it ran out of time).
    virtual void ExecNonQuery(std::string_view SQL) = 0;
    // The first result with columns; an empty table when there is none. Throws on failure.
    virtual datagate::odbc::ResultTable ExecQuery(std::string_view SQL) = 0;
    // The role call's outcome, 0 when the role was set; otherwise reason says why. Throws on
    // failure.
    virtual std::uint8_t SetAppRole(std::string& reason) = 0;
};

// Connects the session to KorvanDB under the application role, runs every check and reads the
// findings into Results (replaced only when there are findings). Returns the CheckFlag bits;
// stop (when given) says why a run stopped before its checks. A table whose rows cannot be
// counted in time is a finding of its own. Any other error after the results table exists
// drops it and is passed on.
std::uint8_t RunChecks(CheckSession& session, TResults& Results, CheckStop* stop = nullptr);

}  // namespace datacheck
