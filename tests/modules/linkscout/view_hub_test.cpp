// The dispatcher's effects and the private messages reach the views through the hub: on the
// user-interface thread, and only while a view exists; a wait for a worker runs the calls the
// worker waits for, whatever the event queue holds before them.

#include "modules/linkscout/view_hub.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <thread>

#include "converter_line.h"
#include "korvan/comm/frame.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/run_thread.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/view_forms.h"
#include "modules/linkscout/view_workers.h"
#include "modules/linkscout/wire.h"
#include "support/qt/qt_app.h"
#include "ui_watchdog.h"

namespace linkscout {
namespace {

// A view that records its messages and setter calls with the thread they ran on, in logs
// that outlive it.
struct Log {
    std::vector<std::uint32_t> zones;
    std::vector<bool> onUiThread;
};

class Recorder : public QObject, public VGConfigView {
  public:
    explicit Recorder(Log* log = nullptr) : log_(log) {}
    std::vector<platform::WindowMessage> messages;

    void SetAreaConfig(std::uint32_t) override {}
    void SetZoneConfig(std::uint32_t value) override {
        log_->zones.push_back(value);
        log_->onUiThread.push_back(QThread::currentThread() == thread());
    }
    void SetRelayConfig(std::uint32_t) override {}

  protected:
    bool event(QEvent* e) override {
        if (const auto* m = platform::WindowMessageEvent::From(e)) {
            messages.push_back(m->message());
            return true;
        }
        return QObject::event(e);
    }

  private:
    Log* log_;
};

// Counts the private messages delivered to any object of the application.
class MessageSpy : public QObject {
  public:
    MessageSpy() { QCoreApplication::instance()->installEventFilter(this); }
    ~MessageSpy() override { QCoreApplication::instance()->removeEventFilter(this); }
    int delivered = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (platform::WindowMessageEvent::From(e) != nullptr) ++delivered;
        return false;
    }
};

// Runs body on a worker while the user-interface thread keeps handling events.
template <typename Body>
void OnWorker(Body body) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
}

TEST(ViewHub, PrivateMessagesArePostedToTheirViewWhileItExists) {
    test::QtApp();
    ViewHub hub;
    auto contrConfig = std::make_unique<Recorder>();
    Recorder status;
    hub.setContrConfigView(contrConfig.get());
    hub.setStatusView(&status);
    hub.PostContrConfig(0xABCD, 2);
    hub.post(wire::WM_STATUS, 0, 0x1234);
    hub.post(wire::WM_VGSTATUS, 1, 1);  // no alarm-controller status view
    EXPECT_TRUE(contrConfig->messages.empty()) << "posted, not sent";
    QCoreApplication::processEvents();
    ASSERT_EQ(contrConfig->messages.size(), 1u);
    EXPECT_EQ(contrConfig->messages[0].message, wire::WM_CONTRCONFIG);
    EXPECT_EQ(contrConfig->messages[0].wParam, 0xABCDu);
    EXPECT_EQ(contrConfig->messages[0].lParam, 2 | static_cast<std::intptr_t>(wire::kValidValue));
    ASSERT_EQ(status.messages.size(), 1u);
    EXPECT_EQ(status.messages[0].lParam, 0x1234);

    // Posted for a view that is gone, or was gone before it was handled: dropped.
    MessageSpy spy;
    hub.PostContrConfig(1, 1);
    contrConfig.reset();
    hub.PostContrConfig(1, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.delivered, 0);
}

TEST(ViewHub, SettersRunOnTheUserInterfaceThreadOnlyWhileTheViewExists) {
    test::QtApp();
    ViewHub hub;
    Log log;
    hub.SetZoneConfig(1);  // no view registered
    auto view = std::make_unique<Recorder>(&log);
    hub.setVGConfigView(view.get(), view.get());
    hub.SetZoneConfig(2);
    OnWorker([&] { hub.SetZoneConfig(3); });
    EXPECT_EQ(log.zones, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(log.onUiThread, (std::vector<bool>{true, true}));
    view.reset();  // still registered, but gone
    hub.SetZoneConfig(4);
    OnWorker([&] { hub.SetZoneConfig(5); });
    EXPECT_EQ(log.zones, (std::vector<std::uint32_t>{2, 3}));
}

// A view's stop that begins in a posted event, with the worker's call posted behind it: the
// event loop does not deliver that call before the stop's handler returns, so the stop runs it
// itself, or the worker and the window wait for each other for good.
TEST(ViewHub, AStopRunsTheWorkersCallQueuedBehindIt) {
    test::QtApp();
    ViewHub hub;
    ViewWorkerThread thread(hub.calls());
    WorkerStop stop;
    std::latch go(1);
    bool ran = false;
    thread.Start([&] {
        go.wait();
        hub.calls().Run([&] { ran = true; });
    });
    bool stopped = false;
    QTimer::singleShot(0, [&] {
        thread.Stop(stop);
        stopped = true;
    });
    go.count_down();
    ASSERT_TRUE(test::WaitWithoutEvents([&] { return hub.calls().Waiting() == 1; }));

    test::UiWatchdog watchdog;
    while (!stopped) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_FALSE(watchdog.Fired()) << "the stop waited until the watchdog woke it";
    EXPECT_TRUE(ran);
    EXPECT_FALSE(thread.Running());
}

// The main window's rows, recording the converter versions shown and the thread they ran on.
class VersionRows : public QObject, public ControllerRowsView {
  public:
    void MarkNoResponse(std::int32_t) override {}
    void WriteModel(std::int32_t, const ModelWrite&) override {}
    void ShowLNKVersion(std::int32_t com, std::int32_t, std::int32_t) override {
        shown.push_back(com);
        onUiThread = onUiThread && QThread::currentThread() == thread();
    }
    void ShowLeftChanged(std::int32_t, const std::string&) override {}
    std::vector<std::int32_t> shown;
    bool onUiThread = true;
};

// Ends the test run when the window thread does not come back: a hang fails at once.
class HangGuard {
  public:
    explicit HangGuard(const char* what)
        : thread_([this, what] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) {
                  std::printf("HUNG: %s\n", what);
                  std::fflush(stdout);
                  std::_Exit(1);
              }
          }) {}
    ~HangGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// A Cancel over two converter ports whose polls fetch reports that the dispatcher shows in the
// main window: the clean-ups run at once, and their replies are dispatched on the window
// thread, which waits for them (a call from another thread would wait for it for good).
TEST(ViewHub, ACancelOverTwoConverterPortsShowsWhatItsPollsFetchOnTheWindowThread) {
    test::QtApp();
    ViewHub hub;
    VersionRows rows;
    hub.setMainWindow(&rows, &rows);
    TLinkScoutState state;
    state.Views = &hub;
    state.CPNum = 8;
    test::ConverterLine lines[2];
    std::vector<RunPort> ports;
    for (auto& line : lines) {
        line.sim.QueueReport(test::ConverterSim::Code(0, 0, 0xD6) + "02020001");
        line.sim.Answer(korvan::WrapSendString(LNKOwnCommand(0xF1)));
        ports.push_back({state.gPortList.CreatePort(line.path(), false), true});
    }
    {
        const HangGuard guard("the Cancel's clean-ups and the window thread wait for each other");
        CancelAnalysisCleanup(state, ports);
    }
    std::sort(rows.shown.begin(), rows.shown.end());
    EXPECT_EQ(rows.shown, (std::vector<std::int32_t>{0, 1}));
    EXPECT_TRUE(rows.onUiThread);
    for (auto& line : lines) EXPECT_FALSE(line.sim.Started());
    state.Views = nullptr;
}

}  // namespace
}  // namespace linkscout
