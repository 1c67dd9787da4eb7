/*
 * Carries numbered messages to a QObject through Qt's event queue. post drops numbers without an
 * event type, then wraps the message in an event that the receiver unwraps with From. One mutex
 * guards the receiver pointer against posts and destruction in other threads.
 */
#include "platform_qt/qt_message_target.h"

#include <QCoreApplication>
#include <QObject>

#include "platform_qt/event_hand_over.h"

namespace platform {

// The number must have an event type, as the result of TypeFor is dereferenced unchecked; post
// tests it first.
WindowMessageEvent::WindowMessageEvent(const WindowMessage& message)
    : QEvent(*TypeFor(message.message)), message_(message) {
    // Pairs with the acquire in From.
    HandOverRelease(this);
}

const WindowMessageEvent* WindowMessageEvent::From(const QEvent* e) {
    HandOverAcquire(e);
    return dynamic_cast<const WindowMessageEvent*>(e);
}

std::optional<QEvent::Type> WindowMessageEvent::TypeFor(std::uint32_t message) {
    // User is 1000 and MaxUser 65535, so message numbers 0 to 64535 have a type.
    constexpr std::uint32_t kRange = QEvent::MaxUser - QEvent::User;
    if (message > kRange) return std::nullopt;
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(message));
}

QtMessageTarget::QtMessageTarget(QObject* receiver) { setReceiver(receiver); }

// Drops the connection, whose lambda holds this.
QtMessageTarget::~QtMessageTarget() { setReceiver(nullptr); }

void QtMessageTarget::setReceiver(QObject* receiver) {
    std::lock_guard lock(mutex_);
    QObject::disconnect(destroyed_);
    receiver_ = receiver;
    if (receiver == nullptr) return;
    // Runs in the destroying thread before the receiver's pending events are discarded, so a
    // post either lands before that or sees no receiver.
    destroyed_ = QObject::connect(receiver, &QObject::destroyed, [this, receiver] {
        std::lock_guard inner(mutex_);
        if (receiver_ == receiver) receiver_ = nullptr;
    });
}

QObject* QtMessageTarget::receiver() const {
    std::lock_guard lock(mutex_);
    return receiver_;
}

void QtMessageTarget::post(const WindowMessage& message) {
    if (!WindowMessageEvent::TypeFor(message.message)) return;
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return;
    // Posted under the lock so that the receiver cannot be cleared in between; the queue owns the
    // event.
    QCoreApplication::postEvent(receiver_, new WindowMessageEvent(message));
}

}  // namespace platform
