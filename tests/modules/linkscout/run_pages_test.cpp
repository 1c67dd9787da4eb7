// The main window's controller and test pages offscreen: an analysis and a response test of a
// line interface and a line converter on simulators, every way of cancelling in the middle of
// the presence poll, the close box with the worker's next call queued behind it, Cancel racing
// the end of a run, a Cancel after it, a worker that cannot start, the Back buttons, and
// closing the window while a run goes on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "converter_line.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/report_print.h"
#include "modules/linkscout/row_images.h"
#include "modules/linkscout/shared_state.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"
#include "support/temp_folder.h"
#include "ui_watchdog.h"

namespace linkscout {
namespace {

constexpr int kConverterRows = 8 * 32;

test::Bytes Own(std::uint8_t code) { return test::Bytes{"\x80\x80"} + static_cast<char>(code); }

class RunPages : public ::testing::Test {
  protected:
    void SetUp() override {
        test::QtApp();
        converter.SetVersions(200, 1);  // below 202: 32 addresses, single masks
        converter.sim.SetPresencePoll(true);
        converter.sim.AddController(1, 1);
        direct.AddController(1);
        PortTiming timing;
        timing.serial.readTotalConstant = 300;
        timing.exchangeRoomMs = 1000;  // the pace of a loaded machine
        state.gPortList.setTiming(timing);
        state.Nubmer_of_Cnt = 2;
        state.Count_of_Test = 5;
    }

    // The window over the given ports (empty: the line interface and the converter).
    std::unique_ptr<TfrmCommInfo> Open(std::vector<std::string> devices = {},
                                       ThreadStart startWorker = {}) {
        CommInfoOptions options;
        options.discovery.scanSystem = false;
        options.discovery.extraDevices =
            devices.empty() ? std::vector{directPty.slavePath(), converter.path()} : devices;
        options.startWorker = std::move(startWorker);
        options.usbDevices = [] { return std::vector<std::string>{}; };
        options.chooseSaveFile = [this](const QString&, const QString& name, const QString&) {
            proposed = name;
            return chosen;
        };
        options.startViewer = [this](const platform::ViewerCommand& viewer) {
            started.push_back(viewer);
            return true;
        };
        options.reportFile = QString::fromStdString(report.string());
        auto form = std::make_unique<TfrmCommInfo>(state, nullptr, std::move(options));
        form->show();
        return form;
    }

    // Runs the user-interface thread's events until pred holds.
    static bool WaitFor(const std::function<bool()>& pred) {
        QElapsedTimer clock;
        clock.start();
        while (!pred()) {
            if (clock.elapsed() > 30000) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // Runs an analysis to its end: the rows a response test walks.
    bool Analyse(TfrmCommInfo& form) {
        form.btnAnalysis->click();
        return WaitFor([&] { return state.ThreadFlags.IsThreadEndSingle && !form.frmpbSingle; });
    }

    // The progress form of the run under way.
    static TfrmProgress* Progress(const TfrmCommInfo& form) {
        if (form.frmpbSingle) return form.frmpbSingle.data();
        return form.frmpbPackage.data();
    }

    // The presence poll of the converter has begun.
    static bool InPresencePoll(TfrmCommInfo& form) {
        return form.frmpbSingle &&
               form.frmpbSingle->ProgressBar->maximum() == kConverterRows + 25 &&
               form.frmpbSingle->ProgressBar->value() >= 10;
    }

    // The report's text by pdftotext; its pages kept as artefacts by pdftoppm.
    std::string PdfText(const std::string& artefact) const {
        std::string text;
        if (FILE* pipe = ::popen(("pdftotext -layout '" + report.string() + "' -").c_str(), "r")) {
            char buffer[4096];
            while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe))
                text.append(buffer, n);
            ::pclose(pipe);
        }
        const auto pages = folder.path() / "pages";
        std::filesystem::create_directories(pages);
        EXPECT_EQ(std::system(("pdftoppm -png -r 60 '" + report.string() + "' '" +
                               (pages / artefact).string() + "'")
                                  .c_str()),
                  0);
        int kept = 0;
        for (const auto& page : std::filesystem::directory_iterator(pages)) {
            const auto name = page.path().filename().string();
            if (name.rfind(artefact + "-", 0) != 0) continue;
            EXPECT_TRUE(test::SaveArtefact(QImage(QString::fromStdString(page.path().string())),
                                           QString::fromStdString(name)));
            ++kept;
        }
        EXPECT_GT(kept, 0);
        return text;
    }

