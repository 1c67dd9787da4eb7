// Reading 100,000 rows of a wide table into a result table, and through a forward row reader
// into one reused row, each in turns with a plain ODBC fetch loop of the same query on the same
// driver (SQLFetch and SQLGetData into stack buffers, nothing kept).
// Needs the test cluster (scripts/test-services/postgres.sh); skipped without it.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>

#include "datagate/odbc/connection.h"
#include "datagate/odbc/text.h"
#include "paired_runs.h"
#include "support/db/test_database.h"

namespace {

using datagate::odbc::Connection;

constexpr std::size_t kRows = 100000;

// Shared by both benchmarks. Without a database the constructor stops early, leaving admin null
// and table and query empty, and the destructor and BesidePlainFetch test for that. database is
// declared before admin, so the connection is destroyed before the object that made it.
struct Fixture {
    std::optional<test::db::TestDatabase> database;
    std::unique_ptr<Connection> admin;
    std::string table;
    std::string query;

    Fixture() {
        database = test::db::TestDatabase::FromEnvironment();
        if (!database) return;
        admin = database->connectAdmin();
        table = "dbo.bench_wide_" + test::db::RandomText(8);
        // PostgreSQL folds unquoted names to lower case, so the string is made to match the stored
        // name. The cast to unsigned char matters because tolower is undefined for negative
        // values.
        for (auto& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // UNLOGGED keeps the bulk insert out of the write-ahead log; the table need not survive a
        // crash.
        admin->execute(
            "CREATE UNLOGGED TABLE " + table +
            " (id integer, a integer, b integer, c bigint, d bigint, e double precision, "
            "f double precision, g numeric(12,2), h boolean, i timestamp(3), "
            "j timestamp(0), k varchar(40), l varchar(40), m text, n text, o integer)");
        // Row s = 2 gets a = 2, b = -2, c = 200000, g = 0.02, h = true, i = 2024-02-01
        // 00:00:00.250 and k = 'Door 2'. The cast in c comes before the multiplication because
        // integer arithmetic would overflow from s = 21475 on. No column is ever null.
        admin->execute(
            "INSERT INTO " + table +
            " SELECT s, s % 1000, -s, s::bigint * 100000, -s::bigint, s / 7.0, s * 1.5, "
            "s / 100.0, s % 2 = 0, timestamp '2024-01-31 23:59:58.250' + s * interval "
            "'1 second', timestamp '2024-01-01' + s * interval '1 minute', 'Door ' || s, "
            "'Zone ' || (s % 16), md5(s::text), 'Camera ' || s || ' Zürich', s % 7 "
            "FROM generate_series(1, " +
            std::to_string(kRows) + ") s");
        admin->execute("ANALYZE " + table);
        query = "SELECT * FROM " + table;
    }
    // The body runs while admin is still open, since members are destroyed only after it.
    ~Fixture() {
        if (admin && !table.empty()) admin->execute("DROP TABLE " + table);
    }
};

// Built on the first call, so the table is filled once, outside the timed turns, and dropped at
// program exit.
Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

// The baseline: the same statement, the same C types, no storage.
class PlainOdbc {
  public:
    // ODBC wants the version set on the environment before a connection handle is allocated from
    // it. A failed connect does not throw; callers must ask Connected() before Fetch().
    explicit PlainOdbc(Fixture& f) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        const auto settings =
            f.database->settings("KorvanDB", f.database->adminUser, f.database->adminPassword);
        // Not const, because SQLDriverConnectW takes a mutable pointer. SQL_NTS relies on the
        // terminator that the string's data() includes.
        auto text = datagate::odbc::ToUtf16(
            datagate::odbc::PostgreSqlDialect()->connectionString(settings));
        connected_ =
            SQL_SUCCEEDED(SQLDriverConnectW(dbc_, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                                            SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
        // Converted once here, so the conversion to UTF-16 stays out of the timed fetches.
        sql_ = datagate::odbc::ToUtf16(f.query);
    }
    // Handles go in reverse order of creation: a connection must be disconnected before its handle
    // is freed, and freed before its environment.
    ~PlainOdbc() {
        if (connected_) SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    // A copy would free the same handles a second time.
    PlainOdbc(const PlainOdbc&) = delete;
    PlainOdbc& operator=(const PlainOdbc&) = delete;
    bool Connected() const { return connected_; }

    // Rows fetched.
    int Fetch() {
        // Each call allocates a new statement and executes the query again, so a turn covers
        // execution as well as fetching, as it does on the measured side.
        SQLHSTMT stmt = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
        SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(sql_.data()), SQL_NTS);
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        std::vector<SQLSMALLINT> types(static_cast<std::size_t>(columns));
        // ODBC numbers columns from 1 and the vector from 0, so column 1 lands in types[0]. The
        // types are read once, ahead of the rows, to keep the per-row work to the fetch itself.
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c)
            SQLDescribeColW(stmt, c, nullptr, 0, nullptr, &types[c - 1], nullptr, nullptr, nullptr);
        int rows = 0;
        SQLLEN indicator = 0;
        // SQLGetData takes the buffer length in bytes, hence sizeof below: 4097 two-byte units are
        // 8194 bytes, the last unit being for the terminator. The longest text in the table, the
        // md5 value, has 32 characters.
        SQLWCHAR textBuffer[4097];
        while (SQLFetch(stmt) != SQL_NO_DATA) {
            ++rows;
            for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
                switch (types[c - 1]) {
                    // Both integer widths are read as 64 bits, so one buffer type serves them.
                    case SQL_INTEGER:
                    case SQL_BIGINT: {
                        std::int64_t v;
                        SQLGetData(stmt, c, SQL_C_SBIGINT, &v, sizeof v, &indicator);
                        benchmark::DoNotOptimize(v);
                        break;
                    }
                    case SQL_DOUBLE:
                    case SQL_FLOAT: {
                        double v;
                        SQLGetData(stmt, c, SQL_C_DOUBLE, &v, sizeof v, &indicator);
                        benchmark::DoNotOptimize(v);
                        break;
                    }
                    case SQL_BIT: {
                        unsigned char v;
                        SQLGetData(stmt, c, SQL_C_BIT, &v, sizeof v, &indicator);
                        benchmark::DoNotOptimize(v);
                        break;
                    }
                    case SQL_TYPE_TIMESTAMP: {
                        SQL_TIMESTAMP_STRUCT v;
                        SQLGetData(stmt, c, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &indicator);
                        benchmark::DoNotOptimize(v);
                        break;
                    }
                    // Takes every type not listed above, such as the numeric, varchar and text
                    // columns, as UTF-16 text.
                    default:
                        SQLGetData(stmt, c, SQL_C_WCHAR, textBuffer, sizeof textBuffer, &indicator);
                        benchmark::DoNotOptimize(textBuffer);
                        break;
                }
            }
        }
        // Freeing the statement also closes its cursor, leaving the connection ready for the next
        // call.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }

