/*
 * Passes record-state reports to the camera, directly on the sink's own thread and through Qt's
 * event queue from others.
 */
#include "korvan/video/ewclid/ewclid_notify.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "korvan/video/ewclid/ewclid_camera.h"

namespace korvan {

TkvsVideoNotify::TkvsVideoNotify(TkvsEwclidCamera* Camera)
    : camera_(Camera), uiThread_(std::this_thread::get_id()) {}

ewclid::HResult TkvsVideoNotify::OnRecordStateChange(bool Recording) {
    if (std::this_thread::get_id() == uiThread_) {
        Deliver(Recording);
        return ewclid::kOk;
    }
    auto* app = QCoreApplication::instance();
    if (!app) return ewclid::kFail;  // no event loop to reach the user-interface thread
    // The lambda's shared pointer keeps the sink alive until the queued report runs;
    // shared_from_this requires a sink owned by a shared_ptr.
    QMetaObject::invokeMethod(
        app, [self = shared_from_this(), Recording] { self->Deliver(Recording); },
        Qt::QueuedConnection);
    // Means queued, not yet delivered.
    return ewclid::kOk;
}

void TkvsVideoNotify::Deliver(bool Recording) {
    if (camera_) camera_->RecordStateChanged(Recording);
}

}  // namespace korvan
