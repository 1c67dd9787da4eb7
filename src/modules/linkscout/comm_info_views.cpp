// The main window's openings of other windows: the status and configuration views and the
// help topic of the page shown.

#include <QMessageBox>
#include <QStackedWidget>
#include <QTreeWidget>

#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/configuration_view.h"
#include "modules/linkscout/contr_config_view.h"
#include "modules/linkscout/converter_config.h"
#include "modules/linkscout/row_image_index.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/status_view.h"
#include "modules/linkscout/vg_config_view.h"
#include "modules/linkscout/vg_status_view.h"
#include "modules/linkscout/wire.h"

namespace linkscout {
namespace {

constexpr const char* kPortsTopic = "LinkScout.htm";
constexpr const char* kControllersTopic = "ContrInfo.htm";
constexpr const char* kTestTopic = "ContrTest.htm";

}  // namespace

// Without a selected row the user is told; a row that holds no record returns empty without a
// message. In both cases the globals keep their earlier values.
std::optional<TCntAddress> TfrmCommInfo::ChooseController(QTreeWidget* list) {
    const auto* item = list->currentItem();
    if (item == nullptr || !item->isSelected()) {
        QMessageBox::information(this, windowTitle(),
                                 translator_.tr(std::string_view("Select the item")));
        return std::nullopt;
    }
    const auto data = item->data(0, kRecordRole);
    if (!data.canConvert<TCntAddress>()) return std::nullopt;
    const auto record = data.value<TCntAddress>();
    // The status windows are handed state_ and not the record, so these fields must be set before
    // one of them is built.
    state_.ThStComID = record.ComPort;
    state_.ThLine = record.Line;
    state_.ThStNumCnt = record.Address;
    state_.ThStModel = record.ContrType;
    return record;
}

void TfrmCommInfo::pmStatusClick() {
    auto* list = PageControl1->currentWidget() == tsCntInf ? lvCntInf : lvCntStat;
    if (const auto record = ChooseController(list)) {
        // kModelVG0412 has a window of its own. The other models share TfrmStatus, where
        // kModelKT870 takes ShowStatus32 in place of ShowStatus.
        if (record->ContrType != wire::kModelVG0412) {
            TfrmStatus frmStatus(state_, hub_, dictionary_, this);
            if (state_.ThStModel == wire::kModelKT870)
                frmStatus.ShowStatus32();
            else
                frmStatus.ShowStatus();
            frmStatus.exec();
        } else {
            TfrmVGStatus frmVGStatus(state_, hub_, dictionary_, this);
            // Set before ShowVGStatus, so that the value is in place when the view is filled.
            frmVGStatus.FvgExtend = record->VGExtend;
            frmVGStatus.ShowVGStatus();
            frmVGStatus.exec();
        }
    }
    // The focus goes back to the list on every path, also when nothing was chosen.
    list->setFocus();
}

// Opens the window by model as pmStatusClick does, but always from the controller list. The
// globals are set by ChooseController before the window is built, and setVGExtend comes before
// ShowVGConfig.
void TfrmCommInfo::bbConfigClick() {
    if (const auto record = ChooseController(lvCntInf)) {
        if (record->ContrType != wire::kModelVG0412) {
            TfrmContrConfig frmContrConfig(state_, hub_, dictionary_, this);
            frmContrConfig.ShowConfig(record->ContrType);
            frmContrConfig.exec();
        } else {
            TfrmVGConfig frmVGConfig(state_, hub_, dictionary_, this);
            frmVGConfig.setVGExtend(record->VGExtend);
            frmVGConfig.ShowVGConfig();
            frmVGConfig.exec();
        }
    }
    lvCntInf->setFocus();
}

void TfrmCommInfo::btnConfigClick() {
    const auto* item = lvCOMInf->currentItem();
    // Only a selected row with the converter picture goes on; for other rows the click has no
    // effect.
    if (item == nullptr || !item->isSelected() || RowImage(item) != kImageConverter) return;
    const auto port = item->data(0, kPortIdRole).toInt();
    // The dispatcher shows the view modally when the converter names its lines; a read without
    // them still opens it, saying so.
    TfrmConfiguration frmConfiguration(state_, hub_, dictionary_, port, this);
    if (!ReadLNKLines(state_, port)) frmConfiguration.ShowLinesCut();
}

// The port page's topic is also the fallback for a page that is neither of the other two.
void TfrmCommInfo::FormHelp() {
    const auto* page = PageControl1->currentWidget();
    const char* topic = page == tsCntInf    ? kControllersTopic
                        : page == tsCntStat ? kTestTopic
                                            : kPortsTopic;
    options_.help.showTopic(this, topic, dictionary_);
}

}  // namespace linkscout
