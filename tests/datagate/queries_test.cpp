// The statement operations that need no server: which texts return rows, the procedure
// argument parser, the compact date-time text, memory tables and their search, the writer's
// statement texts, and the small lists.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits>

#include "datagate/data_gate_base.h"
#include "datagate/db_object.h"
#include "datagate/proc_command.h"
#include "datagate/table_writer.h"
#include "support/db/memory_table.h"

namespace {

using namespace datagate;
using odbc::Column;
using odbc::DataType;
using odbc::Value;

// Leading white space and letter case are ignored, and the match is on the first letters only, so
// "user_defined_thing" counts as "use". A text that begins with no listed word returns rows, and
// so does the empty one. RESTORE is split: the plain form returns none, while the FILELISTONLY and
// HEADERONLY forms do.
TEST(IsQueryStr, PrefixDecidesWhetherRowsComeBack) {
    struct Case {
        const char* sql;
        bool rows;
    };
    const Case cases[] = {
        {"  UPDATE Cameras SET Name = 'x'", false},
        {"\t\ndelete from Relay", false},
        {"Insert into Relay values (1)", false},
        {"ALTER TABLE x ADD y int", false},
        {"create table x (y int)", false},
        {"BACKUP DATABASE KorvanDB TO DISK='x'", false},
        {"use KorvanDB", false},
        {"user_defined_thing", false},  // a prefix test, without regard to word ends
        {"RESTORE DATABASE KorvanDB FROM DISK='x'", false},
        {"restore filelistonly from disk='x'", true},
        {"RESTORE HEADERONLY FROM DISK='x' -- not FileListOnly", true},
        {"select * from Cameras", true},
        {"exec dbo.uspGetDbVersion", true},
        {"with t as (select 1) select * from t", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(TDataGateBase::IsQueryStr(c.sql), c.rows) << c.sql;
}

// Whatever remains on the left once the arguments are taken off is the name. The arguments still
// come out in written order: "uspX 'a''' ''" yields a' first and the empty text second. A doubled
// quote inside a text stands for one quote, so a semicolon or a comment mark between the quotes
// stays data. A number gets the narrower type that holds it: 2147483647 is Int32 and 2147483648 is
// Int64.
TEST(ProcCommand, ArgumentsAreReadFromTheRight) {
    struct Case {
        const char* text;
        const char* name;
        std::vector<TPair> arguments;
    };
    const Case cases[] = {
        {"uspAddItem 5 'it''s' 2147483648",
         "uspAddItem",
         {{DataType::Int32, "5"}, {DataType::Text, "it's"}, {DataType::Int64, "2147483648"}}},
        {"uspX 'a b'", "uspX", {{DataType::Text, "a b"}}},
        {"uspX ''", "uspX", {{DataType::Text, ""}}},
        {"uspGetDbVersion", "uspGetDbVersion", {}},
        {"  dbo.uspGetDbVersion  ", "dbo.uspGetDbVersion", {}},
        {"uspX -7 2147483647 -2147483648",
         "uspX",
         {{DataType::Int32, "-7"},
          {DataType::Int32, "2147483647"},
          {DataType::Int32, "-2147483648"}}},
        // Both ends of the 32-bit range widen.
        {"uspX -2147483649 9223372036854775807",
         "uspX",
         {{DataType::Int64, "-2147483649"}, {DataType::Int64, "9223372036854775807"}}},
        {"uspX ''''", "uspX", {{DataType::Text, "'"}}},
        {"uspX 'a''' ''", "uspX", {{DataType::Text, "a'"}, {DataType::Text, ""}}},
        {"uspX 'x'';DROP TABLE t;--'", "uspX", {{DataType::Text, "x';DROP TABLE t;--"}}},
        {"KorvanDB.dbo.uspX\t1", "KorvanDB.dbo.uspX", {{DataType::Int32, "1"}}},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseProcCommand(c.text);
        EXPECT_EQ(parsed.Name, c.name) << c.text;
        // The pairs compare by type as well as by text, so a "5" read as Int64 would fail here.
        EXPECT_EQ(parsed.Arguments, c.arguments) << c.text;
    }
}

// A text that can be read only in part must throw and not run with the arguments found so far. In
// "'uspX' 1" both pieces are valid arguments, which leaves nothing to serve as the name.
TEST(ProcCommand, TextsThatCannotBeReadAreRefused) {
    const char* refused[] = {
        "",
        "uspX abc",                   // a bare token that is not a number
        "uspX 5x",                    //
        "uspX 99999999999999999999",  // beyond 64 bits
        "uspX a'",                    // no opening quote
        "uspX 'a' x'",                //
        "'uspX' 1",                   // no name before the text
        "uspX(1)",                    // not an identifier
        "uspX; DROP TABLE Cameras",   //
        "select * from Cameras",      // SQL is not a procedure command
        "dbo..uspX",                  //
        "a.b.c.d",                    // at most server.schema.name
        "uspX 'a'b'",                 // text after the closing quote
    };
    for (const char* text : refused)
        EXPECT_THROW(ParseProcCommand(text), EProcCommandError) << text;
}

// The parser keeps every argument as text, and the conversion to a typed value happens here.
// -3000000000 lies below the 32-bit minimum of -2147483648, so it shows that the 64-bit path does
// not pass through a narrower integer.
TEST(ProcCommand, ArgumentsBindWithTheirTypes) {
    const auto params = ProcArguments({{DataType::Int32, "-5"},
                                       {DataType::Text, ""},
                                       {DataType::Text, "a"},
                                       {DataType::Int64, "-3000000000"}});
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0].type, DataType::Int32);
    EXPECT_EQ(params[0].value, Value(-5));
    EXPECT_EQ(params[1].size, 255u);  // an empty text still gets a size
    // A text that is not empty leaves the size at 0; only the empty one is given an explicit 255.
    EXPECT_EQ(params[2].size, 0u);
    EXPECT_EQ(params[3].type, DataType::Int64);
    EXPECT_EQ(params[3].value.asInt64(), -3000000000LL);
}

// Builds the expected values of both time tests from local calendar fields, so they don't depend
// on the text conversion under test.
platform::TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    platform::LocalDateTime t{y, mo, d, h, mi, s, 0, 0};
    return platform::EncodeDateTime(t);
}