    static std::string FileBytes(const QString& file) {
        std::ifstream in(file.toStdString(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static std::string Text(QTreeWidget* list, int row, int column) {
        return list->topLevelItem(row)->text(column).toStdString();
    }

    // Stopped, no line active, every mask clear.
    void ExpectConverterClear() {
        EXPECT_FALSE(converter.sim.Started());
        EXPECT_EQ(converter.sim.ActiveLines(), 0);
        for (int l = 1; l <= 16; ++l)
            for (int b = 0; b < 4; ++b) EXPECT_EQ(converter.sim.Bank(l, b), 0u);
    }

    test::PtyPair directPty;
    test::DirectLineSim direct;
    test::LinePeer directPeer{directPty.master(), direct.Responder()};
    test::ConverterLine converter;
    TLinkScoutState state;
    test::TempFolder folder;
    std::filesystem::path report = folder.path() / "report.pdf";
    // To file: the name proposed, the one chosen (empty: cancelled), the viewers started.
    QString proposed;
    QString chosen;
    std::vector<platform::ViewerCommand> started;
};

TEST_F(RunPages, AnalysisAndCheckFillTheLists) {
    const auto form = Open();
    ASSERT_EQ(form->lvCOMInf->topLevelItemCount(), 2);

    form->btnAnalysis->click();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->tsCntInf);
    ASSERT_TRUE(form->frmpbSingle);
    EXPECT_TRUE(form->frmpbSingle->isVisible());
    EXPECT_FALSE(form->btnCheck->isEnabled());
    EXPECT_EQ(form->frmpbSingle->ProgressBar->maximum(), 2 + 32 * 16);
    ASSERT_TRUE(WaitFor([&] { return state.ThreadFlags.IsThreadEndSingle && !form->frmpbSingle; }));

    QTreeWidget* list = form->lvCntInf;
    ASSERT_EQ(list->topLevelItemCount(), 2 + kConverterRows);
    EXPECT_EQ(Text(list, 0, 0), directPty.slavePath() + ":Address 1 (01h)");
    EXPECT_EQ(Text(list, 0, 1), "KT 120/480");
    EXPECT_EQ(Text(list, 1, 1), "No response");
    EXPECT_EQ(Text(list, 2, 0), converter.path() + ":Line 1 (01h) Address 1 (01h)");
    EXPECT_EQ(Text(list, 2, 1), "KT 120/480");
    EXPECT_EQ(TfrmCommInfo::RowImage(list->topLevelItem(2)), kImageIdentified);
    EXPECT_EQ(Text(list, 3, 1), "No response");
    EXPECT_EQ(list->topLevelItem(3)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(form->btnCheck->isEnabled());
    EXPECT_TRUE(form->btnBack->isEnabled());
    EXPECT_TRUE(form->btnCloseC->isEnabled());
    EXPECT_FALSE(converter.sim.Started());
    EXPECT_EQ(converter.sim.ActiveLines(), 0);
    EXPECT_TRUE(test::SaveArtefact(form->grab().toImage(), "linkscout-controller-page.png"));

    list->setCurrentItem(list->topLevelItem(0));
    form->CntInfClick();
    EXPECT_TRUE(form->btnStatus->isEnabled());
    EXPECT_FALSE(form->bbConfig->isEnabled()) << "KT 120/480 has no configuration view";
    list->setCurrentItem(list->topLevelItem(1));
    form->CntInfClick();
    EXPECT_FALSE(form->btnStatus->isEnabled());

    form->btnCheck->click();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->tsCntStat);
    ASSERT_TRUE(form->frmpbPackage);
    ASSERT_TRUE(
        WaitFor([&] { return state.ThreadFlags.IsThreadEndPackage && !form->frmpbPackage; }));
    QTreeWidget* results = form->lvCntStat;
    ASSERT_EQ(results->topLevelItemCount(), 2);
    EXPECT_EQ(Text(results, 0, 0), Text(list, 0, 0));
    EXPECT_EQ(Text(results, 0, 1), "5 (100%) correct responses");
    EXPECT_EQ(Text(results, 1, 0), Text(list, 2, 0));
    EXPECT_EQ(Text(results, 1, 1), "5 (100%) correct responses");
    EXPECT_TRUE(form->btnBackS->isEnabled());
    EXPECT_FALSE(converter.sim.Started());
    EXPECT_TRUE(test::SaveArtefact(form->grab().toImage(), "linkscout-test-page.png"));

    form->btnBackS->click();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->tsCntInf);

    // To file: the page's list as tab-separated text with CR LF, opened in the text viewer
    // with the file as its one argument (no shell sees the name); a cancelled dialog writes
    // and starts nothing.
    ::unsetenv("KORVAN_TEXT_VIEWER");
    chosen = QString::fromStdString((folder.path() / "a b; touch x.txt").string());
    form->btnLogFileCnt->click();
    EXPECT_EQ(proposed, "LinkScout.txt");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, "xdg-open");
    EXPECT_EQ(started[0].arguments, std::vector<std::string>{chosen.toStdString()});
    const auto controllers = FileBytes(chosen);
    EXPECT_EQ(controllers.substr(0, 17), "Parameter\tValue\r\n");
    EXPECT_EQ(std::count(controllers.begin(), controllers.end(), '\n'),
              1 + list->topLevelItemCount());
    form->PageControl1->setCurrentWidget(form->tsCntStat);
    chosen = QString::fromStdString((folder.path() / "AddrInfo.txt").string());
    form->btnLogFile->click();
    EXPECT_EQ(proposed, "AddrInfo.txt");
    EXPECT_EQ(FileBytes(chosen),
              "Parameter\tValue\r\n" + directPty.slavePath() +
                  ":Address 1 (01h)\t5 (100%) correct responses\r\n" + converter.path() +
                  ":Line 1 (01h) Address 1 (01h)\t5 (100%) correct responses\r\n");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].arguments, std::vector<std::string>{chosen.toStdString()});
    chosen.clear();
    form->btnLogFile->click();
    EXPECT_EQ(started.size(), 2u);

