/*
 * Runs a dialog of three stacked pages: the ports, the controllers and the test of one controller.
 * Showing the port page probes the serial ports, adds the USB devices and writes one row for each,
 * with the port id, state and image stored in the row's item data. Later results reach a port row
 * through its id and a controller row through its index, and are dropped or shown elsewhere if
 * that row is gone. The button states follow from the ticks and images of the rows, and the port
 * list in the shared state is filled and emptied together with the visible one.
 */
#include "modules/linkscout/comm_info.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korvan/lines/usb_devices.h"
#include "modules/linkscout/list_columns.h"
#include "modules/linkscout/load_form.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/row_images.h"
#include "modules/linkscout/shared_state.h"

namespace linkscout {
namespace {

constexpr int kClientWidth = 561;
constexpr int kClientHeight = 355;

// The ampersand in a caption marks the letter that works as the keyboard shortcut. The button has
// no parent yet; it gets one when makePage puts it into a layout.
QPushButton* Button(const char* name, const char* caption) {
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    return b;
}

// Makes a flat, read-only list of two columns that selects whole rows. Like the buttons, it is
// without a parent until makePage places it.
QTreeWidget* List(const char* name, int parameterWidth, int valueWidth) {
    auto* list = new QTreeWidget;
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({"Parameter", "Value"});
    list->setColumnWidth(0, parameterWidth);
    list->setColumnWidth(1, valueWidth);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CutInTheMiddle(list);
    return list;
}

}  // namespace

// Creates the lists and buttons first, because makePage takes them as finished pointers, then the
// pages, and then the connections. No port is probed here; that waits until the port page is
// shown.
TfrmCommInfo::TfrmCommInfo(TLinkScoutState& state, const platform::Dictionary* dictionary,
                           CommInfoOptions options, QWidget* parent)
    : QDialog(parent),
      state_(state),
      dictionary_(dictionary),
      options_(std::move(options)),
      translator_(dictionary),
      run_(std::make_unique<RunControl>(state, dictionary, hub_.calls(), options_.startWorker)) {
    setObjectName("frmCommInfo");
    setWindowTitle("Controller information");
    resize(kClientWidth, kClientHeight);

    lvCOMInf = List("lvCOMInf", 150, 235);
    lvCntInf = List("lvCntInf", 234, 143);
    lvCntStat = List("lvCntStat", 200, 180);
    FitCaptionColumn(lvCntInf);
    FitCaptionColumn(lvCntStat);
    btnClose = Button("btnClose", "&Close");
    btnAnalysis = Button("btnAnalysis", "&Analysis");
    btnConfig = Button("btnConfig", "&Configuration");
    btnCloseC = Button("btnCloseC", "&Close");
    btnCheck = Button("btnCheck", "C&heck");
    btnBack = Button("btnBack", "&Back");
    btnStatus = Button("btnStatus", "&Status");
    bbConfig = Button("bbConfig", "C&onfiguration");
    btnLogFileCnt = Button("btnLogFileCnt", "&To file");
    btnReportCnt = Button("btnReportCnt", "&Report");
    btnCloseS = Button("btnCloseS", "&Close");
    btnBackS = Button("btnBackS", "&Back");
    btnLogFile = Button("btnLogFile", "&To file");
    btnReport = Button("btnReport", "&Report");

    PageControl1 = new QStackedWidget;
    PageControl1->setObjectName("PageControl1");
    // The first page added to a stacked widget becomes the current one, so the dialog opens on the
    // ports.
    tsCOMInf = makePage("tsCOMInf",
                        "This window shows detailed information about the serial (COM) ports. "
                        "Select serial ports to test. Click  'Analysis' button to get the "
                        "information about the controllers.",
                        lvCOMInf, {btnClose, btnAnalysis, btnConfig});
    tsCntInf = makePage(
        "tsCntInf",
        "This window shows detailed information about the controllers on the "
        "PC-interface. Select address of controller. Click 'Check' button to "
        "test controllers.",
        lvCntInf, {btnCloseC, btnCheck, btnBack, btnStatus, bbConfig, btnLogFileCnt, btnReportCnt});
    tsCntStat = makePage("tsCntStat",
                         "This window shows information about the test of controller. Select "
                         "the item on the list view and click on the right button. Select the "
                         "item of popup menu and click on left button.",
                         lvCntStat, {btnCloseS, btnBackS, btnLogFile, btnReport});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);

