// The main window's controller and test pages: starting, cancelling and ending the analysis
// and the response test, and the reactions of the controller list.

#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTreeWidget>

#include "korvan/lines/converter_protocol.h"
#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/list_text.h"
#include "modules/linkscout/report_print.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/row_images.h"
#include "modules/linkscout/run_link.h"
#include "modules/linkscout/run_thread.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/wire.h"

namespace linkscout {
namespace {

constexpr int kBackPolls = 20;
constexpr int kTestPageTag = 10;

// The window's lists and the run's progress form, written from the worker.
class WindowRun : public RunWindow {
  public:
    // The bars are passed as stages first and exchanges second; Bar picks between them by that
    // order. Both belong to the given form.
    WindowRun(TfrmCommInfo& window, TfrmProgress* form, QProgressBar* stages,
              QProgressBar* exchanges)
        : window_(window), form_(form), stages_(stages), exchanges_(exchanges) {}

    void AddControllerRows(const std::vector<ControllerRowData>& rows) override {
        // The whole batch goes over in one call to the user-interface thread, with repainting held
        // back until the last row is in, so the list is redrawn once and not once a row.
        OnUi([&] {
            auto* list = window_.lvCntInf;
            list->setUpdatesEnabled(false);
            for (const auto& row : rows) {
                auto* item = new QTreeWidgetItem(
                    list, {QString::fromStdString(row.caption), QString::fromStdString(row.value)});
                // The picture's index is stored beside the icon because a QIcon does not give the
                // number back, and CntInfClick decides by that number.
                item->setData(0, kImageRole, row.image);
                item->setIcon(0, RowIcon(row.image));
                item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
                // The record travels with its row: btnCheckClick, CntInfClick and ChooseController
                // read it back from here as a TCntAddress.
                item->setData(0, kRecordRole, QVariant::fromValue(row.record));
            }
            list->setUpdatesEnabled(true);
        });
    }
    // The result comes back through a variable captured by reference, so this relies on the call
    // having run by the time OnUi returns; otherwise the count would still be 0.
    std::int32_t ControllerRowCount() override {
        std::int32_t count = 0;
        OnUi([&] { count = window_.lvCntInf->topLevelItemCount(); });
        return count;
    }
    // A row number outside the list gives kImageNone, since topLevelItem returns null for it.
    int ControllerRowImage(std::int32_t row) override {
        int image = kImageNone;
        OnUi([&] {
            if (const auto* item = window_.lvCntInf->topLevelItem(row))
                image = TfrmCommInfo::RowImage(item);
        });
        return image;
    }
    void MarkNoResponse(std::int32_t row) override {
        OnUi([&] { window_.MarkNoResponse(row); });
    }
    void AddTestRow(const std::string& caption, const std::string& value) override {
        OnUi([&] {
            // The list owns the new item through the parent argument, and clearing the list
            // deletes it.
            new QTreeWidgetItem(window_.lvCntStat,
                                {QString::fromStdString(caption), QString::fromStdString(value)});
        });
    }
    void SetBarMaximum(RunBar bar, int maximum) override {
        OnUi([&] {
            if (auto* b = Bar(bar)) b->setMaximum(maximum);
        });
    }
    void StepBar(RunBar bar) override {
        OnUi([&] {
            if (auto* b = Bar(bar)) StepProgress(b);
        });
    }
    // Does nothing when the form is already destroyed, so the end of a run may arrive after its
    // form has gone.
    void CloseRun() override {
        OnUi([&] {
            if (form_) form_->EndRun();
        });
    }

  private:
    template <typename Call>
    void OnUi(Call call) {
        // Widgets may be touched only on the user-interface thread, so each access from the worker
        // passes through here. The callables capture the caller's locals by reference and must
        // therefore have finished, not just been queued, when Run returns.
        window_.views().calls().Run(call);
    }
    // Returns null once the form or the chosen bar is destroyed; SetBarMaximum and StepBar then
    // skip their work.
    QProgressBar* Bar(RunBar bar) const {
        return form_ ? (bar == RunBar::Stages ? stages_ : exchanges_).data() : nullptr;
    }

