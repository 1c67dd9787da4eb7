/*
 * Backs PlanTimer with a QTimer, which repeats until stopped, so a one-shot use has to call Stop
 * in its callback.
 */
#include "korvan/components/plan/qt_plan_timer.h"

namespace korvan::plan {

QtPlanTimer::QtPlanTimer(std::function<void()> onTimeout) {
    // The connection ends with timer_, so the callback cannot run after this object is destroyed.
    QObject::connect(&timer_, &QTimer::timeout, [cb = std::move(onTimeout)] { cb(); });
}

void QtPlanTimer::Start() { timer_.start(); }
void QtPlanTimer::Stop() { timer_.stop(); }
bool QtPlanTimer::Active() const { return timer_.isActive(); }
void QtPlanTimer::SetInterval(std::chrono::milliseconds interval) { timer_.setInterval(interval); }
std::chrono::milliseconds QtPlanTimer::Interval() const { return timer_.intervalAsDuration(); }

std::unique_ptr<PlanTimer> QtPlanTimerFactory::Create(std::function<void()> onTimeout) {
    return std::make_unique<QtPlanTimer>(std::move(onTimeout));
}

PlanTimerFactory& DefaultPlanTimers() {
    static QtPlanTimerFactory factory;
    return factory;
}

}  // namespace korvan::plan