TEST(CompactTime, WritesColonsAndReadsByPosition) {
    // The year is written with two digits and the century is lost, which is why reading back needs
    // a clock to choose one.
    EXPECT_EQ(TDataGateBase::TimeToStr(At(2024, 1, 31, 23, 59, 58)), "240131 23:59:58");
    EXPECT_EQ(TDataGateBase::TimeToStr(At(1999, 12, 5, 7, 8, 9)), "991205 07:08:09");

    // The year window follows the clock: within 50 years back and 49 ahead.
    platform::ManualClock clock(platform::FromLocal({2025, 6, 1, 12, 0, 0, 0, 1}));
    struct Case {
        const char* text;
        platform::TDateTime expected;
    };
    // With the clock in 2025 the window runs from 1975 to 2074. So 75 is read as 1975, exactly 50
    // years back, while 74 would be 51 years back and becomes 2074, 49 years ahead.
    const Case cases[] = {
        {"240131 23:59:58", At(2024, 1, 31, 23, 59, 58)},
        {"240229 00:00:00", At(2024, 2, 29, 0, 0, 0)},
        {"750101 00:00:00", At(1975, 1, 1, 0, 0, 0)},
        {"740101 00:00:00", At(2074, 1, 1, 0, 0, 0)},
        // The separators are not read: any time separator the text was made with works.
        {"240131 23.59.58", At(2024, 1, 31, 23, 59, 58)},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TDataGateBase::StrToTime(c.text, clock), c.expected) << c.text;
    // Well-formed digits are not enough: 31 February, month 13 and hour 24 must throw and not roll
    // over into the next day or year. "24O131" has the letter O in place of a zero, and the last
    // text is one character short.
    for (const char* bad : {"", "2401", "240231 00:00:00", "241301 00:00:00", "240131 24:00:00",
                            "24O131 00:00:00", "240131 23:59:5"})
        EXPECT_THROW(TDataGateBase::StrToTime(bad, clock), EConvertError) << bad;
}

