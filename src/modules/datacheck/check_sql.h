#pragma once

// The T-SQL of the schema checks. Every name in it comes from the built-in lists; the server
// writes each finding into the temporary table #KSH_RESULTS.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace datacheck::sql {

inline constexpr std::string_view kFindDatabase =
    "SELECT * FROM sys.databases WHERE [name]='KorvanDB'";
inline constexpr std::string_view kUseDatabase = "USE KorvanDB";
inline constexpr std::string_view kCreateResults =
    "if object_id(N'tempdb..#KSH_RESULTS', N'U') is not null  truncate table #KSH_RESULTS else "
    "create table #KSH_RESULTS (id int identity(1,1), param nvarchar(512), val nvarchar(512), "
    "descr nvarchar(4000))";
inline constexpr std::string_view kSelectResults = "SELECT * FROM #KSH_RESULTS";
inline constexpr std::string_view kDropResults = "DROP TABLE #KSH_RESULTS";
// After a failure the table may or may not be there.
inline constexpr std::string_view kDropResultsIfThere =
    "if object_id(N'tempdb..#KSH_RESULTS', N'U') is not null drop table #KSH_RESULTS";

// Fills the check template: each name of TableName's NameField that is an object of one of
// ObjectTypes in sys.SysTable gets ExistField = 1, every other name becomes a row (Message,
// name) of #KSH_RESULTS; DropTable appends the drop of TableName.
void GenerateSQL(std::string_view TableName, std::string_view NameField,
                 std::string_view ExistField, std::string& SQL, bool DropTable,
                 std::string_view Message, std::string_view ObjectTypes, std::string_view SysTable);

// "insert into #X (Name) select N'a' union ALL select N'b' ..." with every quote doubled.
std::string NameListInsert(std::string_view prefix, std::span<const std::string_view> names);

// The statements of the checks after the application role, in the order they run: those
// before the row counts, and those after them.
struct CheckStatementList {
    std::vector<std::string> beforeCounts;
    std::vector<std::string> afterCounts;
};
CheckStatementList CheckStatements();

// The tables whose rows are counted: those of the list that exist.
inline constexpr std::string_view kCountedTables =
    "SELECT TableName FROM #KorvanTables WHERE TableExists=1";
// Counts one table, each a statement of its own so that the command time-out covers one table
// and not the whole database.
std::string RowCountStatement(std::string_view table);
// A table whose count ran out of time: a finding, and no count, so that it does not read as an
// empty table.
std::string CountTimedOutStatement(std::string_view table);

}  // namespace datacheck::sql
