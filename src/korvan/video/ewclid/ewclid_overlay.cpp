/*
 * Creates and releases the shared overlay. Show obtains the interface through the router factory
 * and then a handle from it, which Resize passes back and Hide releases. Shown turns true only
 * once creation has succeeded, and failures in Show are logged, not thrown on.
 */
#include "korvan/video/ewclid/ewclid_overlay.h"

#include <exception>
#include <string>

#include "korvan/log/package_log.h"
#include "korvan/video/ewclid/ewclid_codes.h"

namespace korvan {

using namespace ewclid;

TkvsEwclidOverlay::TkvsEwclidOverlay(EwclidRouterFactory RouterFactory)
    : routerFactory_(std::move(RouterFactory)) {}

TkvsEwclidOverlay::~TkvsEwclidOverlay() { Hide(); }

void TkvsEwclidOverlay::Show() {
    try {
        OverlayCtrl = Query<IEwclidVideoOverlay>(routerFactory_());
    } catch (const std::exception&) {
        OverlayCtrl.reset();  // the server is gone: no overlay either
    }
    // Reached both after an exception and when the router lacks the interface, so either case logs
    // 381.
    if (!OverlayCtrl) {
        LogError(kLogNoOverlay, "Error create IEwclidVideoOverlay");
        return;
    }
    const HResult result =
        OverlayCtrl->CreateOverlay(kOverlayWidth, kOverlayHeight, kOverlayFourcc, OverlayHandle);
    if (Succeeded(result))
        Shown = true;
    else
        LogError(kLogCreateOverlay,
                 "Could not create overlay (error code: " + std::to_string(result) + ")");
}

void TkvsEwclidOverlay::Hide() {
    Shown = false;
    if (!OverlayHandle) return;
    try {
        // The handle goes before the interface that created it.
        OverlayHandle.reset();
        OverlayCtrl.reset();
    } catch (const std::exception&) {
        LogError(kLogDestroyOverlay, "Error destroy overlay");
    }
}

void TkvsEwclidOverlay::Resize(const ScreenRect& Rect) {
    if (OverlayCtrl) OverlayCtrl->SetOverlayRect(OverlayHandle, Rect, kOverlayRectFlags);
}

}  // namespace korvan
