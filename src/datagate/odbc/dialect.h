#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datagate/secret.h"
#include "platform/export.h"

namespace datagate::odbc {

enum class DialectKind : std::uint8_t { SqlServer, PostgreSql };

// What a connection string is made of. Every value is checked before it goes in: a value that
// could end its attribute (and so add one, such as Driver=) is refused, never passed on.
struct ConnectionSettings {
    std::string driver;       // driver name as registered in odbcinst.ini
    std::string server;       // host, or host\instance for SQL Server
    std::optional<int> port;  // empty: the driver's default or the instance's port
    std::string database;
    std::string login;
    Secret password;         // empty: no password attribute
    std::string tdsVersion;  // SQL Server only; empty: 7.4
};

// Whether a procedure call should deliver its return value or its rows. SQL Server gives both;
// PostgreSQL functions give one or the other.
enum class CallResult : std::uint8_t { ReturnValue, Rows };

struct ProcedureCall {
    std::string text;              // ODBC call escape
    bool returnParameter = false;  // the first marker is the return value
};

// The differences between the servers the layer speaks to.
class KV_EXPORT Dialect {
  public:
    virtual ~Dialect() = default;
    virtual DialectKind kind() const = 0;
    virtual const char* name() const = 0;

    // Throws OdbcError (SQLSTATE 08001) naming the attribute, never its value, when a value
    // cannot be used.
    virtual std::string connectionString(const ConnectionSettings& settings) const = 0;
    // Statements run once right after connecting.
    virtual std::vector<std::string> sessionSetup() const { return {}; }

    // A plain identifier stays as written (each server folds its case as usual); any other is
    // quoted. Dotted names are quoted part by part.
    virtual std::string quoteIdentifier(std::string_view name) const = 0;
    std::string quoteQualified(std::string_view name) const;

    // INSERT INTO table (columns...) VALUES (?, ...) that returns the new row's identity as a
    // one-column result (the first result with columns).
    virtual std::string insertReturningIdentity(std::string_view table,
                                                const std::vector<std::string>& columns,
                                                std::string_view identityColumn) const = 0;

    // The portable call escape: "{? = call name(?, ?)}", or "{call name(?, ?)}" where the
    // server delivers rows instead of a return value. Throws OdbcError (42000) for a name that
    // is not a plain, optionally qualified, procedure name.
    virtual ProcedureCall procedureCall(std::string_view name, std::size_t arguments,
                                        CallResult wanted) const = 0;
};

// SQL Server through FreeTDS (production).
KV_EXPORT std::shared_ptr<const Dialect> SqlServerDialect();
// PostgreSQL through psqlODBC (tests).
KV_EXPORT std::shared_ptr<const Dialect> PostgreSqlDialect();
// "SqlServer" or "PostgreSQL", without regard to case; null for any other name.
KV_EXPORT std::shared_ptr<const Dialect> DialectByName(std::string_view name);

}  // namespace datagate::odbc
