#include "platform_qt/qt_message_target.h"

#include <QCoreApplication>
#include <QObject>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(__SANITIZE_THREAD__)
#define __SANITIZE_THREAD__ 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

// Qt's posted-event queue hands an event over under a lock that ThreadSanitizer cannot see (Qt
// is not built with it): the poster's release and the receiver's acquire say it instead.
void HandOverRelease([[maybe_unused]] const QEvent* e) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<QEvent*>(e));
#endif
}

void HandOverAcquire([[maybe_unused]] const QEvent* e) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<QEvent*>(e));
#endif
}

}  // namespace

WindowMessageEvent::WindowMessageEvent(const WindowMessage& message)
    : QEvent(*TypeFor(message.message)), message_(message) {
    HandOverRelease(this);
}

const WindowMessageEvent* WindowMessageEvent::From(const QEvent* e) {
    HandOverAcquire(e);
    return dynamic_cast<const WindowMessageEvent*>(e);
}

std::optional<QEvent::Type> WindowMessageEvent::TypeFor(std::uint32_t message) {
    constexpr std::uint32_t kRange = QEvent::MaxUser - QEvent::User;
    if (message > kRange) return std::nullopt;
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(message));
}

QtMessageTarget::QtMessageTarget(QObject* receiver) { setReceiver(receiver); }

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
    QCoreApplication::postEvent(receiver_, new WindowMessageEvent(message));
}

}  // namespace platform
