#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "datagate/data_gate_base.h"
#include "datagate/dataset.h"
#include "datagate/odbc/connection.h"
#include "platform/export.h"

namespace datagate {

// A query whose rows are read from the server one at a time as the cursor moves on, so that
// only the current record is held however long the result: a unidirectional, read-only
// dataset. Opening it starts the statement (with the failure handling of ExecQuery); its
// provider stays busy (EProviderBusy to other calls) until the last record has been passed or
// the query is closed, since the statement occupies the connection until then.
class KV_EXPORT TForwardQuery : public TDataSet {
  public:
    TForwardQuery() = default;
    ~TForwardQuery() override;

    const std::string& SQL() const { return sql_; }
    void SetSQL(std::string sql) { sql_ = std::move(sql); }
    // One per ? marker, in order.
    std::vector<odbc::Parameter> Parameters;

  protected:
    odbc::ResultTable Fetch() override;
    bool Unidirectional() const override { return true; }
    bool ReadNextRecord() override;
    void CloseCursor() override;

  private:
    // The current record's values, overwritten by every row read.
    std::span<odbc::Value> Held() { return MutableData().mutableRow(0); }

    std::string sql_;
    std::unique_ptr<odbc::RowReader> reader_;
    std::optional<TDataGateBase::BusyScope> busy_;
};

}  // namespace datagate
