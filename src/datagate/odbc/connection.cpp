/*
 * Runs SQL through the ODBC driver manager, either reading whole results into memory or handing
 * out one row at a time. Each execution gets its own Statement, which binds the parameters, runs
 * the text, walks through the results and frees its handle on destruction. Failures become an
 * OdbcError carrying the driver's diagnostics, a copy of which stays in the connection. The
 * running statement's handle is published under a mutex so that another thread can cancel it.
 * Transactions switch autocommit off and back on, and a connection that cannot be brought back to
 * autocommit is closed.
 */
#include "datagate/odbc/connection.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

#include "datagate/odbc/text.h"

namespace datagate::odbc {

// The casts between char16_t and SQLWCHAR below rely on equal widths; with a 32-bit SQLWCHAR every
// text buffer would be misread.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must use 16-bit SQLWCHAR");

namespace {

// The pointer is valid until the string is resized or destroyed. The data ends in a terminator,
// which open relies on when it passes SQL_NTS.
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

template <typename String>
void Wipe(String& s) {
    // explicit_bzero is not removed by the optimizer, as a plain memset just before clear could
    // be. Lengths are counted in bytes, so a 10-character UTF-16 string has 20 bytes cleared.
    if (!s.empty()) ::explicit_bzero(s.data(), s.size() * sizeof(typename String::value_type));
    s.clear();
}

// Reads the handle's diagnostic records, numbered from 1, until the driver has no more. A null
// handle gives an empty list. Call it before the handle is freed or used again, since either
// discards the records.
std::vector<Diagnostic> Collect(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<Diagnostic> out;
    if (!handle) return out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::u16string text(1024, u'\0');
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native,
                                      reinterpret_cast<SQLWCHAR*>(text.data()),
                                      static_cast<SQLSMALLINT>(text.size()), &length);
        // The length leaves out the terminator, so 1024 or more means the message was cut. A
        // message of 1500 characters is read again into 1501 units.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.assign(static_cast<std::size_t>(length) + 1, u'\0');
            rc = SQLGetDiagRecW(type, handle, i, state, &native,
                                reinterpret_cast<SQLWCHAR*>(text.data()),
                                static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc)) break;
        // Cuts the buffer to the message itself; the clamps keep a negative or oversized length
        // from a driver within the buffer.
        text.resize(std::min<std::size_t>(
            static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), text.size()));
        // An SQLSTATE has five characters; the sixth unit of the array is its terminator.
        out.push_back(
            Diagnostic{ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5)),
                       static_cast<std::int32_t>(native), ToUtf8(text)});
    }
    return out;
}

// The process's one environment handle: ODBC 3, and no connection pooling, so that every
// connection the provider closes is really gone.
std::shared_ptr<void> SharedEnvironment() {
    // Initialized once, even when several threads ask at the same time. A failed allocation leaves
    // a null pointer for the life of the process, which open reports as HY001.
    static const std::shared_ptr<void> env = [] {
        // Pooling is a process-wide setting, given on the null handle and before the environment
        // that should follow it is allocated.
        SQLSetEnvAttr(SQL_NULL_HANDLE, SQL_ATTR_CONNECTION_POOLING,
                      reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), SQL_IS_UINTEGER);
        SQLHENV h = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            return std::shared_ptr<void>();
        // The ODBC version has to be declared before a connection handle can be allocated from the
        // environment.
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        // Each Connection holds a share of this pointer, so the environment is freed after the
        // last of them, even during static destruction.
        return std::shared_ptr<void>(h, [](void* p) { SQLFreeHandle(SQL_HANDLE_ENV, p); });
    }();
    return env;
}

// Chooses how readField will fetch a column. Decimals get a type of their own but are read as
// text, so that their digits do not pass through a double.
DataType TypeOf(SQLSMALLINT sqlType) {
    switch (sqlType) {
        case SQL_BIT:
            return DataType::Bool;
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
            return DataType::Int32;
        case SQL_BIGINT:
            return DataType::Int64;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return DataType::Double;
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            return DataType::Decimal;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return DataType::Binary;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
        // The older ODBC 2 codes, which a driver may still report for dates and times.
        case SQL_DATE:
        case SQL_TIME:
        case SQL_TIMESTAMP:
            return DataType::DateTime;
        default:
            return DataType::Text;  // character types, GUIDs and whatever else: as text
    }
}

platform::LocalDateTime FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
    platform::LocalDateTime t;
    t.year = ts.year;
    t.month = ts.month;
    t.day = ts.day;
    t.hour = ts.hour;
    t.minute = ts.minute;
    t.second = ts.second;
    // The fraction counts nanoseconds: 123456789 becomes 123 milliseconds, and the rest is
    // dropped.
    t.millisecond = static_cast<int>(ts.fraction / 1000000);
    // The ODBC structure has no weekday, so it is worked out from the date.
    t.dayOfWeek = platform::DayOfWeek(t.year, t.month, t.day);
    return t;
}

