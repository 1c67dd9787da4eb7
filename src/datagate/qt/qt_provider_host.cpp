/*
 * Connects the provider to a Qt application: posted messages become Qt events, waits run a nested
 * event loop, and questions open modal message boxes. The main form is held in the poster's
 * QPointer, which turns null when the form is destroyed. terminated_ and waiting_ link
 * terminateApplication with a wait in progress.
 */
#include "datagate/qt/qt_provider_host.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace datagate {
namespace {

// A main form that is no widget, or none at all, gives way to the active window, which may be
// null.
QWidget* ParentOf(QObject* mainForm) {
    auto* widget = qobject_cast<QWidget*>(mainForm);
    return widget ? widget : QApplication::activeWindow();
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtProviderHost::QtProviderHost(QObject* mainForm) { poster_.receiver = mainForm; }

QtProviderHost::~QtProviderHost() = default;

void QtProviderHost::setMainForm(QObject* mainForm) { poster_.receiver = mainForm; }

void QtProviderHost::Poster::post(const platform::WindowMessage& message) {
    // postEvent takes ownership of the event, so it must be allocated with new and is not deleted
    // here.
    if (receiver) QCoreApplication::postEvent(receiver.data(), new WindowMessageEvent(message));
}

platform::MessageTarget* QtProviderHost::mainForm() {
    return poster_.receiver ? &poster_ : nullptr;
}

void QtProviderHost::processMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void QtProviderHost::waitPumping(std::chrono::milliseconds pause) {
    if (!QCoreApplication::instance() || terminated_) return;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(pause.count()), &loop, &QEventLoop::quit);
    // The loop is the receiver, so this connection disappears with it when the function returns.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop,
                     &QEventLoop::quit);
    // Lets terminateApplication, called from an event handled inside exec, end this loop.
    waiting_ = &loop;
    loop.exec();
    waiting_ = nullptr;
}

bool QtProviderHost::applicationRunning() {
    return QCoreApplication::instance() && !QCoreApplication::closingDown() && !terminated_;
}

void QtProviderHost::terminateApplication() {
    terminated_ = true;
    if (waiting_) waiting_->quit();
    if (QCoreApplication::instance()) QCoreApplication::quit();
}

void QtProviderHost::showError(std::string_view caption, std::string_view text) {
    QMessageBox box(QMessageBox::Critical, FromUtf8(caption), FromUtf8(text), QMessageBox::Ok,
                    ParentOf(poster_.receiver.data()));
    box.exec();
}

bool QtProviderHost::askRetry(std::string_view caption, std::string_view text) {
    QMessageBox box(QMessageBox::Critical, FromUtf8(caption), FromUtf8(text),
                    QMessageBox::Retry | QMessageBox::Cancel, ParentOf(poster_.receiver.data()));
    // Escape or closing the box counts as Cancel and gives false.
    return box.exec() == QMessageBox::Retry;
}

}  // namespace datagate
