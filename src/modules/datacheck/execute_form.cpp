/*
 * Shows the wizard window and ties its widgets to the controller, which decides on pages and
 * buttons. A click goes to the controller, which can call back into the window to show progress,
 * fill the list of systems or start an analysis; refresh() then copies its state to the widgets.
 * The analysis runs in a worker job whose result is posted back to the window's thread and ends in
 * analysisDone(). Findings are kept twice: shortened in the list, whole in rows_, from which the
 * printed report and the text export are made. Leaving during an analysis is put off until the
 * worker has ended.
 */
#include "modules/datacheck/execute_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "modules/datacheck/artwork.h"
#include "modules/datacheck/const_var.h"
#include "platform_qt/tool_tips.h"

namespace datacheck {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QLabel* WrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The list lays out a cell's whole text whenever it paints or sizes a row: a server's reason of
// a megabyte took a second a paint and a row thousands of pixels high. A row shows the first few
// lines of a text, and of those the first few thousand characters; the report and the text
// export keep the whole.
constexpr int kMaxShownLines = 8;
constexpr qsizetype kMaxShownCharacters = 3000;

QString ShownInRow(const QString& text) {
    // A text that is too long gives up one more character to make room for the ellipsis: 3001
    // characters become 2999 and the "…", 3000 in all.
    qsizetype cut = text.size() <= kMaxShownCharacters ? text.size() : kMaxShownCharacters - 1;
    const QStringView head = QStringView(text).left(cut);
    // The line separator breaks a line as "\n" does, in the row and in its tip.
    int breaks = 0;
    // Cuts in front of the eighth break, so eight lines stay and the ellipsis ends the last of
    // them. A text with seven breaks has eight lines and passes whole.
    for (qsizetype at = 0; at < head.size(); ++at) {
        if (head[at] != u'\n' && head[at] != QChar::LineSeparator) continue;
        if (++breaks == kMaxShownLines) {
            cut = at;
            break;
        }
    }
    // Nothing was cut, so the text goes back without an ellipsis.
    if (cut == text.size()) return text;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
    return text.left(cut) + QChar(0x2026);
}

// Rows as high as their texts wrapped to their columns, up to a few lines: the tree view asks
// its delegate for a row's height without a column width. The style ends a text cut at the
// row's height with "…".
class WrappingDelegate : public QStyledItemDelegate {
  public:
    // A row's height depends on the column widths, so a resized column must make the view lay out
    // its rows again. The invalid index stands for no single row.
    explicit WrappingDelegate(QTreeView* view) : QStyledItemDelegate(view), view_(view) {
        connect(view->header(), &QHeaderView::sectionResized, this,
                [this] { emit sizeHintChanged({}); });
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        // The style wraps the text to the width of this rectangle, which the view leaves unset
        // when it asks for a size.
        item.rect = QRect(0, 0, view_->columnWidth(index.column()), 1);
        QStyle* style = view_->style();
        const QSize whole = style->sizeFromContents(QStyle::CT_ItemViewItem, &item, {}, view_);
        // Seven line separators make eight empty lines, measured with the same font and margins as
        // the real text. A text of three lines keeps its own height; one that wraps to twenty
        // lines is held to the height of eight.
        item.text = QString(kMaxShownLines - 1, QChar::LineSeparator);
        const QSize most = style->sizeFromContents(QStyle::CT_ItemViewItem, &item, {}, view_);
        return {whole.width(), std::min(whole.height(), most.height())};
    }

    // A row's tip holds up to kMaxShownLines long lines: shown within the screen.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event != nullptr && event->type() == QEvent::ToolTip &&
            platform::ShowItemToolTip(*event, view, index))
            return true;
        // Reached for other help events, and for a tip that ShowItemToolTip did not handle.
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

  private:
    // Not owned: the view is this delegate's parent and deletes it.
    QTreeView* view_;
};

