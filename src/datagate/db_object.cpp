/*
 * Keeps a command dataset bound to its provider, finds such objects in an owning list, and walks
 * number pairs by cursor. Each attempt in Reconnect copies the object's own command and provider
 * onto the dataset, so a command set directly on the dataset is overwritten. The list and the
 * calendar own their items, so a raw pointer they hand out dangles once its item is replaced or
 * cleared.
 */
#include "datagate/db_object.h"

#include "datagate/data_gate_base.h"

namespace datagate {

TDBaseObject::TDBaseObject(TDataGateBase* provider, TCommandType commandType,
                           std::string commandText)
    : DataSet(std::make_unique<TCommandDataSet>()),
      DataSource(std::make_unique<TDataSource>()),
      CommandType(commandType),
      CommandText(std::move(commandText)),
      Provider(provider) {}

TDBaseObject::~TDBaseObject() {
    // Closing touches no server; nothing here can fail.
    if (DataSet) DataSet->Close();
}

void TDBaseObject::Reconnect() {
    if (!DataSet || !DataSource || !Provider) return;
    for (int attempt = 1;; ++attempt) {
        try {
            DataSet->Close();
            DataSet->CommandText = CommandText;
            DataSet->CommandType = CommandType;
            DataSet->Provider = Provider;
            DataSet->CommandTimeout = Provider->Options().commandTimeout;
            DataSet->Open();
            // Set only after a successful open: until the first one succeeds, bound controls see a
            // null dataset.
            DataSource->DataSet = DataSet.get();
            return;
        } catch (const std::exception& e) {
            // Only a lost connection is worth another try, and only one: a bad command would
            // fail for ever.
            const auto* odbcError = dynamic_cast<const odbc::OdbcError*>(&e);
            const bool lost = odbcError && odbc::IsConnectionFailure(odbcError->diagnostics());
            // A loss on attempt 1 goes on to the repair below; on attempt 2 it is logged and ends
            // the loop.
            if (!lost || attempt >= 2) {
                TDBProviderError::LogError(&e, "TDBaseObject.Reconnect: " + CommandText);
                return;
            }
            try {
                // False ends the method without a log entry here; true leads to attempt 2.
                if (!Provider->Reconnect(&e, "", 10)) return;
            } catch (const std::exception& busy) {
                TDBProviderError::LogError(&busy, "TDBaseObject.Reconnect: " + CommandText);
                return;
            }
        }
    }
}

std::size_t TMyList::Add(std::unique_ptr<TDBaseObject> item) {
    items_.push_back(std::move(item));
    return items_.size() - 1;
}

TDBaseObject* TMyList::FindItem(const TCallBackFunc& Callback, int Param) const {
    if (!Callback) return nullptr;
    for (const auto& item : items_)
        if (item && Callback(*item, Param)) return item.get();
    return nullptr;
}

int TCyclesCalendar::AddRecord(int ValueA, int ValueB) {
    entries_.push_back(std::make_unique<TCalendarEntry>(ValueA, ValueB));
    return static_cast<int>(entries_.size()) - 1;
}

bool TCyclesCalendar::AtEntry() const {
    // With 2 entries, cursors 0 and 1 pass, while -1 and 2 fail. GoNext has no upper stop, so
    // GetEntry and SetEntry depend on this check.
    return Cursor >= 0 && static_cast<std::size_t>(Cursor) < entries_.size();
}

TCalendarEntry* TCyclesCalendar::GetEntry() const {
    return AtEntry() ? entries_[static_cast<std::size_t>(Cursor)].get() : nullptr;
}

void TCyclesCalendar::SetEntry(std::unique_ptr<TCalendarEntry> entry) {
    // When the cursor is off the list, the entry passed in is destroyed on return.
    if (AtEntry()) entries_[static_cast<std::size_t>(Cursor)] = std::move(entry);
}

}  // namespace datagate
