// The statement operations of the provider: statements, queries (also asynchronous and
// cancellable), procedures written as text, iteration, memory tables and the compact date text.
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "datagate/data_gate_base.h"
#include "datagate/proc_command.h"
#include "datagate/sql_text.h"

namespace datagate {
namespace {

// Changes A to Z only, whatever the locale; bytes of UTF-8 characters stay as they are.
std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Row counts arrive as 64 bits but are returned as int: 3000000000 becomes 2147483647 instead of
// wrapping to a negative number.
int ClampToInt(std::int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Thrown when there is no connection object. LostConnection counts that as a lost connection, so
// inside Retrying this error leads to a reconnect.
odbc::OdbcError NotOpen() {
    return odbc::OdbcError({odbc::MakeDiagnostic("08003", "Connection not open")});
}

// How often a cancel is sent again while the statement still runs: a cancel that reaches the
// server before the statement has started there is lost.
constexpr std::chrono::milliseconds kCancelRepeat{100};

}  // namespace

// --- the common pattern ----------------------------------------------------------------------

bool TDataGateBase::LostConnection(const std::exception& E) const {
    const auto* odbcError = dynamic_cast<const odbc::OdbcError*>(&E);
    if (!odbcError) return false;  // conversions, busy providers, refused commands
    if (odbc::IsConnectionFailure(odbcError->diagnostics())) return true;
    // The diagnostics need not name a connection failure: a connection that is gone, closed or
    // known dead is enough to call the error a loss.
    return !Connection || !Connection->isOpen() || Connection->knownDead();
}

// Runs attempt at most twice. The first lost connection leads to Reconnect and a second run; a
// second loss reconnects once more, so that the provider is usable again, and then throws. Since
// attempt may run again, it must not use up what it captured: the callers copy their parameters
// inside it.
template <typename Attempt>
auto TDataGateBase::Retrying(std::string_view logText, std::string_view SQL, LogAs logAs,
                             Attempt&& attempt) {
    for (int n = 1;; ++n) {
        try {
            auto result = attempt();
            Error.State = ErrNoError;
            return result;
        } catch (const EProviderBusy&) {
            // Another operation holds the provider, which says nothing about the connection: no
            // log entry and no reconnect.
            throw;
        } catch (const std::exception& e) {
            if (logAs != LogAs::Nothing) {
                // PlainException hands the log a plain Exception with the same text, hiding the
                // error's own type from it.
                const Exception plain(e.what());
                TDBProviderError::LogError(logAs == LogAs::PlainException ? &plain : &e,
                                           std::string(logText) + std::string(SQL));
            }
            // A statement that failed by itself would fail again, and running an INSERT twice
            // could add its row twice: only a lost connection earns a second attempt.
            if (!LostConnection(e)) throw;
            // Asked before Reconnect, because it is the state of the lost connection that counts.
            const bool inTransaction = Connection && Connection->inTransaction();
            const int timeout = static_cast<int>(options_.statementReconnectTimeout.count());
            // What is thrown from here on is a plain Exception and no OdbcError, so a Retrying
            // further out would not take it for a lost connection and start over.
            if (!Reconnect(&e, SQL, timeout)) throw Exception(e.what());
            if (inTransaction)
                throw Exception(std::string(e.what()) +
                                " (the connection was lost inside a transaction; its changes "
                                "were not kept)");
            if (n >= 2) throw Exception(e.what());
        }
    }
}

// Runs work on the connection, holding the busy mark throughout. Without Async it runs on the
// calling thread. With Async a worker thread runs it while this thread handles messages and polls
// the cancel flag. After a cancel the result is empty and cancelled, when given, is set.
odbc::ExecResult TDataGateBase::Run(const ConnectionWork& work, bool Async, bool* cancelled) {
    BusyScope busy(*this);
    if (cancelled) *cancelled = false;
    if (!Connection) throw NotOpen();
    odbc::Connection& connection = *Connection;
    if (!Async) return work(connection);

    // Lives on this stack frame and is written by the worker, so the thread must be joined before
    // the function is left. The mutex guards its members until then.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::optional<odbc::ExecResult> result;
        std::exception_ptr error;
    } outcome;
    std::thread worker([&] {
        std::optional<odbc::ExecResult> result;
        std::exception_ptr error;
        try {
            result = work(connection);
        } catch (...) {
            // An exception that left the thread function would end the program, so it is carried
            // over and rethrown by the waiting thread.
            error = std::current_exception();
        }
        {
            std::lock_guard lock(outcome.mutex);
            outcome.result = std::move(result);
            outcome.error = error;
            outcome.done = true;
        }
        outcome.done_cv.notify_all();
    });
    // Whatever ends the wait (also an exception out of message pumping), the worker is stopped
    // and joined before the connection can be touched again.
    struct Finish {
        std::thread& worker;
        odbc::Connection& connection;
        Outcome& outcome;
        // After a normal end done is already true and only the join remains. Otherwise the cancel
        // is repeated every 100 ms until the worker reports.
        ~Finish() {
            std::unique_lock lock(outcome.mutex);
            while (!outcome.done) {
                // The mutex is released during cancel so that the worker can store its outcome
                // meanwhile.
                lock.unlock();
                connection.cancel();
                lock.lock();
                outcome.done_cv.wait_for(lock, kCancelRepeat, [&] { return outcome.done; });
            }
            lock.unlock();
            worker.join();
        }
    };
    bool cancelSent = false;
    {
        // Declared in an inner block so that its destructor has joined the worker before outcome
        // is read below.
        Finish finish{worker, connection, outcome};
        auto& host = Host();
        auto lastCancel = std::chrono::steady_clock::time_point{};
        while (true) {
            host.processMessages();
            if (GetCancelVar()) {
                const auto now = std::chrono::steady_clock::now();
                // The first cancel goes out at once, further ones at least kCancelRepeat apart,
                // however short the pump interval is.
                if (!cancelSent || now - lastCancel >= kCancelRepeat) {
                    connection.cancel();
                    cancelSent = true;
                    lastCancel = now;
                }
            }
            std::unique_lock lock(outcome.mutex);
            // Doubles as the pause between two rounds of messages: it lasts up to pumpInterval but
            // ends as soon as the worker is done.
            if (outcome.done_cv.wait_for(lock, options_.pumpInterval, [&] { return outcome.done; }))
                break;
        }
    }
    // Once a cancel was sent, the outcome is dropped whatever it was: the error the cancel
    // provoked, or a result that was finished just before it.
    if (cancelSent) {
        if (cancelled) *cancelled = true;
        return {};
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    // Without an error the worker has stored a result, so the optional is filled here.
    return std::move(*outcome.result);
}

odbc::ExecResult TDataGateBase::ExecStatement(std::string_view Operation, std::string_view SQL,
                                              std::vector<odbc::Parameter>& Params, bool Async) {
    return Retrying("Exception in " + std::string(Operation) + " : ", SQL, LogAs::Failure, [&] {
        // Each attempt works on a fresh copy, and the caller's parameters are replaced only after
        // success. A failed first run thus leaves no half-filled output values for the second.
        auto params = Params;
        auto result = Run([&](odbc::Connection& c) { return c.execute(SQL, params); }, Async);
        Params = std::move(params);
        return result;
    });
}

// --- statements and queries ------------------------------------------------------------------

int TDataGateBase::ExecNonQuery(std::string_view SQL, bool Async) {
    return ExecNonQuery(SQL, {}, Async);
}

int TDataGateBase::ExecNonQuery(std::string_view SQL, std::vector<odbc::Parameter> Params,
                                bool Async) {
    return Retrying("Exception in ExecNonQuery : ", SQL, LogAs::Failure, [&] {
        auto params = Params;
        const auto result = Run([&](odbc::Connection& c) { return c.execute(SQL, params); }, Async);
        return ClampToInt(result.rowsAffected);
    });
}

bool TDataGateBase::IsQueryStr(std::string_view SQL) {
    // Compares the beginning of the trimmed, lower-case text. What starts with none of the listed
    // words, such as select or exec, counts as a query that may return rows.
    const auto text = LowerAscii(TrimBlanks(SQL));
    const auto starts = [&](std::string_view prefix) { return text.rfind(prefix, 0) == 0; };
    for (const char* prefix : {"update", "delete", "insert", "alter", "create", "backup", "use"})
        if (starts(prefix)) return false;
    // RESTORE FILELISTONLY lists the files of a backup as rows; other RESTORE statements count as
    // returning none.
    if (starts("restore") && text.find("filelistonly") == std::string::npos) return false;
    return true;
}

void TDataGateBase::AttachErrorHandlers(TDataSet& DataSet) {
    // The handler holds this provider's address, so the provider must outlive the data set's use
    // of it.
    const auto handler = [this](TDataSet& d, const std::exception& e, TDataAction& a) {
        OnUpdateDBaseDataError(d, e, a);
    };
    DataSet.OnPostError = handler;
    DataSet.OnEditError = handler;
    DataSet.OnDeleteError = handler;
}

void TDataGateBase::OnUpdateDBaseDataError(TDataSet&, const std::exception&, TDataAction& Action) {
    // The caller must learn that its row was not written, and why.
    Action = TDataAction::daFail;
}

// Runs the statement once on the data set and logs a failure itself, which is why ExecQueryProc
// calls Retrying with LogAs::Nothing. A cancelled query throws nothing: the data set is simply
// left closed.
void TDataGateBase::QueryProcAttempt(TQuery& DataSet, std::string_view SQL,
                                     const std::atomic<bool>* cancelVar, bool Async) {
    CancelVar = cancelVar;
    // Clears the pointer on each way out, also by exception, since the flag belongs to the caller
    // and may be gone afterwards.
    struct ForgetCancelVar {
        TDataGateBase& provider;
        ~ForgetCancelVar() { provider.CancelVar = nullptr; }
    } forget{*this};
    try {
        DataSet.Close();
        DataSet.SetSQL(std::string(TrimBlanks(SQL)));
        DataSet.Provider = this;
        DataSet.CommandTimeout = Async ? options_.asyncCommandTimeout : options_.commandTimeout;
        AttachErrorHandlers(DataSet);
        const bool rows = IsQueryStr(DataSet.SQL());
        bool cancelled = false;
        auto result =
            Run([&](odbc::Connection& c) { return DataSet.RunOn(c, rows); }, Async, &cancelled);
        // The flag may have been raised after the last poll in Run, when the result was already
        // there. An asynchronous query is discarded then too.
        if (cancelled || (Async && GetCancelVar()))
            DataSet.Close();
        else
            DataSet.Accept(std::move(result), rows);
        Error.State = ErrNoError;
    } catch (const std::exception& e) {
        TDBProviderError::LogError(&e, "Exception in ExecQueryProc : " + std::string(SQL));
        throw;
    }
}

void TDataGateBase::ExecQueryProc(TQuery& DataSet, std::string_view SQL, bool ReconnectOnError,
                                  const std::atomic<bool>* cancelVar, bool Async) {
    if (!ReconnectOnError) {
        // Without reconnecting, the original exception reaches the caller with its own type.
        QueryProcAttempt(DataSet, SQL, cancelVar, Async);
        return;
    }
    Retrying("", SQL, LogAs::Nothing, [&] {
        QueryProcAttempt(DataSet, SQL, cancelVar, Async);
        // Retrying keeps the attempt's result in a variable, so the lambda must return something;
        // the value is not used.
        return true;
    });
}

std::unique_ptr<TQuery> TDataGateBase::ExecQuery(std::string_view SQL, EXEC_PROC_CMD Cmd) {
    return ExecQuery(SQL, {}, Cmd);
}

std::unique_ptr<TQuery> TDataGateBase::ExecQuery(std::string_view SQL,
                                                 std::vector<odbc::Parameter> Params,
                                                 EXEC_PROC_CMD Cmd) {
    return Retrying("Exception in ExecQuery: ", SQL, LogAs::PlainException, [&] {
        auto query = std::make_unique<TQuery>();
        // Copied and not moved, because a second attempt needs the parameters again.
        query->Parameters = Params;
        QueryProcAttempt(*query, SQL, nullptr, false);
        // With cleanupResult the caller gets a null pointer after a successful run.
        if (Cmd == cleanupResult) query.reset();
        return query;
    });
}

std::unique_ptr<odbc::RowReader> TDataGateBase::OpenRowReader(std::string_view SQL,
                                                              std::vector<odbc::Parameter> Params) {
    // Covers the opening only: the busy mark ends when the reader is returned, and an error while
    // the caller reads rows later is not retried here.
    return Retrying("Exception in ExecQuery: ", SQL, LogAs::Failure, [&] {
        BusyScope busy(*this);
        if (!Connection) throw NotOpen();
        auto params = Params;
        return Connection->openReader(TrimBlanks(SQL), params);
    });
}

// --- procedures ------------------------------------------------------------------------------

std::unique_ptr<TStoredProc> TDataGateBase::ExecProcedure(std::string_view Command, int& RetValue,
                                                          EXEC_PROC_CMD Cmd) {
    // Set before parsing, so a refused command leaves -1 as well.
    RetValue = -1;
    // Parsed outside Retrying: a command that cannot be read throws straight to the caller, with
    // no log entry from Retrying.
    const auto parsed = ParseProcCommand(Command);
    auto arguments = ProcArguments(parsed.Arguments);
    const std::string logged(Command);
    return Retrying("Exception in ExecProcedure : ", logged, LogAs::Failure,
                    [&] { return ProcedureAttempt(parsed.Name, arguments, RetValue, Cmd); });
}

std::unique_ptr<TStoredProc> TDataGateBase::ExecProcedure(std::string_view Name,
                                                          std::vector<odbc::Parameter> Arguments,
                                                          int& RetValue, EXEC_PROC_CMD Cmd) {
    RetValue = -1;
    // Passes only the procedure's name for the log, not the argument values; the overload above
    // passes its whole command text.
    return Retrying("Exception in ExecProcedure : ", Name, LogAs::Failure,
                    [&] { return ProcedureAttempt(Name, Arguments, RetValue, Cmd); });
}

std::unique_ptr<TStoredProc> TDataGateBase::ProcedureAttempt(
    std::string_view Name, const std::vector<odbc::Parameter>& Arguments, int& RetValue,
    EXEC_PROC_CMD Cmd) {
    auto proc = std::make_unique<TStoredProc>();
    proc->CommandText = std::string(Name);
    proc->Parameters.reserve(Arguments.size() + 1);
    // ODBC numbers the return value marker of a call first, so this parameter must stand ahead of
    // the arguments.
    proc->Parameters.push_back(odbc::Parameter{
        "@RETURN_VALUE", odbc::ParamDirection::ReturnValue, odbc::DataType::Int32, {}, 10, false});
    proc->Parameters.insert(proc->Parameters.end(), Arguments.begin(), Arguments.end());
    proc->Provider = this;
    AttachErrorHandlers(*proc);
    if (Cmd == cleanupResult)
        proc->ExecProc();
    else
        proc->Open();
    // A procedure that delivers no return value leaves RetValue as the caller set it, -1. It has
    // to be read before proc is released below.
    if (const auto value = proc->ReturnValue()) RetValue = odbc::Value(*value).asInt();
    if (Cmd == cleanupResult) proc.reset();
    return proc;
}

// --- iteration and memory tables -------------------------------------------------------------

namespace {

void Iterate(TDataSet& result, void* pParam, const TProcRecordsetCallback& OnRecord,
             const TProcRecordsetCallback& OnFirst) {
    result.First();
    if (OnFirst && !result.IsEmpty()) OnFirst(result, pParam);
    // Goes back to the first record because OnFirst may have moved the cursor; that record is then
    // passed to OnRecord as well.
    for (result.First(); !result.Eof(); result.Next()) {
        // Tested inside the loop, so a missing callback is an error only when there is a record to
        // deliver.
        if (!OnRecord) throw EAssertionFailed();
        if (!OnRecord(result, pParam)) break;
    }
}

}  // namespace

void TDataGateBase::ForEachRecordInQuery(std::string_view SQL, void* pParam,
                                         const TProcRecordsetCallback& OnRecord,
                                         const TProcRecordsetCallback& OnFirst) {
    std::unique_ptr<TDataSet> result;
    if (IsQueryStr(SQL)) {
        result = ExecQuery(SQL, keepResult);
    } else {
        int dummy = 0;
        result = ExecProcedure(SQL, dummy, keepResult);
    }
    Iterate(*result, pParam, OnRecord, OnFirst);
}

void TDataGateBase::ForEachRecordInQuery(std::string_view SQL, std::vector<odbc::Parameter> Params,
                                         void* pParam, const TProcRecordsetCallback& OnRecord,
                                         const TProcRecordsetCallback& OnFirst) {
    auto result = ExecQuery(SQL, std::move(Params), keepResult);
    Iterate(*result, pParam, OnRecord, OnFirst);
}

// Fills the table with the query's rows and returns true when it was created here, had no field
// definitions or had to change its columns. A caller that has set up something per column can tell
// from this when to do it again.
bool TDataGateBase::FillUpMemoryTable(std::unique_ptr<TTmpTable>& Table, std::string_view SQL,
                                      std::vector<odbc::Parameter> Params) {
    bool isNew = false;
    if (!Table) {
        Table = std::make_unique<TTmpTable>();
        isNew = true;
    } else if (Table->Active()) {
        // Emptied before the query runs, so a failing query leaves no rows of an earlier fill
        // behind.
        Table->EmptyDataSet();
    }
    if (Table->FieldDefs().empty()) isNew = true;
    const auto query = ExecQuery(SQL, std::move(Params), keepResult);
    // The new definitions must be in place first: StorageMatchesFieldDefs then compares the old
    // storage with the new columns.
    Table->SetFieldDefs(query->Columns());
    // A table keeps its storage only while the query has the same columns; rows of another
    // shape would land in the wrong fields.
    if (isNew || !Table->Active() || !Table->StorageMatchesFieldDefs()) {
        // Asked before CreateDataSet builds the storage anew. A table that was merely closed, with
        // the same columns, is rebuilt without being reported as new.
        if (!Table->StorageMatchesFieldDefs()) isNew = true;
        Table->CreateDataSet();
    } else {
        Table->EmptyDataSet();
    }
    Table->CopyRecords(query->Data());
    Table->First();
    return isNew;
}

void TDataGateBase::DestroyMemoryTable(std::unique_ptr<TTmpTable>& Table) {
    if (!Table) return;
    Table->Close();
    Table.reset();
}

// Searches record by record from the start. On success the cursor stays on the match; otherwise it
// ends behind the last record. A closed data set gives false and stays closed.
bool TDataGateBase::StupidLocate(TDataSet& DataSet, std::string_view FieldName,
                                 const odbc::Value& Value) {
    if (!DataSet.Active()) return false;
    DataSet.Close();
    DataSet.Open();
    // Fetched after reopening and used for the whole loop, where it reads the record under the
    // cursor.
    const auto field = DataSet.FieldByName(FieldName);
    // Big numbers by their text: a float comparison would call neighbours equal.
    const bool byText = field.DataType() == odbc::DataType::Int64;
    // Converted once before the loop. On this path a null reads as "", so it also matches an empty
    // text.
    const auto text = byText ? Value.asText() : std::string();
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
        if (byText ? field.Value().asText() == text : VariantEquals(field.Value(), Value))
            return true;
    }
    return false;
}

// --- the compact date-time text --------------------------------------------------------------

std::string TDataGateBase::TimeToStr(platform::TDateTime Time) {
    // In this format nn stands for the minutes, as mm means the month: 29 February 2024, 13:05:09
    // becomes "240229 13:05:09".
    return platform::FormatDateTime("yymmdd hh:nn:ss", platform::DecodeDateTime(Time));
}

// Reads back the text of TimeToStr from fixed positions: in "240229 13:05:09" the pairs start at
// 1, 3, 5, 8, 11 and 14. Bad digits, a text that is too short and impossible dates throw
// EConvertError.
platform::TDateTime TDataGateBase::StrToTime(std::string_view Text, const platform::Clock& clock) {
    const auto invalid = [&] {
        return EConvertError("'" + std::string(Text) + "' is not a valid date and time");
    };
    // Two digits at a 1-based position.
    const auto two = [&](std::size_t position) {
        const auto i = position - 1;
        // The length is tested first, so a short text is refused before a character behind its end
        // is read.
        if (i + 2 > Text.size() || Text[i] < '0' || Text[i] > '9' || Text[i + 1] < '0' ||
            Text[i + 1] > '9')
            throw invalid();
        return (Text[i] - '0') * 10 + (Text[i + 1] - '0');
    };
    platform::LocalDateTime t;
    const int yy = two(1);
    t.month = two(3);
    t.day = two(5);
    t.hour = two(8);
    t.minute = two(11);
    t.second = two(14);
    t.millisecond = 0;

    // The century window of two-digit years: from 50 years back to 49 years ahead.
    constexpr int kTwoDigitYearCenturyWindow = 50;
    const int currentYear = platform::ToLocal(clock.wallNow()).year;
    const int pivot = currentYear - kTwoDigitYearCenturyWindow;
    // With 2025 as the current year the pivot is 1975 and the base 1900. 75 gives 1975 and stays;
    // 74 gives 1974, below the pivot, and becomes 2074; 24 becomes 2024.
    t.year = pivot / 100 * 100 + yy;
    if (t.year < pivot) t.year += 100;

    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    // Must come before the lookup, as the month is the index into kDays.
    if (t.month < 1 || t.month > 12) throw invalid();
    const int days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
    // Hour, minute and second need no lower bound, because two digits cannot give a negative
    // number.
    if (t.day < 1 || t.day > days || t.hour > 23 || t.minute > 59 || t.second > 59) throw invalid();
    t.dayOfWeek = platform::DayOfWeek(t.year, t.month, t.day);
    return platform::EncodeDateTime(t);
}

// --- transactions ----------------------------------------------------------------------------

void TDataGateBase::BeginTrans() {
    // The transaction calls do not go through Retrying: a new connection knows nothing of a
    // transaction begun on the old one, so repeating a commit there would save nothing.
    BusyScope busy(*this);
    if (!Connection) throw NotOpen();
    Connection->beginTransaction();
}

void TDataGateBase::CommitTrans() {
    BusyScope busy(*this);
    if (!Connection) throw NotOpen();
    Connection->commit();
}

// Takes no busy mark and does nothing without a connection. It is noexcept, so an exception that
// left it would end the program.
void TDataGateBase::RollbackTrans() noexcept {
    if (Connection) Connection->rollback();
}

}  // namespace datagate
