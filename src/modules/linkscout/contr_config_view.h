#pragma once

// TfrmContrConfig: the stored configuration of one network controller in 34 rows. The parts
// arrive as WM_CONTRCONFIG, from the view's worker on a plain port or from the converter
// reply dispatcher behind a converter, in any order and possibly more than once.

#include <QDialog>
#include <cstdint>

#include "modules/linkscout/view_forms.h"
#include "modules/linkscout/view_workers.h"
#include "platform/dictionary.h"
#include "platform_qt/translator.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace linkscout {

struct TLinkScoutState;
class ViewHub;

class TfrmContrConfig : public QDialog {
  public:
    TfrmContrConfig(TLinkScoutState& state, ViewHub& hub, const platform::Dictionary* dictionary,
                    QWidget* parent = nullptr);
    ~TfrmContrConfig() override;

    void ShowConfig(std::int32_t ContrType);
    // One WM_CONTRCONFIG: lParam the part 1..3 with the validity flag, wParam its value.
    void OnContrConfig(std::uintptr_t wParam, std::intptr_t lParam);
    void ContrConfigChange(int part, std::uint32_t Config);

    QLabel* lblPoint = nullptr;
    QTreeWidget* lvContrConfig = nullptr;
    QPushButton* bbOK = nullptr;

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

  private:
    void FormShow();
    void FormClose();

    TLinkScoutState& state_;
    ViewHub& hub_;
    platform::WidgetTranslator translator_;
    std::int32_t cType = 0;
    WorkerStop stop_;
    ViewWorker worker_;
    ViewWorkerThread thread_;
    bool shown_ = false;
};

}  // namespace linkscout
