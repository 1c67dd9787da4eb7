#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "lines/line_peer.h"

namespace test {

// Controllers on a direct line as the workstation sees them: each address answers the
// transaction request (0xA1) with its queued events or an empty echo, the status request
// (0xA0) with its three status bytes, and any other command with an echo (or 0xA2 while
// busy); the desktop reader on DTR (0x80 0x95) answers with its card, "00000000" for none.
// Commands to 0xFF (every controller) get no answer. Hook Responder() into a LinePeer.
class DirectLineSim {
  public:
    struct Controller {
        std::array<std::uint8_t, 3> status{0x80, 0x80, 0x80};
        std::deque<Bytes> events;  // bytes after address and 0xA1
        bool silent = false;
        bool busy = false;  // answer commands with 0xA2
    };

    void AddController(std::uint8_t addr);
    void AddController(std::uint8_t addr, Controller c);
    void SetSilent(std::uint8_t addr, bool silent);
    void SetStatus(std::uint8_t addr, std::array<std::uint8_t, 3> status);
    void QueueEvent(std::uint8_t addr, Bytes event);
    void SetBusy(std::uint8_t addr, bool busy);
    // Eight hex digits of the card on the desktop reader; "00000000" for none.
    void SetCard(std::string code);

    // The answer to one workstation frame (empty for none).
    Bytes Answer(const Bytes& frame);
    LinePeer::Responder Responder() {
        return [this](const Bytes& frame) { return Answer(frame); };
    }

  private:
    std::mutex mutex_;
    std::map<std::uint8_t, Controller> controllers_;  // by address byte (bit 7 set)
    std::string card_ = "00000000";
};

}  // namespace test
