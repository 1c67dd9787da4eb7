#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datagate/odbc/diagnostics.h"
#include "datagate/odbc/dialect.h"
#include "datagate/odbc/result_table.h"
#include "platform/export.h"

namespace datagate::odbc {

enum class ParamDirection : std::uint8_t { Input, Output, InputOutput, ReturnValue };

// A bound parameter. Values never become part of the SQL text.
struct KV_EXPORT Parameter {
    std::string name;  // for the caller's bookkeeping; the driver sees positions only
    ParamDirection direction = ParamDirection::Input;
    DataType type = DataType::Text;
    Value value;           // the input; the output after execution
    std::size_t size = 0;  // text and binary: column size; 0 takes the value's length
    bool secret = false;   // a password: the layer wipes its copies once the call is done

    static Parameter In(DataType type, Value value, std::size_t size = 0) {
        return Parameter{{}, ParamDirection::Input, type, std::move(value), size, false};
    }
    static Parameter Out(DataType type, std::size_t size = 0) {
        return Parameter{{}, ParamDirection::Output, type, {}, size, false};
    }
    // An input whose type follows the value (a null goes as text).
    static Parameter From(Value value);
};

// The parameter type that carries a value of this kind: integers as 64-bit, a null as text.
KV_EXPORT DataType TypeOfValue(const Value& value);

// Everything one execution produced, read to the end.
struct ExecResult {
    std::vector<ResultTable> tables;   // every result with columns, in order
    std::int64_t rowsAffected = -1;    // sum of the reported row counts; -1 when none
    std::vector<Diagnostic> messages;  // informational records (PRINT, notices)
    std::optional<Value> returnValue;  // a procedure call's return value, when delivered

    const ResultTable* first() const { return tables.empty() ? nullptr : &tables.front(); }
};

class RowReader;

// One ODBC connection. The driver manager's connection pooling is off for the whole process,
// the login prompt and driver tracing are off. Use it on one thread at a time; only cancel()
// may be called from another thread.
class KV_EXPORT Connection {
  public:
    explicit Connection(std::shared_ptr<const Dialect> dialect);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects (loginTimeout 0: the driver's default) and runs the dialect's session set-up.
    // Throws OdbcError; lastDiagnostics() keeps its records, also when the settings were refused
    // before any driver was loaded.
    void open(const ConnectionSettings& settings, std::chrono::seconds loginTimeout);
    void close() noexcept;
    bool isOpen() const { return dbc_ != nullptr; }
    // Asks the driver whether the link is known to be broken (false when it cannot tell).
    bool knownDead() const;

    const Dialect& dialect() const { return *dialect_; }
    const std::shared_ptr<const Dialect>& dialectPtr() const { return dialect_; }

    // Query time-out of every statement (ADO's command time-out); 0 waits for ever.
    void setCommandTimeout(std::chrono::seconds timeout) { commandTimeout_ = timeout; }
    std::chrono::seconds commandTimeout() const { return commandTimeout_; }

    // Runs sql with bound parameters, drains every result (SQLMoreResults) and writes output
    // parameters back into params. Throws OdbcError.
    ExecResult execute(std::string_view sql, std::vector<Parameter>& params);
    ExecResult execute(std::string_view sql);
    // Runs sql with bound parameters and reads the rows of its first result with columns one at
    // a time, as the reader is asked for them. The statement keeps the connection until the
    // reader has read the last row or is gone: nothing else may run on it meanwhile, and the
    // reader must not outlive it. Throws OdbcError.
    std::unique_ptr<RowReader> openReader(std::string_view sql, std::vector<Parameter>& params);

    // Calls a stored procedure through the dialect's call escape with the arguments in order.
    // When the dialect gives a return value, it is in ExecResult::returnValue.
    ExecResult call(std::string_view procedure, std::vector<Parameter>& arguments,
                    CallResult wanted);

    // Stops the statement running on this connection (SQLCancel); safe from any thread.
    // False when nothing runs. The running call then throws OdbcError (HY008 or the driver's).
    bool cancel() noexcept;

    // Transactions: between begin and commit or rollback, statements are not committed one by
    // one. Throw OdbcError; rollback never throws: a connection that cannot roll back, or cannot
    // return to autocommit afterwards, is closed (isOpen() false) so that nothing is committed.
    void beginTransaction();
    void commit();
    void rollback() noexcept;
    bool inTransaction() const { return inTransaction_; }

    // The records of the last failed call on this connection: what ADO kept in the
    // connection's error collection. Empty after a success.
    const std::vector<Diagnostic>& lastDiagnostics() const { return lastDiagnostics_; }

  private:
    struct Statement;
    friend struct Statement;
    friend class RowReader;

    [[noreturn]] void fail(std::vector<Diagnostic> diagnostics);
    void restoreAutocommit() noexcept;

    std::shared_ptr<void> environment_;
    std::shared_ptr<const Dialect> dialect_;
    void* dbc_ = nullptr;
    std::chrono::seconds commandTimeout_{0};
    std::vector<Diagnostic> lastDiagnostics_;
    bool inTransaction_ = false;

    std::mutex runningMutex_;  // guards running_ against cancel() from other threads
    void* running_ = nullptr;
    std::atomic<bool> cancelRequested_{false};
};

// The rows of one execution, read forward one at a time into storage of the caller's, with the
// same conversions as a ResultTable; see Connection::openReader.
class KV_EXPORT RowReader {
  public:
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // The columns of the first result with columns; none when the execution gave no rows.
    const std::vector<Column>& columns() const { return columns_; }
    // Reads the next row into row (one value per column, overwritten in place); false after
    // the last row, which also ends the statement. Throws OdbcError.
    bool fetch(std::span<Value> row);
    // Informational records (PRINT, notices) so far.
    const std::vector<Diagnostic>& messages() const { return result_.messages; }

  private:
    friend class Connection;
    explicit RowReader(std::unique_ptr<Connection::Statement> statement);

    std::unique_ptr<Connection::Statement> statement_;  // null once the rows are read
    std::vector<Column> columns_;
    ExecResult result_;  // collects the messages
};

}  // namespace datagate::odbc
