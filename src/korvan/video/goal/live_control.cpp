/*
 * Keeps one process-wide live-control factory behind a mutex. Readers receive a copy, so replacing
 * it later leaves factories already taken unchanged.
 */
#include "korvan/video/goal/live_control.h"

#include <mutex>

namespace korvan {
namespace {

std::mutex factoryLock;
TkvsGOALLiveControlFactory& Factory() {
    static TkvsGOALLiveControlFactory factory;
    return factory;
}

}  // namespace

void SetGOALLiveControlFactory(TkvsGOALLiveControlFactory NewFactory) {
    std::lock_guard lock(factoryLock);
    Factory() = std::move(NewFactory);
}

TkvsGOALLiveControlFactory GOALLiveControlFactory() {
    std::lock_guard lock(factoryLock);
    return Factory();
}

}  // namespace korvan
