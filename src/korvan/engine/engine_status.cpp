// Status subscriptions of other workstations and their lifetimes.
#include "korvan/engine/engine_status.h"

#include <algorithm>
#include <chrono>

#include "korvan/engine/engine.h"
#include "korvan/log/package_log.h"

namespace korvan {

TStatusInfo::TStatusInfo(TKorvanCOM* Line1, TKorvanCOM* Line2, std::string IP)
    : IP(std::move(IP)), Line1(Line1), Line2(Line2) {}

TStatusInfo::~TStatusInfo() {
    // On the loop's own thread this does not wait, so a subscription may end in its handler.
    if (Loop && Timer) Loop->RemoveTimer(Timer);
}

void TStatusInfo::RequestStatusTimer() {
    if (List) List->Expire(this);
}

TStatusList::TStatusList(TEngine& Engine, engine::SharedGate gate)
    : Engine(Engine), gate_(std::move(gate)) {}

TStatusList::~TStatusList() { Clear(); }

void TStatusList::StatusOn(TKorvanCOM& Line1, TKorvanCOM& Line2, int Interval,
                           const std::string& IP, NetLoop* loop) {
    std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(items_.begin(), items_.end(), [&](const auto& s) { return s->IP == IP; });
    if (it != items_.end()) {
        TStatusInfo& s = **it;
        if (s.Loop) s.Loop->SetTimerEnabled(s.Timer, false);
        // Every controller's status is reported again as new.
        for (TKorvanCOM* line : {s.Line1, s.Line2}) {
            line->SetCheckStatus(false);
            line->SetCheckStatus(true);
        }
        if (s.Loop) s.Loop->SetTimerEnabled(s.Timer, true);
        return;
    }
    auto s = std::make_unique<TStatusInfo>(&Line1, &Line2, IP);
    s->List = this;
    if (Interval > 0 && loop) {
        s->Loop = loop;
        s->Timer = loop->AddTimer(
            std::chrono::milliseconds(Interval),
            // The handler only compares info with the list's entries before it looks at it.
            [gate = gate_, list = this, info = s.get()] { gate->Run([&] { list->Expire(info); }); },
            false);
    } else if (Interval > 0) {
        LogError(0, "TStatusList.StatusOn: no network thread for the lifetime of " + IP +
                        "'s subscription; it lasts until the engine ends");
    }
    Line1.SetCheckStatus(true);
    Line2.SetCheckStatus(true);
    TStatusInfo& added = *items_.emplace_back(std::move(s));
    Engine.AddStatusSubscriber(IP);
    if (added.Loop) added.Loop->SetTimerEnabled(added.Timer, true);
}

void TStatusList::Expire(TStatusInfo* info) {
    std::unique_ptr<TStatusInfo> gone;
    {
        std::lock_guard lock(mutex_);
        // The subscription may have ended meanwhile; then info is not looked at.
        const auto it = std::find_if(items_.begin(), items_.end(),
                                     [&](const auto& s) { return s.get() == info; });
        if (it == items_.end()) return;
        if (info->Loop) info->Loop->SetTimerEnabled(info->Timer, false);
        info->Line1->SetCheckStatus(false);
        info->Line2->SetCheckStatus(false);
        gone = std::move(*it);
        items_.erase(it);
        Engine.RemoveStatusSubscriber(gone->IP);
    }
    // gone is freed here, its timer with it (on the loop thread: without waiting).
}

void TStatusList::Delete(const std::string& IP) {
    std::unique_ptr<TStatusInfo> gone;
    {
        std::lock_guard lock(mutex_);
        const auto it =
            std::find_if(items_.begin(), items_.end(), [&](const auto& s) { return s->IP == IP; });
        if (it == items_.end()) return;
        gone = std::move(*it);
        items_.erase(it);
        Engine.RemoveStatusSubscriber(IP);
    }
}

void TStatusList::Clear() {
    std::vector<std::unique_ptr<TStatusInfo>> gone;
    {
        std::lock_guard lock(mutex_);
        gone.swap(items_);
        for (const auto& s : gone) {
            s->Line1->SetCheckStatus(false);
            s->Line2->SetCheckStatus(false);
            Engine.RemoveStatusSubscriber(s->IP);
        }
    }
    // Freed without the lock: freeing waits for a timer handler that may be waiting for it.
}

int TStatusList::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

std::string TStatusList::Get(int Index) const {
    std::lock_guard lock(mutex_);
    return items_.at(static_cast<std::size_t>(Index))->IP;
}

int TStatusList::IndexByIp(const std::string& IP) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->IP == IP) return static_cast<int>(i);
    return -1;
}

}  // namespace korvan