    TfrmCommInfo& window_;
    // The run can outlast its form. A QPointer turns null when Qt deletes the object, where a
    // plain pointer would dangle.
    QPointer<TfrmProgress> form_;
    QPointer<QProgressBar> stages_;
    QPointer<QProgressBar> exchanges_;
};

// An empty list counts as having nothing ticked.
bool AnyChecked(const QTreeWidget* list) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->checkState(0) == Qt::Checked) return true;
    return false;
}

void Enable(std::initializer_list<QPushButton*> buttons, bool on) {
    for (auto* b : buttons) b->setEnabled(on);
}

}  // namespace

// Needs the buttons and lists to exist already, and must run once per window: Qt does not merge
// repeated connections to lambdas, so a second call would make every click act twice.
void TfrmCommInfo::connectRuns() {
    connect(btnAnalysis, &QPushButton::clicked, this, [this] { btnAnalysisClick(); });
    connect(btnCheck, &QPushButton::clicked, this, [this] { btnCheckClick(); });
    connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
    connect(btnBackS, &QPushButton::clicked, this, [this] { btnBackSClick(); });
    connect(btnLogFileCnt, &QPushButton::clicked, this, [this] { pmPrintOnFileClick(0); });
    connect(btnLogFile, &QPushButton::clicked, this, [this] { pmPrintOnFileClick(kTestPageTag); });
    for (auto* report : {btnReportCnt, btnReport})
        connect(report, &QPushButton::clicked, this, [this] { pmPrintOnPrinterClick(); });
    connect(lvCntInf, &QTreeWidget::itemClicked, this, [this] { CntInfClick(); });
    connect(lvCntInf->header(), &QHeaderView::sectionClicked, this,
            [this] { lvCntInfColumnClick(); });
    // QHeaderView emits sectionClicked only while its sections are clickable, so without this the
    // column click would never arrive.
    lvCntInf->header()->setSectionsClickable(true);
}

// Gives the ports in list order. A port counts as a converter by its row's picture, so the
// pictures must be up to date before a run starts or btnBackClick closes the converters.
std::vector<RunPort> TfrmCommInfo::tickedPorts() const {
    std::vector<RunPort> ports;
    for (int i = 0; i < lvCOMInf->topLevelItemCount(); ++i) {
        const auto* item = lvCOMInf->topLevelItem(i);
        const auto id = item->data(0, kPortIdRole).toInt();
        // A ticked row is left out when gPortList has no port for its identifier, so the result
        // can be shorter than the number of ticks.
        if (item->checkState(0) != Qt::Checked || state_.gPortList.GetPort(id) == nullptr) continue;
        ports.push_back({id, RowImage(item) == kImageConverter});
    }
    return ports;
}

