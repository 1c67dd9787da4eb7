#pragma once

// The main window TfrmCommInfo: the port page, the controller page and the test page.

#include <QDialog>

#include "platform/dictionary.h"
#include "platform_qt/translator.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace linkscout {

struct TLinkScoutState;

class TfrmCommInfo : public QDialog {
  public:
    TfrmCommInfo(TLinkScoutState& state, const platform::Dictionary* dictionary,
                 QWidget* parent = nullptr);

    QStackedWidget* PageControl1 = nullptr;
    QWidget* tsCOMInf = nullptr;
    QWidget* tsCntInf = nullptr;
    QWidget* tsCntStat = nullptr;
    QTreeWidget* lvCOMInf = nullptr;
    QTreeWidget* lvCntInf = nullptr;
    QTreeWidget* lvCntStat = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnAnalysis = nullptr;
    QPushButton* btnConfig = nullptr;
    QPushButton* btnCloseC = nullptr;
    QPushButton* btnCheck = nullptr;
    QPushButton* btnBack = nullptr;
    QPushButton* btnStatus = nullptr;
    QPushButton* bbConfig = nullptr;
    QPushButton* btnLogFileCnt = nullptr;
    QPushButton* btnReportCnt = nullptr;
    QPushButton* btnCloseS = nullptr;
    QPushButton* btnBackS = nullptr;
    QPushButton* btnLogFile = nullptr;
    QPushButton* btnReport = nullptr;

  private:
    QWidget* makePage(const char* name, const char* description, QTreeWidget* list,
                      const std::vector<QPushButton*>& buttons);

    TLinkScoutState& state_;
    const platform::Dictionary* dictionary_;
    platform::WidgetTranslator translator_;
};

}  // namespace linkscout