    // Report: the test page's lines, then the controller page's with the port block, in PDF.
    form->btnReport->click();
    auto text = PdfText("linkscout-test-report");
    EXPECT_NE(text.find("Report: test information"), std::string::npos) << text;
    EXPECT_NE(text.find("5 (100%) correct responses"), std::string::npos);
    EXPECT_NE(text.find("Page 1 from 1"), std::string::npos);
    form->PageControl1->setCurrentWidget(form->tsCntInf);
    form->btnReportCnt->click();
    text = PdfText("linkscout-controller-report");
    EXPECT_NE(text.find("Report: controller information"), std::string::npos) << text;
    EXPECT_NE(text.find("Serial(COM) ports"), std::string::npos);
    EXPECT_NE(text.find("COM1"), std::string::npos);
    EXPECT_NE(text.find("Controllers"), std::string::npos);
    EXPECT_NE(text.find("Line 8 (08h) Address 32 (20h)"), std::string::npos);
    EXPECT_EQ(text.find("Page 1 from 1"), std::string::npos) << "258 lines take several pages";
    EXPECT_NE(text.find("Page 2 from "), std::string::npos);
}

TEST_F(RunPages, ReportOfAnEmptyPagePrintsOneEmptyLine) {
    const auto form = Open();
    form->PageControl1->setCurrentWidget(form->tsCntStat);
    form->btnReport->click();
    const auto text = PdfText("linkscout-empty-report");
    EXPECT_NE(text.find("Report: test information"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 1 from 1"), std::string::npos);
    EXPECT_EQ(form->FControllerList, QStringList{QString()});
}

TEST(ReportPipeline, GivesTheFieldsOfTheCurrentRecord) {
    TReportPipeline pipeline({"COM1:Address 1 (01h)", "COM1:Address 2 (02h)"},
                             {"KT 120/480", "No response"});
    EXPECT_EQ(pipeline.FItemCount, 2);
    EXPECT_EQ(pipeline.GetFieldValue("Controller"), "") << "before the first record";
    pipeline.First();
    EXPECT_EQ(pipeline.GetFieldValue("CONTROLLER"), "COM1:Address 1 (01h)");
    EXPECT_EQ(pipeline.GetFieldValue("value"), "KT 120/480");
    EXPECT_EQ(pipeline.GetFieldValue("Parameter"), "");
    pipeline.TraverseBy(1);
    EXPECT_EQ(pipeline.GetFieldValue("Value"), "No response");
    EXPECT_FALSE(pipeline.Eof());
    pipeline.TraverseBy(1);
    EXPECT_TRUE(pipeline.Eof());
    EXPECT_EQ(pipeline.GetFieldValue("Value"), "") << "after the last record";
    pipeline.Close();
    EXPECT_EQ(pipeline.FListIndex, -1);
}

TEST_F(RunPages, CancelDuringPresencePollClearsTheConverter) {
    state.Nubmer_of_Cnt = 1;
    // Cancel, the progress form's close box (through the window system) and Esc in the main
    // window all cancel the run.
    struct Way {
        const char* name;
        std::function<void(TfrmCommInfo&)> cancel;
    };
    const std::vector<Way> ways{
        {"Cancel", [](TfrmCommInfo& f) { f.frmpbSingle->btnCancel->click(); }},
        {"close box", [](TfrmCommInfo& f) { f.frmpbSingle->windowHandle()->close(); }},
        {"Esc", [](TfrmCommInfo& f) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&f, &esc);
         }}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const auto form = Open();
        form->btnAnalysis->click();
        ASSERT_TRUE(WaitFor([&] { return InPresencePoll(*form); }));
        if (&way == &ways.front()) {
            EXPECT_TRUE(
                test::SaveArtefact(form->frmpbSingle->grab().toImage(), "linkscout-progress.png"));
        }

        way.cancel(*form);
        ASSERT_FALSE(form->RunInProgress()) << "the Cancel ran before the close returned";

        ASSERT_TRUE(WaitFor([&] { return !form->frmpbSingle; }));
        EXPECT_EQ(converter.sim.Requests().back(), Own(0xF2)) << "nothing after the clean-up";
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(state.ThreadFlags.IsThreadEndSingle);
        EXPECT_FALSE(state.CheckLNKFlag);
        ExpectConverterClear();
        EXPECT_EQ(form->lvCntInf->topLevelItemCount(), 1 + kConverterRows);
        EXPECT_TRUE(form->btnCheck->isEnabled()) << "the plain port's controller is ticked";
        EXPECT_TRUE(form->btnBack->isEnabled());

        // The next run starts and ends.
        form->btnCheck->click();
        ASSERT_TRUE(
            WaitFor([&] { return state.ThreadFlags.IsThreadEndPackage && !form->frmpbPackage; }));
        EXPECT_EQ(form->lvCntStat->topLevelItemCount(), 1);
    }
}

