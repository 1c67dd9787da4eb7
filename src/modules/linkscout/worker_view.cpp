/*
 * Ties one worker run to the time a dialog is on screen. The first showEvent wires up the message
 * receiver and calls StartWorker, and FormClose undoes that in reverse, reached from done or a
 * derived destructor. Both hang on shown_, which also gates what reaches OnMessage.
 */
#include "modules/linkscout/worker_view.h"

#include "modules/linkscout/view_hub.h"
#include "platform_qt/qt_message_target.h"

namespace linkscout {

WorkerView::WorkerView(TLinkScoutState& state, ViewHub& hub, const platform::Dictionary* dictionary,
                       std::atomic<bool>& runEnded, std::uint32_t message, QWidget* parent)
    : QDialog(parent, Qt::Tool),
      state_(state),
      runEnded_(runEnded),
      hub_(hub),
      translator_(dictionary),
      worker_{state, stop_,
              [&hub](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { hub.post(m, w, l); }},
      message_(message),
      thread_(hub.calls()) {}

bool WorkerView::event(QEvent* e) {
    if (const auto* m = platform::WindowMessageEvent::From(e)) {
        if (shown_ && m->message().message == message_)
            OnMessage(m->message().wParam, m->message().lParam);
        return true;
    }
    return QDialog::event(e);
}

void WorkerView::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (shown_) return;
    shown_ = true;
    // The receiver is set before the worker starts, so that its first message already has a
    // target.
    hub_.setReceiver(message_, this);
    runEnded_ = false;
    stop_.Start();
    StartWorker();
}

void WorkerView::done(int r) {
    if (closing_) return;
    closing_ = true;
    FormClose();
    closing_ = false;
    QDialog::done(r);
}

void WorkerView::FormClose() {
    if (!shown_) return;
    // Cleared first, so a message handled while the thread stops no longer reaches OnMessage, and
    // a later call from a destructor returns at once.
    shown_ = false;
    thread_.Stop(stop_);
    hub_.setReceiver(message_, nullptr);
    runEnded_ = true;
    AfterStop();
}

}  // namespace linkscout