    for (auto* close : {btnClose, btnCloseC, btnCloseS})
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(lvCOMInf, &QTreeWidget::itemClicked, this, [this] { COMInfClick(); });
    connect(lvCOMInf, &QTreeWidget::itemDoubleClicked, this, [this] { COMInfClick(); });
    connect(lvCOMInf->header(), &QHeaderView::sectionClicked, this,
            [this] { lvCOMInfColumnClick(); });
    // A header emits sectionClicked only while its sections are clickable, so the click handler
    // above depends on this.
    lvCOMInf->header()->setSectionsClickable(true);
    connect(btnStatus, &QPushButton::clicked, this, [this] { pmStatusClick(); });
    connect(bbConfig, &QPushButton::clicked, this, [this] { bbConfigClick(); });
    connect(btnConfig, &QPushButton::clicked, this, [this] { btnConfigClick(); });
    auto* helpKey = new QAction(this);
    helpKey->setObjectName("actHelp");
    helpKey->setShortcut(QKeySequence::HelpContents);
    addAction(helpKey);
    connect(helpKey, &QAction::triggered, this, [this] { FormHelp(); });
    // These buttons need a suitable row, and the lists are still empty.
    btnStatus->setEnabled(false);
    btnAnalysis->setEnabled(false);
    btnConfig->setEnabled(false);
    bbConfig->setEnabled(false);
    auto& flags = state_.ThreadFlags;
    for (auto* flag : {&flags.IsThreadEndSingle, &flags.IsThreadEndPackage,
                       &flags.IsThreadEndStatus, &flags.IsThreadEndVGStatus})
        *flag = true;
    connectRuns();
    // The hub gets its window before it is published in the shared state, so whoever finds it
    // there finds it ready for use.
    hub_.setMainWindow(this, this);
    state_.Views = &hub_;
    // Installed before the dialog can be shown, so that the first show of the port page already
    // fills the list.
    tsCOMInf->installEventFilter(this);
    // Translation comes last, when the title, the pages and the captions are all in place.
    translator_.translate(this);
}

// The runs stop first, because they were given the shared state and the hub's calls, which are
// taken away in the steps after.
TfrmCommInfo::~TfrmCommInfo() {
    stopRuns();
    hub_.setMainWindow(nullptr, nullptr);
    LinkScoutViews* ours = &hub_;
    // Clears the pointer only if it still refers to this window's hub. If another hub has been
    // published meanwhile, the exchange fails and that one stays; the failed exchange changes only
    // the local copy.
    state_.Views.compare_exchange_strong(ours, nullptr);
    state_.gPortList.Clear();
}

bool TfrmCommInfo::eventFilter(QObject* watched, QEvent* event) {
    // A window restored from minimised shows its pages again spontaneously: that keeps the
    // user's ticks and probes nothing.
    if (watched == tsCOMInf && event->type() == QEvent::Show && !event->spontaneous())
        tsCOMInfShow();
    // The event is only observed here; the page still receives it through the base class result.
    return QDialog::eventFilter(watched, event);
}

PortRowState TfrmCommInfo::RowState(const QTreeWidgetItem* item) {
    return static_cast<PortRowState>(item->data(0, kRowStateRole).toInt());
}

// The validity test matters because an unset role would convert to 0, which could not be told from
// an image numbered 0.
int TfrmCommInfo::RowImage(const QTreeWidgetItem* item) {
    const auto image = item->data(0, kImageRole);
    return image.isValid() ? image.toInt() : kImageNone;
}

// Constructing the item with the list as parent appends it and gives the list ownership. The id is
// stored in the row so that PortItem finds it whatever its position. Setting a check state, even
// Unchecked, is what makes Qt draw the check box.
QTreeWidgetItem* TfrmCommInfo::addPortRow(const QString& caption, std::int32_t id) {
    auto* item = new QTreeWidgetItem(lvCOMInf, {caption, QString()});
    item->setData(0, kPortIdRole, id);
    item->setCheckState(0, Qt::Unchecked);
    return item;
}

// Writes state, text, image and tick together so that they agree. The image number is stored
// beside the icon because RowImage reads the number back. A tick enables Analysis, but a missing
// tick does not disable it, since another row may still be ticked; COMInfClick does the full
// count.
void TfrmCommInfo::setPortRow(QTreeWidgetItem* item, PortRowState state, const QString& value,
                              int image, bool checked) {
    item->setData(0, kRowStateRole, static_cast<int>(state));
    item->setText(1, value);
    item->setData(0, kImageRole, image);
    item->setIcon(0, RowIcon(image));
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    if (checked) btnAnalysis->setEnabled(true);
}

