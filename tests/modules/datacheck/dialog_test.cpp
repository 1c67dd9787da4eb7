// The wizard window offscreen with a scripted checker: the pages as a person walks them, the
// results page kept as a picture, the report printed to PDF (checked with pdftotext, pages kept
// as PNG), and the text export.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <fstream>
#include <optional>
#include <sstream>

#include "modules/datacheck/const_var.h"
#include "modules/datacheck/execute_form.h"
#include "modules/datacheck/report_layout.h"
#include "modules/datacheck/report_pipeline.h"
#include "modules/datacheck/scripted_checker.h"
#include "platform_qt/tool_tips.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"
#include "support/qt/tool_tip.h"
#include "support/temp_folder.h"

namespace {

using namespace datacheck;

class WizardWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        test::QtApp();
        checker.systems = {{"SRV", "A", false}, {"SRV", "B", true}};
        checker.results = {{"DB VERSION", "57", ""},
                           {"TABLE", "TransDesc", "Error: System table has 0 rows"},
                           {"STORED PROCEDURE MISSING", "uspGetDbVersion", ""}};
        form = std::make_unique<TfrmExecuteDataCheck>(checker, nullptr);
        form->showMessage = [this](bool error, const QString& text) {
            messages << (error ? "error: " : "warning: ") + text;
        };
        form->show();
    }

    template <typename T>
    T* child(const char* name) {
        auto* w = form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    int page() { return child<QStackedWidget>("pcExecute")->currentIndex(); }
    void click(const char* button) { child<QPushButton>(button)->click(); }
    bool enabled(const char* button) { return child<QPushButton>(button)->isEnabled(); }

    // Welcome, search, choice of the second instance, analysis to the results page.
    void runToResults() {
        click("bbNext");
        auto* systems = child<QTreeWidget>("lvSystems");
        systems->topLevelItem(1)->setSelected(true);
        click("bbNext");
        ASSERT_TRUE(QTest::qWaitFor([&] { return page() == tsInformation; }, 30000));
    }

    // A new window whose run stops at a step for stop's reason, to its results page; the row
    // of that step, null when the page has other rows.
    QTreeWidgetItem* runToFailedStep(std::uint8_t flag, const CheckStop& stop) {
        checker.flags = flag;
        checker.stop = stop;
        checker.results.clear();
        form = std::make_unique<TfrmExecuteDataCheck>(checker, nullptr);
        form->show();
        runToResults();
        auto* results = child<QTreeWidget>("dxtlResult");
        EXPECT_EQ(results->topLevelItemCount(), 2);
        return results->topLevelItemCount() == 2 ? results->topLevelItem(1) : nullptr;
    }

    // The report printed to PDF file name in build/artifacts (in a temporary folder when no
    // artefacts are kept); the file's path.
    QString printReport(const QString& name) {
        QString folder = qEnvironmentVariable("KORVAN_TEST_ARTIFACTS");
        if (folder.isEmpty()) folder = QString::fromStdString(reports.path().string());
        QDir().mkpath(folder);
        const QString pdf = folder + "/" + name;
        QFile::remove(pdf);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        EXPECT_TRUE(form->PrintTo(printer));
        return pdf;
    }

    test::datacheck::ScriptedChecker checker;
    std::unique_ptr<TfrmExecuteDataCheck> form;
    QStringList messages;
    test::TempFolder reports;
};

