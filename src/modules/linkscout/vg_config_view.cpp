/*
 * Lays out a controller's configuration in four lists and fills them by one blocking read at the
 * first show. ShowVGConfig makes the rows as "Unknown"; GetVGConfig fills the controller rows from
 * FvgExtend and hands each answer to the setter of its kind, which decodes it and lets WriteObject
 * place the states. The calls have an order: setVGExtend first, since the number of zone rows
 * depends on it, then ShowVGConfig, then showing the form.
 */
#include "modules/linkscout/vg_config_view.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "modules/linkscout/load_form.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/vg_status_view.h"
#include "modules/linkscout/view_decoding.h"
#include "modules/linkscout/view_forms.h"
#include "modules/linkscout/view_workers.h"
#include "modules/linkscout/wire.h"

namespace linkscout {

TfrmVGConfig::TfrmVGConfig(TLinkScoutState& state, ViewHub& hub,
                           const platform::Dictionary* dictionary, QWidget* parent)
    : QDialog(parent, Qt::Tool),
      state_(state),
      hub_(hub),
      dictionary_(dictionary),
      translator_(dictionary) {
    setObjectName("frmVGConfig");
    setWindowTitle("VG configuration window");
    resize(361, 326);
    const auto pages = MakeVGPages("pcVGStatus");
    pcVGStatus = pages.pc;
    lvController = pages.lists[0], lvArea = pages.lists[1], lvZone = pages.lists[2],
    lvRelay = pages.lists[3];
    bbOK = OkButton("bbOK", this);
    lblReadCut = ReadCutNote("lblReadCut", kRowsNotReadText);
    FormLayout(this, pcVGStatus, bbOK)->insertWidget(1, lblReadCut);
    hub_.setVGConfigView(this, this);
    translator_.translate(this);
}

// Withdraws the registration made in the constructor, so the hub is not left with a pointer to a
// destroyed form.
TfrmVGConfig::~TfrmVGConfig() { hub_.setVGConfigView(nullptr, nullptr); }

int TfrmVGConfig::Zones() const { return VGZoneCount(FvgExtend); }

void TfrmVGConfig::ShowVGConfig() {
    // Clearing first lets a repeated call rebuild the rows instead of doubling them.
    for (auto* list : {lvController, lvArea, lvZone, lvRelay}) list->clear();
    const auto unknown = translator_.tr(std::string_view("Unknown"));
    for (const char* row : VGControllerConfigRows())
        AddStateRow(lvController, translator_.tr(std::string_view(row)), unknown);
    AddVGObjects(lvArea, translator_, "Area", kVGObjects, VGAreaConfigRows());
    AddVGObjects(lvZone, translator_, "Zone", Zones(), VGZoneConfigRows());
    AddVGObjects(lvRelay, translator_, "Relay", kVGObjects, VGRelayConfigRows());
}

void TfrmVGConfig::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (read_) return;
    // Set before the read, so a show event that arrives during it starts no second one; hiding and
    // showing again does not read again either.
    read_ = true;
    GetVGConfig();
}

void TfrmVGConfig::GetVGConfig() {
    TfrmLoad splash(dictionary_, parentWidget());
    splash.show();
    // The read below holds this thread, so the splash is painted now and not by a later paint
    // event.
    splash.repaint();
    // The rows exist only after ShowVGConfig.
    if (lvController->topLevelItemCount() == 2) {
        // Only the low three bits are shown: 13 appears as 5.
        lvController->topLevelItem(1)->setText(1, QString::number(FvgExtend & 7));
        lvController->topLevelItem(0)->setText(
            1, translator_.tr(std::string_view(Zones() == 16 ? "Yes" : "No")));
    }
    // Each answer is written as it arrives, and a code other than these three is passed over.
    const bool whole =
        ReadVGConfig(state_, Zones(), [this](std::uint8_t code, std::uint32_t value) {
            if (code == wire::kAnsVGAreas) SetAreaConfig(value);
            if (code == wire::kAnsVGZones) SetZoneConfig(value);
            if (code == wire::kAnsVGRelays) SetRelayConfig(value);
        });
    // What came is shown, and said to be a part.
    lblReadCut->setVisible(!whole);
    splash.close();
}

void TfrmVGConfig::WriteObject(QTreeWidget* list, int num, int objects, int rowsPerObject,
                               const std::vector<std::string>& states) {
    // Objects count from 1; a number outside the range is dropped, as its row would be missing or
    // another object's.
    if (num < 1 || num > objects) return;
    for (std::size_t k = 0; k < states.size(); ++k) {
        // The rows are one flat sequence, and + 1 steps over the heading. With 4 rows per object,
        // object 2 has its heading at row 4 and its first state at (2 - 1) * 4 + 1 + 0 = 5.
        auto* item = list->topLevelItem((num - 1) * rowsPerObject + 1 + static_cast<int>(k));
        // Null past the end of the list, for instance before ShowVGConfig has made the rows.
        if (item == nullptr) continue;
        // Numbers are shown as they are; other states are words for the dictionary.
        item->setText(1, IsNumberText(states[k]) ? QString::fromStdString(states[k])
                                                 : translator_.tr(states[k]));
    }
}

void TfrmVGConfig::SetAreaConfig(std::uint32_t config) {
    // Decoding an area also takes the extend value, which zones and relays do without.
    const auto change = linkscout::SetAreaConfig(config, FvgExtend);
    // The + 1 is the heading row; leaving it out would shift the states of every object after the
    // first.
    WriteObject(lvArea, change.num, kVGObjects, static_cast<int>(VGAreaConfigRows().size()) + 1,
                change.states);
}

void TfrmVGConfig::SetZoneConfig(std::uint32_t config) {
    const auto change = linkscout::SetZoneConfig(config);
    // The limit is Zones(), the count the zone list was built with, not kVGObjects.
    WriteObject(lvZone, change.num, Zones(), static_cast<int>(VGZoneConfigRows().size()) + 1,
                change.states);
}

void TfrmVGConfig::SetRelayConfig(std::uint32_t config) {
    const auto change = linkscout::SetRelayConfig(config);
    WriteObject(lvRelay, change.num, kVGObjects, static_cast<int>(VGRelayConfigRows().size()) + 1,
                change.states);
}

}  // namespace linkscout
