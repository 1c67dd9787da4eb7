/*
 * Keeps the rows of a command's result in memory and moves a cursor over them, with edits held in
 * a separate buffer until they are posted. Opening a dataset calls Fetch, which runs the command
 * through Provider or hands out a memory table's own records, and SetData then installs the rows.
 * Field reads and writes go through the dataset, which picks the buffer during an edit or insert
 * and the current row otherwise. Posting and deleting write to the database table first, when one
 * is set, and change the rows in memory only after that succeeded.
 */
#include "datagate/dataset.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "datagate/data_gate_base.h"
#include "datagate/table_writer.h"
#include "platform/ini_file.h"

namespace datagate {
namespace {

// Static, so that FieldValue can return a reference to it when there is no record to point into.
const odbc::Value& NullValue() {
    static const odbc::Value null;
    return null;
}

bool IsNumber(const odbc::Value& v) {
    const auto& s = v.storage();
    return std::holds_alternative<std::int64_t>(s) || std::holds_alternative<double>(s) ||
           std::holds_alternative<bool>(s);
}

// An unconvertible value becomes empty instead of an exception, so comparing a number with a text
// such as "abc" yields false.
std::optional<double> NumberOf(const odbc::Value& v) {
    try {
        return v.asDouble();
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

// Order matters as well as content: Id, Name against Name, Id is a difference, while ID against id
// is not.
bool SameColumns(const std::vector<odbc::Column>& a, const std::vector<odbc::Column>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].type != b[i].type || !platform::EqualsIgnoreCase(a[i].name, b[i].name))
            return false;
    }
    return true;
}

}  // namespace

// Two nulls are equal here, unlike in SQL, and a null never equals a value. The order of the tests
// matters, because each later one is a looser comparison than the one before.
bool VariantEquals(const odbc::Value& a, const odbc::Value& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    const auto& sa = a.storage();
    const auto& sb = b.storage();
    // Integers are compared before the conversion to double, which has 53 bits of precision:
    // 9007199254740993 and 9007199254740992 would become the same double.
    if (std::holds_alternative<std::int64_t>(sa) && std::holds_alternative<std::int64_t>(sb))
        return std::get<std::int64_t>(sa) == std::get<std::int64_t>(sb);
    // One numeric side is enough to force a numeric comparison, so formatting differences in a
    // text holding a number do not count.
    if (IsNumber(a) || IsNumber(b)) {
        const auto x = NumberOf(a);
        const auto y = NumberOf(b);
        if (x && y) return *x == *y;
        return false;
    }
    const auto* ta = std::get_if<platform::LocalDateTime>(&sa);
    const auto* tb = std::get_if<platform::LocalDateTime>(&sb);
    if (ta && tb) return platform::EncodeDateTime(*ta) == platform::EncodeDateTime(*tb);
    return a.asText() == b.asText();
}

// --- TField ----------------------------------------------------------------------------------

const std::string& TField::FieldName() const { return dataset_->Columns().at(index_).name; }

odbc::DataType TField::DataType() const { return dataset_->Columns().at(index_).type; }

const odbc::Value& TField::Value() const { return dataset_->FieldValue(index_); }

platform::TDateTime TField::AsDateTime() const {
    return platform::EncodeDateTime(Value().asDateTime());
}

// Const because the field is only a dataset and an index; the value lands in the dataset's buffer,
// which requires edit or insert mode.
void TField::SetValue(odbc::Value value) const {
    dataset_->SetFieldValue(index_, std::move(value));
}

// --- TDataSet --------------------------------------------------------------------------------

TDataSet::TDataSet() = default;
TDataSet::~TDataSet() = default;