TEST_F(WizardWindow, WalksThePagesAsAPersonDoes) {
    EXPECT_EQ(form->windowTitle(), "Database Information Wizard");
    EXPECT_EQ(form->size(), QSize(497, 362));
    EXPECT_EQ(page(), tsWelcome);
    EXPECT_TRUE(enabled("bbNext"));
    EXPECT_FALSE(enabled("bbBack"));

    click("bbNext");
    EXPECT_EQ(page(), tsSelectSystem);
    auto* systems = child<QTreeWidget>("lvSystems");
    ASSERT_EQ(systems->topLevelItemCount(), 2);
    EXPECT_EQ(systems->topLevelItem(0)->text(0), "SRV\\A");
    EXPECT_EQ(systems->topLevelItem(0)->text(1), "");
    EXPECT_EQ(systems->topLevelItem(1)->text(1), "*");
    EXPECT_FALSE(enabled("bbNext"));
    systems->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(enabled("bbNext"));

    // While the check runs the window answers, shows the progress page and offers Exit.
    checker.hold = true;
    click("bbNext");
    ASSERT_TRUE(checker.WaitRunning());
    QCoreApplication::processEvents();
    EXPECT_EQ(page(), tsSearchingSystems);
    EXPECT_EQ(child<QLabel>("lblSearch")->text(), "Analysing the Korvan database ...");
    EXPECT_FALSE(enabled("bbNext"));
    EXPECT_TRUE(enabled("bbExit"));
    checker.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() == tsInformation; }, 30000));
    EXPECT_EQ(checker.lastInstance, "SRV\\B");

    auto* results = child<QTreeWidget>("dxtlResult");
    ASSERT_EQ(results->topLevelItemCount(), 4);
    EXPECT_EQ(results->topLevelItem(0)->text(0), "Native client");
    EXPECT_EQ(results->topLevelItem(0)->text(1), "Version 1.3 installed");
    EXPECT_EQ(results->topLevelItem(2)->text(2), "Error: System table has 0 rows");
    EXPECT_TRUE(test::SaveArtefact(form->grab().toImage(), "datacheck-results.png"));

    click("bbNext");
    EXPECT_EQ(page(), tsReport);
    click("bbBack");  // analyses again
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() == tsInformation; }, 30000));
    EXPECT_EQ(checker.checks.load(), 2);
    EXPECT_EQ(results->topLevelItemCount(), 4);

    child<QCheckBox>("cbReport")->setChecked(false);
    click("bbNext");
    EXPECT_EQ(page(), tsEnd);
    EXPECT_EQ(child<QPushButton>("bbExit")->text(), "Finish");
    EXPECT_EQ(child<QLabel>("tsEndText")->text().toStdString(), kMsgEndSummary);
    EXPECT_FALSE(enabled("bbBack"));
    click("bbExit");
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}

// Whether a cell's whole text fits its row, wrapped to its column as the list draws it.
bool ShownWhole(QTreeWidget* list, QTreeWidgetItem* item, int column) {
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    const QRect room(0, 0, list->columnWidth(column) - 2 * margin, 100000);
    const auto shown =
        QFontMetrics(list->font()).boundingRect(room, Qt::TextWordWrap, item->text(column));
    // A word longer than the column is cut, however high the row.
    return list->visualItemRect(item).height() >= shown.height() && shown.width() <= room.width();
}

TEST_F(WizardWindow, AFailedConnectionShowsItsReasonAndTheClosingPageSaysSo) {
    checker.version = "TDS driver (Sybase/MS SQL)";
    checker.connects = false;
    checker.reason =
        "[FreeTDS][SQL Server]Unable to connect to data source. Installation settings "
        "/etc/korvan/datagate.ini not found; no database passwords are set.";
    runToResults();
    auto* results = child<QTreeWidget>("dxtlResult");
    ASSERT_EQ(results->topLevelItemCount(), 2);
    auto* version = results->topLevelItem(0);
    auto* failed = results->topLevelItem(1);
    EXPECT_EQ(version->text(1), "Version TDS driver (Sybase/MS SQL) installed");
    EXPECT_EQ(failed->text(0), "Connection to server {SRV\\B}, database {master} failed");
    EXPECT_EQ(failed->text(2).toStdString(), checker.reason);
    // Readable without hovering: every text whole in its row.
    for (auto* item : {version, failed})
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(ShownWhole(results, item, c)) << c;
    EXPECT_TRUE(test::SaveArtefact(form->grab().toImage(), "datacheck-connection-failed.png"));

    click("bbNext");
    click("bbNext");
    EXPECT_EQ(page(), tsEnd);
    const QString end = child<QLabel>("tsEndText")->text();
    EXPECT_FALSE(end.contains("successfully")) << end.toStdString();
    EXPECT_TRUE(end.contains("Connection to server {SRV\\B}, database {master} failed"));
    EXPECT_TRUE(test::SaveArtefact(form->grab().toImage(), "datacheck-end-failed.png"));
}

