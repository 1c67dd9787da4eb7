#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datagate/exception.h"
#include "datagate/odbc/connection.h"
#include "datagate/odbc/result_table.h"
#include "platform/datetime.h"
#include "platform/export.h"

namespace datagate {

class TDataGateBase;
class TDataSet;

// A dataset used the wrong way, or a row that could not be written back.
class KV_EXPORT EDatabaseError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EDatabaseError"; }
};

// A silent abort: an error handler decided that the operation should stop without a message.
class KV_EXPORT EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
    const char* className() const noexcept override { return "EAbort"; }
};

enum class TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

// What a post, edit or delete error handler decides: raise the error, stop silently, or try
// the operation again.
enum class TDataAction : std::uint8_t { daFail, daAbort, daRetry };

using TDataSetErrorEvent =
    std::function<void(TDataSet& DataSet, const std::exception& E, TDataAction& Action)>;

// How a command dataset reads its CommandText.
enum TCommandType : std::uint8_t {
    cmdUnknown,      // as text
    cmdText,         // SQL text with ? markers for Parameters
    cmdTable,        // a table or view name: all of its rows
    cmdStoredProc,   // a procedure name; Parameters are its arguments
    cmdFile,         // a saved recordset: not supported, opening fails
    cmdTableDirect,  // as cmdTable
};

// One column of the current record: a light handle into its dataset, valid as long as the
// dataset is.
class KV_EXPORT TField {
  public:
    TField(TDataSet& dataset, std::size_t index) : dataset_(&dataset), index_(index) {}

    const std::string& FieldName() const;
    odbc::DataType DataType() const;
    std::size_t Index() const { return index_; }

    // The current record's value, or the edit buffer's while the dataset is edited. Null reads
    // as 0, "" or false; the conversions throw EConvertError when the value has no such reading.
    const odbc::Value& Value() const;
    bool IsNull() const { return Value().isNull(); }
    bool AsBoolean() const { return Value().asBool(); }
    std::int32_t AsInteger() const { return Value().asInt(); }
    std::int64_t AsLargeInt() const { return Value().asInt64(); }
    double AsFloat() const { return Value().asDouble(); }
    std::string AsString() const { return Value().asText(); }
    platform::TDateTime AsDateTime() const;

    // Only while the dataset is edited or a record is appended; EDatabaseError otherwise.
    void SetValue(odbc::Value value) const;
    void Clear() const { SetValue(odbc::Value()); }

  private:
    TDataSet* dataset_;
    std::size_t index_;
};

// Records held in memory with a cursor, fields found by name without regard to case, and the
// append/edit/post/delete cycle. A dataset that writes back names its table with
// SetUpdateTable; its posts and deletes then run as bound statements on its provider.
class KV_EXPORT TDataSet {
  public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // The provider whose connection the dataset uses; not owned, must outlive the dataset's use.
    TDataGateBase* Provider = nullptr;

    bool Active() const { return state_ != TDataSetState::dsInactive; }
    TDataSetState State() const { return state_; }
    // Open reads the records (a command dataset runs its command again); Close drops pending
    // changes.
    void Open();
    void Close();

    bool IsEmpty() const { return data_.rowCount() == 0; }
    // The records held: all of them, or the current one of a unidirectional dataset.
    std::size_t RecordCount() const { return data_.rowCount(); }
    // 1-based number of the current record; 0 when there is none.
    int RecNo() const;
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    // Moving posts a pending edit first. A unidirectional dataset moves only by Next (First
    // while it is still on its first record): other moves raise EDatabaseError.
    void First();
    void Next();
    void Prior();
    void Last();

    std::size_t FieldCount() const { return data_.columnCount(); }
    const std::vector<odbc::Column>& Columns() const { return data_.columns(); }
    TField Fields(std::size_t index);
    // EDatabaseError naming the field when there is none.
    TField FieldByName(std::string_view name);
    std::optional<TField> FindField(std::string_view name);
    // All records, without the pending edit.
    const odbc::ResultTable& Data() const { return data_; }

    // Append starts a new record, Edit changes the current one; Post writes it (to the update
    // table when one is set), Cancel forgets it. Delete removes the current record.
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Append, assign by position, Post.
    void AppendRecord(const std::vector<odbc::Value>& values);

    // Where posts and deletes go: a table (or updatable view) and its key column, which
    // identifies rows for updates and deletes and receives the identity of an inserted row.
    // Without a key column rows can only be appended.
    void SetUpdateTable(std::string table, std::string keyField = {});
    const std::string& UpdateTable() const { return updateTable_; }
    const std::string& KeyField() const { return keyField_; }

    // Called with the failure of a post (also of an insert), an edit or a delete; without a
    // handler the failure is raised.
    TDataSetErrorEvent OnPostError;
    TDataSetErrorEvent OnEditError;
    TDataSetErrorEvent OnDeleteError;

    // The value of the current record or of the edit buffer.
    const odbc::Value& FieldValue(std::size_t index) const;
    void SetFieldValue(std::size_t index, odbc::Value value);

