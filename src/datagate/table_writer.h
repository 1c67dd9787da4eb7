#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datagate/odbc/connection.h"
#include "datagate/odbc/dialect.h"
#include "platform/export.h"

namespace datagate {

class TDataGateBase;

// One column's new value. Unknown takes the type from the value (TypeOfValue).
struct FieldValue {
    std::string name;
    odbc::Value value;
    odbc::DataType type = odbc::DataType::Unknown;
};

// Writes rows of one table through bound statements: INSERT (reading the new identity back
// through the dialect), UPDATE ... WHERE key = ?, DELETE ... WHERE key = ?. Table and column
// names are quoted by the dialect; values never become part of the statement text. Runs under
// the provider's failure handling: logged, retried once only after a lost connection outside a
// transaction, raised with the database's message otherwise.
class KV_EXPORT TTableWriter {
  public:
    TTableWriter(TDataGateBase& provider, std::string table, std::string keyColumn = {});

    // The new row's key (its identity) when there is a key column, else nullopt.
    std::optional<odbc::Value> Insert(const std::vector<FieldValue>& fields);
    // Rows changed.
    std::int64_t Update(const odbc::Value& key, const std::vector<FieldValue>& fields);
    std::int64_t Delete(const odbc::Value& key);

    // The statement texts, for any dialect.
    static std::string InsertText(const odbc::Dialect& dialect, std::string_view table,
                                  const std::vector<std::string>& columns,
                                  std::string_view identityColumn);
    static std::string UpdateText(const odbc::Dialect& dialect, std::string_view table,
                                  const std::vector<std::string>& columns,
                                  std::string_view keyColumn);
    static std::string DeleteText(const odbc::Dialect& dialect, std::string_view table,
                                  std::string_view keyColumn);

  private:
    const odbc::Dialect& Dialect() const;

    TDataGateBase& provider_;
    std::string table_;
    std::string key_;
};

// A transaction on a provider's connection: rolled back when it ends without Commit.
class KV_EXPORT TTransaction {
  public:
    explicit TTransaction(TDataGateBase& provider);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    void Commit();

  private:
    TDataGateBase& provider_;
    bool open_ = true;
};

}  // namespace datagate