// From the n-th poll on, counted from now, the converter gives no answer to one poll: the
// worker waits out a read time-out there.
class PollSilence {
  public:
    PollSilence(test::ConverterSim& sim, int n) : sim_(sim) {
        sim.SetSilentFor([this, n](const test::Bytes& p) {
            if (p != Own(0xFD) || ++seen_ != n) return false;
            reached_ = true;
            return true;
        });
    }
    ~PollSilence() { sim_.SetSilentFor({}); }
    bool Reached() const { return reached_.load(); }

  private:
    test::ConverterSim& sim_;
    std::atomic<int> seen_{0};
    std::atomic<bool> reached_{false};
};

// The close box while the worker waits for an answer, then a repaint and the worker's next call
// to the window queued behind the close: the run ends and its form goes. (A Cancel posted by
// the close waited for the worker in a loop that never delivered that call: the worker waited
// for the window and the window for the worker.)
TEST_F(RunPages, CloseBoxWithTheWorkersNextCallQueuedBehindIt) {
    for (const bool analysis : {true, false}) {
        SCOPED_TRACE(analysis ? "analysis" : "response test");
        const auto form = Open({converter.path()});
        if (!analysis) {
            ASSERT_TRUE(Analyse(*form));
        }
        // The analysis is then in its presence poll, the test counting its row's replies (after
        // the 20 polls that follow opening the address); the next call steps a progress bar.
        PollSilence silence(converter.sim, analysis ? 40 : 22);
        (analysis ? form->btnAnalysis : form->btnCheck)->click();
        ASSERT_TRUE(WaitFor([&] { return silence.Reached(); }));
        TfrmProgress* progress = Progress(*form);
        ASSERT_NE(progress, nullptr);

        test::UiWatchdog watchdog;
        progress->windowHandle()->close();
        progress->update();
        auto& calls = form->views().calls();
        ASSERT_TRUE(
            test::WaitWithoutEvents([&] { return calls.Waiting() > 0 || !form->RunInProgress(); }));

        ASSERT_TRUE(WaitFor([&] { return !form->frmpbSingle && !form->frmpbPackage; }));
        EXPECT_FALSE(watchdog.Fired()) << "the window froze until the watchdog woke it";
        EXPECT_FALSE(form->RunInProgress());
        EXPECT_TRUE(state.ThreadFlags.IsThreadEndSingle);
        EXPECT_TRUE(state.ThreadFlags.IsThreadEndPackage);
        EXPECT_TRUE(form->btnBack->isEnabled());
        ExpectConverterClear();
    }
}