// Welcome and closing page: the side picture, a title and a text (object name: the page's
// name + "Text").
QWidget* PicturePage(const char* name, const char* title, const QString& text) {
    // Made without a parent; the stacked widget takes ownership when build() adds the page.
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(page);
    picture->setPixmap(SidePicture(QSize(164, 314)));
    row->addWidget(picture);
    auto* column = new QVBoxLayout;
    auto* caption = WrappedLabel(title, page);
    QFont font("Tahoma");
    font.setPixelSize(19);
    font.setBold(true);
    caption->setFont(font);
    column->addWidget(caption);
    auto* body = WrappedLabel(text, page);
    body->setObjectName(QString(name) + "Text");
    column->addWidget(body, 1);
    row->addLayout(column, 1);
    return page;
}

}  // namespace

// The order matters: build() creates the widgets with their English texts, translate() goes over
// those, and refresh() needs the buttons and pages to be there. Texts set later, such as those of
// ShowProgress(), are passed through tr() where they are set.
TfrmExecuteDataCheck::TfrmExecuteDataCheck(DatabaseChecker& checker,
                                           const platform::Dictionary* dictionary, QWidget* parent)
    : QDialog(parent),
      checker_(checker),
      dictionary_(dictionary),
      translator_(dictionary),
      controller_(*this) {
    setObjectName("frmExecuteDataCheck");
    // The three hooks are replaceable functions, so the dialogs and the viewer can be exchanged
    // without touching the code that calls them. An empty file name means that the user cancelled.
    askFileName = [this] {
        return QFileDialog::getSaveFileName(this, tr("Select file to save report"), "DataCheck.txt",
                                            tr("Text files (*.txt)") + ";;" +
                                                tr("Log files (*.log)") + ";;" +
                                                tr("All files (*.*)"));
    };
    startViewer = [](const ViewerCommand& command) {
        QStringList arguments;
        for (const auto& a : command.arguments) arguments << Q(a);
        // Detached, so the viewer lives on when the wizard closes. The result is false when the
        // program could not be started, which ExportText() reports.
        return QProcess::startDetached(Q(command.program), arguments);
    };
    showMessage = [this](bool error, const QString& text) {
        if (error)
            QMessageBox::critical(this, QApplication::applicationName(), text);
        else
            QMessageBox::warning(this, windowTitle(), text);
    };
    build();
    translator_.translate(this);
    controller_.Show();
    refresh();
}

TfrmExecuteDataCheck::~TfrmExecuteDataCheck() {
    // The worker posts to this window: it must have ended before the window goes.
    job_.Cancel();
    // A result that was posted but not yet delivered goes with the window: Qt removes the queued
    // calls of an object that is destroyed.
    job_.Wait();
}

// Makes the frame of an inner page: a white band with title, subtitle and picture on top of a
// column. Callers add their own widgets to that column and cast the page's layout to QVBoxLayout,
// so the layout type must stay.
QWidget* TfrmExecuteDataCheck::headerPage(const char* name, const char* title,
                                          const char* subtitle) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QWidget(page);
    // A plain child widget does not paint its background by itself; without this the white of the
    // palette would not show.
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, Qt::white);
    header->setPalette(palette);
    auto* headerRow = new QHBoxLayout(header);
    auto* texts = new QVBoxLayout;
    auto* titleLabel = new QLabel(title, header);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    texts->addWidget(titleLabel);
    texts->addWidget(new QLabel(subtitle, header));
    headerRow->addLayout(texts, 1);
    auto* picture = new QLabel(header);
    // The number of pages added so far is the index this page is about to get: 2 for
    // tsSelectSystem, 3 for tsInformation, 4 for tsReport. A page must therefore be added to the
    // stack before the next one is made.
    picture->setPixmap(HeaderPicture(pcExecute_->count(), 40));
    headerRow->addWidget(picture);
    column->addWidget(header);
    return page;
}

