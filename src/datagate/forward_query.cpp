#include "datagate/forward_query.h"

namespace datagate {

TForwardQuery::~TForwardQuery() { CloseCursor(); }

odbc::ResultTable TForwardQuery::Fetch() {
    if (!Provider) throw EDatabaseError("The dataset has no provider");
    CloseCursor();
    reader_ = Provider->OpenRowReader(sql_, Parameters);
    busy_.emplace(*Provider);
    try {
        odbc::ResultTable first(reader_->columns());
        if (!reader_->fetch(first.appendRow())) {
            first.clearRows();
            CloseCursor();
        }
        return first;
    } catch (...) {
        CloseCursor();
        throw;
    }
}

bool TForwardQuery::ReadNextRecord() {
    if (!reader_) return false;
    try {
        if (reader_->fetch(Held())) return true;
    } catch (const std::exception& e) {
        // The rows already passed cannot be read again: the failure goes to the caller, and the
        // connection is given back for the next statement to repair.
        TDBProviderError::LogError(&e, "Exception in ExecQuery: " + sql_);
        CloseCursor();
        throw;
    }
    CloseCursor();
    return false;
}

void TForwardQuery::CloseCursor() {
    reader_.reset();
    busy_.reset();
}

}  // namespace datagate
