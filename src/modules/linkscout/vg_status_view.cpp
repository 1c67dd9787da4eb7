/*
 * Shows the state of an alarm controller on four tabs and keeps the rows current from posted
 * messages. ShowVGStatus fills the lists with "Unknown" rows, and StartWorker hands the polling to
 * a worker. A message with a valid value comes in through OnMessage, is decoded by the free
 * function HookStatusChangeEx and reaches the rows through ChangeState, one call per decoded
 * state. Rows are found by position and translated caption, so the row tables, AddVGObjects and
 * the arithmetic in ChangeState have to agree. FvgExtend sets the number of zone rows and is also
 * read for the worker, so it needs its value before both.
 */
#include "modules/linkscout/vg_status_view.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/view_hub.h"
#include "modules/linkscout/wire.h"
#include "platform_qt/qt_message_target.h"

namespace linkscout {

VGPages MakeVGPages(const char* name) {
    VGPages p{};
    p.pc = new QTabWidget;
    p.pc->setObjectName(name);
    const char* tabNames[] = {"tsController", "tsArea", "tsZone", "tsRelay"};
    const char* captions[] = {"Controller", "Areas", "Zones", "Relays"};
    const char* listNames[] = {"lvController", "lvArea", "lvZone", "lvRelay"};
    for (int i = 0; i < 4; ++i) {
        p.tabs[i] = new QWidget;
        p.tabs[i]->setObjectName(tabNames[i]);
        p.lists[i] = StateList(listNames[i], 180, 128);
        (new QVBoxLayout(p.tabs[i]))->addWidget(p.lists[i]);
        p.pc->addTab(p.tabs[i], captions[i]);
    }
    return p;
}

// AddVGObjects writes this caption and ChangeState searches for it, so both have to build it here
// or no sub-row would match.
QString SubRowCaption(const platform::WidgetTranslator& tr, std::string_view name) {
    return "   " + tr.tr(name);
}

// Each object takes subRows.size() + 1 top-level rows, heading first, and ChangeState relies on
// that stride. The six area sub-rows make blocks of 7, so the heading "Area 3" is row 14 and its
// sub-rows are rows 15 to 20.
void AddVGObjects(QTreeWidget* list, const platform::WidgetTranslator& tr, const char* word,
                  int count, const std::vector<const char*>& subRows) {
    list->setUpdatesEnabled(false);
    const auto unknown = tr.tr(std::string_view("Unknown"));
    for (int n = 1; n <= count; ++n) {
        AddHeadingRow(list, tr.tr(std::string_view(word)) + " " + QString::number(n));
        for (const char* sub : subRows) AddStateRow(list, SubRowCaption(tr, sub), unknown);
    }
    list->setUpdatesEnabled(true);
}

TfrmVGStatus::TfrmVGStatus(TLinkScoutState& state, ViewHub& hub,
                           const platform::Dictionary* dictionary, QWidget* parent)
    : WorkerView(state, hub, dictionary, state.ThreadFlags.IsThreadEndVGStatus, wire::WM_VGSTATUS,
                 parent) {
    setObjectName("frmVGStatus");
    setWindowTitle("VG status window");
    resize(360, 327);
    const auto pages = MakeVGPages("pcVGStatus");
    pcVGStatus = pages.pc;
    tsController = pages.tabs[0], tsArea = pages.tabs[1], tsZone = pages.tabs[2],
    tsRelay = pages.tabs[3];
    lvController = pages.lists[0], lvArea = pages.lists[1], lvZone = pages.lists[2],
    lvRelay = pages.lists[3];
    bbOK = OkButton("bbOK", this);
    FormLayout(this, pcVGStatus, bbOK);
    // Connected after the tabs are added, so building the pages does not trigger it. StartWorker
    // reads the current index itself.
    connect(pcVGStatus, &QTabWidget::currentChanged, this, [this](int page) { page_ = page; });
    translator_.translate(this);
}

// Closing belongs in this destructor: once the base destructor runs, virtual calls no longer reach
// the overrides here and page_, which the worker reads, is gone.
TfrmVGStatus::~TfrmVGStatus() { FormClose(); }

QTreeWidget* TfrmVGStatus::List(int page) const {
    switch (page) {
        case 0:
            return lvController;
        case 1:
            return lvArea;
        case 2:
            return lvZone;
        case 3:
            return lvRelay;
        default:
            return nullptr;
    }
}

void TfrmVGStatus::ShowVGStatus() {
    for (auto* list : {lvController, lvArea, lvZone, lvRelay}) list->clear();
    const auto unknown = translator_.tr(std::string_view("Unknown"));
    for (const char* row : VGControllerStatusRows())
        AddStateRow(lvController, translator_.tr(std::string_view(row)), unknown);
    AddVGObjects(lvArea, translator_, "Area", kVGObjects, VGAreaStatusRows());
    AddVGObjects(lvZone, translator_, "Zone", VGZoneCount(FvgExtend), VGZoneStatusRows());
    AddVGObjects(lvRelay, translator_, "Relay", kVGObjects, VGRelayStatusRows());
}

void TfrmVGStatus::ChangeState(int Page, int Num, const std::string& ItemName,
                               const std::string& Value) {
    auto* list = List(Page);
    if (list == nullptr) return;
    int first = 0;
    int count = static_cast<int>(VGControllerStatusRows().size());
    QString caption = translator_.tr(ItemName);
    if (Page != 0) {
        const std::size_t subRows = Page == 1   ? VGAreaStatusRows().size()
                                    : Page == 2 ? VGZoneStatusRows().size()
                                                : VGRelayStatusRows().size();
        count = static_cast<int>(subRows) + 1;
        if (Num < 1) return;
        // Zones have 4 sub-rows, so count is 5 and zone 9 starts at row 40. A list of eight zones
        // ends at row 39, and the change is then dropped.
        first = (Num - 1) * count;
        if (first >= list->topLevelItemCount()) return;
        caption = SubRowCaption(translator_, ItemName);
    }
    ChangeRowState(list, first, count, caption, translator_.tr(Value));
}

void TfrmVGStatus::HookStatusChangeEx(int kind, std::int32_t Status) {
    // The qualified name is needed because the member of the same name hides the free function
    // that decodes the word.
    const auto change = linkscout::HookStatusChangeEx(kind, Status);
    if (!change) return;
    for (const auto& s : change->states) ChangeState(change->page, change->num, s.object, s.state);
}

void TfrmVGStatus::OnVGStatus(std::uintptr_t wParam, std::intptr_t lParam) {
    const auto kind = static_cast<int>(wParam & wire::kKindMask);
    if ((wParam & wire::kValidValue) != 0) {
        HookStatusChangeEx(kind, static_cast<std::int32_t>(lParam));
    } else if (kind == 0) {
        // Only the controller group falls back to "Unknown"; for areas, zones and relays a message
        // without the valid flag leaves the last shown states in place.
        const auto unknown = translator_.tr(std::string_view("Unknown"));
        for (int i = 0; i < lvController->topLevelItemCount(); ++i)
            lvController->topLevelItem(i)->setText(1, unknown);
    }
}

void TfrmVGStatus::OnMessage(std::uintptr_t wParam, std::intptr_t lParam) {
    OnVGStatus(wParam, lParam);
}

void TfrmVGStatus::StartWorker() {
    page_ = pcVGStatus->currentIndex();
    RunWorker([this] { ThreadVGStatus(worker_, page_, FvgExtend); });
}

void TfrmVGStatus::AfterStop() { CloseVGStatusExchange(state_); }

}  // namespace linkscout
