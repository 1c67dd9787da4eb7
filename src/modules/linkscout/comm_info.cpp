#include "modules/linkscout/comm_info.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "modules/linkscout/shared_state.h"

namespace linkscout {
namespace {

constexpr int kClientWidth = 561;
constexpr int kClientHeight = 355;

QPushButton* Button(const char* name, const char* caption) {
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    return b;
}

QTreeWidget* List(const char* name, int parameterWidth, int valueWidth) {
    auto* list = new QTreeWidget;
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({"Parameter", "Value"});
    list->setColumnWidth(0, parameterWidth);
    list->setColumnWidth(1, valueWidth);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return list;
}

}  // namespace

TfrmCommInfo::TfrmCommInfo(TLinkScoutState& state, const platform::Dictionary* dictionary,
                           QWidget* parent)
    : QDialog(parent), state_(state), dictionary_(dictionary), translator_(dictionary) {
    setObjectName("frmCommInfo");
    setWindowTitle("Controller information");
    resize(kClientWidth, kClientHeight);

    lvCOMInf = List("lvCOMInf", 150, 235);
    lvCntInf = List("lvCntInf", 234, 143);
    lvCntStat = List("lvCntStat", 200, 180);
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
    btnStatus->setEnabled(false);
    btnAnalysis->setEnabled(false);
    btnConfig->setEnabled(false);
    bbConfig->setEnabled(false);
    translator_.translate(this);
}

QWidget* TfrmCommInfo::makePage(const char* name, const char* description, QTreeWidget* list,
                                const std::vector<QPushButton*>& buttons) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* text = new QLabel(description);
    text->setWordWrap(true);
    auto* row = new QHBoxLayout;
    for (auto* b : buttons) row->addWidget(b);
    row->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(text);
    layout->addWidget(list);
    layout->addLayout(row);
    PageControl1->addWidget(page);
    return page;
}

}  // namespace linkscout