SQL_TIMESTAMP_STRUCT ToTimestamp(const platform::LocalDateTime& t) {
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(t.year);
    ts.month = static_cast<SQLUSMALLINT>(t.month);
    ts.day = static_cast<SQLUSMALLINT>(t.day);
    ts.hour = static_cast<SQLUSMALLINT>(t.hour);
    ts.minute = static_cast<SQLUSMALLINT>(t.minute);
    ts.second = static_cast<SQLUSMALLINT>(t.second);
    // Milliseconds back to nanoseconds: 123 becomes 123000000.
    ts.fraction = static_cast<SQLUINTEGER>(t.millisecond) * 1000000u;
    return ts;
}

// Storage for one bound parameter; it must stay put until the results are read.
struct ParamBuffer {
    std::u16string text;
    std::string bytes;
    std::int64_t integer = 0;
    std::int32_t integer32 = 0;
    double real = 0;
    unsigned char bit = 0;
    SQL_TIMESTAMP_STRUCT timestamp{};
    // Goes both ways: the input's length in bytes or SQL_NULL_DATA before execution, the output's
    // length or null mark afterwards.
    SQLLEN indicator = 0;
};

// Room for an output parameter that states no size; for binary parameters the same number counts
// bytes.
constexpr std::size_t kDefaultOutputChars = 4000;
// The longest values of SQL Server's bounded types: a driver declares a longer value with the
// bounded type and cuts it there, without a word. Longer values go as a long type.
constexpr std::size_t kLongTextChars = 4000;
constexpr std::size_t kLongBinaryBytes = 8000;
// Sets the size of one read of a long field: 4096 characters of text, or twice as many bytes of
// binary data.
constexpr std::size_t kChunkChars = 4096;
// Rows reserved ahead from a driver's count at most; a larger result grows as it comes.
constexpr SQLLEN kMaxReservedRows = 1 << 24;

// Passwords do not outlive the call, whichever way it ends.
struct WipeSecrets {
    // Refers to the caller's own vector, so the secrets are wiped there. Declared ahead of the
    // Statement in execute, it is destroyed after it.
    std::vector<Parameter>& params;
    ~WipeSecrets() {
        for (auto& p : params)
            if (p.secret) p.value.wipe();
    }
};

}  // namespace

// One statement handle for the length of one execution.
struct Connection::Statement {
    // The statement refers to its connection throughout, so neither it nor a RowReader holding it
    // may outlive that connection.
    Connection& owner;
    SQLHSTMT handle = SQL_NULL_HSTMT;
    // The driver keeps addresses into these elements, so the vector is sized once in bind and must
    // not grow after that.
    std::vector<ParamBuffer> buffers;
    // Fetch buffers, allocated once per statement rather than once per field.
    std::u16string chunk = std::u16string(kChunkChars + 1, u'\0');
    std::string binaryChunk = std::string(kChunkChars * 2, '\0');