// Pages are shown by their index in the stack, so the order of the addWidget calls must agree with
// the page constants: welcome is 0, searching 1, select 2, information 3, report 4 and the end
// page 5.
void TfrmExecuteDataCheck::build() {
    setWindowTitle("Database Information Wizard");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(497, 362);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    pcExecute_ = new QStackedWidget(this);
    pcExecute_->setObjectName("pcExecute");
    layout->addWidget(pcExecute_, 1);

    pcExecute_->addWidget(PicturePage(
        "tsWelcome", "Welcome to the Database Information Wizard.",
        "Welcome to the Korvan Database Information Wizard. \nThis wizard allows you to get some "
        "important information about Korvan system databases.\nClick Next button to continue."));

    auto* searching = new QWidget;
    searching->setObjectName("tsSearchingSystems");
    {
        auto* column = new QVBoxLayout(searching);
        lblSearch_ = new QLabel(searching);
        lblSearch_->setObjectName("lblSearch");
        QFont bold = lblSearch_->font();
        bold.setBold(true);
        lblSearch_->setFont(bold);
        // The labels start empty because search and analysis share this page; ShowProgress()
        // writes the texts of the one that runs.
        lblSearchPanel1_ = WrappedLabel({}, searching);
        lblSearchPanel1_->setObjectName("lblSearchPanel1");
        lblSearchPanel2_ = WrappedLabel({}, searching);
        lblSearchPanel2_->setObjectName("lblSearchPanel2");
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(searching);
        icon->setPixmap(DatabaseIcon(48));
        row->addWidget(icon);
        anmProgress_ = new QProgressBar(searching);
        anmProgress_->setObjectName("anmProgress");
        anmProgress_->setTextVisible(false);
        row->addWidget(anmProgress_, 1);
        column->addWidget(lblSearch_);
        column->addWidget(lblSearchPanel1_);
        column->addWidget(lblSearchPanel2_);
        column->addLayout(row);
        column->addStretch(1);
    }
    pcExecute_->addWidget(searching);

    auto* select =
        headerPage("tsSelectSystem", "Select a system", "Select the database you want to analyse.");
    {
        auto* column = static_cast<QVBoxLayout*>(select->layout());
        column->addWidget(
            WrappedLabel("Database information wizard found some Korvan Databases "
                         "installed on your computer.\nSelect database you want to "
                         "analyse and press Next button to continue.",
                         select));
        lvSystems_ = new QTreeWidget(select);
        lvSystems_->setObjectName("lvSystems");
        lvSystems_->setHeaderLabels({"Server and Instance name", "Is current"});
        lvSystems_->setRootIsDecorated(false);
        lvSystems_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        lvSystems_->setSelectionBehavior(QAbstractItemView::SelectRows);
        lvSystems_->setColumnWidth(0, 300);
        column->addWidget(lvSystems_, 1);
        connect(lvSystems_, &QTreeWidget::itemSelectionChanged, this, [this] {
            const auto items = lvSystems_->selectedItems();
            // Clearing the selection also fires this signal. Such a call is ignored, so the
            // controller hears about real choices.
            if (items.isEmpty()) return;
            // The row number is also the index into systems_, because FillDBList() adds the rows
            // in that order. Sorting the list would break this link.
            controller_.Select(lvSystems_->indexOfTopLevelItem(items.front()));
            refresh();
        });
    }
    pcExecute_->addWidget(select);

    auto* information = headerPage("tsInformation", "Analyse results",
                                   "Check collected information about the database.");
    {
        auto* column = static_cast<QVBoxLayout*>(information->layout());
        dxtlResult_ = new QTreeWidget(information);
        dxtlResult_->setObjectName("dxtlResult");
        dxtlResult_->setHeaderLabels({"Parameter", "Values", "Note"});
        dxtlResult_->setRootIsDecorated(false);
        dxtlResult_->setItemsExpandable(false);
        dxtlResult_->setWordWrap(true);
        dxtlResult_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        dxtlResult_->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Rows of several lines: scrolled by pixels, not a whole row at a time.
        dxtlResult_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // The three columns share the width of the list. When they are resized, WrappingDelegate
        // has the row heights worked out again.
        dxtlResult_->header()->setSectionResizeMode(QHeaderView::Stretch);
        // The view does not take ownership of a delegate; it is deleted because its constructor
        // makes the view its parent.
        dxtlResult_->setItemDelegate(new WrappingDelegate(dxtlResult_));
        column->addWidget(dxtlResult_, 1);
        cbReport_ = new QCheckBox("Generate report", information);
        cbReport_->setObjectName("cbReport");
        // Set before the signal is connected, so this first check mark is not reported to the
        // controller; later changes are.
        cbReport_->setChecked(true);
        cbReport_->setToolTip("Check this checkbox if you want to generate report");
        connect(cbReport_, &QCheckBox::toggled, this,
                [this](bool checked) { controller_.SetReport(checked); });
        column->addWidget(cbReport_);
    }
    pcExecute_->addWidget(information);

    auto* report = headerPage("tsReport", "Genarate report",
                              "Now database information wizard is ready to create reports.");
    {
        auto* column = static_cast<QVBoxLayout*>(report->layout());
        // Adds one action to the page, a bold title above a text with its button, and returns the
        // button so that its click can be connected below.
        const auto action = [&](const char* title, const char* text, const char* name,
                                const char* caption) {
            auto* titleLabel = new QLabel(title, report);
            QFont bold = titleLabel->font();
            bold.setBold(true);
            titleLabel->setFont(bold);
            column->addWidget(titleLabel);
            auto* row = new QHBoxLayout;
            row->addWidget(WrappedLabel(text, report), 1);
            auto* button = new QPushButton(caption, report);
            button->setObjectName(name);
            row->addWidget(button);
            column->addLayout(row);
            return button;
        };
        auto* bbReport =
            action("Print report", "Press this button to preview and print database report.",
                   "bbReport", "Report");
        auto* bbFile = action("Export report to text file",
                              "Press this button to export database report to text file and "
                              "read it.",
                              "bbFile", "Text");
        column->addStretch(1);
        connect(bbReport, &QPushButton::clicked, this, [this] { showReport(); });
        connect(bbFile, &QPushButton::clicked, this, [this] { ExportText(); });
    }
    pcExecute_->addWidget(report);

    pcExecute_->addWidget(PicturePage("tsEnd", "Completing the Database Information Wizard",
                                      QString::fromUtf8(kMsgEndSummary)));
    // Finds the text label that PicturePage() named after its page. analysisDone() replaces the
    // text once it knows how the analysis went.
    lblEnd_ = pcExecute_->widget(tsEnd)->findChild<QLabel*>("tsEndText");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    bbBack_ = new QPushButton("< Back", this);
    bbBack_->setObjectName("bbBack");
    bbNext_ = new QPushButton("Next >", this);
    bbNext_->setObjectName("bbNext");
    bbNext_->setDefault(true);
    bbExit_ = new QPushButton("Exit", this);
    bbExit_->setObjectName("bbExit");
    buttons->addWidget(bbBack_);
    buttons->addWidget(bbNext_);
    buttons->addSpacing(8);
    buttons->addWidget(bbExit_);
    buttons->addSpacing(8);
    layout->addLayout(buttons);
    connect(bbNext_, &QPushButton::clicked, this, [this] {
        controller_.Next();
        refresh();
    });
    connect(bbBack_, &QPushButton::clicked, this, [this] {
        controller_.Back();
        refresh();
    });
    // Exit, the Esc key and the window's close button all end in reject(), so the wait for a
    // running analysis holds for each of them.
    connect(bbExit_, &QPushButton::clicked, this, &TfrmExecuteDataCheck::reject);
}

