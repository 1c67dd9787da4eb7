#pragma once

// The wizard window: six pages over the page logic of wizard.h. The analysis runs on a worker;
// the window takes its rows on the user-interface thread.

#include <QDialog>
#include <functional>
#include <memory>

#include "modules/datacheck/analysis.h"
#include "modules/datacheck/report_printer.h"
#include "modules/datacheck/text_export.h"
#include "modules/datacheck/wizard.h"
#include "platform_qt/translator.h"

class QCheckBox;
class QLabel;
class QPagedPaintDevice;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace datacheck {

class TfrmExecuteDataCheck : public QDialog, private WizardTasks {
  public:
    TfrmExecuteDataCheck(DatabaseChecker& checker, const platform::Dictionary* dictionary,
                         QWidget* parent = nullptr);
    ~TfrmExecuteDataCheck() override;

    // Seams for the two outside programs of the text export: the save dialog (an empty name
    // cancels) and the viewer (false when it could not be started).
    std::function<QString()> askFileName;
    std::function<bool(const ViewerCommand&)> startViewer;
    // Message boxes (error or warning).
    std::function<void(bool error, const QString& text)> showMessage;

    void ShowPageByNum(int page);
    void AddResultsParam(const QString& parameter, const QString& value, const QString& note);
    ResultRows Results() const;
    // The report as the preview shows it, onto any paged device.
    bool PrintTo(QPagedPaintDevice& device) const;
    // The text export; false when nothing was written (cancelled, or a write error shown).
    bool ExportText();
    const WizardController& Controller() const { return controller_; }

    void reject() override;

  private:
    // WizardTasks
    void ShowProgress(bool analysis) override;
    int FillDBList() override;
    void ClearSelection() override;
    void ClearResults() override;
    void StartAnalysis(int selected) override;

    void build();
    QWidget* headerPage(const char* name, const char* title, const char* subtitle);
    void refresh();
    void analysisDone(const ResultRows& rows, const Failures& failures, const QString& error);
    void showReport();
    QString tr(std::string_view english) const { return translator_.tr(english); }

    DatabaseChecker& checker_;
    const platform::Dictionary* dictionary_;
    platform::WidgetTranslator translator_;
    WizardController controller_;
    TDataCheckList systems_;
    ResultRows rows_;
    AnalysisJob job_;
    bool closeAfterAnalysis_ = false;

    QStackedWidget* pcExecute_ = nullptr;
    QLabel* lblSearch_ = nullptr;
    QLabel* lblSearchPanel1_ = nullptr;
    QLabel* lblSearchPanel2_ = nullptr;
    QProgressBar* anmProgress_ = nullptr;
    QTreeWidget* lvSystems_ = nullptr;
    QTreeWidget* dxtlResult_ = nullptr;
    QCheckBox* cbReport_ = nullptr;
    QLabel* lblEnd_ = nullptr;
    QPushButton* bbNext_ = nullptr;
    QPushButton* bbBack_ = nullptr;
    QPushButton* bbExit_ = nullptr;
};

}  // namespace datacheck