    // Allocates the handle and makes it the connection's running statement. Since the connection
    // records a single running handle, one statement at a time is expected.
    explicit Statement(Connection& c) : owner(c) {
        if (!c.dbc_) c.fail({MakeDiagnostic("08003", "Connection not open")});
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc_, &handle))) {
            handle = SQL_NULL_HSTMT;
            c.fail(Collect(SQL_HANDLE_DBC, c.dbc_));
        }
        // The number itself travels in the pointer argument. Zero means no time limit; the return
        // code is not looked at, so a driver without this attribute can still run the statement.
        const auto seconds = static_cast<SQLULEN>(c.commandTimeout_.count());
        SQLSetStmtAttr(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds),
                       SQL_IS_UINTEGER);
        // Clears a cancel meant for an earlier statement. It comes before the handle is published,
        // because cancel sets the flag only while a handle is there.
        c.cancelRequested_ = false;
        std::lock_guard lock(c.runningMutex_);
        c.running_ = handle;
    }

    ~Statement() {
        {
            // The handle is withdrawn under the lock before it is freed. As cancel holds the same
            // lock during SQLCancel, it cannot reach a freed handle.
            std::lock_guard lock(owner.runningMutex_);
            owner.running_ = nullptr;
        }
        if (handle) SQLFreeHandle(SQL_HANDLE_STMT, handle);
        // The buffers may hold copies of secret parameters. They are wiped after the handle is
        // gone, when the driver no longer has their addresses bound.
        for (auto& b : buffers) {
            Wipe(b.text);
            Wipe(b.bytes);
        }
    }

    // Collects the diagnostics while the handle still exists; the exception then unwinds to the
    // destructor that frees it.
    [[noreturn]] void fail() { owner.fail(Collect(SQL_HANDLE_STMT, handle)); }

    // SQL_NO_DATA passes as success, since an UPDATE or DELETE that touches no row may return it.
    // Callers for which it marks the end must test for it first. Warnings and server messages are
    // added to result, or dropped when result is null.
    void check(SQLRETURN rc, ExecResult* result) {
        if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) return;
        if (rc == SQL_SUCCESS_WITH_INFO) {
            if (result) {
                auto info = Collect(SQL_HANDLE_STMT, handle);
                result->messages.insert(result->messages.end(), info.begin(), info.end());
            }
            return;
        }
        fail();
    }

    void bind(std::vector<Parameter>& params) {
        // All buffers exist before the first address is handed to the driver; growing the vector
        // during the loop would move those already bound.
        buffers.resize(params.size());
        for (std::size_t i = 0; i < params.size(); ++i)
            bindOne(static_cast<SQLUSMALLINT>(i + 1), params[i], buffers[i]);
    }

    // Copies the value into its buffer and binds that buffer to the marker, numbered from 1.
    // Output parameters get a buffer large enough for what the server may send back.
    void bindOne(SQLUSMALLINT number, Parameter& p, ParamBuffer& b) {
        SQLSMALLINT io = SQL_PARAM_INPUT;
        switch (p.direction) {
            case ParamDirection::Input:
                io = SQL_PARAM_INPUT;
                break;
            case ParamDirection::Output:
            case ParamDirection::ReturnValue:
                io = SQL_PARAM_OUTPUT;
                break;
            case ParamDirection::InputOutput:
                io = SQL_PARAM_INPUT_OUTPUT;
                break;
        }
        const bool input = io != SQL_PARAM_OUTPUT;
        // A pure output starts out as null whatever value it holds. If the driver never fills it,
        // readOutputs therefore yields null.
        const bool null = !input || p.value.isNull();
        b.indicator = null ? SQL_NULL_DATA : 0;
        SQLSMALLINT cType = SQL_C_WCHAR;
        SQLSMALLINT sqlType = SQL_WVARCHAR;
        SQLULEN columnSize = 0;
        SQLSMALLINT digits = 0;
        SQLPOINTER data = nullptr;
        SQLLEN bufferLength = 0;
        switch (p.type) {
            case DataType::Bool:
                b.bit = !null && p.value.asBool() ? 1 : 0;
                cType = SQL_C_BIT;
                sqlType = SQL_BIT;
                columnSize = 1;
                data = &b.bit;
                break;
            case DataType::Int32:
                // Has its own 32-bit field because the driver reads and writes exactly four bytes
                // for SQL_C_SLONG.
                b.integer32 = null ? 0 : p.value.asInt();
                cType = SQL_C_SLONG;
                sqlType = SQL_INTEGER;
                columnSize = 10;
                data = &b.integer32;
                break;
            case DataType::Int64:
                b.integer = null ? 0 : p.value.asInt64();
                cType = SQL_C_SBIGINT;
                sqlType = SQL_BIGINT;
                columnSize = 19;
                data = &b.integer;
                break;
            case DataType::Double:
                b.real = null ? 0 : p.value.asDouble();
                cType = SQL_C_DOUBLE;
                sqlType = SQL_DOUBLE;
                columnSize = 15;
                data = &b.real;
                break;
            case DataType::DateTime:
                if (!null) b.timestamp = ToTimestamp(p.value.asDateTime());
                cType = SQL_C_TYPE_TIMESTAMP;
                sqlType = SQL_TYPE_TIMESTAMP;
                // The length of yyyy-mm-dd hh:mm:ss.fff: 10 for the date, 1 for the space, 8 for
                // the time, 1 for the point and 3 digits of milliseconds.
                columnSize = 23;
                digits = 3;
                data = &b.timestamp;
                bufferLength = sizeof b.timestamp;
                break;
            case DataType::Binary: {
                if (!null) {
                    b.bytes = p.value.asText();
                    b.indicator = static_cast<SQLLEN>(b.bytes.size());
                }
                // An input of 20 bytes with no size gets 20; an output with no size gets 4000. A
                // stated size smaller than the value is raised to the value's length.
                const std::size_t capacity =
                    p.direction == ParamDirection::Input
                        ? std::max(p.size, b.bytes.size())
                        : std::max(p.size ? p.size : kDefaultOutputChars, b.bytes.size());
                // At least one byte, so that an empty value still has a buffer and a column size
                // above zero, which drivers may insist on. The indicator was set before this
                // padding, so the extra bytes are not sent as data.
                b.bytes.resize(std::max<std::size_t>(capacity, 1), '\0');
                cType = SQL_C_BINARY;
                // A capacity of 8000 bytes still goes as the bounded type, 8001 as the long one.
                sqlType = capacity > kLongBinaryBytes ? SQL_LONGVARBINARY : SQL_VARBINARY;
                columnSize = std::max<std::size_t>(capacity, 1);
                data = b.bytes.data();
                bufferLength = static_cast<SQLLEN>(b.bytes.size());
                break;
            }
            case DataType::Unknown:
            case DataType::Decimal:
            case DataType::Text: {
                std::size_t chars = 0;
                if (!null) {
                    b.text = ToUtf16(p.value.asText());
                    chars = b.text.size();
                }
                // Counted in UTF-16 units, not UTF-8 bytes. An in-out parameter of size 50 holding
                // 60 characters gets room for 60.
                const std::size_t capacity =
                    p.direction == ParamDirection::Input
                        ? std::max(p.size, chars)
                        : std::max(p.size ? p.size : kDefaultOutputChars, chars);
                // One unit more than the capacity, for the terminator the driver writes after an
                // output.
                b.text.resize(capacity + 1, u'\0');
                // The indicator counts bytes without the terminator: 5 characters give 10.
                if (!null) b.indicator = static_cast<SQLLEN>(chars * sizeof(char16_t));
                cType = SQL_C_WCHAR;
                sqlType = p.type == DataType::Decimal ? SQL_DECIMAL
                          : capacity > kLongTextChars ? SQL_WLONGVARCHAR
                                                      : SQL_WVARCHAR;
                columnSize = std::max<std::size_t>(capacity, 1);
                // A decimal travels as text and is converted by the driver, so precision and scale
                // are declared here instead of the text length.
                if (p.type == DataType::Decimal) {
                    columnSize = 38;
                    digits = 10;
                }
                data = b.text.data();
                bufferLength = static_cast<SQLLEN>(b.text.size() * sizeof(char16_t));
                break;
            }
        }
        // Binding stores addresses and not values: the driver reads the buffer and indicator at
        // execution and writes outputs there later.
        const SQLRETURN rc = SQLBindParameter(handle, number, io, cType, sqlType, columnSize,
                                              digits, data, bufferLength, &b.indicator);
        if (!SQL_SUCCEEDED(rc)) fail();
    }

    // Copies outputs and the return value back into the parameters. It must run after all results
    // have been consumed, because drivers such as SQL Server's fill these buffers only then.
    void readOutputs(std::vector<Parameter>& params) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            auto& p = params[i];
            if (p.direction == ParamDirection::Input) continue;
            auto& b = buffers[i];
            if (b.indicator == SQL_NULL_DATA) {
                p.value = Value();
                continue;
            }
            switch (p.type) {
                case DataType::Bool:
                    p.value = Value(b.bit != 0);
                    break;
                case DataType::Int32:
                    // Value stores integers as 64 bits, so the 32-bit output is widened.
                    p.value = Value(static_cast<std::int64_t>(b.integer32));
                    break;
                case DataType::Int64:
                    p.value = Value(b.integer);
                    break;
                case DataType::Double:
                    p.value = Value(b.real);
                    break;
                case DataType::DateTime:
                    p.value = Value(FromTimestamp(b.timestamp));
                    break;
                case DataType::Binary: {
                    // A driver can report the full length of a value it had to cut, or a negative
                    // mark for an unknown one. Clamping keeps the copy inside the buffer; a
                    // negative length gives an empty value.
                    const auto n = std::min<std::size_t>(
                        static_cast<std::size_t>(std::max<SQLLEN>(b.indicator, 0)), b.bytes.size());
                    p.value = Value(Bytes{b.bytes.substr(0, n)});
                    break;
                }
                case DataType::Unknown:
                case DataType::Decimal:
                case DataType::Text: {
                    // Bytes to characters, less the terminator's place. With a capacity of 4000,
                    // an indicator of 10000 bytes means 5000 characters, of which the 4000 in the
                    // buffer are taken.
                    const auto chars = std::min<std::size_t>(
                        static_cast<std::size_t>(std::max<SQLLEN>(b.indicator, 0)) /
                            sizeof(char16_t),
                        b.text.size() - 1);
                    p.value = Value(ToUtf8(std::u16string_view(b.text.data(), chars)));
                    break;
                }
            }
        }
    }

    // SQLCancel has no lasting effect when it arrives between two driver calls. The flag catches
    // that case and ends the work with HY008, the state ODBC uses for a cancelled call.
    void throwIfCancelled() {
        if (owner.cancelRequested_) owner.fail({MakeDiagnostic("HY008", "Operation canceled")});
    }

    // Builds the column list of the current result; a count of 0 gives an empty list.
    std::vector<Column> describe(SQLSMALLINT columnCount) {
        std::vector<Column> columns;
        columns.reserve(static_cast<std::size_t>(columnCount));
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columnCount); ++c) {
            std::u16string name(256, u'\0');
            SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
            SQLULEN size = 0;
            SQLRETURN rc =
                SQLDescribeColW(handle, c, W(name), static_cast<SQLSMALLINT>(name.size()),
                                &nameLength, &sqlType, &size, &digits, &nullable);
            // The buffer holds 255 characters and a terminator. A name of 300 is described again
            // with room for 301.
            if (rc == SQL_SUCCESS_WITH_INFO &&
                nameLength >= static_cast<SQLSMALLINT>(name.size())) {
                name.assign(static_cast<std::size_t>(nameLength) + 1, u'\0');
                rc = SQLDescribeColW(handle, c, W(name), static_cast<SQLSMALLINT>(name.size()),
                                     &nameLength, &sqlType, &size, &digits, &nullable);
            }
            if (!SQL_SUCCEEDED(rc)) fail();
            name.resize(std::min<std::size_t>(
                static_cast<std::size_t>(std::max<SQLSMALLINT>(nameLength, 0)), name.size()));
            // Unknown nullability counts as nullable; only a definite SQL_NO_NULLS makes the
            // column non-null.
            columns.push_back(Column{ToUtf8(name), TypeOf(sqlType), sqlType,
                                     static_cast<std::uint64_t>(size), digits,
                                     nullable != SQL_NO_NULLS});
        }
        return columns;
    }

    // Moves to the next row; false after the last one.
    bool fetchRow(ExecResult& result) {
        throwIfCancelled();
        const SQLRETURN rc = SQLFetch(handle);
        // Tested ahead of check, which would let the end of the rows pass as a success.
        if (rc == SQL_NO_DATA) return false;
        check(rc, &result);
        return true;
    }

    // The fields of the row fetched last, one value per column.
    void readRow(std::span<Value> row, const std::vector<Column>& columns, ExecResult& result) {
        // Columns are read from left to right, since many drivers allow SQLGetData only in
        // ascending column order.
        for (std::size_t c = 0; c < row.size(); ++c)
            row[c] = readField(static_cast<SQLUSMALLINT>(c + 1), columns[c], result);
    }

    // Reads the current result to its last row but does not move to the next one; readResults does
    // that.
    ResultTable readTable(SQLSMALLINT columnCount, ExecResult& result) {
        ResultTable table(describe(columnCount));
        // A driver that knows the row count up front lets the store be sized once, without
        // the slack and the copies of growing.
        SQLLEN expected = -1;
        // Many drivers answer -1 for a SELECT, in which case nothing is reserved. The count is a
        // hint, and the rows actually fetched decide the size.
        if (SQL_SUCCEEDED(SQLRowCount(handle, &expected)) && expected > 0)
            table.reserveRows(
                static_cast<std::size_t>(std::min<SQLLEN>(expected, kMaxReservedRows)));
        while (fetchRow(result)) readRow(table.appendRow(), table.columns(), result);
        return table;
    }

    // Fetches one field of the current row, converted by the driver to the C type that suits the
    // column. Null shows up in the indicator alone, so it is tested before the variable is used.
    Value readField(SQLUSMALLINT number, const Column& column, ExecResult& result) {
        SQLLEN indicator = 0;
        switch (column.type) {
            case DataType::Bool: {
                unsigned char v = 0;
                check(SQLGetData(handle, number, SQL_C_BIT, &v, sizeof v, &indicator), &result);
                return indicator == SQL_NULL_DATA ? Value() : Value(v != 0);
            }
            case DataType::Int32:
            case DataType::Int64: {
                // Both integer types are read as 64 bits, the width in which Value stores them.
                std::int64_t v = 0;
                check(SQLGetData(handle, number, SQL_C_SBIGINT, &v, sizeof v, &indicator), &result);
                return indicator == SQL_NULL_DATA ? Value() : Value(v);
            }
            case DataType::Double: {
                double v = 0;
                check(SQLGetData(handle, number, SQL_C_DOUBLE, &v, sizeof v, &indicator), &result);
                return indicator == SQL_NULL_DATA ? Value() : Value(v);
            }
            case DataType::DateTime: {
                if (column.sqlType == SQL_TYPE_TIME || column.sqlType == SQL_TIME) {
                    SQL_TIME_STRUCT v{};
                    check(SQLGetData(handle, number, SQL_C_TYPE_TIME, &v, sizeof v, &indicator),
                          &result);
                    if (indicator == SQL_NULL_DATA) return Value();
                    // A time column has no date, so the date comes from decoding 0 and the clock
                    // fields are filled in over it.
                    auto t = platform::DecodeDateTime(0);
                    t.hour = v.hour;
                    t.minute = v.minute;
                    t.second = v.second;
                    return Value(t);
                }
                SQL_TIMESTAMP_STRUCT v{};
                check(SQLGetData(handle, number, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &indicator),
                      &result);
                return indicator == SQL_NULL_DATA ? Value() : Value(FromTimestamp(v));
            }
            case DataType::Binary: {
                std::string bytes;
                // Each call returns the next piece, and the indicator tells what was left before
                // it. A value of 20000 bytes reports 20000, 11808 and 3616: two full chunks of
                // 8192, then the remaining 3616.
                while (true) {
                    const SQLRETURN rc =
                        SQLGetData(handle, number, SQL_C_BINARY, binaryChunk.data(),
                                   static_cast<SQLLEN>(binaryChunk.size()), &indicator);
                    if (rc == SQL_NO_DATA) break;
                    // Each cut chunk returns a truncation warning; with no result to add to, these
                    // stay out of the caller's messages.
                    check(rc, nullptr);
                    if (indicator == SQL_NULL_DATA) return Value();
                    const bool more = indicator == SQL_NO_TOTAL ||
                                      indicator > static_cast<SQLLEN>(binaryChunk.size());
                    bytes.append(binaryChunk.data(),
                                 more ? binaryChunk.size() : static_cast<std::size_t>(indicator));
                    if (!more) break;
                }
                return Value(Bytes{std::move(bytes)});
            }
            case DataType::Unknown:
            case DataType::Decimal:
            case DataType::Text: {
                // Most values fit the statement's buffer at once; only longer ones collect
                // their chunks first.
                std::u16string longer;
                // In bytes and including the terminator: 4097 units make 8194. A value of 4096
                // characters, 8192 bytes, fits in one call, while 4097 characters need a second.
                const auto capacity = static_cast<SQLLEN>(chunk.size() * sizeof(char16_t));
                // A value of 10000 characters reports 20000, 11808 and 3616 bytes left, giving
                // 4096, 4096 and 1808 characters.
                while (true) {
                    const SQLRETURN rc =
                        SQLGetData(handle, number, SQL_C_WCHAR, W(chunk), capacity, &indicator);
                    if (rc == SQL_NO_DATA) break;
                    check(rc, nullptr);
                    if (indicator == SQL_NULL_DATA) return Value();
                    // A truncated chunk fills the buffer up to its terminator.
                    const bool more = indicator == SQL_NO_TOTAL || indicator >= capacity;
                    const std::size_t chars =
                        more ? chunk.size() - 1
                             : static_cast<std::size_t>(indicator) / sizeof(char16_t);
                    if (!more && longer.empty())
                        return Value(ToUtf8(std::u16string_view(chunk.data(), chars)));
                    longer.append(chunk.data(), chars);
                    if (!more) break;
                }
                // Converted after joining, because a surrogate pair may be split between two
                // chunks and would not convert correctly in halves.
                return Value(ToUtf8(longer));
            }
        }
        return Value();
    }

    // Binds the parameters and runs sql.
    void start(std::string_view sql, std::vector<Parameter>& params, ExecResult& result) {
        // The buffers belong to the Statement and so outlive this call, as the outputs are written
        // into them later.
        bind(params);
        std::u16string text = ToUtf16(sql);
        check(SQLExecDirectW(handle, W(text), static_cast<SQLINTEGER>(text.size())), &result);
    }

    // Moves past the results without columns, adding up their row counts; the number of
    // columns of the first result with columns, 0 when there is none.
    SQLSMALLINT skipToRows(ExecResult& result) {
        // Stops on a result with columns without moving past it, so the caller can describe and
        // fetch it right away.
        while (true) {
            SQLSMALLINT columnCount = 0;
            if (!SQL_SUCCEEDED(SQLNumResultCols(handle, &columnCount))) fail();
            if (columnCount > 0) return columnCount;
            SQLLEN count = -1;
            // A driver gives -1 when it has no count, and such results are skipped. A negative
            // total is first raised to 0: from -1, counts of 3 and 2 add up to 5.
            if (SQL_SUCCEEDED(SQLRowCount(handle, &count)) && count >= 0)
                result.rowsAffected = std::max<std::int64_t>(result.rowsAffected, 0) + count;
            throwIfCancelled();
            const SQLRETURN rc = SQLMoreResults(handle);
            if (rc == SQL_NO_DATA) return 0;
            check(rc, &result);
        }
    }

    void readResults(ExecResult& result) {
        // For an UPDATE, a SELECT and another UPDATE, the first call adds a count and stops at the
        // SELECT; the second adds the other count and returns 0, which ends the loop.
        while (const auto columnCount = skipToRows(result)) {
            result.tables.push_back(readTable(columnCount, result));
            throwIfCancelled();
            const SQLRETURN rc = SQLMoreResults(handle);
            if (rc == SQL_NO_DATA) break;
            check(rc, &result);
        }
    }
};