void TDataSet::CheckActive() const {
    if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckBidirectional(std::string_view operation) const {
    if (Unidirectional())
        throw EDatabaseError(std::string(operation) +
                             ": operation not allowed on a unidirectional dataset");
}

void TDataSet::Open() {
    if (Active()) return;
    // Fetch runs before any state changes, so when it throws the dataset simply stays closed.
    SetData(Fetch());
}

// A pending edit is dropped, not posted. Both end flags are set so that a loop testing either one
// stops at once on a closed dataset.
void TDataSet::Close() {
    CloseCursor();
    buffer_.clear();
    modified_.clear();
    state_ = TDataSetState::dsInactive;
    if (!KeepsRecordsWhenClosed()) data_ = odbc::ResultTable();
    cursor_ = passed_ = 0;
    bof_ = eof_ = true;
}

void TDataSet::SetData(odbc::ResultTable data) {
    data_ = std::move(data);
    buffer_.clear();
    modified_.clear();
    // The state must be set before First is called: First checks that the dataset is active, and a
    // leftover edit state would make it post the old buffer against the new rows.
    state_ = TDataSetState::dsBrowse;
    passed_ = 0;
    First();
}

int TDataSet::RecNo() const {
    if (!Active() || IsEmpty()) return 0;
    // passed_ counts the records a forward reader has already replaced in place. With passed_ 4
    // and cursor_ 0 the record number is 5.
    return static_cast<int>(passed_ + cursor_) + 1;
}

void TDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    // Once a forward reader has moved on, its first record is gone; before that, First is harmless
    // and SetData relies on it.
    if (passed_ > 0) CheckBidirectional("First");
    cursor_ = 0;
    bof_ = true;
    eof_ = IsEmpty();
}

void TDataSet::Next() {
    CheckActive();
    CheckBrowseMode();
    // The end flag is raised only by a step beyond the last record. With 3 rows and cursor_ 2,
    // Next leaves the cursor at 2 and sets eof_, so a loop until the end still visits the last
    // row.
    if (cursor_ + 1 < RecordCount()) {
        ++cursor_;
        // For a forward reader the new record takes the old one's place, so passed_ grows and
        // cursor_ stays. Testing eof_ first keeps a finished reader from being asked again.
        bof_ = eof_ = false;
    } else if (!eof_ && ReadNextRecord()) {
        ++passed_;
        bof_ = eof_ = false;
    } else {
        eof_ = true;
        bof_ = IsEmpty();
    }
}

void TDataSet::Prior() {
    CheckActive();
    CheckBidirectional("Prior");
    CheckBrowseMode();
    if (cursor_ > 0 && !IsEmpty()) {
        --cursor_;
        bof_ = eof_ = false;
    } else {
        bof_ = true;
        eof_ = IsEmpty();
    }
}

void TDataSet::Last() {
    CheckActive();
    CheckBidirectional("Last");
    CheckBrowseMode();
    // Computed after CheckBrowseMode, because posting a pending insert adds a row.
    cursor_ = IsEmpty() ? 0 : RecordCount() - 1;
    eof_ = true;
    bof_ = IsEmpty();
}

TField TDataSet::Fields(std::size_t index) {
    if (index >= FieldCount()) throw EDatabaseError("Field index out of range");
    return TField(*this, index);
}