// Rebuilds the port list from nothing, so earlier ticks and version texts are lost whenever the
// program shows this page again, for example on the way back from another page.
void TfrmCommInfo::tsCOMInfShow() {
    TfrmLoad splash(dictionary_, this);
    splash.show();
    // The probing below runs inside this call and keeps the event loop waiting, so the splash
    // window has to be painted at once.
    splash.repaint();

    state_.CheckLNKFlag = false;
    btnAnalysis->setEnabled(false);
    lvCOMInf->clear();
    // Emptied along with the visible rows, because those rows refer to its entries by id.
    state_.gPortList.Clear();

    for (const auto& entry : ListSerialComm(options_.discovery)) {
        const auto id = state_.gPortList.CreatePort(entry.portName, false);
        auto* item = addPortRow(QString::fromStdString(entry.portName), id);
        // A port that serves as the system console is listed but never probed, and its row stays
        // unticked.
        if (entry.console) {
            setPortRow(item, PortRowState::Used,
                       translator_.tr(std::string_view("Port used (system console)")),
                       kImagePortUsed, false);
            continue;
        }
        switch (ProbePort(state_, id)) {
            case PortProbe::Used:
                setPortRow(item, PortRowState::Used, translator_.tr(std::string_view("Port used")),
                           kImagePortUsed, false);
                break;
            case PortProbe::Free:
                setPortRow(item, PortRowState::Free, translator_.tr(std::string_view("Port free")),
                           kImagePortFree, false);
                break;
            case PortProbe::Interface:
                setPortRow(item, PortRowState::Interface,
                           translator_.tr(std::string_view("Found PC-interface")), kImageInterface,
                           true);
                break;
            case PortProbe::Converter:
                setPortRow(item, PortRowState::Converter,
                           translator_.tr(std::string_view("Found LNK v. Unknown")), kImageNone,
                           true);
                // The row must be complete before the version check starts. ShowLNKVersion looks
                // it up by id and replaces text and image; writing the row afterwards could put
                // "Unknown" back over a version.
                CheckLNKVersion(state_, id);
                break;
        }
    }

    std::vector<std::string> usb;
    // A supplied function replaces the real device query.
    if (options_.usbDevices)
        usb = options_.usbDevices();
    else
        korvan::korGetUSBDevices(usb);
    for (const auto& serial : usb) {
        // The port list gets the serial as reported, while the row shows the form made by
        // GetHardwareSerial. USB devices are not probed: they count as found interfaces and are
        // ticked straight away.
        const auto id = state_.gPortList.CreatePort(serial, true);
        auto* item = addPortRow(QString::fromStdString(korvan::GetHardwareSerial(serial)), id);
        setPortRow(item, PortRowState::Interface,
                   translator_.tr(std::string_view("Found PC-interface")), kImageInterface, true);
    }
    SetEnabledButton(lvCOMInf);
    splash.close();
}

// Recomputes both buttons from the rows, so it can disable them as well as enable them.
// Configuration needs a selected row with the converter image, which a converter gets only once
// ShowLNKVersion has run. Analysis needs at least one ticked row that is not in use: a ticked used
// port alone leaves it disabled.
void TfrmCommInfo::COMInfClick() {
    const auto* selected = lvCOMInf->currentItem();
    // The current item can stay current after it has been deselected, so the selection is tested
    // too.
    btnConfig->setEnabled(selected != nullptr && selected->isSelected() &&
                          RowImage(selected) == kImageConverter);
    bool usable = false;
    for (int i = 0; i < lvCOMInf->topLevelItemCount(); ++i) {
        const auto* item = lvCOMInf->topLevelItem(i);
        usable |= item->checkState(0) == Qt::Checked && RowState(item) != PortRowState::Used;
    }
    btnAnalysis->setEnabled(usable);
}

// Inverts each tick instead of setting them all: on, off, on becomes off, on, off.
void TfrmCommInfo::lvCOMInfColumnClick() {
    for (int i = 0; i < lvCOMInf->topLevelItemCount(); ++i) {
        auto* item = lvCOMInf->topLevelItem(i);
        item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    // Changing a check state in code emits no itemClicked, so the buttons are refreshed by hand.
    COMInfClick();
}

// One ticked row is enough to enable both buttons. Without any, they keep the state they had, so a
// caller that wants them off must disable them beforehand.
void TfrmCommInfo::SetEnabledButton(QTreeWidget* lv) {
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        if (lv->topLevelItem(i)->checkState(0) != Qt::Checked) continue;
        btnAnalysis->setEnabled(true);
        btnCheck->setEnabled(true);
        return;
    }
}

