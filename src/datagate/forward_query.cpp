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
    if (reader_->fetch(Held())) return true;
    CloseCursor();
    return false;
}

void TForwardQuery::CloseCursor() {
    reader_.reset();
    busy_.reset();
}

}  // namespace datagate
