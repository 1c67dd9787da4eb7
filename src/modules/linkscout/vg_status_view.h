#pragma once

// TfrmVGStatus: the live status of one alarm controller on four pages (the controller, its
// areas, zones and relays). Its worker polls the group of the page shown and posts every
// change as WM_VGSTATUS.

#include <atomic>
#include <cstdint>
#include <string>

#include "modules/linkscout/view_decoding.h"
#include "modules/linkscout/worker_view.h"

class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace linkscout {

class TfrmVGStatus : public WorkerView {
  public:
    TfrmVGStatus(TLinkScoutState& state, ViewHub& hub, const platform::Dictionary* dictionary,
                 QWidget* parent = nullptr);
    ~TfrmVGStatus() override;

    std::int32_t FvgExtend = 0;
    void ShowVGStatus();
    // One WM_VGSTATUS: wParam the group with the validity flag; an unknown controller status
    // shows "Unknown" on the controller page.
    void OnVGStatus(std::uintptr_t wParam, std::intptr_t lParam);
    void HookStatusChangeEx(int kind, std::int32_t Status);
    void ChangeState(int Page, int Num, const std::string& ItemName, const std::string& Value);

    QTabWidget* pcVGStatus = nullptr;
    QWidget* tsController = nullptr;
    QWidget* tsArea = nullptr;
    QWidget* tsZone = nullptr;
    QWidget* tsRelay = nullptr;
    QTreeWidget* lvController = nullptr;
    QTreeWidget* lvArea = nullptr;
    QTreeWidget* lvZone = nullptr;
    QTreeWidget* lvRelay = nullptr;
    QPushButton* bbOK = nullptr;

  protected:
    void OnMessage(std::uintptr_t wParam, std::intptr_t lParam) override;
    void StartWorker() override;
    void AfterStop() override;

  private:
    QTreeWidget* List(int page) const;

    std::atomic<int> page_{0};  // read by the worker at the start of each cycle
};

// The four pages of the alarm-controller views: each a list named lvController, lvArea,
// lvZone and lvRelay on a tab of pc.
struct VGPages {
    QTabWidget* pc;
    QWidget* tabs[4];
    QTreeWidget* lists[4];
};
VGPages MakeVGPages(const char* name);
// Headings "<word> n" and their sub-rows (three spaces and the translated name).
void AddVGObjects(QTreeWidget* list, const platform::WidgetTranslator& tr, const char* word,
                  int count, const std::vector<const char*>& subRows);
QString SubRowCaption(const platform::WidgetTranslator& tr, std::string_view name);

}  // namespace linkscout