TEST(CompactTime, ReadsTheSameUnderADayFirstDateFormat) {
    // The date digits are read by their position, so the system's date order cannot turn
    // 31 January into anything else.
    const char* saved = std::getenv("LC_TIME");
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string restore = saved ? saved : "";
    ::setenv("LC_TIME", "en_GB.UTF-8", 1);
    // Setting the variable has no effect on its own; the empty locale name makes the C library
    // read the environment again.
    std::setlocale(LC_TIME, "");
    platform::ManualClock clock(platform::FromLocal({2025, 6, 1, 12, 0, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(TDataGateBase::StrToTime("240131 23:59:58", clock),
                     At(2024, 1, 31, 23, 59, 58));
    // 1 December is the risky date: with day and month swapped it would still be valid, as 12
    // January, and no error would show it.
    EXPECT_EQ(TDataGateBase::StrToTime(TDataGateBase::TimeToStr(At(2024, 12, 1, 1, 2, 3)), clock),
              At(2024, 12, 1, 1, 2, 3));
    // The environment belongs to the whole process, so later tests must find the variable as it
    // was, including not set at all.
    if (saved)
        ::setenv("LC_TIME", restore.c_str(), 1);
    else
        ::unsetenv("LC_TIME");
    std::setlocale(LC_TIME, "C");
}

constexpr auto Table = test::db::MemoryTable;

// RecNo counts from 1, while the rows of Data() count from 0, so the second record is row 1 in the
// checks below.
TEST(MemoryTable, CursorEditingAndFieldsByName) {
    auto t = Table({{"ID", DataType::Int32}, {"Name", DataType::Text}},
                   {{1, "one"}, {2, "two"}, {3, "three"}});
    EXPECT_TRUE(t->Bof());
    EXPECT_EQ(t->RecNo(), 1);
    EXPECT_EQ(t->FieldByName("name").AsString(), "one");
    EXPECT_THROW(t->FieldByName("missing"), EDatabaseError);
    EXPECT_THROW(t->FieldByName("name").SetValue("x"), EDatabaseError);  // not in edit mode

    std::vector<std::string> seen;
    for (t->First(); !t->Eof(); t->Next()) seen.push_back(t->FieldByName("NAME").AsString());
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(t->RecNo(), 3);  // Eof stays on the last record

    t->First();
    t->Next();
    t->Edit();
    t->FieldByName("Name").SetValue("TWO");
    EXPECT_EQ(t->Data().at(1, "Name").asText(), "two");  // not before Post
    t->Post();
    EXPECT_EQ(t->Data().at(1, "Name").asText(), "TWO");

    t->Edit();
    t->FieldByName("Name").SetValue("lost");
    t->Cancel();
    EXPECT_EQ(t->FieldByName("Name").AsString(), "TWO");

    // After a delete the cursor stands on the record that followed: with 2 gone it is on 3.
    // Deleting 3, the last one, moves it back to 1, so the next Delete still has a record to
    // remove.
    t->Delete();
    EXPECT_EQ(t->RecordCount(), 2u);
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), 3);
    t->Delete();
    t->Delete();
    EXPECT_TRUE(t->IsEmpty());
    EXPECT_TRUE(t->Eof());
    // Fields can still be looked up by name in an empty table and read as null, but Delete has no
    // record to work on and throws.
    EXPECT_TRUE(t->FieldByName("ID").IsNull());
    EXPECT_THROW(t->Delete(), EDatabaseError);

    // Moving posts a pending append, as a dataset does.
    t->Append();
    t->FieldByName("ID").SetValue(9);
    t->First();
    EXPECT_EQ(t->RecordCount(), 1u);
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), 9);
}

