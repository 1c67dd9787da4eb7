#include "modules/linkscout/status_view.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/view_decoding.h"
#include "modules/linkscout/view_hub.h"
#include "modules/linkscout/wire.h"
#include "platform_qt/qt_message_target.h"

namespace linkscout {

TfrmStatus::TfrmStatus(TLinkScoutState& state, ViewHub& hub, const platform::Dictionary* dictionary,
                       QWidget* parent)
    : QDialog(parent, Qt::Tool),
      state_(state),
      hub_(hub),
      translator_(dictionary),
      stop_(state.ThreadFlags.IsThreadEndStatus),
      worker_{state, stop_,
              [&hub](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { hub.post(m, w, l); }} {
    setObjectName("frmStatus");
    setWindowTitle("Status window");
    resize(351, 318);
    lblPoint = BoldLabel("lblPoint", "Area decription");
    lvStatus = StateList("lvStatus", 180, 148);
    BitBtn1 = OkButton("BitBtn1", this);
    FormLayout(this, lvStatus, BitBtn1, lblPoint);
    translator_.translate(this);
}

TfrmStatus::~TfrmStatus() { FormClose(); }

void TfrmStatus::AddRows(bool wide) {
    lvStatus->clear();
    for (const auto& row : wide ? StatusRows32() : StatusRows14()) {
        auto* item = AddStateRow(lvStatus, translator_.tr(std::string_view(row.object)),
                                 translator_.tr(std::string_view("Unknown")));
        item->setData(0, kImageRole, row.image);
    }
}

void TfrmStatus::ShowStatus() { AddRows(false); }
void TfrmStatus::ShowStatus32() { AddRows(true); }

void TfrmStatus::ChangeState(const char* ItemName, const std::string& Value) {
    ChangeRowState(lvStatus, 0, lvStatus->topLevelItemCount(),
                   translator_.tr(std::string_view(ItemName)), translator_.tr(Value));
}

void TfrmStatus::HookStatusChange(std::int32_t Status) {
    for (const auto& s : linkscout::HookStatusChange(Status))
        ChangeState(s.object.c_str(), s.state);
}

void TfrmStatus::HookStatusChange32(std::int32_t Status) {
    for (const auto& s : linkscout::HookStatusChange32(Status))
        ChangeState(s.object.c_str(), s.state);
}

void TfrmStatus::OnStatus(std::uintptr_t wParam, std::intptr_t lParam) {
    if ((wParam & wire::kValidValue) == 0) {
        const auto unknown = translator_.tr(std::string_view("Unknown"));
        for (int i = 0; i < lvStatus->topLevelItemCount(); ++i)
            lvStatus->topLevelItem(i)->setText(1, unknown);
        return;
    }
    const auto word = static_cast<std::int32_t>(lParam);
    if (state_.ThStModel == wire::kModelKT870)
        HookStatusChange32(word);
    else
        HookStatusChange(word);
}

bool TfrmStatus::event(QEvent* e) {
    if (const auto* m = dynamic_cast<platform::WindowMessageEvent*>(e)) {
        // Messages still queued when the form closed are dropped.
        if (shown_ && m->message().message == wire::WM_STATUS)
            OnStatus(m->message().wParam, m->message().lParam);
        return true;
    }
    return QDialog::event(e);
}

void TfrmStatus::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (!shown_) FormShow();
}

void TfrmStatus::FormShow() {
    shown_ = true;
    hub_.setStatusView(this);
    stop_.Start();
    thread_.Start([this] { RunThreadStatus(worker_); });
}

void TfrmStatus::done(int r) {
    FormClose();
    QDialog::done(r);
}

void TfrmStatus::FormClose() {
    if (!shown_) return;
    shown_ = false;
    thread_.Stop(stop_);
    hub_.setStatusView(nullptr);
    CloseStatusExchange(state_);
}

}  // namespace linkscout
