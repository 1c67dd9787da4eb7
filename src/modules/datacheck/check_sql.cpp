/*
 * Builds the T-SQL batches of the schema check as plain text; nothing here talks to a server.
 * CheckStatements() turns the built-in name lists into temporary work tables, then into statements
 * that compare the names with the system catalogue and write what is missing into #KSH_RESULTS.
 * The batches share those temporary tables, so they need one connection and the order of the
 * lists. The row counts are built one table at a time and belong between the two lists: they read
 * the marks set by the first and feed the check that opens the second.
 */
#include "modules/datacheck/check_sql.h"

#include "modules/datacheck/object_names.h"

namespace datacheck::sql {
namespace {

// The UPDATE marks the names whose OBJECT_ID has a catalogue row of the wanted type; the cursor
// then walks the rows still at 0 and reports them. LOCAL limits the cursor to its batch, so the
// next check can declare t_curs again.
constexpr std::string_view kTemplate =
    "UPDATE {TABLE_NAME}  SET {EXIST_FLD_NAME}=1  FROM  (SELECT "
    "{TABLE_NAME}.{NAME_FLD_NAME},sys.{SYS_TABLE_NAME}.object_id  FROM {TABLE_NAME}  LEFT JOIN "
    "sys.{SYS_TABLE_NAME}  ON sys.{SYS_TABLE_NAME}.object_id = "
    "OBJECT_ID({TABLE_NAME}.{NAME_FLD_NAME}) AND sys.{SYS_TABLE_NAME}.type in ({OBJ_TYPE})) t1  "
    "WHERE t1.object_id is not null and t1.{NAME_FLD_NAME}={TABLE_NAME}.{NAME_FLD_NAME} declare "
    "@TName nvarchar(200)  declare t_curs cursor LOCAL for select {NAME_FLD_NAME} from "
    "{TABLE_NAME} "
    "where {EXIST_FLD_NAME}=0  open t_curs  fetch next from t_curs into @TName  while "
    "@@fetch_status=0  begin  insert #KSH_RESULTS (param,val) values('{MESSAGE}', @TName)  fetch "
    "next from t_curs into @TName  end;  close t_curs  deallocate t_curs ";

// The uspGetDbVersion spelling matters: under a case-sensitive collation OBJECT_ID would not
// find the procedure by any other.
constexpr std::string_view kVersion =
    "if exists (select * from sys.objects where object_id=OBJECT_ID(N'uspGetDbVersion') AND type "
    "= N'P')  begin create table #db_ver (v int, d smalldatetime)  insert into #db_ver exec "
    "uspGetDbVersion  insert #KSH_RESULTS (param,val) select 'DB VERSION', cast(v as nvarchar) "
    "from #db_ver  drop table #db_ver end else  insert #KSH_RESULTS (param) values('DB VERSION "
    "UNKNOWN')";

// Needs the row counts done first. A RowsCount of NULL, left by a count that timed out, does not
// satisfy RowsCount=0, so that table gets no row here.
constexpr std::string_view kEmptySystemTables =
    "INSERT INTO #KSH_RESULTS (param,val,descr) SELECT 'TABLE',TableName,'Error: System table "
    "has 0 rows' FROM #KorvanTables WHERE RowsCount=0 AND TableName IN "
    "('wtRuleForms','wtPrintForms','wtRules','wtReportTypes','TransDesc','TransSettings')";

// columns is the text between the brackets of create table. The Exists flags default to 0, so a
// name counts as missing until the template's UPDATE finds its object.
struct WorkTable {
    std::string_view name;
    std::string_view columns;
};
constexpr WorkTable kWorkTables[] = {
    {"#KorvanTables",
     "TableName   nvarchar(200) NOT NULL, TableExists bit default 0, RowsCount   int DEFAULT 0"},
    {"#KorvanViews", "ViewName   nvarchar(200) NOT NULL, ViewExists bit default 0"},
    {"#FKeys", "FKName   nvarchar(200) NOT NULL, FKExists bit default 0"},
    {"#SP", "SPName   nvarchar(200) NOT NULL, SPExists bit default 0"},
    {"#UDF", "UDFName   nvarchar(200) NOT NULL, UDFExists bit default 0"},
    {"#TR", "TRName   nvarchar(200) NOT NULL, TRExists bit default 0"},
    {"#UQ", "UQName   nvarchar(200) NOT NULL, UQExists bit default 0"},
};

struct ObjectCheck {
    std::string_view table, nameField, existField, message, types;
};
// The field names must match the columns in kWorkTables. types carries its own quotes and commas
// because it goes inside in (...) as it stands: 'FN','TF' accepts two function types in one check.
// #KorvanTables is checked apart, since the row counts still need it afterwards.
constexpr ObjectCheck kObjectChecks[] = {
    {"#TR", "TRName", "TRExists", "TRIGGER MISSING", "'TR'"},
    {"#FKeys", "FKName", "FKExists", "FOREIGN KEY CONSTRAINT MISSING", "'F'"},
    {"#KorvanViews", "ViewName", "ViewExists", "VIEW MISSING", "'V'"},
    {"#SP", "SPName", "SPExists", "STORED PROCEDURE MISSING", "'P'"},
    {"#UDF", "UDFName", "UDFExists", "USER DEFINED FUNCTION MISSING", "'FN','TF'"},
    {"#UQ", "UQName", "UQExists", "UNIQUE CONSTRAINT MISSING", "'UQ'"},
};

// text with every quote character doubled, as T-SQL reads it between two of them.
void AppendDoubling(std::string& out, std::string_view text, char quote) {
    for (char c : text) {
        out += c;
        // With a single quote, a'b becomes a''b; with a closing bracket, a]b becomes a]]b.
        if (c == quote) out += quote;
    }
}

std::string TextLiteral(std::string_view text) {
    std::string out = "N'";
    AppendDoubling(out, text, '\'');
    return out + "'";
}

// The search goes on behind the inserted text, so a value that contains from is not replaced
// again. from must not be empty, or the loop would never end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A temporary table's object id is found by its tempdb name; sys.objects there holds it under
// a padded name that no plain comparison matches.
std::string WorkTablesStatement() {
    std::string out;
    for (const auto& t : kWorkTables) {
        // An existing table is emptied, not created again: #KorvanTables is not dropped by the
        // checks, so a second run on the same connection still finds it.
        if (!out.empty()) out += ' ';
        out +=
            "if not exists (SELECT * FROM tempdb.sys.objects WHERE object_id = "
            "OBJECT_ID(N'tempdb..";
        out += t.name;
        out += "') AND type in (N'U')) create table ";
        out += t.name;
        out += " (";
        out += t.columns;
        out += ") else truncate table ";
        out += t.name;
    }
    return out;
}

}  // namespace

// SQL is overwritten, so one string can serve several calls. The arguments go in without any
// escaping: Message must not hold a quote. For #TR the join condition becomes
// OBJECT_ID(#TR.TRName) AND sys.objects.type in ('TR').
void GenerateSQL(std::string_view TableName, std::string_view NameField,
                 std::string_view ExistField, std::string& SQL, bool DropTable,
                 std::string_view Message, std::string_view ObjectTypes,
                 std::string_view SysTable) {
    SQL = kTemplate;
    ReplaceAll(SQL, "{TABLE_NAME}", TableName);
    ReplaceAll(SQL, "{NAME_FLD_NAME}", NameField);
    ReplaceAll(SQL, "{EXIST_FLD_NAME}", ExistField);
    ReplaceAll(SQL, "{SYS_TABLE_NAME}", SysTable);
    ReplaceAll(SQL, "{MESSAGE}", Message);
    ReplaceAll(SQL, "{OBJ_TYPE}", ObjectTypes);
    // The drop comes last, after the cursor has read the table.
    if (DropTable) {
        SQL += " drop table ";
        SQL += TableName;
    }
}

// prefix must end in an open N' because the first name continues that literal. names must not be
// empty: the prefix alone would leave the literal unclosed.
std::string NameListInsert(std::string_view prefix, std::span<const std::string_view> names) {
    std::string out(prefix);
    bool first = true;
    for (const auto name : names) {
        if (!first) out += " union ALL select N'";
        first = false;
        AppendDoubling(out, name, '\'');
        out += '\'';
    }
    return out;
}

CheckStatementList CheckStatements() {
    CheckStatementList out;
    auto& before = out.beforeCounts;
    before.emplace_back(kVersion);
    before.push_back(WorkTablesStatement());
    before.push_back(
        NameListInsert("insert into #KorvanTables (TableName) select N'", TableNames()));
    before.push_back(NameListInsert("insert into #KorvanViews (ViewName) select N'", ViewNames()));
    before.push_back(NameListInsert("insert into #FKeys (FKName) select N'", ForeignKeyNames()));
    before.push_back(NameListInsert("insert into #SP (SPName) select N'", ProcedureNames()));
    before.push_back(NameListInsert("insert into #UDF (UDFName) select N'", FunctionNames()));
    before.push_back(NameListInsert("insert into #TR (TRName) select N'", TriggerNames()));
    before.push_back(NameListInsert("insert into #UQ (UQName) select N'", UniqueNames()));
    std::string sql;
    // Sets TableExists, which kCountedTables reads to choose the tables to count, so it has to run
    // before the counts. The table is kept for them.
    GenerateSQL("#KorvanTables", "TableName", "TableExists", sql, false, "TABLE MISSING", "'U'",
                "objects");
    before.push_back(sql);
    auto& after = out.afterCounts;
    after.emplace_back(kEmptySystemTables);
    for (const auto& c : kObjectChecks) {
        GenerateSQL(c.table, c.nameField, c.existField, sql, true, c.message, c.types, "objects");
        after.push_back(sql);
    }
    return out;
}

// The name is quoted in two ways: Log]1 is [Log]]1] as an identifier, but N'Log]1' as a text.
std::string RowCountStatement(std::string_view table) {
    std::string out = "UPDATE #KorvanTables SET RowsCount=(select count(*) from [";
    AppendDoubling(out, table, ']');
    return out + "]) WHERE TableName=" + TextLiteral(table);
}

std::string CountTimedOutStatement(std::string_view table) {
    return "UPDATE #KorvanTables SET RowsCount=NULL WHERE TableName=" + TextLiteral(table) +
           " insert #KSH_RESULTS (param,val,descr) values('TABLE', " + TextLiteral(table) +
           ", 'Error: Rows not counted within the time-out')";
}

}  // namespace datacheck::sql
