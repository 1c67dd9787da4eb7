#include "korvan/video/qt/video_window.h"

#include <QCoreApplication>
#include <QObject>

#include "korvan/components/plan/qt_plan_timer.h"
#include "platform_qt/qt_message_target.h"

namespace korvan {

namespace {

// Runs posted window messages through the video system's procedure.
class HiddenWindowObject : public QObject {
  public:
    explicit HiddenWindowObject(TkvsWindowProc WndProc) : proc_(std::move(WndProc)) {}

    bool event(QEvent* Event) override {
        if (const auto* message = platform::WindowMessageEvent::From(Event)) {
            proc_(message->message());
            return true;
        }
        return QObject::event(Event);
    }

  private:
    TkvsWindowProc proc_;
};

// The hidden window as the video system holds it: the object and the target that posts to it.
class HiddenWindow : public platform::MessageTarget {
  public:
    explicit HiddenWindow(TkvsWindowProc WndProc)
        : object_(std::make_unique<HiddenWindowObject>(std::move(WndProc))),
          target_(object_.get()) {}
    ~HiddenWindow() override { target_.setReceiver(nullptr); }
    void post(const platform::WindowMessage& Message) override { target_.post(Message); }

  private:
    std::unique_ptr<HiddenWindowObject> object_;
    platform::QtMessageTarget target_;
};

const bool kInstalled = [] {
    UseQtHiddenWindows();
    return true;
}();

}  // namespace

void UseQtHiddenWindows() {
    (void)kInstalled;
    SetDefaultVideoTimers(&plan::DefaultPlanTimers());
    SetHiddenWindowFactory([](TkvsWindowProc WndProc) -> std::unique_ptr<platform::MessageTarget> {
        // Without an application there is no event loop: the video system keeps its own queue.
        if (QCoreApplication::instance() == nullptr) return nullptr;
        return std::make_unique<HiddenWindow>(std::move(WndProc));
    });
}

void SetMonitorReceiver(TkvsVideoSystem& VideoSystem, QObject* Receiver) {
    if (Receiver == nullptr)
        VideoSystem.SetMonitorHandle(nullptr);
    else
        VideoSystem.SetMonitorHandle(std::make_unique<platform::QtMessageTarget>(Receiver));
}

}  // namespace korvan
