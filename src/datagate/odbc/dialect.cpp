#include "datagate/odbc/dialect.h"

#include <algorithm>
#include <cstdlib>

#include "datagate/odbc/diagnostics.h"
#include "platform/ini_file.h"

namespace datagate::odbc {
namespace {

[[noreturn]] void Refuse(std::string_view key, std::string_view why) {
    throw OdbcError({MakeDiagnostic(
        "08001", "Invalid connection setting " + std::string(key) + ": " + std::string(why))});
}

bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// "}" would end a braced value early; control characters have no place in any setting.
void CheckBraceable(std::string_view key, std::string_view value) {
    for (char c : value) {
        if (IsControl(c) || c == '}') Refuse(key, "it contains a character that cannot be used");
    }
}

std::string Braced(std::string_view key, std::string_view value) {
    CheckBraceable(key, value);
    return std::string(key) + "={" + std::string(value) + "};";
}

// Host names, addresses and SQL Server instance names.
void CheckServer(std::string_view server) {
    if (server.empty()) Refuse("Server", "no database server is configured");
    for (char c : server) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':' ||
                        c == '\\' || c == '$' || c == '#' || c == '[' || c == ']';
        if (!ok) Refuse("Server", "it contains a character that cannot be used");
    }
}

std::string PortAttribute(const std::optional<int>& port) {
    if (!port) return {};
    if (*port < 1 || *port > 65535) Refuse("Port", "out of range");
    return "Port=" + std::to_string(*port) + ";";
}

bool IsPlainIdentifier(std::string_view name) {
    if (name.empty()) return false;
    const char first = name.front();
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_'))
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    }
    return true;
}

// Procedure names come from code, but they end up inside a call escape: only name characters
// and quoting brackets may appear.
void CheckProcedureName(std::string_view name) {
    bool ok = !name.empty();
    for (char c : name) {
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '$' || c == '#' || c == '@' || c == '[' ||
                    c == ']' || c == '"');
    }
    if (!ok) throw OdbcError({MakeDiagnostic("42000", "Invalid procedure name")});
}