void TfrmExecuteDataCheck::ShowPageByNum(int page) { pcExecute_->setCurrentIndex(page); }

// Copies the controller's state to the widgets. It has to follow a call that may change the page
// or the buttons, as the click handlers and analysisDone() do.
void TfrmExecuteDataCheck::refresh() {
    const auto& b = controller_.Buttons();
    bbNext_->setEnabled(b.next);
    bbBack_->setEnabled(b.back);
    bbExit_->setEnabled(b.exit);
    bbExit_->setText(b.finish ? tr("Finish") : tr("Exit"));
    // Ends the endless movement that ShowProgress() started, once another page is shown.
    if (controller_.Page() != tsSearchingSystems) anmProgress_->setRange(0, 1);
    ShowPageByNum(controller_.Page());
}

void TfrmExecuteDataCheck::ShowProgress(bool analysis) {
    if (analysis) {
        lblSearch_->setText(tr("Analysing the Korvan database ..."));
        lblSearchPanel1_->setText(tr("Analyzing Korvan database state"));
        lblSearchPanel2_->setText(
            tr("Now database information wizard is collecting information "
               "about database and check it for errors"));
    } else {
        lblSearch_->setText(tr("Searching for Korvan databases installed on your computer ..."));
        lblSearchPanel1_->setText(tr("Searching for Korvan databases installed on your computer"));
        lblSearchPanel2_->setText(
            tr("Now database information wizard is searching for Korvan "
               "systems installed on your computer."));
    }
    // Set directly on the widgets, without refresh(). Exit is left as it is, so the user can still
    // leave during an analysis.
    bbNext_->setEnabled(false);
    bbBack_->setEnabled(false);
    anmProgress_->setRange(0, 0);  // moving without an end
    ShowPageByNum(tsSearchingSystems);
    // Lets the page paint at once: FindDatabases(), for one, is called in this thread and would
    // hold up the drawing. Clicks waiting in the queue are handled here too, so Next and Back have
    // to be disabled before this line.
    QCoreApplication::processEvents();
}