  private:
    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    bool connected_ = false;
    std::u16string sql_;
};

// One iteration reads the rows with read (which answers the rows read) and fetches them
// plainly, in turns; wall and the reading thread's CPU time, each as a ratio.
template <class Read>
void BesidePlainFetch(benchmark::State& state, const std::string& label, Read&& read) {
    auto& f = TheFixture();
    if (!f.database) {
        state.SkipWithError("no test database");
        return;
    }
    // The two sides use separate connections, both opened before the loop so that connecting is
    // not timed.
    auto connection = f.database->connectAdmin();
    PlainOdbc plain(f);
    if (!plain.Connected()) {
        state.SkipWithError("connect failed");
        return;
    }
    bench::TimedPairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                // The count check keeps a short read from passing as a fast one.
                if (read(*connection, f.query) != kRows) state.SkipWithError("wrong row count");
            },
            [&] {
                if (plain.Fetch() != static_cast<int>(kRows))
                    state.SkipWithError("wrong row count");
            });
    }
    runs.Report(state, label);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRows));
}

// Into a result table (goal: at most 1.2).
void BM_ResultTableBesidePlainFetch(benchmark::State& state) {
    BesidePlainFetch(state, "fetch", [](Connection& connection, const std::string& query) {
        // The result lives only until the end of this expression, so releasing what it alone owns
        // falls inside the timed turn too.
        return connection.execute(query).first()->rowCount();
    });
}
BENCHMARK(BM_ResultTableBesidePlainFetch)->Unit(benchmark::kMillisecond)->Iterations(15);

// Through a forward row reader, one row held at a time (goal: at most 1.2).
void BM_RowReaderBesidePlainFetch(benchmark::State& state) {
    BesidePlainFetch(state, "reader", [](Connection& connection, const std::string& query) {
        std::vector<datagate::odbc::Parameter> none;
        const auto reader = connection.openReader(query, none);
        // Sized once to the column count and handed to every fetch, so no new row vector is made
        // per row.
        std::vector<datagate::odbc::Value> row(reader->columns().size());
        std::size_t rows = 0;
        while (reader->fetch(row)) ++rows;
        return rows;
    });
}
BENCHMARK(BM_RowReaderBesidePlainFetch)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
