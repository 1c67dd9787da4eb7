/*
 * Turns the records of a failed ODBC call into one exception message and decides which records
 * mean that the connection is lost. OdbcError gets its text from Compose, which flattens each
 * record it uses through OneLine, and keeps the full records so that callers can still examine
 * states and native numbers. The list form of the connection test asks the single-record form
 * until one matches.
 */
#include "datagate/odbc/diagnostics.h"

namespace datagate::odbc {
namespace {

// One line per message: driver texts may hold line breaks, and the provider log is line-based.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            // A CR LF pair gives one space ("a\r\nb" becomes "a b"), and a leading break gives
            // none.
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string Compose(const std::vector<Diagnostic>& diagnostics, std::string_view context) {
    std::string message;
    for (const auto& d : diagnostics) {
        // Informational records (class 01) only add noise to an error message.
        if (d.sqlState.rfind("01", 0) == 0 && diagnostics.size() > 1) continue;
        if (!message.empty()) message += "; ";
        message += OneLine(d.text);
        if (!d.sqlState.empty()) message += " (SQLSTATE " + d.sqlState + ")";
    }
    // Also reached when several records were all class 01 and so all skipped.
    if (message.empty()) message = "Unknown ODBC error";
    if (!context.empty()) message = std::string(context) + ": " + message;
    return message;
}

}  // namespace

// The base class is initialised before the member, so Compose reads the records before they are
// moved away.
OdbcError::OdbcError(std::vector<Diagnostic> diagnostics, std::string_view context)
    : Exception(Compose(diagnostics, context)), diagnostics_(std::move(diagnostics)) {}

std::string OdbcError::sqlState() const {
    return diagnostics_.empty() ? std::string() : diagnostics_.front().sqlState;
}

bool IsConnectionFailure(const Diagnostic& d) {
    const std::string_view s = d.sqlState;
    if (s.rfind("08", 0) == 0) return true;
    if (s == "57P01" || s == "57P02" || s == "57P03") return true;
    if (s == "HYT00" || s == "HYT01") return true;
    return d.native == 20009;
}

bool IsConnectionFailure(const std::vector<Diagnostic>& diagnostics) {
    for (const auto& d : diagnostics)
        if (IsConnectionFailure(d)) return true;
    return false;
}

Diagnostic MakeDiagnostic(std::string_view sqlState, std::string_view text) {
    return Diagnostic{std::string(sqlState), 0, std::string(text)};
}

}  // namespace datagate::odbc