TEST(MemoryTable, AQueryWithoutUpdateTableRefusesToPost) {
    // A query dataset that has records but no update table must not pretend to save them.
    struct Loaded : TQuery {
        // Fills the dataset from a ready result, so no connection is needed. The rows are moved
        // in, and the caller's table should not be used afterwards.
        void Load(odbc::ResultTable t) { SetData(std::move(t)); }
    } loaded;
    odbc::ResultTable data({Column{"ID", DataType::Int32}});
    data.addRow({Value(1)});
    loaded.Load(std::move(data));
    loaded.Edit();
    loaded.FieldByName("ID").SetValue(2);
    EXPECT_THROW(loaded.Post(), EDatabaseError);
    EXPECT_EQ(loaded.State(), TDataSetState::dsEdit);  // the caller can still cancel
    loaded.Cancel();
    EXPECT_EQ(loaded.FieldByName("ID").AsInteger(), 1);

    // An error handler decides between raising, aborting silently and retrying.
    int calls = 0;
    loaded.OnPostError = [&](TDataSet&, const std::exception&, TDataAction& action) {
        // The first failure answers retry, so Post tries again and fails for the same reason; the
        // second answers abort, which ends the attempts with EAbort. Hence two calls for a single
        // Post.
        action = ++calls == 1 ? TDataAction::daRetry : TDataAction::daAbort;
    };
    loaded.Edit();
    loaded.FieldByName("ID").SetValue(3);
    EXPECT_THROW(loaded.Post(), EAbort);
    EXPECT_EQ(calls, 2);
}

TEST(StupidLocate, ReopensAndCompares64BitFieldsByText) {
    // The value is 9007199254740993, which rounds to 9007199254740992 as a double. The first row
    // holds exactly that neighbour, so a comparison through double would stop at "a" and not reach
    // "b".
    const std::int64_t big = (std::int64_t{1} << 53) + 1;  // a double cannot tell it from 2^53
    auto t = Table({{"Big", DataType::Int64}, {"Small", DataType::Int32}, {"Name", DataType::Text}},
                   {{std::int64_t{1} << 53, 1, "a"}, {big, 2, "b"}, {Value(), 3, "12"}});
    EXPECT_TRUE(TDataGateBase::StupidLocate(*t, "big", Value(big)));
    EXPECT_EQ(t->FieldByName("Name").AsString(), "b");
    EXPECT_TRUE(TDataGateBase::StupidLocate(*t, "BIG", Value(std::to_string(big))));
    EXPECT_EQ(t->FieldByName("Name").AsString(), "b");
    EXPECT_TRUE(TDataGateBase::StupidLocate(*t, "Small", Value("3")));  // variant comparison
    EXPECT_EQ(t->FieldByName("Name").AsString(), "12");
    // The conversion works in both directions: a text finds an integer field above, and here an
    // integer finds a text field.
    EXPECT_TRUE(TDataGateBase::StupidLocate(*t, "Name", Value(12)));
    EXPECT_FALSE(TDataGateBase::StupidLocate(*t, "Small", Value(4)));
    // Field names match without regard to case, but text values do not: the table holds "a" and
    // not "A".
    EXPECT_FALSE(TDataGateBase::StupidLocate(*t, "Name", Value("A")));
    EXPECT_THROW(TDataGateBase::StupidLocate(*t, "Missing", Value(1)), EDatabaseError);
    t->Close();
    // Small = 1 is in the first row, so the false result comes from closing the table and not from
    // an absent value.
    EXPECT_FALSE(TDataGateBase::StupidLocate(*t, "Small", Value(1)));
}

