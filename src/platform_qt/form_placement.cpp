/*
 * Remembers a window's position, size and maximised state as five integers under one settings key.
 * save() writes them and restore() reads them back, so the value names and state numbers must
 * match in both. Stored numbers are checked before use, since the file may hold anything: an
 * unusable size rejects the whole placement, an unusable position only the move.
 */
#include "platform_qt/form_placement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

// Values of "State" in the file; restore() maximises on exactly 2 and leaves the window state
// alone for any other number.
constexpr long long kNormal = 0;
constexpr long long kMaximized = 2;
// Passed as the default of a read to tell an absent value from a stored one; it lies outside the
// ranges restore() accepts.
constexpr long long kMissing = -1000000;

bool OnSomeScreen(const QRect& rect) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        // Enough of the window must be reachable to grab its title bar.
        const QRect common = screen->availableGeometry().intersected(rect);
        // Both must hold on a single screen: with an available area 1920 wide from 0, a window at
        // x = 1900 shows only 20 pixels there and does not count.
        if (common.width() >= 50 && common.height() >= 20) return true;
    }
    return false;
}

}  // namespace

FormPlacement::FormPlacement(SettingsStore store, std::string key)
    : store_(std::move(store)), key_(std::move(key)) {}

bool FormPlacement::restore(QWidget* window) const {
    if (window == nullptr) return false;
    const long long left = store_.readInteger(key_, "Left", kMissing);
    const long long top = store_.readInteger(key_, "Top", kMissing);
    const long long width = store_.readInteger(key_, "Width", kMissing);
    const long long height = store_.readInteger(key_, "Height", kMissing);
    // Checked while still long long, so that the casts to int below cannot change the value.
    if (width == kMissing || height == kMissing || width <= 0 || height <= 0 || width > 100000 ||
        height > 100000)
        return false;
    const QSize size(
        std::clamp(static_cast<int>(width), window->minimumWidth(), window->maximumWidth()),
        std::clamp(static_cast<int>(height), window->minimumHeight(), window->maximumHeight()));
    window->resize(size);
    if (left != kMissing && top != kMissing && std::abs(left) < 100000 && std::abs(top) < 100000) {
        const QRect rect(QPoint(static_cast<int>(left), static_cast<int>(top)), size);
        if (OnSomeScreen(rect)) window->move(rect.topLeft());
    }
    // Comes after the resize and move, so that the window has its normal geometry to go back to
    // when it is un-maximised.
    if (store_.readInteger(key_, "State", kNormal) == kMaximized)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    return true;
}

bool FormPlacement::save(const QWidget* window, std::error_code* reason) {
    if (window == nullptr) return false;
    // pos() includes the frame, as move() does; a maximised window keeps its normal size.
    const bool maximized = window->isMaximized() && window->normalGeometry().isValid();
    const QRect rect = maximized ? window->normalGeometry() : QRect(window->pos(), window->size());
    // Each value is a save of its own and the first failure ends the chain: values already written
    // stay, and reason is that of the failed write.
    return store_.writeInteger(key_, "Left", rect.x(), reason) &&
           store_.writeInteger(key_, "Top", rect.y(), reason) &&
           store_.writeInteger(key_, "Width", rect.width(), reason) &&
           store_.writeInteger(key_, "Height", rect.height(), reason) &&
           store_.writeInteger(key_, "State", maximized ? kMaximized : kNormal, reason);
}

}  // namespace platform