void TfrmCommInfo::btnAnalysisClick() {
    PageControl1->setCurrentWidget(tsCntInf);
    // These stay off while the worker fills the list. The form's onClose turns the navigation,
    // file and report buttons on again; btnStatus and bbConfig wait for CntInfClick, because they
    // depend on the selected row.
    Enable({btnCheck, btnBack, btnCloseC, btnStatus, btnLogFileCnt, btnReportCnt, bbConfig}, false);
    lvCntInf->clear();
    auto* form = new TfrmpbSingle(dictionary_, this);
    frmpbSingle = form;

    RunJob job{.mode = RunJob::Mode::Analysis, .ports = tickedPorts()};
    // The number of addresses per converter depends on the converter's version and must be set
    // before AnalysisExchanges uses it for the length of the progress bar.
    state_.NumberCNTonLNK = state_.VerKP >= wire::kNewConverterVersion
                                ? wire::kAddressesNewConverter
                                : wire::kAddressesOldConverter;
    form->ProgressBar->setMaximum(
        AnalysisExchanges(state_.Nubmer_of_Cnt, state_.NumberCNTonLNK, job.ports));
    // The ports are copied into the handler because job itself is moved into startRun below, while
    // a cancel can come at any later moment.
    form->onCancel = [this, ports = job.ports] {
        // A run that went to its end has left its converters clean: it takes no Cancel.
        if (!run_->Stop()) return;
        // Reached only when Stop really stopped the run. The flags are reset before the cleanup,
        // which works on the copied list of ports.
        state_.CheckLNKFlag = false;
        state_.CheckAnswer = false;
        CancelAnalysisCleanup(state_, ports);
    };
    // Setting IsThreadEndSingle lets CntInfClick react again.
    form->onClose = [this] {
        SetEnabledButton(lvCntInf);
        Enable({btnBack, btnCloseC, btnLogFileCnt, btnReportCnt}, true);
        state_.ThreadFlags.IsThreadEndSingle = true;
    };
    // Cleared before the worker starts, so that clicks on the half-filled list return at once in
    // CntInfClick.
    state_.ThreadFlags.IsThreadEndSingle = false;
    startRun(form, std::move(job),
             std::make_unique<WindowRun>(*this, form, form->pbAll, form->ProgressBar));
}

void TfrmCommInfo::btnCheckClick() {
    PageControl1->setCurrentWidget(tsCntStat);
    Enable({btnBackS, btnCloseS, btnLogFile, btnReport}, false);
    lvCntStat->clear();
    auto* form = new TfrmpbPackage(dictionary_, this);
    frmpbPackage = form;

    // tickedRows counts every ticked row, while rows takes only those that carry a record. With
    // three rows ticked and one of them lacking a record, tickedRows is 3 and rows has two
    // entries.
    RunJob job{.mode = RunJob::Mode::ResponseTest};
    for (int i = 0; i < lvCntInf->topLevelItemCount(); ++i) {
        const auto* item = lvCntInf->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked) continue;
        ++job.tickedRows;
        const auto record = item->data(0, kRecordRole);
        // The index i is the position in lvCntInf, the numbering ControllerRowImage also takes. It
        // holds only as long as no rows are inserted or removed above it.
        if (record.isValid())
            job.rows.push_back({i, item->text(0).toStdString(), record.value<TCntAddress>()});
    }
    // Unlike the analysis, a cancelled response test needs only the stop: no flags are reset and
    // no converter cleanup follows.
    form->onCancel = [this] { run_->Stop(); };
    form->onClose = [this] {
        SetEnabledButton(lvCntInf);
        Enable({btnBack, btnCloseC, btnBackS, btnCloseS, btnLogFile, btnReport}, true);
        state_.ThreadFlags.IsThreadEndPackage = true;
    };
    state_.ThreadFlags.IsThreadEndPackage = false;
    startRun(form, std::move(job),
             std::make_unique<WindowRun>(*this, form, form->ProgressBarAll, form->ProgressBar));
}

// Takes over the job and the window object; the form stays with the caller's pointers. A failed
// start is reported first, and the form is shown after the message has been dismissed.
void TfrmCommInfo::startRun(TfrmProgress* form, RunJob job, std::unique_ptr<RunWindow> window) {
    // Without its worker the form stays for Cancel, which then stops nothing.
    if (!run_->Start(std::move(job), std::move(window)))
        QMessageBox::information(this, windowTitle(),
                                 translator_.tr(std::string_view("Error ResumeThread")));
    form->show();
    form->StartAnimation();
}

// The pointers turn null only when a form is destroyed, so a form that was merely hidden would
// still count as the run in progress. The analysis form is looked at first.
TfrmProgress* TfrmCommInfo::runForm() const {
    if (frmpbSingle) return frmpbSingle.data();
    return frmpbPackage.data();
}

// The form's own Cancel goes first; the direct Stop also covers a run whose form no longer exists.
void TfrmCommInfo::stopRuns() {
    if (auto* form = runForm()) form->btnCancelClick();
    run_->Stop();
}