TEST(TableWriter, StatementTextsForSqlServer) {
    const auto& ss = *odbc::SqlServerDialect();
    // The new key goes through a table variable because SQL Server refuses a plain OUTPUT clause
    // on a table with enabled triggers. The final SELECT hands it back as a row. Column names that
    // start with a digit are not regular identifiers and need brackets.
    EXPECT_EQ(TTableWriter::InsertText(ss, "dbo.AlarmZone", {"DOOR_ID", "4STATE_ZONE", "24HOURS"},
                                       "ID_ZONE"),
              "DECLARE @NewIdentity TABLE (Id bigint); INSERT INTO dbo.AlarmZone (DOOR_ID, "
              "[4STATE_ZONE], [24HOURS]) OUTPUT INSERTED.ID_ZONE INTO @NewIdentity VALUES (?, ?, "
              "?); SELECT Id FROM @NewIdentity");
    // Without a key column there is no identity to return, so the text is a plain INSERT.
    EXPECT_EQ(TTableWriter::InsertText(ss, "ZoneLinks", {"ZONE_ID", "AREA_ID"}, ""),
              "INSERT INTO ZoneLinks (ZONE_ID, AREA_ID) VALUES (?, ?)");
    // A closing bracket inside a name is doubled, or it would end the quoted name early. The key
    // is the last placeholder, so its value must be bound after those of the columns.
    EXPECT_EQ(TTableWriter::UpdateText(ss, "doors_view", {"KSound", "Odd]Name"}, "ID_DOOR"),
              "UPDATE doors_view SET KSound = ?, [Odd]]Name] = ? WHERE ID_DOOR = ?");
    EXPECT_EQ(TTableWriter::DeleteText(ss, "dbo.Cameras", "ID_Camera"),
              "DELETE FROM dbo.Cameras WHERE ID_Camera = ?");
    const auto& pg = *odbc::PostgreSqlDialect();
    EXPECT_EQ(TTableWriter::InsertText(pg, "dbo.Cameras", {"CameraName"}, "ID_Camera"),
              "INSERT INTO dbo.Cameras (CameraName) VALUES (?) RETURNING ID_Camera");
    EXPECT_THROW(TTableWriter::InsertText(ss, "t", {}, "id"), EDatabaseError);
    // The WHERE clause is built from the key column, so an update without one is refused and no
    // statement text comes back.
    EXPECT_THROW(TTableWriter::UpdateText(ss, "t", {"a"}, ""), EDatabaseError);
}

TEST(SmallLists, CalendarCursorAndListSearch) {
    TCyclesCalendar calendar;
    EXPECT_EQ(calendar.Cursor, 0);
    EXPECT_EQ(calendar.GetEntry(), nullptr);
    EXPECT_EQ(calendar.AddRecord(1, 10), 0);
    // AddRecord returns the index of the new entry and leaves the cursor alone, so one GoNext from
    // 0 reaches the second entry.
    EXPECT_EQ(calendar.AddRecord(2, 20), 1);
    calendar.GoNext();
    EXPECT_EQ(calendar.GetEntry()->ValueB, 20);
    // SetEntry takes ownership and replaces the entry under the cursor; the count stays at 2.
    calendar.SetEntry(std::make_unique<TCalendarEntry>(3, 30));
    calendar.GoNext();
    EXPECT_EQ(calendar.GetEntry(), nullptr);
    calendar.SetEntry(std::make_unique<TCalendarEntry>(4, 40));  // past the end: nothing
    EXPECT_EQ(calendar.Count(), 2u);
    calendar.GoFirst();
    EXPECT_EQ(calendar.GetEntry()->ValueA, 1);
    calendar.GoNext();
    EXPECT_EQ(calendar.GetEntry()->ValueA, 3);

    TMyList list;
    const auto byText = [](TDBaseObject& o, int n) { return o.CommandText == std::to_string(n); };
    EXPECT_EQ(list.FindItem(byText, 1), nullptr);
    list.Add(std::make_unique<TDBaseObject>(nullptr, cmdText, "1"));
    list.Add(std::make_unique<TDBaseObject>(nullptr, cmdText, "2"));
    list.Add(std::make_unique<TDBaseObject>(nullptr, cmdText, "2"));
    // Two items carry the text "2", and comparing pointers shows that the search returns the first
    // of them.
    EXPECT_EQ(list.FindItem(byText, 2), list.Items(1));
    EXPECT_EQ(list.FindItem(byText, 3), nullptr);
    // An empty matcher gives null, although calling an empty std::function would throw.
    EXPECT_EQ(list.FindItem({}, 1), nullptr);

    // Without a provider nothing is ever opened.
    list.Items(0)->Reconnect();
    EXPECT_FALSE(list.Items(0)->DataSet->Active());
    EXPECT_EQ(list.Items(0)->DataSource->DataSet, nullptr);
}

}  // namespace