TField TDataSet::FieldByName(std::string_view name) {
    if (auto field = FindField(name)) return *field;
    throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

std::optional<TField> TDataSet::FindField(std::string_view name) {
    const auto index = data_.fieldIndex(name);
    if (!index) return std::nullopt;
    return TField(*this, *index);
}

// During an edit or insert the pending values are visible, and an index beyond the buffer throws.
// In browse mode a missing record or field reads as null.
const odbc::Value& TDataSet::FieldValue(std::size_t index) const {
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        return buffer_.at(index);
    if (!Active() || IsEmpty() || index >= FieldCount()) return NullValue();
    return data_.at(cursor_, index);
}

void TDataSet::SetFieldValue(std::size_t index, odbc::Value value) {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        throw EDatabaseError("Dataset not in edit or insert mode");
    buffer_.at(index) = std::move(value);
    // Marked even when the new value equals the old one, so the column is still sent to the
    // database.
    modified_.at(index) = true;
}

// With an empty keyField, WriteEdit and Delete refuse to work on the table, since they find the
// row by its key.
void TDataSet::SetUpdateTable(std::string table, std::string keyField) {
    updateTable_ = std::move(table);
    keyField_ = std::move(keyField);
}

// Moving the cursor posts a pending change. If that throws, the caller's move does not take place.
void TDataSet::CheckBrowseMode() {
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
}

void TDataSet::RunHandled(const TDataSetErrorEvent& handler,
                          const std::function<void()>& operation) {
    // The operation starts again from its beginning on daRetry, so it must not leave a half-made
    // change behind when it throws. An exception thrown by the handler itself replaces the
    // original one.
    while (true) {
        try {
            operation();
            return;
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception& e) {
            if (!handler) throw;
            TDataAction action = TDataAction::daFail;
            handler(*this, e, action);
            if (action == TDataAction::daRetry) continue;
            if (action == TDataAction::daAbort) throw EAbort();
            // Rethrows the original exception with its full type, not a copy of e.
            throw;
        }
    }
}

void TDataSet::Append() {
    CheckActive();
    CheckBidirectional("Append");
    CheckBrowseMode();
    // The new record exists only in the buffer until Post, and cursor_ does not move, so Cancel
    // returns to the record that was current.
    buffer_.assign(FieldCount(), odbc::Value());
    modified_.assign(FieldCount(), false);
    state_ = TDataSetState::dsInsert;
}

void TDataSet::Edit() {
    CheckBidirectional("Edit");
    RunHandled(OnEditError, [this] {
        CheckActive();
        // A repeated Edit must not refill the buffer, which would lose values already set.
        if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
        if (IsEmpty()) throw EDatabaseError("Cannot edit: the dataset has no records");
        const auto row = data_.row(cursor_);
        // The edit works on a copy. The row in data_ keeps its old values, which Cancel falls back
        // to and WriteEdit needs for the key.
        buffer_.assign(row.begin(), row.end());
        modified_.assign(FieldCount(), false);
        state_ = TDataSetState::dsEdit;
    });
}

void TDataSet::Cancel() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    buffer_.clear();
    modified_.clear();
    state_ = TDataSetState::dsBrowse;
}

void TDataSet::Post() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) {
        CheckActive();
        return;
    }
    RunHandled(OnPostError, [this] {
        if (state_ == TDataSetState::dsInsert)
            WriteInsert();
        else
            WriteEdit();
    });
    // Reached only after a successful write. After a failure the buffer and the state remain, so
    // the caller can correct the values and post again, or cancel.
    buffer_.clear();
    modified_.clear();
    state_ = TDataSetState::dsBrowse;
}

namespace {

// Lists just the columns that were set: with three columns and only the second assigned, the
// result has one entry.
std::vector<FieldValue> ChangedFields(const std::vector<odbc::Column>& columns,
                                      const std::vector<odbc::Value>& buffer,
                                      const std::vector<bool>& modified) {
    std::vector<FieldValue> out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!modified[i]) continue;
        // A null of a known column goes with the column's type, so the server need not guess.
        const auto type = columns[i].type == odbc::DataType::Unknown ? odbc::TypeOfValue(buffer[i])
                                                                     : columns[i].type;
        out.push_back(FieldValue{columns[i].name, buffer[i], type});
    }
    return out;
}

}  // namespace

void TDataSet::WriteInsert() {
    if (!updateTable_.empty()) {
        if (!Provider) throw EDatabaseError("The dataset has no provider to write to");
        TTableWriter writer(*Provider, updateTable_, keyField_);
        const auto key = writer.Insert(ChangedFields(Columns(), buffer_, modified_));
        if (key) {
            // A key reported by the writer is put into the buffer before the row is stored, so
            // that later updates and deletes of this record can find it.
            if (const auto index = data_.fieldIndex(keyField_)) buffer_[*index] = *key;
        }
    } else if (!EditsInMemory()) {
        throw EDatabaseError("The dataset cannot be changed: no update table is set");
    }
    data_.addRow(buffer_);
    cursor_ = RecordCount() - 1;
    bof_ = eof_ = false;
}

