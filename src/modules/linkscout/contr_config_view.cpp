/*
 * Shows a controller's stored configuration as a fixed list of rows that start as placeholders and
 * are overwritten part by part as messages arrive. ShowConfig has to lay out the rows first, since
 * later changes find them by index and are decoded for the model it remembers. A worker does the
 * reading in the background, and its last call both enables OK again and checks whether all three
 * parts were seen.
 */
#include "modules/linkscout/contr_config_view.h"

#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/view_decoding.h"
#include "modules/linkscout/view_hub.h"
#include "modules/linkscout/wire.h"
#include "platform_qt/qt_message_target.h"

namespace linkscout {

TfrmContrConfig::TfrmContrConfig(TLinkScoutState& state, ViewHub& hub,
                                 const platform::Dictionary* dictionary, QWidget* parent)
    : WorkerView(state, hub, dictionary, state.ThreadFlags.IsThreadEndStatus, wire::WM_CONTRCONFIG,
                 parent) {
    setObjectName("frmContrConfig");
    setWindowTitle("Controller configuration window");
    resize(351, 318);
    lblPoint = BoldLabel("lblPoint", "Controller configuration");
    lvContrConfig = StateList("lvContrConfig", 230, 80);
    bbOK = OkButton("bbOK", this);
    lblReadCut = ReadCutNote("lblReadCut", kRowsNotReadText);
    FormLayout(this, lvContrConfig, bbOK, lblPoint)->insertWidget(2, lblReadCut);
    translator_.translate(this);
}

// Closed here and not left to the base class, because after this destructor virtual calls no
// longer reach this class's overrides.
TfrmContrConfig::~TfrmContrConfig() { FormClose(); }

void TfrmContrConfig::ShowConfig(std::int32_t ContrType) {
    cType = ContrType;
    if (cType == wire::kModelKT120) lvContrConfig->setColumnWidth(1, 250);
    lvContrConfig->clear();
    const auto& rows = ContrConfigRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // Zero-based positions in the row table, headings included; a row inserted above them
        // shifts these two numbers.
        const bool antipassback = i == 29 || i == 30;
        const QString caption =
            QString(row.indent * 3, ' ') + translator_.tr(std::string_view(row.object));
        if (row.heading) {
            AddHeadingRow(lvContrConfig, caption);
            continue;
        }
        AddStateRow(lvContrConfig, caption,
                    translator_.tr(std::string_view(
                        antipassback && cType == wire::kModelKT120 ? kNotInKT120 : "Unknown")));
    }
}

void TfrmContrConfig::ContrConfigChange(int part, std::uint32_t Config) {
    // The qualified name selects the free decoding function, which this method's own name would
    // otherwise hide. An index without a row yields a null item and is skipped.
    for (const auto& [row, text] : linkscout::ContrConfigChange(part, Config, cType))
        if (auto* item = lvContrConfig->topLevelItem(row)) item->setText(1, translator_.tr(text));
}

void TfrmContrConfig::OnContrConfig(std::uintptr_t wParam, std::intptr_t lParam) {
    // Messages without the validity flag leave the rows as they were and do not count as a part
    // shown. A repeated part rewrites its rows and sets the same bit again.
    if ((lParam & static_cast<std::intptr_t>(wire::kValidValue)) == 0) return;
    const auto part = static_cast<int>(lParam & wire::kKindMask);
    if (part < 1 || part > 3) return;
    ContrConfigChange(part, static_cast<std::uint32_t>(wParam));
    partsShown_ |= 1u << part;
}

void TfrmContrConfig::ReadEnded() {
    // Bits 1 to 3, with bit 0 unused. Parts 1 and 3 alone give 0b1010, so the note appears; part 2
    // completes 0b1110 and it stays hidden.
    constexpr std::uint32_t kEveryPart = 0b1110;
    readingEnded_ = true;
    lblReadCut->setVisible(partsShown_ != kEveryPart);
}

void TfrmContrConfig::OnMessage(std::uintptr_t wParam, std::intptr_t lParam) {
    OnContrConfig(wParam, lParam);
}

void TfrmContrConfig::StartWorker() {
    state_.ViewContrConf = true;
    // The worker ends before the button goes; a call still queued then is dropped with it. The
    // parts come as messages posted before the button's last call, so they are shown by then.
    QPushButton* ok = bbOK;
    // The button is the context object, so the queued lambda runs on the button's thread, where
    // widgets may be touched. Only a call with on set to true ends the reading.
    RunWorker([this, ok] {
        RunThreadContrConfig(worker_, [this, ok](bool on) {
            QMetaObject::invokeMethod(
                ok,
                [this, ok, on] {
                    ok->setEnabled(on);
                    if (on) ReadEnded();
                },
                Qt::QueuedConnection);
        });
    });
}

void TfrmContrConfig::AfterStop() { state_.ViewContrConf = false; }

}  // namespace linkscout
