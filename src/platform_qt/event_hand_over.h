#pragma once

#include <QEvent>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(__SANITIZE_THREAD__)
#define __SANITIZE_THREAD__ 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

// Qt's posted-event queue hands an event over under a lock that ThreadSanitizer cannot see (Qt
// is not built with it): the poster's release and the receiver's acquire say it instead.
inline void HandOverRelease([[maybe_unused]] const QEvent* e) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<QEvent*>(e));
#endif
}

inline void HandOverAcquire([[maybe_unused]] const QEvent* e) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<QEvent*>(e));
#endif
}

}  // namespace platform
