#pragma once

// Window messages as Qt events: what PostMessage to a form was, posted to a QObject.

#include <QEvent>
#include <QMetaObject>
#include <mutex>
#include <optional>

#include "platform/window_message.h"

class QObject;

namespace platform {

// The event that carries one message. Its type is QEvent::User + the message number, so a
// receiver tells messages apart by type as a form told them apart by number.
class WindowMessageEvent : public QEvent {
  public:
    explicit WindowMessageEvent(const WindowMessage& message);
    const WindowMessage& message() const { return message_; }

    // The message event that e is, or null. Receivers look at a posted event through this
    // first: it also tells ThreadSanitizer of the hand-over from the posting thread.
    static const WindowMessageEvent* From(const QEvent* e);

    // nullopt for numbers beyond the range of user event types.
    static std::optional<QEvent::Type> TypeFor(std::uint32_t message);

  private:
    WindowMessage message_;
};

// Posts to one receiver from any thread. Nothing is posted while no receiver is set or after
// the receiver was destroyed; a message whose number has no event type is dropped (post
// returns nothing, as PostMessage's result was never read).
class QtMessageTarget : public MessageTarget {
  public:
    explicit QtMessageTarget(QObject* receiver = nullptr);
    ~QtMessageTarget() override;
    QtMessageTarget(const QtMessageTarget&) = delete;
    QtMessageTarget& operator=(const QtMessageTarget&) = delete;

    void setReceiver(QObject* receiver);
    QObject* receiver() const;

    void post(const WindowMessage& message) override;

  private:
    mutable std::mutex mutex_;
    QObject* receiver_ = nullptr;
    QMetaObject::Connection destroyed_;
};

}  // namespace platform
