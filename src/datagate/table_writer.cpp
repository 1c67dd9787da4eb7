/*
 * Builds INSERT, UPDATE and DELETE texts with parameter markers for one table, runs them through
 * the provider, and ties a transaction to an object's lifetime. Insert and Update derive both the
 * column names and the parameters from the same field list, so the n-th marker belongs to the n-th
 * field; that order is all that links text and values. The text builders need only a dialect,
 * while the writes take theirs from the provider's connection at each call. Both classes hold the
 * provider by reference, so it must outlive them.
 */
#include "datagate/table_writer.h"

#include "datagate/data_gate_base.h"
#include "datagate/dataset.h"

namespace datagate {
namespace {

std::vector<std::string> Names(const std::vector<FieldValue>& fields) {
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const auto& f : fields) out.push_back(f.name);
    return out;
}

std::vector<odbc::Parameter> Bind(const std::vector<FieldValue>& fields) {
    std::vector<odbc::Parameter> out;
    // One slot more than the fields, for the key that Update appends.
    out.reserve(fields.size() + 1);
    for (const auto& f : fields) {
        // An explicit type wins; only Unknown is worked out from the value.
        const auto type = f.type == odbc::DataType::Unknown ? odbc::TypeOfValue(f.value) : f.type;
        out.push_back(odbc::Parameter::In(type, f.value));
    }
    return out;
}

std::string Markers(std::size_t count) {
    std::string out;
    // No comma before the first marker: a count of 3 gives "?, ?, ?", and 0 gives an empty text.
    for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

}  // namespace

TTableWriter::TTableWriter(TDataGateBase& provider, std::string table, std::string keyColumn)
    : provider_(provider), table_(std::move(table)), key_(std::move(keyColumn)) {
    if (table_.empty()) throw EDatabaseError("No table to write to");
}

const odbc::Dialect& TTableWriter::Dialect() const {
    // Checked at each call, not in the constructor, so a writer can be made before the provider
    // has a connection.
    if (!provider_.Connection) throw EDatabaseError("The provider has no connection");
    return provider_.Connection->dialect();
}

std::string TTableWriter::InsertText(const odbc::Dialect& dialect, std::string_view table,
                                     const std::vector<std::string>& columns,
                                     std::string_view identityColumn) {
    if (columns.empty()) throw EDatabaseError("An inserted row needs at least one field value");
    // With an identity column the dialect supplies the whole statement, as reading the new key
    // back differs between databases. Its markers must still follow the order of columns.
    if (!identityColumn.empty())
        return dialect.insertReturningIdentity(table, columns, identityColumn);
    std::string list;
    for (const auto& c : columns) list += (list.empty() ? "" : ", ") + dialect.quoteIdentifier(c);
    return "INSERT INTO " + dialect.quoteQualified(table) + " (" + list + ") VALUES (" +
           Markers(columns.size()) + ")";
}

std::string TTableWriter::UpdateText(const odbc::Dialect& dialect, std::string_view table,
                                     const std::vector<std::string>& columns,
                                     std::string_view keyColumn) {
    if (columns.empty()) throw EDatabaseError("An update needs at least one field value");
    if (keyColumn.empty()) throw EDatabaseError("An update needs a key column");
    std::string set;
    // Columns a and b give a = ?, b = ? with quoted names; the key's marker comes after them in
    // the WHERE clause.
    for (const auto& c : columns)
        set += (set.empty() ? "" : ", ") + dialect.quoteIdentifier(c) + " = ?";
    return "UPDATE " + dialect.quoteQualified(table) + " SET " + set + " WHERE " +
           dialect.quoteIdentifier(keyColumn) + " = ?";
}

std::string TTableWriter::DeleteText(const odbc::Dialect& dialect, std::string_view table,
                                     std::string_view keyColumn) {
    // Refused before any text exists, so a writer made without a key column can insert but not
    // delete.
    if (keyColumn.empty()) throw EDatabaseError("A delete needs a key column");
    return "DELETE FROM " + dialect.quoteQualified(table) + " WHERE " +
           dialect.quoteIdentifier(keyColumn) + " = ?";
}

std::optional<odbc::Value> TTableWriter::Insert(const std::vector<FieldValue>& fields) {
    const auto sql = InsertText(Dialect(), table_, Names(fields), key_);
    auto params = Bind(fields);
    const auto result = provider_.ExecStatement("TTableWriter.Insert", sql, params);
    // Without a key column the plain INSERT ran, so there is no identity to read.
    if (key_.empty()) return std::nullopt;
    const auto* table = result.first();
    if (!table || table->rowCount() == 0 || table->columnCount() == 0)
        throw EDatabaseError("The server did not return the identity of the new row of " + table_);
    return table->at(0, 0);
}

std::int64_t TTableWriter::Update(const odbc::Value& key, const std::vector<FieldValue>& fields) {
    const auto sql = UpdateText(Dialect(), table_, Names(fields), key_);
    auto params = Bind(fields);
    // The key goes last to match the WHERE marker: with two fields it is the third parameter.
    params.push_back(odbc::Parameter::From(key));
    return provider_.ExecStatement("TTableWriter.Update", sql, params).rowsAffected;
}

std::int64_t TTableWriter::Delete(const odbc::Value& key) {
    const auto sql = DeleteText(Dialect(), table_, key_);
    std::vector<odbc::Parameter> params{odbc::Parameter::From(key)};
    return provider_.ExecStatement("TTableWriter.Delete", sql, params).rowsAffected;
}

// If BeginTrans throws, the object was never constructed, so its destructor does not run and no
// rollback is sent.
TTransaction::TTransaction(TDataGateBase& provider) : provider_(provider) {
    provider_.BeginTrans();
}

TTransaction::~TTransaction() {
    if (open_) provider_.RollbackTrans();
}

void TTransaction::Commit() {
    // Still open until the commit went through: a refused commit (a busy provider) is rolled
    // back when the object ends, not left open on the connection.
    provider_.CommitTrans();
    open_ = false;
}

}  // namespace datagate