// Once connected, a step that fails shows the reason the driver or the server gave in its row.
TEST_F(WizardWindow, AFailedStepShowsItsReasonInItsRow) {
    struct Case {
        std::uint8_t flag;
        CheckStop stop;
        const char* picture;
    };
    const Case cases[] = {
        {cfAppRoleFailed,
         {kMsgNoAppRole,
          "No application role password (AppRolePassword) is configured in "
          "/etc/korvan/datagate.ini"},
         "datacheck-role-failed.png"},
        {cfNoDatabase,
         {kMsgDatabaseLookupFailed,
          "[FreeTDS][SQL Server]The SELECT permission was denied on the object 'databases', "
          "database 'mssqlsystemresource', schema 'sys'."},
         "datacheck-lookup-failed.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        auto* failed = runToFailedStep(c.flag, c.stop);
        ASSERT_NE(failed, nullptr);
        auto* results = failed->treeWidget();
        EXPECT_EQ(failed->text(0).toStdString(), c.stop.message);
        EXPECT_EQ(failed->text(2).toStdString(), c.stop.reason);
        for (int column = 0; column < 3; ++column)
            EXPECT_TRUE(ShownWhole(results, failed, column)) << column;
        EXPECT_TRUE(test::SaveArtefact(form->grab().toImage(), c.picture));
    }
}

// A server's words, size bytes of them.
std::string ServerWords(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text +=
            "[FreeTDS][SQL Server]Permission denied on object 'Table_" + std::to_string(i) + "'. ";
    text.resize(size);
    return text;
}

// A reason of a line for every object, as a server may list them, each begun by lineBreak.
std::string ServerLines(int breaks, const std::string& lineBreak = "\n") {
    std::string text = "[FreeTDS][SQL Server]Objects missing:";
    for (int i = 0; i < breaks; ++i) text += lineBreak + "Table_" + std::to_string(i);
    return text;
}

// However long a reason is, and however many its lines, its row shows at most a few lines,
// ending in "…" when it is cut, and paints at once; the results, the report's data and the text
// export keep it whole.
TEST_F(WizardWindow, ALongReasonIsShownBoundedAndKeptWhole) {
    struct Case {
        std::string reason;
        bool textWhole;  // the row's text (and tip) is the whole reason, cut only on screen
        const char* picture;
    };
    const Case cases[] = {
        {ServerWords(2000), true, "datacheck-reason-2000.png"},
        {ServerWords(1 << 20), false, "datacheck-reason-1mb.png"},
        {ServerLines(2999), false, "datacheck-reason-2999-lines.png"},
        // The line separator breaks a line as "\n" does, in the row and in its tip.
        {ServerLines(2999, "\u2028"), false, "datacheck-reason-2999-line-separators.png"},
    };
    test::TempFolder temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        const auto& reason = c.reason;
        auto* failed = runToFailedStep(cfAppRoleFailed, {kMsgNoAppRole, reason});
        ASSERT_NE(failed, nullptr);
        auto* results = failed->treeWidget();
        const QString shown = failed->text(2);
        if (c.textWhole) {
            EXPECT_EQ(shown.toStdString(), reason);
        } else {
            EXPECT_LE(shown.size(), 5000);
            EXPECT_LT(shown.count('\n') + shown.count(QChar::LineSeparator), 10);
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
            EXPECT_TRUE(QString::fromStdString(reason).startsWith(shown.chopped(1)));
        }
        EXPECT_EQ(failed->toolTip(2), shown);
        // The tip shows it fitted to the screen.
        const QModelIndex note = results->model()->index(results->indexOfTopLevelItem(failed), 2);
        test::AskToolTip(results->viewport(), results->visualRect(note).center());
        const QWidget* tip = test::ShownToolTip();
        ASSERT_NE(tip, nullptr);
        EXPECT_LE(tip->width(), results->screen()->availableGeometry().width());
        EXPECT_EQ(QToolTip::text(), platform::FitToolTipToScreen(shown, results->viewport()));
        test::HideToolTip();

        // Ten paints: the whole megabyte took 16 s and a row of 700,000 pixels.
        QElapsedTimer painting;
        painting.start();
        for (int i = 0; i < 10; ++i) form->grab();
        EXPECT_LT(painting.elapsed(), 2000);
        // A few lines: within the list, the rows before it still in sight.
        EXPECT_FALSE(ShownWhole(results, failed, 2));
        EXPECT_LE(results->visualItemRect(failed).height(),
                  10 * QFontMetrics(results->font()).lineSpacing());
        EXPECT_TRUE(test::SaveArtefact(form->grab().toImage(), c.picture));

        ASSERT_EQ(form->Results().size(), 2u);
        EXPECT_EQ(form->Results()[1].note, reason);
        ReportPipeline pipeline;
        pipeline.Load(form->Results());
        pipeline.Open();
        pipeline.MoveBy(1);
        EXPECT_EQ(pipeline.FieldValue("Note"), reason);
        const auto file = temp.path() / "DataCheck.txt";
        form->askFileName = [&] { return QString::fromStdString(file.string()); };
        form->startViewer = [](const ViewerCommand&) { return true; };
        ASSERT_TRUE(form->ExportText());
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_NE(bytes.str().find("\t\t" + reason + "\r\n"), std::string::npos);
    }
}

