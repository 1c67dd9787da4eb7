#pragma once

// The exchanges of a worker that can be stopped: before each one the stop request is looked
// at, and a requested stop ends the run there, between two exchanges, by RunStopped.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/linkscout/port.h"
#include "platform/dictionary.h"

namespace linkscout {

struct TLinkScoutState;

struct RunStopped {};

class RunLink {
  public:
    RunLink(TLinkScoutState& state, const std::atomic<bool>& stop,
            const platform::Dictionary* dictionary)
        : state_(state), stop_(stop), dictionary_(dictionary) {}

    TLinkScoutState& state() { return state_; }
    // The text in the plug-in's language.
    std::string tr(std::string_view english) const;

    // Raises RunStopped when a stop was asked for.
    void CheckStop() const;
    // Whether a stop was asked for, for the port's waits and the converter's busy waits.
    StopCheck StopAsked() const;

    // SendReceive of an unframed payload: the raw frame that came back, or nothing; raises
    // RunStopped when nothing came because a stop cut the wait short.
    std::optional<std::string> Exchange(std::string_view payload, std::int32_t com);
    // SendLNKCommand.
    void Command(std::string_view payload, std::int32_t com);
    // Converter polls $80 $80 $FD, one command each.
    void Polls(std::int32_t com, int count);

  private:
    TLinkScoutState& state_;
    const std::atomic<bool>& stop_;
    const platform::Dictionary* dictionary_;
};

}  // namespace linkscout