// Takes a share of the environment but does not connect; until open succeeds, statements fail with
// 08003.
Connection::Connection(std::shared_ptr<const Dialect> dialect)
    : environment_(SharedEnvironment()), dialect_(std::move(dialect)) {}

Connection::~Connection() { close(); }

// Keeps a copy before throwing, so the diagnostics can still be read from the connection once the
// exception has been handled.
void Connection::fail(std::vector<Diagnostic> diagnostics) {
    lastDiagnostics_ = diagnostics;
    throw OdbcError(std::move(diagnostics));
}

void Connection::open(const ConnectionSettings& settings, std::chrono::seconds loginTimeout) {
    // Calling open on a connected object reconnects it: the old handle and any transaction on it
    // go first.
    close();
    lastDiagnostics_.clear();
    if (!environment_) fail({MakeDiagnostic("HY001", "ODBC environment could not be created")});

    std::string text;
    try {
        text = dialect_->connectionString(settings);
    } catch (const OdbcError& e) {
        // Raised again through fail so that the connection's last diagnostics describe this error
        // too.
        fail(e.diagnostics());
    }
    std::u16string wide = ToUtf16(text);
    // The connection string can contain a password, so each copy is wiped as soon as it has
    // served: the UTF-8 one here, the wide one after the connect attempt.
    Wipe(text);

    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment_.get(), &dbc))) {
        // Comes before fail, which throws and would skip it.
        Wipe(wide);
        fail(Collect(SQL_HANDLE_ENV, environment_.get()));
    }
    // Negative timeouts become 0, which ODBC takes as no limit on the login.
    const auto seconds =
        static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(loginTimeout.count(), 0));
    // The login timeout must be set before connecting to have an effect.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds),
                      SQL_IS_UINTEGER);
    // An ODBC trace logs calls with their arguments, so it is switched off before the connection
    // string is passed.
    SQLSetConnectAttr(dbc, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_OFF),
                      SQL_IS_UINTEGER);
    const SQLRETURN rc =
        SQLDriverConnectW(dbc, nullptr, W(wide), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    Wipe(wide);
    if (!SQL_SUCCEEDED(rc)) {
        // The records belong to the handle and vanish with it, so they are collected before it is
        // freed.
        auto diagnostics = Collect(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (diagnostics.empty())
            diagnostics.push_back(MakeDiagnostic("08001", "Unable to connect"));
        fail(std::move(diagnostics));
    }
    // Set before the session setup, because execute refuses to run without an open handle.
    dbc_ = dbc;
    // If one setup statement fails, the connection is closed again, so callers never get a session
    // that is only partly configured.
    try {
        for (const auto& statement : dialect_->sessionSetup()) execute(statement);
    } catch (...) {
        const auto diagnostics = lastDiagnostics_;
        close();
        lastDiagnostics_ = diagnostics;
        throw;
    }
}

// Can be called repeatedly: without a handle it just clears the transaction flag.
void Connection::close() noexcept {
    const bool open = inTransaction_;
    inTransaction_ = false;
    if (!dbc_) return;
    // A driver may refuse to disconnect with a transaction open (25000); the handle would then
    // stay connected for good. Rolled back only then: on a link that hangs, a rollback would
    // wait for the network where a disconnect does not.
    if (!SQL_SUCCEEDED(SQLDisconnect(dbc_)) && open) {
        SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        SQLDisconnect(dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = nullptr;
}

// True for a closed connection or one the driver already knows to be lost. False is no proof of
// life, since the driver may not have noticed a broken link and a failed query of the attribute
// also gives false.
bool Connection::knownDead() const {
    if (!dbc_) return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(
            SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr)))
        return false;
    return dead == SQL_CD_TRUE;
}

ExecResult Connection::execute(std::string_view sql) {
    std::vector<Parameter> none;
    return execute(sql, none);
}

ExecResult Connection::execute(std::string_view sql, std::vector<Parameter>& params) {
    // Declared first so that it runs on every way out, including a failure to allocate the
    // statement.
    const WipeSecrets wipeSecrets{params};
    ExecResult result;
    Statement statement(*this);
    statement.start(sql, params, result);
    // All results are read before the outputs, which may not be filled in until the last result
    // has been passed.
    statement.readResults(result);
    statement.readOutputs(params);
    lastDiagnostics_.clear();
    return result;
}

ExecResult Connection::call(std::string_view procedure, std::vector<Parameter>& arguments,
                            CallResult wanted) {
    // A dialect that cannot express the call throws; passing its diagnostics through fail records
    // them like a driver error.
    const auto call = [&] {
        try {
            return dialect_->procedureCall(procedure, arguments.size(), wanted);
        } catch (const OdbcError& e) {
            fail(e.diagnostics());
        }
    }();
    // Without a return marker the caller's vector is bound directly and nothing needs to be moved.
    if (!call.returnParameter) return execute(call.text, arguments);
    std::vector<Parameter> params;
    params.reserve(arguments.size() + 1);
    // The return value's marker stands first in the call text, so its parameter leads the list and
    // every argument shifts by one.
    params.push_back(
        Parameter{"@RETURN_VALUE", ParamDirection::ReturnValue, DataType::Int32, {}, 10, false});
    for (auto& a : arguments) params.push_back(std::move(a));
    ExecResult result;
    try {
        result = execute(call.text, params);
    } catch (...) {
        // Returns the moved arguments after a failure as well: with two arguments, params 1 and 2
        // go back to places 0 and 1. The caller would otherwise be left with emptied parameters.
        for (std::size_t i = 0; i < arguments.size(); ++i) arguments[i] = std::move(params[i + 1]);
        throw;
    }
    // Carries the output values back too, since readOutputs wrote them into params.
    for (std::size_t i = 0; i < arguments.size(); ++i) arguments[i] = std::move(params[i + 1]);
    result.returnValue = params.front().value;
    return result;
}

// Starts the statement and stops at the first result with columns, whose rows the reader then
// fetches. Later results are not reachable through the reader, and output parameters are not
// copied back.
std::unique_ptr<RowReader> Connection::openReader(std::string_view sql,
                                                  std::vector<Parameter>& params) {
    const WipeSecrets wipeSecrets{params};
    // The reader owns the statement from the start, so an exception in the steps below frees the
    // handle and withdraws it from cancel.
    std::unique_ptr<RowReader> reader(new RowReader(std::make_unique<Statement>(*this)));
    auto& statement = *reader->statement_;
    statement.start(sql, params, reader->result_);
    const auto columnCount = statement.skipToRows(reader->result_);
    reader->columns_ = statement.describe(columnCount);
    // Nothing to fetch: the statement is released now and the reader's fetch returns false from
    // the first call.
    if (columnCount == 0) reader->statement_.reset();
    lastDiagnostics_.clear();
    return reader;
}

RowReader::RowReader(std::unique_ptr<Connection::Statement> statement)
    : statement_(std::move(statement)) {}

// Defined here, where Statement is a complete type, as the unique_ptr needs that to delete it.
RowReader::~RowReader() = default;

// Overwrites row with the next record, one value per column. At the end it returns false and
// leaves row as it was; further calls keep returning false. After an exception the statement is
// still held until the reader is destroyed.
bool RowReader::fetch(std::span<Value> row) {
    if (!statement_) return false;
    if (row.size() != columns_.size()) throw std::invalid_argument("RowReader::fetch: row size");
    if (!statement_->fetchRow(result_)) {
        // Done: the statement goes now, so that the connection is free for the next one.
        statement_.reset();
        return false;
    }
    statement_->readRow(row, columns_, result_);
    return true;
}

// Meant to be called from another thread while a statement runs. True means that the request was
// made, not that the statement has ended.
bool Connection::cancel() noexcept {
    std::lock_guard lock(runningMutex_);
    if (!running_) return false;
    // Set before SQLCancel, so the running thread finds the flag at its next check even if the
    // driver ignores the cancel.
    cancelRequested_ = true;
    SQLCancel(running_);
    return true;
}

void Connection::beginTransaction() {
    if (!dbc_) fail({MakeDiagnostic("08003", "Connection not open")});
    if (inTransaction_) fail({MakeDiagnostic("25000", "A transaction is already active")});
    // ODBC has no call to begin a transaction: with autocommit off, the next statement opens one.
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                         SQL_IS_UINTEGER)))
        fail(Collect(SQL_HANDLE_DBC, dbc_));
    inTransaction_ = true;
}

