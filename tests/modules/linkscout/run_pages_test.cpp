// The main window's controller and test pages offscreen: an analysis and a response test of a
// line interface and a line converter on simulators, Cancel in the middle of the presence
// poll, and closing the window while a run goes on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "converter_line.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/row_images.h"
#include "modules/linkscout/shared_state.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"
#include "support/temp_folder.h"

namespace linkscout {
namespace {

constexpr int kConverterRows = 8 * 32;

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
        state.gPortList.setTiming(timing);
        state.Nubmer_of_Cnt = 2;
        state.Count_of_Test = 5;
    }

    std::unique_ptr<TfrmCommInfo> Open() {
        CommInfoOptions options;
        options.discovery.scanSystem = false;
        options.discovery.extraDevices = {directPty.slavePath(), converter.path()};
        options.usbDevices = [] { return std::vector<std::string>{}; };
        options.chooseSaveFile = [this](const QString&, const QString& name, const QString&) {
            proposed = name;
            return chosen;
        };
        options.openTextFile = [this](const QString& file) { opened.push_back(file); };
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

    // The presence poll of the converter has begun.
    static bool InPresencePoll(TfrmCommInfo& form) {
        return form.frmpbSingle &&
               form.frmpbSingle->ProgressBar->maximum() == kConverterRows + 25 &&
               form.frmpbSingle->ProgressBar->value() >= 10;
    }

    // The report's text by pdftotext; its first page kept as an artefact by pdftoppm.
    std::string PdfText(const std::string& artefact) const {
        std::string text;
        if (FILE* pipe = ::popen(("pdftotext -layout '" + report.string() + "' -").c_str(), "r")) {
            char buffer[4096];
            while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe))
                text.append(buffer, n);
            ::pclose(pipe);
        }
        const auto png = folder.path() / artefact;
        if (std::system(("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + report.string() + "' '" +
                         png.string() + "'")
                            .c_str()) == 0) {
            EXPECT_TRUE(test::SaveArtefact(QImage(QString::fromStdString(png.string() + ".png")),
                                           QString::fromStdString(artefact + ".png")));
        }
        return text;
    }

    static std::string Text(QTreeWidget* list, int row, int column) {
        return list->topLevelItem(row)->text(column).toStdString();
    }

    test::PtyPair directPty;
    test::DirectLineSim direct;
    test::LinePeer directPeer{directPty.master(), direct.Responder()};
    test::ConverterLine converter;
    TLinkScoutState state;
    test::TempFolder folder;
    std::filesystem::path report = folder.path() / "report.pdf";
    // To file: the name proposed, the one chosen (empty: cancelled), the files opened.
    QString proposed;
    QString chosen;
    std::vector<QString> opened;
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

    // To file: the page's list as tab-separated text, opened in the editor; a cancelled
    // dialog writes and opens nothing.
    chosen = QString::fromStdString((folder.path() / "controllers.txt").string());
    form->btnLogFileCnt->click();
    EXPECT_EQ(proposed, "LinkScout.txt");
    ASSERT_EQ(opened, std::vector<QString>{chosen});
    std::ifstream saved(chosen.toStdString());
    std::string line;
    std::getline(saved, line);
    EXPECT_EQ(line, "Parameter\tValue");
    std::getline(saved, line);
    EXPECT_EQ(line, Text(list, 0, 0) + "\tKT 120/480");
    form->PageControl1->setCurrentWidget(form->tsCntStat);
    chosen.clear();
    form->btnLogFile->click();
    EXPECT_EQ(proposed, "AddrInfo.txt");
    EXPECT_EQ(opened.size(), 1u);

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
}

TEST_F(RunPages, CancelDuringPresencePollClearsTheConverter) {
    const auto form = Open();
    form->btnAnalysis->click();
    ASSERT_TRUE(WaitFor([&] { return InPresencePoll(*form); }));
    EXPECT_TRUE(test::SaveArtefact(form->frmpbSingle->grab().toImage(), "linkscout-progress.png"));

    form->frmpbSingle->btnCancel->click();

    EXPECT_TRUE(state.ThreadFlags.IsThreadEndSingle);
    EXPECT_FALSE(state.CheckLNKFlag);
    EXPECT_FALSE(converter.sim.Started());
    EXPECT_EQ(converter.sim.ActiveLines(), 0);
    for (int l = 1; l <= 16; ++l)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(converter.sim.Bank(l, b), 0u);
    EXPECT_EQ(form->lvCntInf->topLevelItemCount(), 2 + kConverterRows);
    EXPECT_TRUE(form->btnCheck->isEnabled()) << "the plain port's controller is ticked";
    EXPECT_TRUE(form->btnBack->isEnabled());
}

TEST_F(RunPages, ClosingTheWindowDuringARunStopsIt) {
    auto form = Open();
    form->btnAnalysis->click();
    ASSERT_TRUE(WaitFor([&] { return InPresencePoll(*form); }));
    form.reset();
    EXPECT_TRUE(state.ThreadFlags.IsThreadEndSingle);
    EXPECT_FALSE(state.CheckLNKFlag);
}

}  // namespace
}  // namespace linkscout
