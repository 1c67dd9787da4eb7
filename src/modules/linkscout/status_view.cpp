/*
 * Shows status items as rows of name and state, and rewrites the states as status words arrive.
 * ShowStatus or ShowStatus32 builds the rows as "Unknown". StartWorker launches the polling; each
 * message passes through OnMessage to OnStatus, which picks a decoder by model, and ChangeState
 * writes each decoded pair into its row.
 */
#include "modules/linkscout/status_view.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/row_images.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/view_decoding.h"
#include "modules/linkscout/view_hub.h"
#include "modules/linkscout/wire.h"
#include "platform_qt/qt_message_target.h"

namespace linkscout {

TfrmStatus::TfrmStatus(TLinkScoutState& state, ViewHub& hub, const platform::Dictionary* dictionary,
                       QWidget* parent)
    : WorkerView(state, hub, dictionary, state.ThreadFlags.IsThreadEndStatus, wire::WM_STATUS,
                 parent) {
    setObjectName("frmStatus");
    setWindowTitle("Status window");
    resize(351, 318);
    lblPoint = BoldLabel("lblPoint", "Area decription");
    lvStatus = StateList("lvStatus", 180, 148);
    BitBtn1 = OkButton("BitBtn1", this);
    FormLayout(this, lvStatus, BitBtn1, lblPoint);
    translator_.translate(this);
}

// Called here and not left to the base destructor, where virtual calls no longer reach this
// class's AfterStop.
TfrmStatus::~TfrmStatus() { FormClose(); }

void TfrmStatus::AddRows(bool wide) {
    lvStatus->clear();
    for (const auto& row : wide ? StatusRows32() : StatusRows14()) {
        auto* item = AddStateRow(lvStatus, translator_.tr(std::string_view(row.object)),
                                 translator_.tr(std::string_view("Unknown")));
        // The icon alone does not tell its image number, so the number is stored on the item too.
        item->setData(0, kImageRole, row.image);
        item->setIcon(0, StatusGlyph(row.image));
    }
}

void TfrmStatus::ShowStatus() { AddRows(false); }
void TfrmStatus::ShowStatus32() { AddRows(true); }

// AddRows stores translated captions, so the name has to go through the same translator to match
// its row.
void TfrmStatus::ChangeState(const char* ItemName, const std::string& Value) {
    ChangeRowState(lvStatus, 0, lvStatus->topLevelItemCount(),
                   translator_.tr(std::string_view(ItemName)), translator_.tr(Value));
}

void TfrmStatus::HookStatusChange(std::int32_t Status) {
    // The qualified name picks the free decoder; unqualified, the member of the same name would be
    // found, which returns nothing to loop over.
    for (const auto& s : linkscout::HookStatusChange(Status))
        ChangeState(s.object.c_str(), s.state);
}

void TfrmStatus::HookStatusChange32(std::int32_t Status) {
    for (const auto& s : linkscout::HookStatusChange32(Status))
        ChangeState(s.object.c_str(), s.state);
}

void TfrmStatus::OnStatus(std::uintptr_t wParam, std::intptr_t lParam) {
    if ((wParam & wire::kValidValue) == 0) {
        // Every row is reset, so no state of an earlier reading stays on screen as if it were
        // current.
        const auto unknown = translator_.tr(std::string_view("Unknown"));
        for (int i = 0; i < lvStatus->topLevelItemCount(); ++i)
            lvStatus->topLevelItem(i)->setText(1, unknown);
        return;
    }
    const auto word = static_cast<std::int32_t>(lParam);
    // The model is looked up for each message and has to agree with the rows built: ShowStatus32
    // for kModelKT870, ShowStatus otherwise.
    if (state_.ThStModel == wire::kModelKT870)
        HookStatusChange32(word);
    else
        HookStatusChange(word);
}

void TfrmStatus::OnMessage(std::uintptr_t wParam, std::intptr_t lParam) {
    OnStatus(wParam, lParam);
}

void TfrmStatus::StartWorker() {
    // The lambda captures this, so the form has to live until the worker has ended.
    RunWorker([this] { RunThreadStatus(worker_); });
}

void TfrmStatus::AfterStop() { CloseStatusExchange(state_); }

}  // namespace linkscout
