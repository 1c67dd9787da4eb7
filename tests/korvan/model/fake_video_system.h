#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "korvan/model/video_system_link.h"

namespace test {

// A video system with a camera list set by the test; counts its calls, and its lock is real.
class FakeVideoSystem : public korvan::TkvsVideoSystemIntf {
  public:
    std::vector<korvan::TkvsCameraInfo> cameras;
    bool complete = true;
    // Runs inside Refresh (may throw).
    std::function<void()> onRefresh;

    int locks = 0, unlocks = 0, refreshes = 0;
    // What the calls saw: whether the lock was held while Refresh ran.
    bool refreshedUnderLock = false;

    void Lock() override {
        mutex_.lock();
        ++locks;
        held_ = true;
    }
    void Unlock() override {
        held_ = false;
        ++unlocks;
        mutex_.unlock();
    }
    void Refresh() override {
        ++refreshes;
        refreshedUnderLock = held_;
        if (onRefresh) onRefresh();
    }
    int GetCameraCount() const override { return static_cast<int>(cameras.size()); }
    korvan::TkvsCameraInfo GetCamera(int index) const override {
        return cameras.at(static_cast<std::size_t>(index));
    }
    void SetCameraID(int index, int id) override {
        cameras.at(static_cast<std::size_t>(index)).ID = id;
    }
    bool CamerasComplete() const override { return complete; }

  private:
    std::mutex mutex_;
    bool held_ = false;
};

}  // namespace test
