// The generated T-SQL as exact text: no server that speaks it runs here.
#include "modules/datacheck/check_sql.h"

#include <gtest/gtest.h>

#include <set>

#include "modules/datacheck/object_names.h"

namespace {

using namespace datacheck;

TEST(CheckSql, GenerateSqlFillsTheTemplate) {
    // Old text in the output string shows that GenerateSQL replaces it and does not append.
    std::string sql = "old";
    sql::GenerateSQL("#UDF", "UDFName", "UDFExists", sql, true, "USER DEFINED FUNCTION MISSING",
                     "'FN','TF'", "objects");
    EXPECT_EQ(
        sql,
        "UPDATE #UDF  SET UDFExists=1  FROM  (SELECT #UDF.UDFName,sys.objects.object_id  FROM "
        "#UDF  LEFT JOIN sys.objects  ON sys.objects.object_id = OBJECT_ID(#UDF.UDFName) AND "
        "sys.objects.type in ('FN','TF')) t1  WHERE t1.object_id is not null and "
        "t1.UDFName=#UDF.UDFName declare @TName nvarchar(200)  declare t_curs cursor LOCAL for "
        "select UDFName from #UDF where UDFExists=0  open t_curs  fetch next from t_curs "
        "into @TName  while @@fetch_status=0  begin  insert #KSH_RESULTS (param,val) "
        "values('USER DEFINED FUNCTION MISSING', @TName)  fetch next from t_curs into "
        "@TName  end;  close t_curs  deallocate t_curs  drop table #UDF");

    // With false the script ends at the deallocation and keeps its table. #KorvanTables has to
    // outlive this check because the row counts are written into it afterwards.
    sql::GenerateSQL("#KorvanTables", "TableName", "TableExists", sql, false, "TABLE MISSING",
                     "'U'", "objects");
    EXPECT_TRUE(sql.ends_with("end;  close t_curs  deallocate t_curs ")) << sql;
    EXPECT_EQ(sql.find("drop table"), std::string::npos);
}

TEST(CheckSql, NameListsAreQuotedUnionsOfTheBuiltInNames) {
    // The opening text already ends in an open N', so the function adds the first name, closes the
    // quote and joins further names with "union ALL select N'". A single name therefore gets no
    // union.
    EXPECT_EQ(sql::NameListInsert("insert into #UQ (UQName) select N'", UniqueNames()),
              "insert into #UQ (UQName) select N'NameUq'");
    // A quote inside a name is doubled, O'Brien becoming O''Brien, or the literal would end in the
    // middle of the name.
    const std::string_view names[] = {"a", "O'Brien"};
    EXPECT_EQ(sql::NameListInsert("insert into #SP (SPName) select N'", names),
              "insert into #SP (SPName) select N'a' union ALL select N'O''Brien'");

    // The total and the names at the ends of the lists are fixed here, so adding or removing a
    // built-in name means changing these figures too.
    EXPECT_EQ(kObjectNames.size(), 221u);
    EXPECT_EQ(TableNames().front(), "Accgroup");
    EXPECT_EQ(TableNames().back(), "ZoneLinks");
    EXPECT_EQ(TriggerNames().front(), "trgAddressDelete");
    EXPECT_EQ(ViewNames().back(), "wtRules_view");
    EXPECT_EQ(ForeignKeyNames().size(), 64u);
    EXPECT_EQ(ProcedureNames().back(), "uspGetControllersTree");
    EXPECT_EQ(FunctionNames().front(), "ufFilterTransactionEnterExitNormal");
    // No name twice, and no name a quote could break.
    std::set<std::string_view> unique(kObjectNames.begin(), kObjectNames.end());
    // The set drops repeated names, so equal sizes mean that there were none.
    EXPECT_EQ(unique.size(), kObjectNames.size());
    for (const auto name : kObjectNames) EXPECT_EQ(name.find('\''), std::string_view::npos);
}

// The two lists are separate because the row counts, one statement for each existing table, run
// between them.
TEST(CheckSql, CheckStatementsInOrder) {
    const auto lists = sql::CheckStatements();
    // Assertions, not expectations: the indexes below, up to 9 here and 6 in the second list,
    // would otherwise read past the end.
    ASSERT_EQ(lists.beforeCounts.size(), 10u);
    ASSERT_EQ(lists.afterCounts.size(), 7u);
    const auto& statements = lists.beforeCounts;
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // statement begins with this text.
    EXPECT_EQ(statements[0].rfind("if exists (select * from sys.objects where "
                                  "object_id=OBJECT_ID(N'uspGetDbVersion') AND type = N'P')",
                                  0),
              0u);
    // Temporary tables last as long as the connection. Each one is created when missing and
    // emptied otherwise, so a second run on the same connection does not find the names of the
    // first.
    EXPECT_EQ(
        statements[1],
        "if not exists (SELECT * FROM tempdb.sys.objects WHERE object_id = "
        "OBJECT_ID(N'tempdb..#KorvanTables') AND type in (N'U')) create table #KorvanTables "
        "(TableName   nvarchar(200) NOT NULL, TableExists bit default 0, RowsCount   int DEFAULT "
        "0) else truncate table #KorvanTables if not exists (SELECT * FROM tempdb.sys.objects "
        "WHERE object_id = OBJECT_ID(N'tempdb..#KorvanViews') AND type in (N'U')) create table "
        "#KorvanViews (ViewName   nvarchar(200) NOT NULL, ViewExists bit default 0) else truncate "
        "table #KorvanViews if not exists (SELECT * FROM tempdb.sys.objects WHERE object_id = "
        "OBJECT_ID(N'tempdb..#FKeys') AND type in (N'U')) create table #FKeys (FKName   "
        "nvarchar(200) NOT NULL, FKExists bit default 0) else truncate table #FKeys if not exists "
        "(SELECT * FROM tempdb.sys.objects WHERE object_id = OBJECT_ID(N'tempdb..#SP') AND type "
        "in (N'U')) create table #SP (SPName   nvarchar(200) NOT NULL, SPExists bit default 0) "
        "else truncate table #SP if not exists (SELECT * FROM tempdb.sys.objects WHERE object_id "
        "= OBJECT_ID(N'tempdb..#UDF') AND type in (N'U')) create table #UDF (UDFName   "
        "nvarchar(200) NOT NULL, UDFExists bit default 0) else truncate table #UDF if not exists "
        "(SELECT * FROM tempdb.sys.objects WHERE object_id = OBJECT_ID(N'tempdb..#TR') AND type "
        "in (N'U')) create table #TR (TRName   nvarchar(200) NOT NULL, TRExists bit default 0) "
        "else truncate table #TR if not exists (SELECT * FROM tempdb.sys.objects WHERE object_id "
        "= OBJECT_ID(N'tempdb..#UQ') AND type in (N'U')) create table #UQ (UQName   nvarchar(200) "
        "NOT NULL, UQExists bit default 0) else truncate table #UQ");
    EXPECT_EQ(statements[2].rfind("insert into #KorvanTables (TableName) select N'Accgroup' union "
                                  "ALL select N'AccgroupDoors' union ALL select N'AcRights'",
                                  0),
              0u);
    EXPECT_EQ(statements[8], "insert into #UQ (UQName) select N'NameUq'");
    EXPECT_NE(statements[9].find("values('TABLE MISSING', @TName)"), std::string::npos);
    const auto& after = lists.afterCounts;
    // Spelled as the schema spells them, so a case-sensitive collation finds them.
    EXPECT_NE(after[0].find("'TransDesc','TransSettings'"), std::string::npos);
    // Entry i belongs to statement 1 + i, since statement 0 is the check of the system tables.
    // Each statement must end by dropping its own table, which nothing needs after that.
    const char* order[] = {"#TR", "#FKeys", "#KorvanViews", "#SP", "#UDF", "#UQ"};
    for (int i = 0; i < 6; ++i) {
        const std::string tail = std::string(" drop table ") + order[i];
        EXPECT_EQ(after[1 + i].substr(after[1 + i].size() - tail.size()), tail);
    }
}

// A check cut off between a cursor's declaration and its deallocation must not leave the
// cursor behind for the next check on the same connection: every cursor is local to its batch.
TEST(CheckSql, EveryCursorIsLocalToItsBatch) {
    const auto lists = sql::CheckStatements();
    int cursors = 0;
    for (const auto* list : {&lists.beforeCounts, &lists.afterCounts}) {
        for (const auto& statement : *list) {
            // The spaces on both sides limit the search to the keyword of a declaration; names
            // such as t_curs do not match. Each search starts one character after the last match,
            // so several cursors in one statement are all seen.
            for (auto at = statement.find(" cursor "); at != std::string::npos;
                 at = statement.find(" cursor ", at + 1)) {
                ++cursors;
                // " cursor LOCAL for " is exactly 18 characters long, both outer spaces included.
                EXPECT_EQ(statement.substr(at, 18), " cursor LOCAL for ") << statement;
            }
        }
    }
    // Without the total, the loop would also pass if it found no cursor at all. There are seven:
    // one for #KorvanTables and one for each of the six tables dropped in the second list.
    EXPECT_EQ(cursors, 7);
}

// The name appears twice under different quoting rules. Inside brackets a closing bracket is
// doubled, inside the string a quote is: a]b'c gives [a]]b'c] and N'a]b''c'.
TEST(CheckSql, RowsAreCountedTableByTable) {
    EXPECT_EQ(sql::RowCountStatement("TransLog"),
              "UPDATE #KorvanTables SET RowsCount=(select count(*) from [TransLog]) WHERE "
              "TableName=N'TransLog'");
    // Whatever the name, it stays one name.
    EXPECT_EQ(sql::RowCountStatement("a]b'c"),
              "UPDATE #KorvanTables SET RowsCount=(select count(*) from [a]]b'c]) WHERE "
              "TableName=N'a]b''c'");
    // RowsCount starts at 0 by default, so a table that was not counted is set to NULL to keep it
    // apart from an empty one. The same batch adds the finding, so both happen in one call.
    EXPECT_EQ(sql::CountTimedOutStatement("TransLog"),
              "UPDATE #KorvanTables SET RowsCount=NULL WHERE TableName=N'TransLog' insert "
              "#KSH_RESULTS (param,val,descr) values('TABLE', N'TransLog', 'Error: Rows not "
              "counted within the time-out')");
}

}  // namespace
