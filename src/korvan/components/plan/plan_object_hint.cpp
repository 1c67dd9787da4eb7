/*
 * Puts a window around PlanHintModel: the model decides when and where a hint appears, and the
 * actions passed to it read the cursor, measure the text, and show or hide the window. ShowHint
 * only hands in a request; the window appears later, from a model timer, if the cursor is still in
 * place.
 */
#include "korvan/components/plan/plan_object_hint.h"

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QToolTip>

#include "korvan/components/plan/qt_plan_timer.h"

namespace korvan {

TkorPlanObjectHint::TkorPlanObjectHint(QWidget* parent, plan::PlanTimerFactory* timers,
                                       std::function<QPoint()> cursor)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      cursor_(cursor ? std::move(cursor) : [] { return QCursor::pos(); }) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(QToolTip::font());
    setAutoFillBackground(false);

    plan::PlanHintModel::Actions actions;
    actions.cursor = [this] {
        const QPoint p = cursor_();
        return plan::HintPoint{p.x(), p.y()};
    };
    actions.measure = [this](const std::string& text) {
        const QFontMetrics metrics(font());
        return plan::PlanHintModel::TextSize{
            metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
    };
    actions.show = [this](const std::string& text, plan::HintRect r) {
        shownText_ = QString::fromStdString(text);
        // HintRect's right and bottom lie one past the edge, while a QRect built from two corners
        // includes both: left 100 and right 156 give columns 100 to 155, 56 wide.
        setGeometry(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)));
        show();
        update();
    };
    actions.close = [this] { hide(); };
    model_ = std::make_unique<plan::PlanHintModel>(timers ? *timers : plan::DefaultPlanTimers(),
                                                   std::move(actions));
}

TkorPlanObjectHint::~TkorPlanObjectHint() = default;

void TkorPlanObjectHint::ShowHint(const QString& text) { model_->ShowHint(text.toStdString()); }

void TkorPlanObjectHint::HideHint() { model_->HideHint(); }

void TkorPlanObjectHint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette tip = QToolTip::palette();
    painter.fillRect(rect(), tip.color(QPalette::ToolTipBase));
    painter.setPen(tip.color(QPalette::ToolTipText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // These margins match the 6 and 2 pixels that RectFor adds to the text size; change them
    // together.
    painter.drawText(rect().adjusted(3, 1, -3, -1), Qt::AlignLeft | Qt::AlignVCenter, shownText_);
}

}  // namespace korvan
