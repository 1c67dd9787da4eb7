#pragma once

// The video system's hidden window and the host's monitor receiver as Qt objects.

#include "korvan/video/video_system.h"
#include "platform/export.h"

class QObject;

namespace korvan {

// From here on, video systems post their full-view toggle to a hidden QObject and run it from
// the event loop, and their adapters get QTimer-based timers. libKorvan.so does this when it
// loads.
KV_EXPORT void UseQtHiddenWindows();

// Messages 0x602..0x604 of the video system become Qt events posted to Receiver (nullptr:
// none); nothing is posted once Receiver is destroyed.
KV_EXPORT void SetMonitorReceiver(TkvsVideoSystem& VideoSystem, QObject* Receiver);

}  // namespace korvan
