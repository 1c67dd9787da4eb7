/*
 * Answers the VrxClient_ calls from memory, so code written against TkvsVrxLibrary runs without a
 * server. One mutex guards the script, the journal and the counters, because the test and the live
 * workers use the object at the same time. A test fills in the script, lets the adapter call in,
 * then reads the journal through Calls. Live fetches go to a counter and a camera list instead of
 * the journal, and the archive calls give fixed answers that a derived class can replace.
 */
#pragma once

// A scripted video client: answers from what the test set, writes every call to a journal, and
// can hold live fetches until the test lets them go.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "korvan/video/vrx/vrx_lib.h"

namespace vrx_test {

using korvan::vrx::TCamAlarmData;
using korvan::vrx::TServerData;

class FakeVrxLibrary : public korvan::vrx::TkvsVrxLibrary {
  public:
    struct Picture {
        int width = 8;
        int height = 4;
        std::uint8_t fill = 0x40;
        double time = 45000.5;
    };

    // Script; set before the adapter runs, or under Lock() while it runs.
    std::int32_t openResult = 1;
    std::deque<std::int32_t> states;  // one per VrxClient_State; then finalState
    std::int32_t finalState = VRX_SS_ACTIVE;
    std::int32_t wdResult = 0;
    std::deque<std::int32_t> eventResults;  // one per VrxClient_SetExternalEvent; then 1
    std::map<int, bool> noSignal;
    bool pictures = true;
    Picture picture;

    // The mutex is not recursive: while the returned lock lives, the same thread must not call
    // Calls, ClearCalls, Hold, Release, Fetches or any client call that locks.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }

    std::vector<std::string> Calls() {
        auto lock = Lock();
        return calls_;
    }
    // The calls whose text starts with prefix.
    std::vector<std::string> Calls(const std::string& prefix) {
        // Calls() locks for itself and returns a copy, so taking the lock here as well would lock
        // the mutex twice.
        std::vector<std::string> out;
        for (auto& c : Calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    void ClearCalls() {
        auto lock = Lock();
        calls_.clear();
    }

    // Live fetches and archive reads wait while held, as on a server that stalls; WaitBlocked
    // waits until n of them wait.
    void Hold() {
        auto lock = Lock();
        held_ = true;
    }
    void Release() {
        {
            auto lock = Lock();
            held_ = false;
        }
        changed_.notify_all();
    }
    bool WaitBlocked(int n) {
        auto lock = Lock();
        // Gives false after ten seconds, so a worker that never arrives fails the test instead of
        // hanging it.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_ >= n; });
    }
    int Fetches() {
        auto lock = Lock();
        return fetches_;
    }

    std::int32_t VrxClient_OpenServer(const char*, const char* Address, std::int32_t Port,
                                      std::int32_t Bandwidth, std::int32_t Serial) override {
        Note("OpenServer " + std::string(Address) + " " + std::to_string(Port) + " " +
             std::to_string(Bandwidth) + " " + std::to_string(Serial));
        return openResult;
    }
    std::int32_t VrxClient_State(std::int32_t* State, std::int32_t Slot) override {
        auto lock = Lock();
        // Pushed directly, since Note would lock the mutex this method already holds.
        calls_.push_back("State " + std::to_string(Slot));
        if (states.empty()) {
            *State = finalState;
        } else {
            *State = states.front();
            states.pop_front();
        }
        return 1;
    }
    std::int32_t VrxClient_Data(TServerData*, const char* Operator, std::int32_t Slot) override {
        // Reads exactly eight bytes, so the caller's Operator must be at least that long and needs
        // no terminating zero.
        Note("Data [" + std::string(Operator, 8) + "] " + std::to_string(Slot));
        return 1;
    }
    std::int32_t VrxClient_CloseAll() override {
        Note("CloseAll");
        return 1;
    }
    std::int32_t VrxClient_WD(std::int32_t* Traffic) override {
        Note("WD");
        *Traffic = 0;
        auto lock = Lock();
        return wdResult;
    }
    std::int32_t VrxClient_GetAlarmInfo(std::int32_t Camera, TCamAlarmData* Alarm) override {
        auto lock = Lock();
        calls_.push_back("GetAlarmInfo " + std::to_string(Camera));
        std::memset(Alarm, 0, sizeof *Alarm);
        // operator[] adds a missing camera as false, so a camera the test never mentions has a
        // signal.
        Alarm->NoSignal = noSignal[Camera] ? 1 : 0;
        return 1;
    }
    std::int32_t VrxClient_SetExternalEvent(std::int32_t Camera, bool F1, bool F2,
                                            std::int32_t Duration, std::int32_t Value) override {
        auto lock = Lock();
        calls_.push_back("SetExternalEvent " + std::to_string(Camera) + " " + std::to_string(F1) +
                         " " + std::to_string(F2) + " " + std::to_string(Duration) + " " +
                         std::to_string(Value));
        if (eventResults.empty()) return 1;
        const auto r = eventResults.front();
        eventResults.pop_front();
        return r;
    }
    std::int32_t VrxClient_Window_GetRealRGB(std::int32_t Camera, void* Buffer, std::int32_t* Width,
                                             std::int32_t* Height, double* Time) override {
        auto lock = Lock();
        // Counted before the wait, so Fetches includes those still held.
        ++fetches_;
        cameras_.push_back(Camera);
        WaitWhileHeld(lock);
        // The script is read after the wait, so what the test changes during a hold applies to the
        // fetches it then releases.
        if (!pictures) return 0;
        *Width = picture.width;
        *Height = picture.height;
        // As the client does: a picture beyond the buffer is refused, named by its size.
        const auto n =
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3;
        // Width and Height are already set here, so a refused caller still learns the size, while
        // Time and Buffer stay untouched. The default picture needs 8 * 4 * 3 = 96 bytes.
        if (n > VRX_BUF_SIZE) return 0;
        *Time = picture.time;
        std::memset(Buffer, picture.fill, n);
        return 1;
    }
    std::vector<int> FetchedCameras() {
        auto lock = Lock();
        return cameras_;
    }
    std::int32_t VrxClient_Arch_Open(std::int32_t) override { return 0; }
    std::int32_t VrxClient_Arch_Close(std::int32_t) override { return 0; }
    std::int32_t VrxClient_Arch_FindData(std::int32_t, double, bool) override { return -1; }
    std::int32_t VrxClient_Window_Arch_ReadNextRGB(std::int32_t, std::int32_t*, void*,
                                                   std::int32_t*, std::int32_t*, double*) override {
        return -1;
    }

  protected:
    // The caller must hold lock. The wait gives it up while sleeping, which lets Release and the
    // other calls in; blocked_ rises before the notify so that WaitBlocked sees the new count.
    void WaitWhileHeld(std::unique_lock<std::mutex>& lock) {
        if (!held_) return;
        ++blocked_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        --blocked_;
    }

  private:
    void Note(std::string call) {
        auto lock = Lock();
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    // Signals both ways, a fetch that starts to wait and a release, so each notify wakes all
    // waiters and each waiter checks its own condition.
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<int> cameras_;
    bool held_ = false;
    int blocked_ = 0;
    int fetches_ = 0;
};

}  // namespace vrx_test
