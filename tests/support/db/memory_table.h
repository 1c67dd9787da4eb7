#pragma once

#include <memory>
#include <vector>

#include "datagate/dataset.h"

namespace test::db {

// An in-memory dataset with the given columns and rows, on its first row.
inline std::unique_ptr<datagate::TTmpTable> MemoryTable(
    std::vector<datagate::odbc::Column> columns,
    const std::vector<std::vector<datagate::odbc::Value>>& rows) {
    auto t = std::make_unique<datagate::TTmpTable>();
    t->SetFieldDefs(std::move(columns));
    t->CreateDataSet();
    for (const auto& r : rows) t->AppendRecord(r);
    t->First();
    return t;
}

}  // namespace test::db
