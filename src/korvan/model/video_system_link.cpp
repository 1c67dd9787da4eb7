/*
 * Looks cameras up by ID in a video system's list and holds one shared default factory, set and
 * copied out under a mutex.
 */
#include "korvan/model/video_system_link.h"

#include <mutex>
#include <utility>

namespace korvan {

int FindCameraByID(const TkvsVideoSystemIntf& VideoSystem, int ID) {
    // Counting down makes the last match win: with IDs 5, 7, 5 a search for 5 gives 2.
    for (int i = VideoSystem.GetCameraCount() - 1; i >= 0; --i)
        if (VideoSystem.GetCamera(i).ID == ID) return i;
    return -1;
}

namespace {
std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}
TVideoSystemFactory& FactorySlot() {
    static TVideoSystemFactory factory;
    return factory;
}
}  // namespace

void SetDefaultVideoSystemFactory(TVideoSystemFactory Factory) {
    std::lock_guard lock(FactoryLock());
    FactorySlot() = std::move(Factory);
}

TVideoSystemFactory DefaultVideoSystemFactory() {
    std::lock_guard lock(FactoryLock());
    return FactorySlot();
}

}  // namespace korvan