void Connection::commit() {
    if (!inTransaction_) fail({MakeDiagnostic("25000", "No transaction is active")});
    if (!dbc_) {
        inTransaction_ = false;
        fail({MakeDiagnostic("08003", "Connection not open")});
    }
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT))) {
        // Collected before the rollback, whose own calls on the handle would replace the records
        // or even close the connection.
        auto diagnostics = Collect(SQL_HANDLE_DBC, dbc_);
        rollback();
        fail(std::move(diagnostics));
    }
    // Cleared before autocommit is restored: should that step close the connection, close will not
    // try to roll back work already committed.
    inTransaction_ = false;
    restoreAutocommit();
}

void Connection::rollback() noexcept {
    // Without a transaction there is nothing to undo, so error paths can call this
    // unconditionally.
    if (!inTransaction_) return;
    if (!dbc_) {
        inTransaction_ = false;
        return;
    }
    // Switching autocommit back on commits whatever is open: after a failed rollback the
    // connection is closed instead, and the server drops the transaction with it.
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) {
        close();
        return;
    }
    inTransaction_ = false;
    restoreAutocommit();
}

void Connection::restoreAutocommit() noexcept {
    // A connection left in manual-commit mode would keep every later statement uncommitted;
    // closed, it makes the next statement reconnect instead.
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                                         SQL_IS_UINTEGER)))
        close();
}

// Picks the parameter type from what the value holds. A null has no type of its own and is sent as
// text.
DataType TypeOfValue(const Value& value) {
    struct Visitor {
        DataType operator()(std::monostate) const { return DataType::Text; }
        DataType operator()(bool) const { return DataType::Bool; }
        DataType operator()(std::int64_t) const { return DataType::Int64; }
        DataType operator()(double) const { return DataType::Double; }
        DataType operator()(const std::string&) const { return DataType::Text; }
        DataType operator()(const Bytes&) const { return DataType::Binary; }
        DataType operator()(const platform::LocalDateTime&) const { return DataType::DateTime; }
    };
    return std::visit(Visitor{}, value.storage());
}

Parameter Parameter::From(Value value) {
    // Read before the value is moved from, as the type depends on its contents.
    const auto type = TypeOfValue(value);
    return In(type, std::move(value));
}

}  // namespace datagate::odbc
