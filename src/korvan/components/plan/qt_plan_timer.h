#pragma once

#include <QTimer>

#include "korvan/components/plan_logic.h"
#include "platform/export.h"

namespace korvan::plan {

// The plan's timers on the user-interface thread's event loop.
class KV_EXPORT QtPlanTimer final : public PlanTimer {
  public:
    explicit QtPlanTimer(std::function<void()> onTimeout);
    void Start() override;
    void Stop() override;
    bool Active() const override;
    void SetInterval(std::chrono::milliseconds interval) override;
    std::chrono::milliseconds Interval() const override;

  private:
    QTimer timer_;
};

class KV_EXPORT QtPlanTimerFactory final : public PlanTimerFactory {
  public:
    std::unique_ptr<PlanTimer> Create(std::function<void()> onTimeout) override;
};

// The factory that widgets use when they are given none.
KV_EXPORT PlanTimerFactory& DefaultPlanTimers();

}  // namespace korvan::plan
