// The Vrx adapter's watchdog and alarm timers run on the user-interface thread's event loop.
#include "korvan/components/plan/qt_plan_timer.h"
#include "korvan/video/vrx/vrx_adapter.h"

namespace korvan {
namespace {

const bool kRegistered = [] {
    SetDefaultVrxTimers(&plan::DefaultPlanTimers());
    return true;
}();

}  // namespace
}  // namespace korvan
