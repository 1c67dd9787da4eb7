// The wizard without widgets: page transitions, the analysis rows, the text export's bytes and
// the report's data and pages.
#include "modules/datacheck/wizard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "modules/datacheck/const_var.h"
#include "modules/datacheck/report_layout.h"
#include "modules/datacheck/report_pipeline.h"
#include "modules/datacheck/scripted_checker.h"
#include "modules/datacheck/text_export.h"
#include "support/temp_folder.h"

namespace datacheck {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ResultRow and not in the anonymous one below. A failed comparison then prints rows in the form
// in which they are written in the tables here.
void PrintTo(const ResultRow& r, std::ostream* os) {
    *os << "{\"" << r.param << "\", \"" << r.value << "\", \"" << r.note << "\"}";
}
}  // namespace datacheck

namespace {

using namespace datacheck;

// Runs the search and the analysis at once and counts them.
class RecordingTasks : public WizardTasks {
  public:
    int found = 2;
    int searches = 0, analyses = 0, clears = 0, deselects = 0;
    // Starts at an index that no test selects, so an analysis that never ran cannot look like one
    // that got the right selection.
    int lastSelected = -2;
    // The controller takes the tasks in its constructor and the tasks call the controller back, so
    // this pointer can only be set once both exist. It has to be set before a step that starts an
    // analysis.
    WizardController* controller = nullptr;

