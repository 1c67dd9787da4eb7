/*
 * Draws a marker and turns mouse events into its callbacks, while a KorPointModel decides on
 * state, frame and timing. The model calls back for two things: the image count of a state and a
 * repaint. A timer tick thus ends in update(), and the next paintEvent asks the model what to
 * draw.
 */
#include "korvan/components/plan/kor_point.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "korvan/components/plan/qt_plan_timer.h"

namespace korvan {

TKorPoint::TKorPoint(QWidget* parent, plan::PlanTimerFactory* timers)
    : QWidget(parent), color_(palette().color(QPalette::Button)) {
    resize(plan::kPointSize, plan::kPointSize);
    model_ = std::make_unique<plan::KorPointModel>(
        timers ? *timers : plan::DefaultPlanTimers(),
        [this](int state) { return ImageCount(state); }, [this] { update(); });
}

TKorPoint::~TKorPoint() = default;

// States 1 to 3 map to slots 0 to 2. No value means no list, painted as a plain fill; a count of 0
// means a list without images, which paints nothing.
std::optional<int> TKorPoint::ImageCount(int state) const {
    if (state < plan::kStateNormal || state > plan::kStateAlarm) return std::nullopt;
    const TImageList* list = images_[static_cast<std::size_t>(state - 1)];
    if (!list) return std::nullopt;
    return list->Count();
}

void TKorPoint::SetColor(const QColor& color) {
    color_ = color;
    update();
}

void TKorPoint::SetPopupMenu(QMenu* menu) { popup_ = menu; }

void TKorPoint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto what = model_->WhatToPaint();
    switch (what.kind) {
        case plan::KorPointModel::Paint::Kind::Image:
            painter.drawPixmap(0, 0,
                               images_[static_cast<std::size_t>(State() - 1)]->Get(what.image));
            break;
        case plan::KorPointModel::Paint::Kind::Fill:
            painter.fillRect(rect(), color_);
            break;
        case plan::KorPointModel::Paint::Kind::Nothing:
            break;
    }
}

void TKorPoint::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
    if (onMouseDown_) {
        onMouseDown_(this, event->button(), event->modifiers(), event->position().toPoint());
    }
}

void TKorPoint::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Sliding off the marker before the release cancels the click. A double click does not set
    // pressed_, so its second release reports no further click.
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click && onClick_) onClick_(this);
}

void TKorPoint::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onDblClick_) onDblClick_(this);
}

void TKorPoint::contextMenuEvent(QContextMenuEvent* event) {
    if (popup_) popup_->popup(event->globalPos());
}

}  // namespace korvan