void TDataSet::WriteEdit() {
    if (!updateTable_.empty()) {
        if (!Provider) throw EDatabaseError("The dataset has no provider to write to");
        // The key is demanded even when no field changed, so a table without one fails on each
        // posted edit.
        const auto key = data_.fieldIndex(keyField_);
        if (keyField_.empty() || !key)
            throw EDatabaseError("The dataset cannot update rows of " + updateTable_ +
                                 ": it has no key field");
        const auto fields = ChangedFields(Columns(), buffer_, modified_);
        if (!fields.empty()) {
            TTableWriter writer(*Provider, updateTable_, keyField_);
            // The key comes from the stored row, not the buffer, so a record whose key field was
            // edited is still found under its old key. Zero affected rows raises an error and
            // leaves the row in memory as it was.
            if (writer.Update(data_.at(cursor_, *key), fields) == 0)
                throw EDatabaseError(
                    "Row cannot be located for updating. Some values may have been changed "
                    "since it was last read.");
        }
    } else if (!EditsInMemory()) {
        throw EDatabaseError("The dataset cannot be changed: no update table is set");
    }
    data_.setRow(cursor_, buffer_);
}

void TDataSet::Delete() {
    CheckActive();
    CheckBidirectional("Delete");
    // A record being inserted is not in data_ yet, so dropping the buffer is the whole deletion.
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    Cancel();
    if (IsEmpty()) throw EDatabaseError("Cannot delete: the dataset has no records");
    RunHandled(OnDeleteError, [this] {
        if (!updateTable_.empty()) {
            if (!Provider) throw EDatabaseError("The dataset has no provider to write to");
            const auto key = data_.fieldIndex(keyField_);
            if (keyField_.empty() || !key)
                throw EDatabaseError("The dataset cannot delete rows of " + updateTable_ +
                                     ": it has no key field");
            TTableWriter writer(*Provider, updateTable_, keyField_);
            if (writer.Delete(data_.at(cursor_, *key)) == 0)
                throw EDatabaseError("Row cannot be located for deletion");
        } else if (!EditsInMemory()) {
            throw EDatabaseError("The dataset cannot be changed: no update table is set");
        }
    });
    data_.eraseRow(cursor_);
    // The cursor stays put and so lands on the following record, unless the last one was deleted:
    // with 3 rows and cursor_ 2, it steps back to 1.
    if (cursor_ >= RecordCount() && cursor_ > 0) --cursor_;
    bof_ = cursor_ == 0;
    eof_ = IsEmpty();
}

void TDataSet::AppendRecord(const std::vector<odbc::Value>& values) {
    Append();
    // Surplus values are ignored, and fields without a value stay null and unmarked. A null passed
    // explicitly counts as set.
    for (std::size_t i = 0; i < values.size() && i < FieldCount(); ++i) SetFieldValue(i, values[i]);
    Post();
}

// --- TCommandDataSet -------------------------------------------------------------------------

odbc::ExecResult TCommandDataSet::RunOn(odbc::Connection& connection, bool wantRows) {
    // The connection is shared with other commands, so its time-out is restored on leaving, also
    // when the command throws.
    struct TimeoutScope {
        odbc::Connection& c;
        std::chrono::seconds saved;
        ~TimeoutScope() { c.setCommandTimeout(saved); }
    } scope{connection, connection.commandTimeout()};
    if (CommandTimeout) connection.setCommandTimeout(*CommandTimeout);

    switch (CommandType) {
        case cmdUnknown:
        case cmdText:
            return connection.execute(CommandText, Parameters);
        case cmdTable:
        case cmdTableDirect: {
            std::vector<odbc::Parameter> none;
            return connection.execute(
                "SELECT * FROM " + connection.dialect().quoteQualified(CommandText), none);
        }
        case cmdStoredProc: {
            // A leading return value parameter is held back because the call delivers it
            // separately. With a return value, A and B, the arguments are A and B, copied back
            // from position 1 afterwards.
            const bool hasReturn = !Parameters.empty() && Parameters.front().direction ==
                                                              odbc::ParamDirection::ReturnValue;
            std::vector<odbc::Parameter> arguments(Parameters.begin() + (hasReturn ? 1 : 0),
                                                   Parameters.end());
            auto result =
                connection.call(CommandText, arguments,
                                wantRows ? odbc::CallResult::Rows : odbc::CallResult::ReturnValue);
            std::copy(arguments.begin(), arguments.end(), Parameters.begin() + (hasReturn ? 1 : 0));
            // When the server delivered no return value, the parameter keeps what it held before.
            if (hasReturn && result.returnValue) Parameters.front().value = *result.returnValue;
            return result;
        }
        case cmdFile:
            break;
    }
    throw EDatabaseError("Command type not supported: a saved recordset cannot be opened");
}