std::string Markers(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

std::string ColumnList(const Dialect& d, const std::vector<std::string>& columns) {
    std::string out;
    for (const auto& c : columns) {
        if (!out.empty()) out += ", ";
        out += d.quoteIdentifier(c);
    }
    return out;
}

class SqlServer final : public Dialect {
  public:
    DialectKind kind() const override { return DialectKind::SqlServer; }
    const char* name() const override { return "SqlServer"; }

    std::string connectionString(const ConnectionSettings& s) const override {
        CheckServer(s.server);
        std::string out = Braced("Driver", s.driver);
        out += Braced("Server", s.server);
        out += PortAttribute(s.port);
        out += Braced("Database", s.database);
        out += Braced("UID", s.login);
        if (!s.password.empty()) out += Braced("PWD", s.password.reveal());
        out += Braced("TDS_Version", s.tdsVersion.empty() ? "7.4" : s.tdsVersion);
        out += "ClientCharset={UTF-8};";
        return out;
    }

    std::vector<std::string> sessionSetup() const override { return {"SET QUOTED_IDENTIFIER ON"}; }

    std::string quoteIdentifier(std::string_view name) const override {
        if (IsPlainIdentifier(name)) return std::string(name);
        std::string out = "[";
        for (char c : name) {
            out += c;
            if (c == ']') out += ']';
        }
        return out + "]";
    }

    std::string insertReturningIdentity(std::string_view table,
                                        const std::vector<std::string>& columns,
                                        std::string_view identity) const override {
        // OUTPUT without INTO is refused on tables with triggers; a table variable is not.
        return "DECLARE @NewIdentity TABLE (Id bigint); INSERT INTO " + quoteQualified(table) +
               " (" + ColumnList(*this, columns) + ") OUTPUT INSERTED." +
               quoteIdentifier(identity) + " INTO @NewIdentity VALUES (" + Markers(columns.size()) +
               "); SELECT Id FROM @NewIdentity";
    }

    ProcedureCall procedureCall(std::string_view name, std::size_t arguments,
                                CallResult) const override {
        CheckProcedureName(name);
        return {"{? = call " + std::string(name) + "(" + Markers(arguments) + ")}", true};
    }
};

// psqlODBC reads a whole result into memory when the statement runs, where SQL Server's driver
// hands rows over as they arrive. KORVAN_PG_FETCH_ROWS=<n> makes it read through a server cursor
// n rows at a time instead, for measuring streamed reading on the test cluster; the cursor mode
// changes how cancels and lost connections show, so tests that need it set it themselves.
std::string CursorFetchAttributes() {
    const char* rows = std::getenv("KORVAN_PG_FETCH_ROWS");
    if (!rows) return {};
    const std::string_view text(rows);
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return "UseDeclareFetch=1;Fetch=" + std::string(text) + ";";
}

class PostgreSql final : public Dialect {
  public:
    DialectKind kind() const override { return DialectKind::PostgreSql; }
    const char* name() const override { return "PostgreSQL"; }

    std::string connectionString(const ConnectionSettings& s) const override {
        CheckServer(s.server);
        // psqlODBC takes braces literally except around PWD, so the other values go in bare and
        // must not hold anything that could end them.
        std::string out = Braced("Driver", s.driver);
        // A SQL Server instance name means nothing here: the host part is the server.
        const auto host = std::string_view(s.server).substr(0, s.server.find('\\'));
        if (host.empty()) Refuse("Server", "no database server is configured");
        out += "Server=" + std::string(host) + ";";
        out += PortAttribute(s.port);
        out += Bare("Database", s.database);
        out += Bare("UID", s.login);
        if (!s.password.empty()) out += Braced("PWD", s.password.reveal());
        // No driver logs: they would record statements and connection settings. This holds
        // while a connection is open; once none is, psqlODBC follows the CommLog and Debug of
        // its odbcinst.ini section, which the installation must leave off.
        out += "CommLog=0;Debug=0;UseServerSidePrepare=1;BoolsAsChar=0;";
        out += CursorFetchAttributes();
        return out;
    }

    std::string quoteIdentifier(std::string_view name) const override {
        if (IsPlainIdentifier(name)) return std::string(name);
        std::string out = "\"";
        for (char c : name) {
            out += c;
            if (c == '"') out += '"';
        }
        return out + "\"";
    }

    std::string insertReturningIdentity(std::string_view table,
                                        const std::vector<std::string>& columns,
                                        std::string_view identity) const override {
        return "INSERT INTO " + quoteQualified(table) + " (" + ColumnList(*this, columns) +
               ") VALUES (" + Markers(columns.size()) + ") RETURNING " + quoteIdentifier(identity);
    }

    ProcedureCall procedureCall(std::string_view name, std::size_t arguments,
                                CallResult wanted) const override {
        CheckProcedureName(name);
        // psqlODBC turns a return-value call into a select and hands back the first column of its
        // first row, swallowing the rows: a call that wants rows has no return marker.
        if (wanted == CallResult::Rows)
            return {"{call " + std::string(name) + "(" + Markers(arguments) + ")}", false};
        return {"{? = call " + std::string(name) + "(" + Markers(arguments) + ")}", true};
    }

  private:
    static std::string Bare(std::string_view key, std::string_view value) {
        for (char c : value) {
            if (IsControl(c) || c == ';' || c == '{' || c == '}')
                Refuse(key, "it contains a character that cannot be used");
        }
        return std::string(key) + "=" + std::string(value) + ";";
    }
};

}  // namespace

std::string Dialect::quoteQualified(std::string_view name) const {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto dot = name.find('.', start);
        if (!out.empty()) out += '.';
        out += quoteIdentifier(name.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::shared_ptr<const Dialect> SqlServerDialect() {
    static const auto dialect = std::make_shared<const SqlServer>();
    return dialect;
}

std::shared_ptr<const Dialect> PostgreSqlDialect() {
    static const auto dialect = std::make_shared<const PostgreSql>();
    return dialect;
}

std::shared_ptr<const Dialect> DialectByName(std::string_view name) {
    if (platform::EqualsIgnoreCase(name, "SqlServer")) return SqlServerDialect();
    if (platform::EqualsIgnoreCase(name, "PostgreSQL")) return PostgreSqlDialect();
    return nullptr;
}

}  // namespace datagate::odbc
