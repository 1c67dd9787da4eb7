#pragma once

// TfrmStatus: the live status of one network controller. Its worker polls the status word
// and posts each change; the form decodes it by the controller's model (the 24-bit layout for
// model 3, the 14-bit one otherwise). Closing stops the worker, then runs the close-down
// exchange on the same port.

#include <cstdint>

#include "modules/linkscout/worker_view.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace linkscout {

class TfrmStatus : public WorkerView {
  public:
    TfrmStatus(TLinkScoutState& state, ViewHub& hub, const platform::Dictionary* dictionary,
               QWidget* parent = nullptr);
    ~TfrmStatus() override;

    void ShowStatus();
    void ShowStatus32();
    // One WM_STATUS: a flagged reading is decoded (0 included), an unknown one shows "Unknown".
    void OnStatus(std::uintptr_t wParam, std::intptr_t lParam);
    void HookStatusChange(std::int32_t Status);
    void HookStatusChange32(std::int32_t Status);
    void ChangeState(const char* ItemName, const std::string& Value);

    QLabel* lblPoint = nullptr;
    QTreeWidget* lvStatus = nullptr;
    QPushButton* BitBtn1 = nullptr;

  protected:
    void OnMessage(std::uintptr_t wParam, std::intptr_t lParam) override;
    void StartWorker() override;
    void AfterStop() override;

  private:
    void AddRows(bool wide);
};

}  // namespace linkscout