  protected:
    // Reads the records for Open.
    virtual odbc::ResultTable Fetch() = 0;
    // Whether Close forgets the records (a command dataset) or keeps them (a memory table).
    virtual bool KeepsRecordsWhenClosed() const { return false; }
    // Whether posts without an update table stay in memory (a memory table) or are refused.
    virtual bool EditsInMemory() const { return false; }
    // A unidirectional dataset holds only its current record and reads the next one when it
    // moves on; it cannot go back, and its records cannot be changed.
    virtual bool Unidirectional() const { return false; }
    // Unidirectional: replaces the record held with the next one; false after the last.
    virtual bool ReadNextRecord() { return false; }
    // Called by Close before the records are dropped.
    virtual void CloseCursor() {}

    // Replaces the records and opens the dataset on the first one.
    void SetData(odbc::ResultTable data);
    odbc::ResultTable& MutableData() { return data_; }
    void CheckActive() const;
    // EDatabaseError for a unidirectional dataset.
    void CheckBidirectional(std::string_view operation) const;
    // Posts a pending edit or insert.
    void CheckBrowseMode();
    friend class TDataGateBase;

  private:
    void WriteInsert();
    void WriteEdit();
    void RunHandled(const TDataSetErrorEvent& handler, const std::function<void()>& operation);

    odbc::ResultTable data_;
    TDataSetState state_ = TDataSetState::dsInactive;
    std::size_t cursor_ = 0;
    std::size_t passed_ = 0;  // records a unidirectional dataset has read past
    bool bof_ = true;
    bool eof_ = true;
    std::vector<odbc::Value> buffer_;
    std::vector<bool> modified_;
    std::string updateTable_;
    std::string keyField_;
};

// A dataset that runs a command on its provider's connection: SQL text, a table, or a stored
// procedure, with bound parameters.
class KV_EXPORT TCommandDataSet : public TDataSet {
  public:
    TCommandType CommandType = cmdText;
    std::string CommandText;
    // cmdText: one per ? marker, in order. cmdStoredProc: the arguments in order; a first
    // parameter with the direction ReturnValue receives the procedure's return value.
    std::vector<odbc::Parameter> Parameters;
    // Command time-out of this dataset's statements; empty: the connection's.
    std::optional<std::chrono::seconds> CommandTimeout;
    // Records affected by the last ExecSQL; -1 when the server gave no count.
    std::int64_t RowsAffected = -1;

    // Runs the command without opening the dataset.
    void ExecSQL();

    // Runs the command on a connection: what the provider calls, also on its worker thread.
    odbc::ExecResult RunOn(odbc::Connection& connection, bool wantRows);
    // Takes what RunOn produced: the first result with columns becomes the records, output
    // parameters and the return value are stored.
    void Accept(odbc::ExecResult result, bool open);

  protected:
    odbc::ResultTable Fetch() override;
};

// A query dataset: SQL text with ? markers.
class KV_EXPORT TQuery : public TCommandDataSet {
  public:
    TQuery() { CommandType = cmdText; }
    const std::string& SQL() const { return CommandText; }
    void SetSQL(std::string sql) { CommandText = std::move(sql); }
};

// A stored-procedure dataset. Parameters[0] is "@RETURN_VALUE" once prepared by the provider.
class KV_EXPORT TStoredProc : public TCommandDataSet {
  public:
    TStoredProc() { CommandType = cmdStoredProc; }
    const std::string& ProcedureName() const { return CommandText; }
    // Runs the procedure without opening the dataset.
    void ExecProc() { ExecSQL(); }
    // The return value delivered by the last run, if any.
    std::optional<std::int64_t> ReturnValue() const;
};

// An in-memory table: field definitions, then storage created from them. It needs no
// provider; posts stay in memory.
class KV_EXPORT TTmpTable : public TDataSet {
  public:
    TTmpTable() = default;

    const std::vector<odbc::Column>& FieldDefs() const { return fieldDefs_; }
    void SetFieldDefs(std::vector<odbc::Column> defs) { fieldDefs_ = std::move(defs); }
    // Storage from the field definitions (the records are dropped), then open.
    void CreateDataSet();
    // Drops every record; the table stays open.
    void EmptyDataSet();
    // Whether the storage has the columns of the field definitions (names and types).
    bool StorageMatchesFieldDefs() const;
    // Appends the rows of a result by position.
    void CopyRecords(const odbc::ResultTable& source);

  protected:
    odbc::ResultTable Fetch() override;
    bool KeepsRecordsWhenClosed() const override { return true; }
    bool EditsInMemory() const override { return true; }

  private:
    std::vector<odbc::Column> fieldDefs_;
    bool created_ = false;
};

// Variant comparison: numbers by value across integer, float, Boolean and numeric text; texts
// exactly; a null equals only a null.
KV_EXPORT bool VariantEquals(const odbc::Value& a, const odbc::Value& b);

}  // namespace datagate