// Returns null when no row carries the id, which the callers must expect because the list is
// rebuilt on each scan.
QTreeWidgetItem* TfrmCommInfo::PortItem(std::int32_t com) const {
    for (int i = 0; i < lvCOMInf->topLevelItemCount(); ++i)
        if (lvCOMInf->topLevelItem(i)->data(0, kPortIdRole).toInt() == com)
            return lvCOMInf->topLevelItem(i);
    return nullptr;
}

void TfrmCommInfo::ShowLNKVersion(std::int32_t com, std::int32_t versionKP,
                                  std::int32_t versionCP) {
    // The converter's own row: the versions also come while another port's row is the last.
    auto* item = PortItem(com);
    if (item == nullptr) return;
    // Versions 3 and 12 read "Found LNK v.3.12". The call also ticks the row, which enables
    // Analysis, and sets the image that COMInfClick requires for Configuration.
    setPortRow(item, PortRowState::Converter,
               translator_.tr(std::string_view("Found LNK v.")) + QString::number(versionKP) + "." +
                   QString::number(versionCP),
               kImageConverter, true);
}

// Changes only the text and tooltip of the row, leaving its state, image and tick alone. The
// tooltip holds the whole message in case the column is too narrow for it.
void TfrmCommInfo::ShowLeftChanged(std::int32_t com, const std::string& what) {
    const QString text = translator_.tr(std::string_view("LNK may be left changed:")) + " " +
                         QString::fromStdString(what);
    if (auto* item = PortItem(com); item != nullptr) {
        item->setText(1, text);
        item->setToolTip(1, text);
    }
    // Away from the port page, the converter's row is out of sight.
    if (PageControl1->currentWidget() == tsCOMInf) return;
    // The box is shown without waiting for an answer, so the caller carries on. It deletes itself
    // when closed, or goes with this dialog, its parent, if that is destroyed first.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// An index outside the list gives a null item and the call does nothing. The row's tick and its
// stored record stay as they were.
void TfrmCommInfo::MarkNoResponse(std::int32_t row) {
    auto* item = lvCntInf->topLevelItem(row);
    if (item == nullptr) return;
    item->setText(1, translator_.tr(std::string_view("No response")));
    item->setData(0, kImageRole, kImageNoResponse);
    item->setIcon(0, RowIcon(kImageNoResponse));
}

// Without a model, the text and the stored record stay and the row is only marked as identified
// and ticked. With one, model "A" and version 5 read "A ver.5", and without a version the text is
// just "A".
void TfrmCommInfo::WriteModel(std::int32_t row, const ModelWrite& write) {
    auto* item = lvCntInf->topLevelItem(row);
    if (item == nullptr) return;
    if (write.model) {
        QString text = QString::fromStdString(*write.model);
        if (write.version)
            text += translator_.tr(std::string_view(" ver.")) + QString::number(*write.version);
        item->setText(1, text);
        // value returns a copy of the record, so the changes take effect only through the setData
        // call below. VGExtend keeps its earlier value when the write carries none.
        auto record = item->data(0, kRecordRole).value<TCntAddress>();
        record.ContrType = write.contrType;
        record.ContrVer = write.contrVer;
        if (write.vgExtend) record.VGExtend = *write.vgExtend;
        item->setData(0, kRecordRole, QVariant::fromValue(record));
    }
    item->setData(0, kImageRole, kImageIdentified);
    item->setIcon(0, RowIcon(kImageIdentified));
    item->setCheckState(0, Qt::Checked);
}

// Stacks the description, the list and a row of buttons. The layouts make the page the parent of
// the widgets, and PageControl1 becomes the parent of the page, so nothing has to be deleted by
// hand.
QWidget* TfrmCommInfo::makePage(const char* name, const char* description, QTreeWidget* list,
                                const std::vector<QPushButton*>& buttons) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* text = new QLabel(description);
    text->setWordWrap(true);
    auto* row = new QHBoxLayout;
    for (auto* b : buttons) row->addWidget(b);
    // The stretch takes up the spare width and keeps the buttons together at the start of the row.
    row->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(text);
    layout->addWidget(list);
    layout->addLayout(row);
    PageControl1->addWidget(page);
    return page;
}

}  // namespace linkscout
