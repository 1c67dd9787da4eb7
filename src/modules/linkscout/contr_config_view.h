#pragma once

// TfrmContrConfig: the stored configuration of one network controller in 34 rows. The parts
// arrive as WM_CONTRCONFIG, from the view's worker on a plain port or from the converter
// reply dispatcher behind a converter, in any order and possibly more than once. When the
// reading has ended (OK enabled again) without every part, the view says so under the rows.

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
    // The worker's reading has ended: the rows show all it brought.
    bool ReadingEnded() const { return readingEnded_; }

    QLabel* lblPoint = nullptr;
    QTreeWidget* lvContrConfig = nullptr;
    QPushButton* bbOK = nullptr;
    // Shown when the reading ended without every part: the rows still "Unknown" were not read.
    QLabel* lblReadCut = nullptr;

  protected:
    void OnMessage(std::uintptr_t wParam, std::intptr_t lParam) override;
    void StartWorker() override;
    void AfterStop() override;

  private:
    // The worker's reading has ended; the parts it brought are shown by now.
    void ReadEnded();

    std::int32_t cType = 0;
    std::uint32_t partsShown_ = 0;  // bit p: part p
    bool readingEnded_ = false;
};

}  // namespace linkscout
