#pragma once

#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>

#include "datagate/provider_host.h"

namespace datagate {

// A posted window message as a Qt event: type QEvent::User + the message number, with the
// message's wParam and lParam.
class WindowMessageEvent : public QEvent {
  public:
    explicit WindowMessageEvent(const platform::WindowMessage& message)
        : QEvent(TypeFor(message.message)), message_(message) {}

    static QEvent::Type TypeFor(std::uint32_t message) {
        return static_cast<QEvent::Type>(QEvent::User + message);
    }
    const platform::WindowMessage& message() const { return message_; }

  private:
    platform::WindowMessage message_;
};

// The provider's host in a Qt program: WM_DBRECONNECT is posted to the main window as a
// WindowMessageEvent, pumping is QCoreApplication::processEvents, message boxes are
// QMessageBox, terminating quits the application. Use it on the user-interface thread.
// A program that creates providers before its event loop runs checks terminated() before
// calling exec(), since quitting a loop that does not run yet does nothing.
class QtProviderHost : public ProviderHost {
  public:
    explicit QtProviderHost(QObject* mainForm = nullptr);
    ~QtProviderHost() override;

    void setMainForm(QObject* mainForm);
    bool terminated() const { return terminated_; }

    platform::MessageTarget* mainForm() override;
    void processMessages() override;
    void waitPumping(std::chrono::milliseconds pause) override;
    bool applicationRunning() override;
    void terminateApplication() override;
    void showError(std::string_view caption, std::string_view text) override;
    bool askRetry(std::string_view caption, std::string_view text) override;

  private:
    class Poster : public platform::MessageTarget {
      public:
        void post(const platform::WindowMessage& message) override;
        QPointer<QObject> receiver;
    };

    Poster poster_;
    std::atomic<bool> terminated_{false};
    QPointer<QEventLoop> waiting_;
};

}  // namespace datagate
