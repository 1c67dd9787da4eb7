#pragma once

// TfrmContrConfig: the stored configuration of one network controller in 34 rows. The parts
// arrive as WM_CONTRCONFIG, from the view's worker on a plain port or from the converter
// reply dispatcher behind a converter, in any order and possibly more than once.

#include <cstdint>

#include "modules/linkscout/worker_view.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace linkscout {

class TfrmContrConfig : public WorkerView {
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
    void OnMessage(std::uintptr_t wParam, std::intptr_t lParam) override;
    void StartWorker() override;
    void AfterStop() override;

  private:
    std::int32_t cType = 0;
};

}  // namespace linkscout