TEST_F(WizardWindow, ExitWhileACheckRunsStopsItAndCloses) {
    checker.hold = true;
    click("bbNext");
    child<QTreeWidget>("lvSystems")->topLevelItem(0)->setSelected(true);
    click("bbNext");
    ASSERT_TRUE(checker.WaitRunning());
    click("bbExit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 30000));
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(WizardWindow, AnErrorThatEscapesTheChecksIsShownOnTheResultsPage) {
    checker.throwText = "Invalid object name '#KSH_RESULTS'.";
    runToResults();
    EXPECT_EQ(messages, QStringList{"error: Invalid object name '#KSH_RESULTS'."});
    EXPECT_EQ(child<QTreeWidget>("dxtlResult")->topLevelItemCount(), 1);  // the driver's row
    EXPECT_TRUE(enabled("bbBack"));
}

TEST_F(WizardWindow, TextExportWritesTheListAndOpensIt) {
    runToResults();
    test::TempFolder temp;
    const QString file = QString::fromStdString((temp.path() / "DataCheck.txt").string());
    std::vector<ViewerCommand> started;
    form->askFileName = [&] { return file; };
    form->startViewer = [&](const ViewerCommand& c) {
        started.push_back(c);
        return true;
    };
    ASSERT_TRUE(form->ExportText());
    std::ifstream in(file.toStdString(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(),
              "Parameter\tValues\tNote\r\n"
              "Native client\tVersion 1.3 installed\t\r\n"
              "DB VERSION\t57\t\r\n"
              "TABLE\tTransDesc\tError: System table has 0 rows\r\n"
              "STORED PROCEDURE MISSING\tuspGetDbVersion\t\r\n");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, std::vector<std::string>{file.toStdString()});

    // A file that cannot be written is reported and nothing is opened.
    form->askFileName = [&] { return QString::fromStdString(temp.path().string()); };
    EXPECT_FALSE(form->ExportText());
    EXPECT_EQ(started.size(), 1u);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("warning: The report could not be written:"));
    // Cancelled: nothing happens.
    form->askFileName = [] { return QString(); };
    EXPECT_FALSE(form->ExportText());
    EXPECT_EQ(messages.size(), 1);
}

// The output of a tool, nullopt when it failed.
std::optional<QString> RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST_F(WizardWindow, ReportPrintsToPdf) {
    // Enough rows for a second page.
    for (int i = 0; i < 60; ++i)
        checker.results.push_back(
            {"FOREIGN KEY CONSTRAINT MISSING", "Key_" + std::to_string(i), ""});
    checker.results.push_back(
        {"TABLE", "wtRules",
         "Error: System table has 0 rows, and a note long enough to need a second line in its "
         "column of the printed report"});
    runToResults();

    const QString pdf = printReport("datacheck-report.pdf");
    const QString folder = QFileInfo(pdf).path();
    const QString text = RunTool("pdftotext", {"-layout", pdf, "-"}).value_or("");
    ASSERT_FALSE(text.isEmpty()) << "pdftotext failed";
    for (const char* expected : {"Database Information", "Parameter", "Values", "Note",
                                 "Native client", "Version 1.3 installed", "DB VERSION",
                                 "TransDesc", "Key_0", "Key_59", "wtRules", "printed"})
        EXPECT_TRUE(text.contains(expected)) << expected << "\n" << text.toStdString();
    // Every page: the header, and its number of all in the footer.
    const QRegularExpression footer("Page (\\d+) of (\\d+)");
    QStringList numbers;
    for (auto m = footer.globalMatch(text); m.hasNext();) {
        const auto match = m.next();
        numbers << match.captured(1) + "/" + match.captured(2);
    }
    const int count = static_cast<int>(numbers.size());
    ASSERT_GE(count, 2);
    for (int i = 0; i < count; ++i) EXPECT_EQ(numbers[i], QString("%1/%2").arg(i + 1).arg(count));
    EXPECT_EQ(text.count("Database Information"), count);

    for (const auto& old : QDir(folder).entryList({"datacheck-report-*.png"}))
        QFile::remove(folder + "/" + old);
    const QString pages = folder + "/datacheck-report";
    ASSERT_TRUE(RunTool("pdftoppm", {"-png", "-r", "60", pdf, pages}));
    EXPECT_EQ(QDir(folder).entryList({"datacheck-report-*.png"}).size(), count);
}

// A note taller than a page goes on over the next pages: every word of it is printed, below
// the header and above the footer of its pages.
TEST_F(WizardWindow, ANoteTallerThanAPageGoesOnOverTheNextPages) {
    const auto reason = ServerWords(20000);
    checker.flags = cfAppRoleFailed;
    checker.stop = {kMsgNoAppRole, reason};
    checker.results = {{"TABLE", "wtRules", "after the long note"}};
    runToResults();

    const QString pdf = printReport("datacheck-report-long-note.pdf");
    const QString text = RunTool("pdftotext", {pdf, "-"}).value_or("");
    ASSERT_FALSE(text.isEmpty()) << "pdftotext failed";
    const QStringList pages = text.split('\f', Qt::SkipEmptyParts);
    ASSERT_GE(pages.size(), 3);
    // Each object name once, in order, each page's between its header and its footer.
    qsizetype from = 0;
    int named = 0;
    for (const auto& page : pages) {
        const auto header = page.indexOf("Database Information");
        const auto footer = page.indexOf(QRegularExpression("Page \\d+ of \\d+"));
        ASSERT_GE(header, 0) << page.toStdString();
        ASSERT_GT(footer, header) << page.toStdString();
        for (qsizetype at = page.indexOf("'Table_"); at >= 0;
             at = page.indexOf("'Table_", at + 1)) {
            EXPECT_GT(at, header);
            EXPECT_LT(at, footer);
        }
    }
    for (;; ++named) {
        const QString name = QString("'Table_%1'").arg(named);
        if (!QString::fromStdString(reason).contains(name)) break;
        const auto at = text.indexOf(name, from);
        ASSERT_GE(at, 0) << name.toStdString() << " is not printed";
        from = at;
    }
    EXPECT_GT(named, 200);
    EXPECT_TRUE(pages[0].contains("'Table_0'"));  // the note begins below the row before it
    EXPECT_TRUE(text.contains("after the long note"));
}

// A word longer than a line of its column is broken where the line ends: every word pdftotext
// finds lies inside the page's margins, and the long word is printed whole, piece after piece.
TEST_F(WizardWindow, AWordLongerThanALineIsBrokenInsideThePage) {
    std::string word;
    while (word.size() < 3000) word += "0123456789";
    checker.flags = cfAppRoleFailed;
    checker.stop = {kMsgNoAppRole, word};
    checker.results.clear();
    runToResults();

    const QString pdf = printReport("datacheck-report-long-word.pdf");
    const QString boxes = RunTool("pdftotext", {"-bbox", pdf, "-"}).value_or("");
    ASSERT_FALSE(boxes.isEmpty()) << "pdftotext failed";
    const QRegularExpression pageBox(R"re(<page width="([\d.]+)" height="([\d.]+)">)re");
    const QRegularExpression wordBox(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    const auto pageSize = pageBox.match(boxes);
    ASSERT_TRUE(pageSize.hasMatch());
    const double pointsPerMm = 72 / 25.4;
    const double right = pageSize.captured(1).toDouble() - report::kMarginRightMm * pointsPerMm + 1;
    const double bottom =
        pageSize.captured(2).toDouble() - report::kMarginBottomMm * pointsPerMm + 1;
    const double footer = bottom - report::kFooterMm * pointsPerMm;
    QString printed;  // the pieces of the word, above the footers
    int words = 0;
    for (auto m = wordBox.globalMatch(boxes); m.hasNext(); ++words) {
        const auto box = m.next();
        EXPECT_GE(box.captured(1).toDouble(), report::kMarginLeftMm * pointsPerMm - 1);
        EXPECT_LE(box.captured(3).toDouble(), right) << box.captured(5).toStdString();
        EXPECT_LE(box.captured(4).toDouble(), bottom) << box.captured(5).toStdString();
        if (box.captured(4).toDouble() < footer &&
            box.captured(5).contains(QRegularExpression("^\\d+$")))
            printed += box.captured(5);
    }
    EXPECT_GT(words, 10);
    EXPECT_EQ(printed.toStdString(), word);
}

}  // namespace
