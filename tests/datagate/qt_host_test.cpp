// The Qt host of the provider: the message event, pumping, termination and the two message
// boxes, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <chrono>

#include "datagate/data_gate_base.h"
#include "datagate/qt/qt_provider_host.h"
#include "support/qt/qt_app.h"

namespace {

using datagate::QtProviderHost;
using datagate::WindowMessageEvent;

// Stands in for the main form and keeps the reconnect messages it gets; other events go on to
// QObject.
class Receiver : public QObject {
  public:
    std::vector<platform::WindowMessage> received;

  protected:
    bool event(QEvent* e) override {
        if (e->type() == WindowMessageEvent::TypeFor(datagate::WM_DBRECONNECT)) {
            // The event type was just compared, which makes this cast valid.
            received.push_back(static_cast<WindowMessageEvent*>(e)->message());
            return true;
        }
        return QObject::event(e);
    }
};

// Answers the next message box with the given button once it is shown.
void Answer(QMessageBox::StandardButton button) {
    // A message box blocks its caller in an event loop of its own, so the click has to come from a
    // timer that was started beforehand.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, button] {
        // The timer fires every 5 ms until a box is up, so it does not matter how long the box
        // takes to appear.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->button(button)->click();
            // Deleted later because this code runs inside the timer's own signal.
            timer->deleteLater();
        }
    });
    timer->start(5);
}

TEST(QtProviderHost, PostsTheReconnectMessageToTheMainForm) {
    test::QtApp();
    QtProviderHost host;
    EXPECT_EQ(host.mainForm(), nullptr);
    Receiver receiver;
    host.setMainForm(&receiver);
    ASSERT_NE(host.mainForm(), nullptr);
    host.mainForm()->post({datagate::WM_DBRECONNECT, 1, 2});
    EXPECT_TRUE(receiver.received.empty());  // posted, not sent
    // A posted event waits in the queue until this call delivers it.
    host.processMessages();
    ASSERT_EQ(receiver.received.size(), 1u);
    EXPECT_EQ(receiver.received[0].wParam, 1u);
    EXPECT_EQ(receiver.received[0].lParam, 2);
    EXPECT_EQ(WindowMessageEvent::TypeFor(1548), static_cast<QEvent::Type>(QEvent::User + 1548));
}

TEST(QtProviderHost, WaitingPumpsAndTerminatingEndsTheWait) {
    test::QtApp();
    QtProviderHost host;
    EXPECT_TRUE(host.applicationRunning());
    bool fired = false;
    // A timer of zero fires as soon as events are processed, so it shows that the wait pumps
    // rather than sleeps.
    QTimer::singleShot(0, [&] { fired = true; });
    host.waitPumping(std::chrono::milliseconds(20));
    EXPECT_TRUE(fired);

    // Terminating from code that runs during the wait ends it long before its pause.
    QTimer::singleShot(0, [&] { host.terminateApplication(); });
    const auto start = std::chrono::steady_clock::now();
    host.waitPumping(std::chrono::minutes(5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(host.applicationRunning());
    EXPECT_TRUE(host.terminated());
}

TEST(QtProviderHost, MessageBoxesReturnTheAnswer) {
    test::QtApp();
    QtProviderHost host;
    // The answer must be armed before the call, which returns after the box is closed.
    Answer(QMessageBox::Ok);
    host.showError("Error", "DB version wrong. Current version: 55, need version: 56");
    Answer(QMessageBox::Retry);
    EXPECT_TRUE(host.askRetry("Confirmation", "Database connection failed with message\r\n<x>"));
    Answer(QMessageBox::Cancel);
    EXPECT_FALSE(host.askRetry("Confirmation", "Database connection failed with message\r\n<x>"));
}

}  // namespace
