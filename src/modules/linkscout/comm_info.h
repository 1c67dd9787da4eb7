#pragma once

// The main window TfrmCommInfo: the port page, the controller page and the test page. The
// port page is built each time it is shown: every serial port is probed on the user-interface
// thread, every FTDI device is listed.

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/linkscout/lnk_state.h"
#include "modules/linkscout/progress_forms.h"
#include "modules/linkscout/run_control.h"
#include "modules/linkscout/serial_ports.h"
#include "modules/linkscout/view_hub.h"
#include "platform/dictionary.h"
#include "platform/text_viewer.h"
#include "platform_qt/help_viewer.h"
#include "platform_qt/translator.h"

class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace linkscout {

struct TLinkScoutState;

// What a row of the port list found, kept on the row (its text is translated).
enum class PortRowState : int { Used, Free, Interface, Converter };

// Item data of the lists' first column.
inline constexpr int kPortIdRole = Qt::UserRole;        // port identifier
inline constexpr int kRowStateRole = Qt::UserRole + 1;  // PortRowState
inline constexpr int kRecordRole = Qt::UserRole + 2;    // TCntAddress of a controller row
inline constexpr int kImageRole = Qt::UserRole + 3;     // index of the row's picture

struct CommInfoOptions {
    SerialDiscovery discovery;
    // Serial numbers of the FTDI devices; empty function: the driver's list.
    std::function<std::vector<std::string>()> usbDevices;
    // The save dialog of To file (title, proposed name, filter; empty: cancelled) and the
    // start of the text viewer (program, arguments); empty functions: the platform's own.
    std::function<QString(const QString&, const QString&, const QString&)> chooseSaveFile;
    std::function<bool(const platform::ViewerCommand&)> startViewer;
    // The host's help pages.
    platform::HelpViewer help{std::filesystem::path{}};
    // Report prints into this PDF file instead of the preview window when set.
    QString reportFile;
    // How the analysis and the response test start their thread; empty: QThread::start.
    ThreadStart startWorker;
};

class TfrmCommInfo : public QDialog, public ControllerRowsView {
  public:
    TfrmCommInfo(TLinkScoutState& state, const platform::Dictionary* dictionary,
                 CommInfoOptions options, QWidget* parent = nullptr);
    ~TfrmCommInfo() override;

    // Where windows and workers register and post.
    ViewHub& views() { return hub_; }

    // Port page: built when shown; the reaction to clicks and column clicks.
    void tsCOMInfShow();
    void COMInfClick();
    void lvCOMInfColumnClick();
    // Enables Analysis and Check when a row of lv has its check box on.
    void SetEnabledButton(QTreeWidget* lv);

    static PortRowState RowState(const QTreeWidgetItem* item);
    static int RowImage(const QTreeWidgetItem* item);

    // Controller and test pages: the analysis and the response test, and the reactions of
    // their lists and Back buttons.
    void btnAnalysisClick();
    void btnCheckClick();
    void CntInfClick();
    void lvCntInfColumnClick();
    void btnBackClick();
    void btnBackSClick();
    // An analysis or a response test has its worker going.
    bool RunInProgress() const { return run_->Running(); }
    // To file: tag 0 the controller page's list, 10 the test page's.
    void pmPrintOnFileClick(int tag);
    // Report of the page shown; the report's two columns come from PopulateLists.
    void pmPrintOnPrinterClick();
    void PopulateLists();
    QStringList FControllerList;
    QStringList FValueList;
    // The status view (pmStatusClick) and the configuration view (bbConfigClick) of the
    // selected controller row; the converter configuration view of the selected port row.
    void pmStatusClick();
    void bbConfigClick();
    void btnConfigClick();
    // The help topic of the page shown.
    void FormHelp();

    void MarkNoResponse(std::int32_t row) override;
    void WriteModel(std::int32_t row, const ModelWrite& write) override;
    void ShowLNKVersion(std::int32_t com, std::int32_t versionKP, std::int32_t versionCP) override;
    void ShowLeftChanged(std::int32_t com, const std::string& what) override;
    // The port page's row of port com, or null.
    QTreeWidgetItem* PortItem(std::int32_t com) const;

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
    // The progress form of the run in progress, if any.
    QPointer<TfrmpbSingle> frmpbSingle;
    QPointer<TfrmpbPackage> frmpbPackage;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Esc while a run goes on cancels the run instead of closing the window.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* makePage(const char* name, const char* description, QTreeWidget* list,
                      const std::vector<QPushButton*>& buttons);
    QTreeWidgetItem* addPortRow(const QString& caption, std::int32_t id);
    // The record of list's selected row after setting the controller globals from it.
    std::optional<TCntAddress> ChooseController(QTreeWidget* list);
    void setPortRow(QTreeWidgetItem* item, PortRowState state, const QString& value, int image,
                    bool checked);

    void connectRuns();
    // The progress form of the run in progress, or null.
    TfrmProgress* runForm() const;
    // Starts the worker of the run whose progress form is form, then shows the form.
    void startRun(TfrmProgress* form, RunJob job, std::unique_ptr<RunWindow> window);
    // Cancels a running analysis or test, which closes its progress form.
    void stopRuns();
    // The ticked rows of the port list.
    std::vector<RunPort> tickedPorts() const;

    TLinkScoutState& state_;
    const platform::Dictionary* dictionary_;
    CommInfoOptions options_;
    platform::WidgetTranslator translator_;
    ViewHub hub_;
    std::unique_ptr<RunControl> run_;
};

}  // namespace linkscout
