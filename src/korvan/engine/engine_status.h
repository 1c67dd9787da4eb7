#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvan/engine/engine_gate.h"
#include "korvan/lines/line_component.h"
#include "korvan/net/net_loop.h"
#include "platform/export.h"

namespace korvan {

class TEngine;
class TStatusList;

// One status subscription: the workstation IP gets every status change of the engine's two
// lines until the subscription's timer fires. The timer runs on the network thread of the
// engine's network component, where the subscriptions are made.
class KV_EXPORT TStatusInfo {
  public:
    TStatusInfo(TKorvanCOM* Line1, TKorvanCOM* Line2, std::string IP);
    ~TStatusInfo();  // frees the timer
    TStatusInfo(const TStatusInfo&) = delete;
    TStatusInfo& operator=(const TStatusInfo&) = delete;

    // The timer's handler: the subscription expired.
    void RequestStatusTimer();

    std::string IP;
    TStatusList* List = nullptr;
    TKorvanCOM* Line1 = nullptr;
    TKorvanCOM* Line2 = nullptr;
    NetLoop* Loop = nullptr;  // where the timer is; null: it never fires
    NetLoop::TimerId Timer = 0;
};

// The engine's status subscriptions, one a subscriber. Every operation may be called from any
// thread; none holds the list's lock while it waits for a timer.
class KV_EXPORT TStatusList {
  public:
    TStatusList(TEngine& Engine, engine::SharedGate gate);
    ~TStatusList();
    TStatusList(const TStatusList&) = delete;
    TStatusList& operator=(const TStatusList&) = delete;

    // Subscribes IP for Interval ms (0 or less: for good), or renews its subscription: the
    // lines report every controller's status again and the lifetime starts again. The timer
    // goes on loop (null: no timer).
    void StatusOn(TKorvanCOM& Line1, TKorvanCOM& Line2, int Interval, const std::string& IP,
                  NetLoop* loop);
    // Ends the subscription of IP without touching the lines.
    void Delete(const std::string& IP);
    // Ends every subscription; the lines count their status requests back down.
    void Clear();
    int Count() const;
    // A copy of the subscriber's address at Index; std::out_of_range beyond the list.
    std::string Get(int Index) const;
    int IndexByIp(const std::string& IP) const;

    TEngine& Engine;

  private:
    friend class TStatusInfo;
    void Expire(TStatusInfo* info);

    engine::SharedGate gate_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<TStatusInfo>> items_;
};

}  // namespace korvan
