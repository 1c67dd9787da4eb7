#pragma once

// A view fed by a worker: shown, it clears its run flag, becomes the receiver of its private
// message and starts its worker; closed (or destroyed), it stops the worker between two
// exchanges, stops receiving (messages still queued are dropped), sets its run flag and runs
// its close-down. It hides only after all that: a second OK, Escape or close while the worker
// stops is ignored.

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>

#include "modules/linkscout/view_forms.h"
#include "modules/linkscout/view_workers.h"
#include "platform/dictionary.h"
#include "platform_qt/translator.h"

namespace linkscout {

struct TLinkScoutState;
class ViewHub;

class WorkerView : public QDialog {
  public:
    WorkerView(TLinkScoutState& state, ViewHub& hub, const platform::Dictionary* dictionary,
               std::atomic<bool>& runEnded, std::uint32_t message, QWidget* parent);

  protected:
    // The handler of the view's message.
    virtual void OnMessage(std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // Starts the worker (FormShow), and what follows its stop (FormClose).
    virtual void StartWorker() = 0;
    virtual void AfterStop() {}
    // Derived destructors call it, while their part still exists.
    void FormClose();
    void RunWorker(std::function<void()> body) { thread_.Start(std::move(body)); }

    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

    TLinkScoutState& state_;
    std::atomic<bool>& runEnded_;  // the view's flag in ThreadFlags
    ViewHub& hub_;
    platform::WidgetTranslator translator_;
    WorkerStop stop_;
    ViewWorker worker_;

  private:
    std::uint32_t message_;
    ViewWorkerThread thread_;
    bool shown_ = false;
    bool closing_ = false;
};

}  // namespace linkscout