// Searches in the calling thread and returns the number of systems found. systems_ and the rows
// are replaced together and keep the same order, on which the selection and StartAnalysis() rely.
int TfrmExecuteDataCheck::FillDBList() {
    systems_ = checker_.FindDatabases();
    lvSystems_->clear();
    for (const auto& s : systems_) {
        auto* item = new QTreeWidgetItem(lvSystems_);
        item->setText(0, Q(s.Server + "\\" + s.Instance));
        item->setText(1, s.IsCurrent ? "*" : "");
    }
    return static_cast<int>(systems_.size());
}

void TfrmExecuteDataCheck::ClearSelection() { lvSystems_->clearSelection(); }

// The list and rows_ must be emptied together, or the reports would still hold the findings of an
// earlier analysis. clear() leaves the column headings in place.
void TfrmExecuteDataCheck::ClearResults() {
    rows_.clear();
    dxtlResult_->clear();
}

void TfrmExecuteDataCheck::StartAnalysis(int selected) {
    std::string instance;
    // A selection outside the list, such as -1, leaves instance empty, and the job is started all
    // the same.
    if (selected >= 0 && selected < static_cast<int>(systems_.size())) {
        const auto& s = systems_[static_cast<std::size_t>(selected)];
        instance = s.Server + "\\" + s.Instance;
    }
    job_.Start(checker_, instance, dictionary_,
               [this](ResultRows rows, Failures failures, std::string error) {
                   // The callback runs in the worker, where widgets must not be touched. The
                   // queued call moves the results into the window's thread, and naming this
                   // window as its context drops the call if the window is gone.
                   QMetaObject::invokeMethod(
                       this,
                       [this, rows = std::move(rows), failures = std::move(failures),
                        error = Q(error)] { analysisDone(rows, failures, error); },
                       Qt::QueuedConnection);
               });
}