void TCommandDataSet::Accept(odbc::ExecResult result, bool open) {
    RowsAffected = result.rowsAffected;
    if (!open) return;
    // Only the first result table is used. A command without one opens as a dataset with no
    // columns and no records.
    auto* first = result.tables.empty() ? nullptr : &result.tables.front();
    SetData(first ? std::move(*first) : odbc::ResultTable());
}

odbc::ResultTable TCommandDataSet::Fetch() {
    if (!Provider) throw EDatabaseError("The dataset has no provider");
    // Run does not retry after a lost connection, and throws EProviderBusy when called while the
    // provider is running something.
    auto result = Provider->Run([this](odbc::Connection& c) { return RunOn(c, true); });
    RowsAffected = result.rowsAffected;
    return result.tables.empty() ? odbc::ResultTable() : std::move(result.tables.front());
}

void TCommandDataSet::ExecSQL() {
    if (!Provider) throw EDatabaseError("The dataset has no provider");
    // Closing first discards the previous rows and any pending edit, so they cannot be taken for
    // the outcome of this command.
    Close();
    Accept(Provider->Run([this](odbc::Connection& c) { return RunOn(c, false); }), false);
}

std::optional<std::int64_t> TStoredProc::ReturnValue() const {
    if (Parameters.empty() || Parameters.front().direction != odbc::ParamDirection::ReturnValue ||
        Parameters.front().value.isNull())
        return std::nullopt;
    return Parameters.front().value.asInt64();
}

// --- TTmpTable -------------------------------------------------------------------------------

void TTmpTable::CreateDataSet() {
    created_ = true;
    // Installs an empty table built from the field definitions; records held before are dropped.
    SetData(odbc::ResultTable(fieldDefs_));
}

void TTmpTable::EmptyDataSet() {
    CheckActive();
    // Needed before the rows are cleared: First would otherwise post the pending edit to a row
    // that is gone.
    Cancel();
    MutableData().clearRows();
    First();
}

bool TTmpTable::StorageMatchesFieldDefs() const {
    // created_ is tested too, because two empty column lists would compare as equal for a table
    // that was never created.
    return created_ && SameColumns(Columns(), fieldDefs_);
}

// Appends by position, past the edit buffer and the post handlers. The cursor and the end flags
// are not touched, so the caller has to call First to start on the copied records.
void TTmpTable::CopyRecords(const odbc::ResultTable& source) {
    CheckActive();
    CheckBrowseMode();
    auto& data = MutableData();
    data.reserveRows(data.rowCount() + source.rowCount());
    for (std::size_t r = 0; r < source.rowCount(); ++r) {
        const auto to = data.appendRow();
        const auto row = source.row(r);
        // Copies the columns both sides have: from a source of 3 into a table of 5, the last two
        // fields stay as appendRow made them.
        std::copy_n(row.begin(), std::min(row.size(), to.size()), to.begin());
    }
}

odbc::ResultTable TTmpTable::Fetch() {
    if (!created_) {
        created_ = true;
        return odbc::ResultTable(fieldDefs_);
    }
    // Reopening moves the kept records out, and Open puts them straight back through SetData, so
    // none are copied.
    return std::move(MutableData());
}

}  // namespace datagate