void TfrmCommInfo::keyPressEvent(QKeyEvent* event) {
    // The key must not reach the base class here, because QDialog answers Esc by rejecting the
    // dialog, which would close the window during the run.
    if (auto* form = runForm(); form != nullptr && event->matches(QKeySequence::Cancel)) {
        form->btnCancelClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmCommInfo::CntInfClick() {
    if (!state_.ThreadFlags.IsThreadEndSingle) return;
    const auto* selected = lvCntInf->currentItem();
    // In Qt the current item can be unselected, for instance after the selection was cleared, so
    // both conditions are checked.
    const bool chosen = selected != nullptr && selected->isSelected();
    btnStatus->setEnabled(chosen && RowImage(selected) == kImageIdentified);
    bool configurable = false;
    if (chosen) {
        const auto record = selected->data(0, kRecordRole);
        // A row without a record gets type 0 and goes through the same test as the others.
        const auto type = record.isValid() ? record.value<TCntAddress>().ContrType : 0;
        // The range test includes both ends and rests on the numeric order of the model constants:
        // a new model numbered between the two becomes configurable without a change here.
        // kModelKT650Rev2 is tested by itself.
        configurable = (type >= wire::kModelKT120 && type <= wire::kModelVG0412) ||
                       type == wire::kModelKT650Rev2;
    }
    bbConfig->setEnabled(configurable);
    // Check follows the ticks and not the selection, so it can be on while no row is selected.
    btnCheck->setEnabled(AnyChecked(lvCntInf));
}

// Inverts each tick instead of setting them all alike: ticked, unticked, ticked becomes unticked,
// ticked, unticked. CntInfClick is then called by hand, as changing a check state in code emits no
// itemClicked.
void TfrmCommInfo::lvCntInfColumnClick() {
    for (int i = 0; i < lvCntInf->topLevelItemCount(); ++i) {
        auto* item = lvCntInf->topLevelItem(i);
        item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    CntInfClick();
}

// The ticks on the port page still name the ports of the analysis. Those that are converters get
// kBackPolls polls and then a close with the stop command before the port page appears; plain
// ports need nothing, and without converters the step is skipped.
void TfrmCommInfo::btnBackClick() {
    std::vector<std::int32_t> converters;
    for (const auto& port : tickedPorts())
        if (port.converter) converters.push_back(port.id);
    if (!converters.empty())
        ConverterActionsAtOnce(state_, converters, [](ConverterAction& a) {
            a.Polls(kBackPolls).Close(LNKOwnCommand(korvan::lnk::kStop));
        });
    PageControl1->setCurrentWidget(tsCOMInf);
    btnConfig->setEnabled(false);
}

void TfrmCommInfo::btnBackSClick() {
    PageControl1->setCurrentWidget(tsCntInf);
    // The current row is selected again because CntInfClick and ChooseController accept only a row
    // that is selected as well as current.
    if (auto* focused = lvCntInf->currentItem(); focused != nullptr) focused->setSelected(true);
}

void TfrmCommInfo::pmPrintOnFileClick(int tag) {
    // Any tag other than kTestPageTag means the controller list, here and for the proposed file
    // name.
    QTreeWidget* list = tag == kTestPageTag ? lvCntStat : lvCntInf;
    const QString title = translator_.tr(std::string_view("Select file to save report"));
    const QString proposed = tag == kTestPageTag ? "AddrInfo.txt" : "LinkScout.txt";
    const QString filter = translator_.tr(std::string_view("Text files (*.txt)")) + ";;" +
                           translator_.tr(std::string_view("Log files (*.log)")) + ";;" +
                           translator_.tr(std::string_view("All files (*.*)"));
    const QString file = options_.chooseSaveFile
                             ? options_.chooseSaveFile(title, proposed, filter)
                             : QFileDialog::getSaveFileName(
                                   this, title,
                                   QString::fromStdString(
                                       platform::SavedReportStart(proposed.toStdString()).string()),
                                   filter);
    if (file.isEmpty()) return;
    // Also used for the header item, so the column titles go through the same conversion as the
    // rows.
    const auto row = [](const QTreeWidgetItem* item) {
        return ListRow{item->text(0).toStdString(), item->text(1).toStdString()};
    };
    std::vector<ListRow> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows.push_back(row(list->topLevelItem(i)));
    const std::string text = ListText(row(list->headerItem()), rows);
    // QSaveFile writes to a temporary file and replaces the target only on commit. If opening,
    // writing or committing fails, an earlier report under that name stays as it was. A short
    // write counts as a failure too.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !out.commit()) {
        QMessageBox::warning(this, windowTitle(),
                             translator_.tr(std::string_view("The report could not be written:")) +
                                 " " + file + "\n" + out.errorString());
        return;
    }
    // The viewer is started only after the commit, when the file is complete under its final name.
    const auto viewer = platform::TextViewer(file.toStdString());
    if (options_.startViewer) {
        options_.startViewer(viewer);
        return;
    }
    QStringList arguments;
    for (const auto& argument : viewer.arguments) arguments << QString::fromStdString(argument);
    // Started detached, so the viewer stays open when this program ends.
    QProcess::startDetached(QString::fromStdString(viewer.program), arguments);
}

void TfrmCommInfo::PopulateLists() {
    FControllerList.clear();
    FValueList.clear();
    QTreeWidget* list = PageControl1->currentWidget() == tsCntStat ? lvCntStat : lvCntInf;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        FControllerList << list->topLevelItem(i)->text(0);
        FValueList << list->topLevelItem(i)->text(1);
    }
    // An empty list still yields one blank pair, so the report gets at least one row and both
    // lists keep the same length.
    if (FControllerList.isEmpty()) {
        FControllerList << QString();
        FValueList << QString();
    }
}

void TfrmCommInfo::pmPrintOnPrinterClick() {
    // Must come first: the pipeline below is built from the two lists filled here.
    PopulateLists();
    const auto tr = [this](const char* text) { return translator_.tr(std::string_view(text)); };
    const bool testPage = PageControl1->currentWidget() == tsCntStat;
    ReportContent content;
    content.title = tr(testPage ? "Report: test information" : "Report: controller information");
    content.parameter = tr("Parameter");
    content.value = tr("Value");
    content.pageWord = tr("Page");
    content.fromWord = tr("from");
    if (!testPage) {
        content.withPorts = true;
        content.portsHeading = tr("Serial(COM) ports");
        content.controllersHeading = tr("Controllers");
        // The report has fixed places for COM1 to COM4, whatever the port list holds. COM3 goes to
        // ports[2] and keeps the word "No" unless a row has exactly that caption; COM5 is left
        // out. Comparing the whole caption keeps COM1 from matching COM10.
        for (int n = 1; n <= 4; ++n) {
            const QString name = "COM" + QString::number(n);
            auto& port = content.ports[static_cast<std::size_t>(n - 1)];
            port = {name, tr("No")};
            for (int i = 0; i < lvCOMInf->topLevelItemCount(); ++i)
                if (const auto* item = lvCOMInf->topLevelItem(i); item->text(0) == name)
                    port = {item->text(0), item->text(1)};
        }
    }
    TReportPipeline pipeline(FControllerList, FValueList);
    QPrinter printer(QPrinter::HighResolution);
    // With a report file set, the PDF is written at once and no dialog opens.
    if (!options_.reportFile.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(options_.reportFile);
        PrintReport(printer, content, pipeline);
        return;
    }
    QPrintPreviewDialog preview(&printer, this);
    // The preview can ask for painting more than once, so PrintReport must be able to run again
    // with the same content and pipeline. Capturing these locals by reference works because exec
    // returns only after the preview is closed.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [&content, &pipeline](QPrinter* p) { PrintReport(*p, content, pipeline); });
    if (auto* view = preview.findChild<QPrintPreviewWidget*>()) view->fitToWidth();
    preview.setWindowState(Qt::WindowMaximized);
    preview.exec();
}

}  // namespace linkscout