    void ShowProgress(bool) override {}
    // The return value is the number of systems found and steers the wizard: with 0 there is
    // nothing to select, and the analysis starts at once.
    int FillDBList() override {
        ++searches;
        return found;
    }
    void ClearSelection() override { ++deselects; }
    void ClearResults() override { ++clears; }
    // Reports the end before returning, so the controller is called back from inside its own Next
    // or Back. A test therefore sees the page after the analysis without waiting.
    void StartAnalysis(int selected) override {
        ++analyses;
        lastSelected = selected;
        controller->AnalysisDone();
    }
};

enum Step { Next, Back, Select0, Unreport };

struct Transition {
    const char* name;
    int found;
    std::vector<Step> steps;
    int page;
    WizardButtons buttons;
    int searches, analyses;
};

TEST(WizardPages, Transitions) {
    // As the cases show, the first flag is Next, which selecting a system turns on, and the second
    // is Back, which is off on the welcome page. The last is on only for the closing page, which
    // offers Finish.
    const WizardButtons welcome{true, false, true, false};
    const WizardButtons selectNone{false, true, true, false};
    const WizardButtons inner{true, true, true, false};
    const WizardButtons end{false, false, true, true};
    // Each case gives the number of systems found, the steps, then the page, buttons, searches and
    // analyses expected at the end. In "back from the report page analyses again" the first Next
    // searches, the second analyses, the third opens the report, and Back analyses once more: 1
    // search, 2 analyses.
    const Transition table[] = {
        {"start", 2, {}, tsWelcome, welcome, 0, 0},
        {"next searches", 2, {Next}, tsSelectSystem, selectNone, 1, 0},
        {"selecting enables next", 2, {Next, Select0}, tsSelectSystem, inner, 1, 0},
        {"next analyses", 2, {Next, Select0, Next}, tsInformation, inner, 1, 1},
        {"nothing found analyses at once", 0, {Next}, tsInformation, inner, 1, 1},
        {"report page", 2, {Next, Select0, Next, Next}, tsReport, inner, 1, 1},
        {"end page", 2, {Next, Select0, Next, Next, Next}, tsEnd, end, 1, 1},
        {"next on the end page does nothing",
         2,
         {Next, Select0, Next, Next, Next, Next},
         tsEnd,
         end,
         1,
         1},
        {"without report the report page is skipped",
         2,
         {Next, Select0, Next, Unreport, Next},
         tsEnd,
         end,
         1,
         1},
        // The closing page offers Finish only.
        {"back on the end page does nothing",
         2,
         {Next, Select0, Next, Unreport, Next, Back},
         tsEnd,
         end,
         1,
         1},
        {"back from the report page analyses again",
         2,
         {Next, Select0, Next, Next, Back},
         tsInformation,
         inner,
         1,
         2},
        {"back from the results deselects",
         2,
         {Next, Select0, Next, Back},
         tsSelectSystem,
         selectNone,
         1,
         1},
        {"back from the selection is the welcome page", 2, {Next, Back}, tsWelcome, welcome, 1, 0},
        {"back on the welcome page does nothing", 2, {Back}, tsWelcome, welcome, 0, 0},
        {"next without a selection does nothing",
         2,
         {Next, Next},
         tsSelectSystem,
         selectNone,
         1,
         0},
        {"search again after back", 2, {Next, Back, Next}, tsSelectSystem, selectNone, 2, 0},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        // New tasks and a new wizard for each case, so the counters start at zero and a report
        // switched off by Unreport does not carry over.
        RecordingTasks tasks;
        tasks.found = t.found;
        WizardController wizard(tasks);
        tasks.controller = &wizard;
        wizard.Show();
        for (const auto step : t.steps) {
            if (step == Next) wizard.Next();
            if (step == Back) wizard.Back();
            if (step == Select0) wizard.Select(0);
            if (step == Unreport) wizard.SetReport(false);
        }
        EXPECT_EQ(wizard.Page(), t.page);
        EXPECT_EQ(wizard.Buttons(), t.buttons);
        EXPECT_EQ(tasks.searches, t.searches);
        EXPECT_EQ(tasks.analyses, t.analyses);
    }
}

TEST(WizardPages, TheAnalysisShowsTheProgressPageUntilItIsDone) {
    // Notes the start but does not call AnalysisDone, so the analysis stays open until the test
    // ends it. The controller pointer is not used and stays null.
    struct LaterTasks : RecordingTasks {
        void StartAnalysis(int selected) override {
            ++analyses;
            lastSelected = selected;
        }
    } tasks;
    WizardController wizard(tasks);
    wizard.Show();
    wizard.Next();
    wizard.Select(1);
    wizard.Next();
    EXPECT_EQ(tasks.lastSelected, 1);
    EXPECT_TRUE(wizard.Analysing());
    EXPECT_EQ(wizard.Page(), tsSearchingSystems);
    // Next and Back are both off while the analysis runs.
    EXPECT_EQ(wizard.Buttons(), (WizardButtons{false, false, true, false}));
    // Calls that arrive all the same are ignored: no second analysis is started, and the running
    // one is not left.
    wizard.Next();
    wizard.Back();
    EXPECT_EQ(tasks.analyses, 1);
    wizard.AnalysisDone();
    EXPECT_FALSE(wizard.Analysing());
    EXPECT_EQ(wizard.Page(), tsInformation);
    // Back to the welcome page empties the results.
    wizard.Back();
    // Earlier steps may have emptied the results too, so the count is taken just before the step
    // in question and only the difference is checked.
    const int clears = tasks.clears;
    wizard.Back();
    EXPECT_EQ(wizard.Page(), tsWelcome);
    EXPECT_EQ(tasks.clears, clears + 1);
}

// --- the analysis ----------------------------------------------------------------------------

struct RowsCase {
    const char* name;
    bool nativeClient;
    std::string instance;
    // False makes the scripted check return no flags at all, so flags, stop and results of such a
    // case are not used.
    bool connects;
    std::uint8_t flags;
    // Its message becomes the first column of the row and its reason the note.
    CheckStop stop;
    TResults results;
    std::string unwritableLog;
    ResultRows expected;
    Failures failures;  // empty: a database was checked
};

TEST(Analysis, RowsOfEveryOutcome) {
    const ResultRow native{"Native client", "Version 1.3 installed", ""};
    const std::string failed = "Connection to server {SRV\\A}, database {master} failed";
    // The same text as the default reason in ScriptedChecker, which the cases do not override; the
    // two have to be changed together.
    const std::string login = "Login failed for user 'site'.";
    const std::string denied = "[FreeTDS][SQL Server]The SELECT permission was denied";
    const std::string noPassword =
        "No application role password (AppRolePassword) is configured in "
        "/etc/korvan/datagate.ini";
    // Added after the row of a run that failed at the server or its database. The cases "no server
    // found" and "findings" set an unwritable log as well and expect no such row.
    const ResultRow noLog{std::string(kMsgLogUnwritable), "/ro/ADOError.log", ""};
    const auto text = [](std::string_view t) { return std::string(t); };
    // The first outcome that applies ends the rows. In "no driver" the script would connect and
    // return no flags, yet the missing client is the only row, because the server is not asked.
    const RowsCase cases[] = {
        {"no driver",
         false,
         "SRV\\A",
         true,
         0,
         {},
         {},
         "",
         {{text(kMsgNoNativeClient), "", ""}},
         {text(kMsgNoNativeClient)}},
        {"no server found",
         true,
         "",
         true,
         0,
         {},
         {},
         "/ro/ADOError.log",
         {native, {text(kMsgNoServer), "", ""}},
         {text(kMsgNoServer)}},
        // The reason stands in the note, where it can be read.
        {"connection failed",
         true,
         "SRV\\A",
         false,
         0,
         {},
         {},
         "",
         {native, {failed, "", login}},
         {failed}},
        {"connection failed and the log cannot be written",
         true,
         "SRV\\A",
         false,
         0,
         {},
         {},
         "/ro/ADOError.log",
         {native, {failed, "", login}, noLog},
         {failed}},
        {"closed",
         true,
         "SRV\\A",
         true,
         cfConnectionClosed,
         {kMsgConnectionClosed, ""},
         {},
         "",
         {native, {text(kMsgConnectionClosed), "", ""}},
         {text(kMsgConnectionClosed)}},
        {"no database",
         true,
         "SRV\\A",
         true,
         cfNoDatabase,
         {kMsgNoDatabase, ""},
         {},
         "/ro/ADOError.log",
         {native, {text(kMsgNoDatabase), "", ""}, noLog},
         {text(kMsgNoDatabase)}},
        {"database look-up failed",
         true,
         "SRV\\A",
         true,
         cfNoDatabase,
         {kMsgDatabaseLookupFailed, denied},
         {},
         "",
         {native, {text(kMsgDatabaseLookupFailed), "", denied}},
         {text(kMsgDatabaseLookupFailed)}},
        {"no role",
         true,
         "SRV\\A",
         true,
         cfAppRoleFailed,
         {kMsgNoAppRole, noPassword},
         {},
         "",
         {native, {text(kMsgNoAppRole), "", noPassword}},
         {text(kMsgNoAppRole)}},
        {"findings",
         true,
         "SRV\\A",
         true,
         0,
         {},
         {{"DB VERSION", "57", ""}, {"TABLE", "TransDesc", "Error: System table has 0 rows"}},
         "/ro/ADOError.log",
         {native,
          {"DB VERSION", "57", ""},
          {"TABLE", "TransDesc", "Error: System table has 0 rows"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::datacheck::ScriptedChecker checker;
        checker.nativeClient = c.nativeClient;
        checker.connects = c.connects;
        checker.flags = c.flags;
        checker.stop = c.stop;
        checker.results = c.results;
        checker.unwritableLog = c.unwritableLog;
        ResultRows rows;
        // Without a dictionary the texts come out as the constants have them. The failures are
        // returned while the rows are filled in through the last argument, so both are checked.
        EXPECT_EQ(CollectRows(checker, c.instance, nullptr, rows), c.failures);
        EXPECT_EQ(rows, c.expected);
    }
}

TEST(Analysis, TheClosingPageSaysWhetherADatabaseWasChecked) {
    EXPECT_EQ(EndPageText({}, nullptr), kMsgEndSummary);
    EXPECT_NE(EndPageText({}, nullptr).find("Checked database integrity"), std::string::npos);
    // Each failure gets a bullet and a line of its own, between the heading and the hint about
    // Finish. The failures are shown word for word, including braces and backslashes.
    EXPECT_EQ(EndPageText({"Connection to server {S\\I}, database {master} failed", "x"}, nullptr),
              "No database was checked:\n\n"
              "\u2022 Connection to server {S\\I}, database {master} failed\n"
              "\u2022 x\n\n"
              "To exit the wizard, click Finish.");
}

TEST(Analysis, TextsAreTranslatedThroughTheDictionary) {
    // Fields are separated by tabs: language lines give the number, entry lines the English text
    // and its German one. The entries hold the patterns with %s, so a text has to be looked up
    // before its values are put in.
    auto dictionary = platform::Dictionary::Parse(
        "KVDICT\t1\nlanguage\t0\tEnglish\tEnglish\tUTF-8\nlanguage\t1\tGerman\tDeutsch\tUTF-8\n"
        "entry\tVersion %s installed\tVersion %s installiert\n"
        "entry\tConnection to server {%s}, database {%s} failed\tServer {%s}, Datenbank {%s}: "
        "keine Verbindung\n"
        "entry\tTABLE\tTABELLE\nentry\tError: System table has 0 rows\tFehler: leer\n");
    // Fatal, as the dictionary is dereferenced from here on.
    ASSERT_TRUE(dictionary);
    dictionary->setLanguage(1);
    test::datacheck::ScriptedChecker checker;
    checker.results = {{"TABLE", "TransDesc", "Error: System table has 0 rows"}};
    ResultRows rows;
    CollectRows(checker, "S\\I", &*dictionary, rows);
    // "Native client" and "TransDesc" have no entry and come out unchanged, so a missing
    // translation shows the original text and not an empty cell.
    EXPECT_EQ(rows, (ResultRows{{"Native client", "Version 1.3 installiert", ""},
                                {"TABELLE", "TransDesc", "Fehler: leer"}}));
    rows.clear();
    checker.connects = false;
    checker.results.clear();
    CollectRows(checker, "S\\I", &*dictionary, rows);
    EXPECT_EQ(rows.back().param, "Server {S\\I}, Datenbank {master}: keine Verbindung");
    // Two values for three %s: the third stays as it is, and so does %d, which is not a
    // placeholder here.
    EXPECT_EQ(FormatText("%s and %s and %s %d", {"a", "b"}), "a and b and %s %d");
}

// Every text the analysis and the closing page can show is in the dictionary beside the module.
TEST(Analysis, TheShippedDictionaryKnowsEveryMessage) {
    auto dictionary = platform::Dictionary::Open(KORVAN_DATACHECK_DICTIONARY);
    ASSERT_TRUE(dictionary);
    // The two notes at the end have no constant in this list and are spelled out, so a change to
    // their wording has to be repeated here and in the dictionary.
    const std::string_view messages[] = {kMsgVersionInstalled,
                                         kMsgNoNativeClient,
                                         kMsgConnectionClosed,
                                         kMsgNoDatabase,
                                         kMsgDatabaseLookupFailed,
                                         kMsgDatabaseNotEntered,
                                         kMsgNoAppRole,
                                         kMsgNoServer,
                                         kMsgConnectionFailed,
                                         kMsgEndSummary,
                                         kMsgNotChecked,
                                         kMsgExitWithFinish,
                                         kMsgLogUnwritable,
                                         "Error: System table has 0 rows",
                                         "Error: Rows not counted within the time-out"};
    // Language 0 is left out because it is the original. A text without an entry comes back
    // unchanged, which is what the comparison detects; a translation identical to the English text
    // would fail too.
    for (int language = 1; language <= 2; ++language) {
        dictionary->setLanguage(language);
        for (const auto message : messages)
            EXPECT_NE(dictionary->translate(message), message) << language << ": " << message;
    }
}

TEST(Analysis, AJobRunsOnAWorkerAndCanBeCancelled) {
    test::datacheck::ScriptedChecker checker;
    // Set before the job starts, since the worker reads it inside Check.
    checker.hold = true;
    AnalysisJob job;
    // Carries the arguments of the callback, which runs when the job is done, over to the test's
    // thread.
    std::promise<std::tuple<ResultRows, Failures, std::string>> finished;
    job.Start(checker, "S\\I", nullptr, [&](ResultRows rows, Failures failures, std::string error) {
        finished.set_value({std::move(rows), std::move(failures), std::move(error)});
    });
    // Returns once the worker is inside Check, so the cancel below meets a check that is really
    // running. It gives up after 30 seconds instead of hanging.
    ASSERT_TRUE(checker.WaitRunning());
    job.Cancel();
    auto [rows, failures, error] = finished.get_future().get();
    // The future can be ready while the worker is still leaving the callback. The promise is
    // destroyed before the job, being declared after it, so the worker has to be finished with it
    // by then.
    job.Wait();
    EXPECT_EQ(error, "The check was cancelled");
    // The error text is also the only failure, so the closing page will not claim that a database
    // was checked.
    EXPECT_EQ(failures, Failures{error});
    // The rows before the failure are kept.
    EXPECT_EQ(rows.size(), 1u);
}

// --- the text export ------------------------------------------------------------------------

TEST(TextExport, ExactBytesAndWriteErrors) {
    const ResultRows rows{{"Native client", "Version 1.3 installed", ""},
                          {"DB VERSION", "57", ""},
                          {"TABLE", "TransDesc", "Error: System table has 0 rows"}};
    const auto text = TextReport({"Parameter", "Values", "Note"}, rows);
    // Columns are separated by tabs and each line ends in CR LF, the last one included. An empty
    // note still gets its tab, so every line has three columns.
    EXPECT_EQ(text,
              "Parameter\tValues\tNote\r\n"
              "Native client\tVersion 1.3 installed\t\r\n"
              "DB VERSION\t57\t\r\n"
              "TABLE\tTransDesc\tError: System table has 0 rows\r\n");

    test::TempFolder temp;
    const auto file = temp.path() / "DataCheck.txt";
    { std::ofstream(file) << "an older and much longer report that must not survive"; }
    // Starts with a text so that success is seen to clear it.
    std::string error = "old";
    ASSERT_TRUE(WriteTextReport(file, text, error));
    EXPECT_EQ(error, "");
    // Opened as binary so that the line ends are compared exactly as written. The file held other
    // text before, so anything left over from it would show up here.
    std::ifstream in(file, std::ios::binary);
    std::stringstream back;
    back << in.rdbuf();
    EXPECT_EQ(back.str(), text);

    EXPECT_FALSE(WriteTextReport(temp.path(), text, error));  // a folder
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(WriteTextReport(temp.path() / "missing" / "x.txt", text, error));
    // On Linux this device can be opened, but writing to it fails as on a full disk. The failure
    // may surface only when buffered text is flushed, so checking the opening alone would miss it.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(WriteTextReport("/dev/full", text, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(TextExport, TheViewerGetsTheFileAsOneArgument) {
    ::unsetenv("KORVAN_TEXT_VIEWER");
    // The name has spaces and a semicolon, which a shell would split. It has to arrive as a single
    // element of the argument list, unquoted and unchanged.
    const auto opener = TextViewer("/tmp/a b; rm -rf x.txt");
    EXPECT_EQ(opener.program, "xdg-open");
    EXPECT_EQ(opener.arguments, std::vector<std::string>{"/tmp/a b; rm -rf x.txt"});
    ::setenv("KORVAN_TEXT_VIEWER", "/usr/bin/mousepad", 1);
    // The variable is read at each call, so setting it between two calls is enough to change the
    // program.
    EXPECT_EQ(TextViewer("r.txt").program, "/usr/bin/mousepad");
    ::unsetenv("KORVAN_TEXT_VIEWER");
}

// --- the report's data and pages -------------------------------------------------------------

TEST(ReportData, PipelineWalksTheThreeLists) {
    ReportPipeline pipeline;
    // Loading places the pipeline before the first record, where the record count is known but
    // fields read as empty. Open moves on to the first record.
    pipeline.Load({{"a", "1", "x"}, {"b", "2", "y"}});
    EXPECT_EQ(pipeline.RecordCount(), 2);
    EXPECT_TRUE(pipeline.Bof());
    EXPECT_EQ(pipeline.FieldValue("Items"), "");  // before the first record
    pipeline.Open();
    EXPECT_EQ(pipeline.FieldValue("Items"), "a");
    // Field names are matched without regard to case, and an unknown name gives an empty text
    // instead of an error.
    EXPECT_EQ(pipeline.FieldValue("values"), "1");
    EXPECT_EQ(pipeline.FieldValue("NOTE"), "x");
    EXPECT_EQ(pipeline.FieldValue("Other"), "");
    pipeline.MoveBy(1);
    // Bookmarks count from 0, so the second record is 1.
    EXPECT_EQ(pipeline.Bookmark(), 1);
    EXPECT_EQ(pipeline.FieldValue("Items"), "b");
    pipeline.MoveBy(1);
    EXPECT_TRUE(pipeline.Eof());
    EXPECT_EQ(pipeline.FieldValue("Items"), "");
    // Works from past the end too: the position goes back to the last record.
    pipeline.Last();
    EXPECT_EQ(pipeline.FieldValue("Note"), "y");
    pipeline.Close();
    EXPECT_TRUE(pipeline.Bof());
}

TEST(ReportData, RowsAreSpreadOverPages) {
    // The result holds the index of the first row of each page. Without rows there is still one
    // page, starting at 0.
    EXPECT_EQ(report::PageStarts({}, 100), (std::vector<int>{0}));
    // Two rows take 80 of 100 and a third would make 120, so the second page starts at row 2.
    EXPECT_EQ(report::PageStarts({40, 40, 40, 40}, 100), (std::vector<int>{0, 2}));
    // 50 + 50 fills the page exactly and still fits; only the third row moves on.
    EXPECT_EQ(report::PageStarts({50, 50, 50}, 100), (std::vector<int>{0, 2}));
    // A row taller than a page stands alone.
    EXPECT_EQ(report::PageStarts({10, 300, 10}, 100), (std::vector<int>{0, 1, 2}));
    // The three columns have to fill the width between the margins exactly, so changing one width
    // or margin means adjusting another. The sum is floating point, hence the comparison with a
    // tolerance.
    EXPECT_DOUBLE_EQ(report::kColumnMm[0] + report::kColumnMm[1] + report::kColumnMm[2],
                     report::kPageWidthMm - report::kMarginLeftMm - report::kMarginRightMm);
}

}  // namespace