// Runs f when its object is about to be deleted (a form freed after closing).
class BeforeDeletion : public QObject {
  public:
    explicit BeforeDeletion(std::function<void()> f) : f_(std::move(f)) {}

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::DeferredDelete && f_) std::exchange(f_, nullptr)();
        return false;
    }

  private:
    std::function<void()> f_;
};

// Esc in the main window, or a Cancel still on its way, after the analysis went to its end and
// before its form is freed: the converter the run left clean gets nothing more.
TEST_F(RunPages, ARunThatEndedTakesNoCancel) {
    const std::pair<const char*, std::function<void(TfrmCommInfo&, TfrmProgress&)>> ways[] = {
        {"Esc",
         [](TfrmCommInfo& f, TfrmProgress&) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&f, &esc);
         }},
        {"Cancel", [](TfrmCommInfo&, TfrmProgress& p) { p.btnCancelClick(); }},
    };
    for (const auto& [name, cancel] : ways) {
        SCOPED_TRACE(name);
        const auto form = Open({converter.path()});
        form->btnAnalysis->click();
        TfrmProgress* progress = form->frmpbSingle;
        ASSERT_NE(progress, nullptr);
        std::size_t sent = 0;
        bool cancelled = false;
        BeforeDeletion late([&, cancel = cancel] {
            EXPECT_TRUE(state.ThreadFlags.IsThreadEndSingle) << "the run went to its end";
            sent = converter.sim.RequestCount();
            cancel(*form, *progress);
            cancelled = true;
        });
        progress->installEventFilter(&late);
        ASSERT_TRUE(WaitFor([&] { return !form->frmpbSingle; }));
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(converter.sim.RequestCount(), sent);
        EXPECT_EQ(converter.sim.Requests().back(), Own(0xF2));
        ExpectConverterClear();
        EXPECT_EQ(form->lvCntInf->topLevelItemCount(), kConverterRows);
        EXPECT_TRUE(form->btnCheck->isEnabled());
    }
}

TEST_F(RunPages, ClosingTheWindowDuringARunStopsIt) {
    auto form = Open();
    form->btnAnalysis->click();
    ASSERT_TRUE(WaitFor([&] { return InPresencePoll(*form); }));
    form.reset();
    EXPECT_TRUE(state.ThreadFlags.IsThreadEndSingle);
    EXPECT_FALSE(state.CheckLNKFlag);
    // The worker ended with the window; the converter was cleared after it.
    EXPECT_EQ(converter.sim.Requests().back(), Own(0xF2));
    ExpectConverterClear();
}

// Holds the converter's answer to its n-th stop command from now on until Cancel is under way,
// so that the worker is past its last stop check when Cancel comes.
class StopHold {
  public:
    StopHold(test::ConverterSim& sim, int n) : sim_(sim) {
        sim.SetSilentFor([this, n](const test::Bytes& p) {
            if (p != Own(0xF2) || ++seen_ != n) return false;
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.wait_for(lock, std::chrono::seconds(5), [this] { return cancelling_; });
            return false;
        });
    }
    ~StopHold() { sim_.SetSilentFor({}); }
    bool Held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void Cancelling() {
        std::lock_guard lock(mutex_);
        cancelling_ = true;
        changed_.notify_all();
    }