void TfrmExecuteDataCheck::analysisDone(const ResultRows& rows, const Failures& failures,
                                        const QString& error) {
    // The worker has already posted its result, so this waits just for its end. After that the job
    // is no longer running when the controller hears that the analysis is done.
    job_.Wait();
    for (const auto& r : rows) AddResultsParam(Q(r.param), Q(r.value), Q(r.note));
    lblEnd_->setText(Q(EndPageText(failures, dictionary_)));
    controller_.AnalysisDone();
    refresh();
    // The user asked to leave while the check ran. The base class is called directly to close the
    // window now, and an error of the stopped run is not shown.
    if (closeAfterAnalysis_) {
        QDialog::reject();
        return;
    }
    if (!error.isEmpty()) showMessage(true, error);
}

void TfrmExecuteDataCheck::AddResultsParam(const QString& parameter, const QString& value,
                                           const QString& note) {
    auto* item = new QTreeWidgetItem(dxtlResult_);
    // A text cut to its column is shown as the cell's tip, as far as the row shows it.
    const QString texts[] = {ShownInRow(parameter), ShownInRow(value), ShownInRow(note)};
    for (int c = 0; c < 3; ++c) {
        item->setText(c, texts[c]);
        item->setToolTip(c, texts[c]);
        item->setTextAlignment(c, Qt::AlignLeft | Qt::AlignTop);
    }
    // The list got shortened texts; the whole ones are kept here in the same order. A note of
    // 100,000 characters shows at most 3000 in its row but is exported in full.
    rows_.push_back({parameter.toStdString(), value.toStdString(), note.toStdString()});
}

ResultRows TfrmExecuteDataCheck::Results() const { return rows_; }

// Draws from rows_ and not from the list, so texts shortened on screen are printed whole. The
// device is the caller's: the preview passes its printer, and another paged device works as well.
bool TfrmExecuteDataCheck::PrintTo(QPagedPaintDevice& device) const {
    ReportPipeline pipeline;
    pipeline.Load(rows_);
    ReportTexts texts{tr("Database Information"),
                      {tr("Parameter"), tr("Values"), tr("Note")},
                      tr("Page"),
                      tr("of")};
    return PrintReport(device, pipeline, texts, QDateTime::currentDateTime());
}

void TfrmExecuteDataCheck::showReport() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    // The preview asks for the pages through this signal whenever it needs them, for instance
    // after a change of paper, so the report is laid out anew for the printer's current settings.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter* target) { PrintTo(*target); });
    if (auto* view = preview.findChild<QPrintPreviewWidget*>()) view->fitToWidth();
    preview.setWindowState(Qt::WindowMaximized);
    // Blocks until the preview is closed, which keeps the local printer and dialog alive while
    // they are in use.
    preview.exec();
}

// Returns true once the file is written, even if no viewer could be started, which brings up a
// warning and nothing more. A cancelled file dialog returns false without a message; a failed
// write returns false after showing the reason.
bool TfrmExecuteDataCheck::ExportText() {
    const QString file = askFileName();
    if (file.isEmpty()) return false;
    const auto text = TextReport(
        {tr("Parameter").toStdString(), tr("Values").toStdString(), tr("Note").toStdString()},
        rows_);
    std::string error;
    if (!WriteTextReport(file.toStdString(), text, error)) {
        showMessage(false, tr("The report could not be written:") + " " + Q(error));
        return false;
    }
    if (!startViewer(TextViewer(file.toStdString())))
        showMessage(false, tr("No program could be started to show the report."));
    return true;
}

void TfrmExecuteDataCheck::reject() {
    // Leaving while a check runs stops it; the window closes once its worker has ended.
    if (controller_.Analysing()) {
        // analysisDone() reads this flag and closes the window. Until then the dialog stays open
        // with Exit disabled. A further attempt to close it comes through here again and merely
        // repeats the cancel.
        closeAfterAnalysis_ = true;
        bbExit_->setEnabled(false);
        job_.Cancel();
        return;
    }
    QDialog::reject();
}

}  // namespace datacheck