  private:
    test::ConverterSim& sim_;
    std::atomic<int> seen_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool cancelling_ = false;
};

TEST_F(RunPages, CancelRacingTheEndOfARun) {
    PortTiming timing;  // the held answer comes before the worker's read gives up
    timing.serial.readTotalConstant = 3000;
    timing.exchangeRoomMs = 1000;  // the pace of a loaded machine
    state.gPortList.setTiming(timing);
    for (const bool analysis : {true, false}) {
        SCOPED_TRACE(analysis ? "analysis" : "response test");
        const auto form = Open({converter.path()});
        if (!analysis) {
            ASSERT_TRUE(Analyse(*form));
        }
        // The analysis ends with its second stop, the test of the one identified row with
        // its first.
        StopHold hold(converter.sim, analysis ? 2 : 1);
        (analysis ? form->btnAnalysis : form->btnCheck)->click();
        ASSERT_TRUE(WaitFor([&] { return hold.Held(); }));
        TfrmProgress* progress = Progress(*form);
        ASSERT_NE(progress, nullptr);

        hold.Cancelling();
        progress->btnCancel->click();

        ASSERT_FALSE(form->RunInProgress());
        ASSERT_TRUE(WaitFor([&] { return !form->frmpbSingle && !form->frmpbPackage; }));
        EXPECT_TRUE(state.ThreadFlags.IsThreadEndSingle);
        EXPECT_TRUE(state.ThreadFlags.IsThreadEndPackage);
        EXPECT_TRUE(form->btnBack->isEnabled());
        ExpectConverterClear();
        if (analysis) {
            EXPECT_EQ(form->lvCntInf->topLevelItemCount(), kConverterRows);
        } else {
            ASSERT_EQ(form->lvCntStat->topLevelItemCount(), 1);
            EXPECT_EQ(Text(form->lvCntStat, 0, 1), "5 (100%) correct responses");
        }
    }
}

TEST_F(RunPages, FailedWorkerStartIsShownAndCancelReturns) {
    // A stack size below the system's least: the thread is never created.
    const auto form = Open({converter.path()}, [](QThread& thread) {
        thread.setStackSize(1);
        thread.start();
    });
    QString message;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    form->btnAnalysis->click();
    ASSERT_EQ(message, "Error ResumeThread");
    ASSERT_FALSE(form->RunInProgress());
    ASSERT_TRUE(form->frmpbSingle);
    EXPECT_TRUE(form->frmpbSingle->isVisible());

    form->frmpbSingle->btnCancel->click();
    ASSERT_TRUE(WaitFor([&] { return !form->frmpbSingle; }));
    EXPECT_TRUE(state.ThreadFlags.IsThreadEndSingle);
    EXPECT_TRUE(form->btnBack->isEnabled());
    EXPECT_TRUE(form->btnCloseC->isEnabled());
}

TEST_F(RunPages, BackButtons) {
    const auto form = Open({converter.path()});
    form->btnAnalysis->click();
    ASSERT_TRUE(WaitFor([&] { return state.ThreadFlags.IsThreadEndSingle && !form->frmpbSingle; }));
    form->lvCntInf->setCurrentItem(form->lvCntInf->topLevelItem(0));
    form->btnCheck->click();
    ASSERT_TRUE(
        WaitFor([&] { return state.ThreadFlags.IsThreadEndPackage && !form->frmpbPackage; }));
    const auto before = converter.sim.RequestCount();

    // The test page's Back sends nothing and selects the focused controller row again.
    form->lvCntInf->clearSelection();
    form->btnBackS->click();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->tsCntInf);
    EXPECT_TRUE(form->lvCntInf->topLevelItem(0)->isSelected());
    EXPECT_EQ(converter.sim.RequestCount(), before);

    // The controller page's Back: 20 polls, then the stop, to the ticked converter (what the
    // polls fetch is dispatched on the way).
    form->btnBack->click();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->tsCOMInf);
    EXPECT_FALSE(form->btnConfig->isEnabled());
    const auto requests = converter.sim.Requests();
    ASSERT_GE(requests.size(), before + 21);
    for (std::size_t i = before; i < before + 20; ++i) EXPECT_EQ(requests[i], Own(0xFD));
    EXPECT_EQ(requests.back(), Own(0xF2));
}

}  // namespace
}  // namespace linkscout
