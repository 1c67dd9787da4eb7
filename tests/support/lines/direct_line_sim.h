#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lines/line_peer.h"

namespace test {

// Controllers on a direct line as the workstation sees them: each address answers the
// transaction request (0xA1) with its next queued event or an empty echo, the status request
// (0xA0) with its three status bytes (the model's refusal bit follows its accept switch), and
// any other command with an echo (or 0xA2 while busy); the desktop reader on DTR (0x80 0x95)
// answers with its card, "00000000" for none. Commands to 0xFF (every controller) get no
// answer. Every request with a fitting checksum is recorded. Faults come on demand (per
// address and code, for a number of requests) or at random from a seeded generator. Hook
// Responder() into a LinePeer.
class DirectLineSim {
  public:
    struct Controller {
        int model = 1;
        std::array<std::uint8_t, 3> status{0x80, 0x80, 0x80};
        std::deque<Bytes> events;  // bytes after address and 0xA1: data, event code, ...
        bool accepts = true;       // events 0x86 / 0x87 switch it as on a real controller
        bool silent = false;
        bool busy = false;  // answer commands with 0xA2
    };

    enum class Fault : std::uint8_t {
        Silent,       // no answer
        Garbage,      // bytes without a frame start
        BadChecksum,  // the answer with a wrong checksum digit
        Torn,         // the answer without its last checksum digit and end
        SendLater,    // address, 0xA2
    };

    struct Request {
        std::uint8_t address = 0;  // address byte as sent (0x80 for the desktop reader)
        std::uint8_t code = 0;
        Bytes payload;
    };

    // Chances per answer, drawn from a generator seeded with seed.
    struct RandomFaults {
        std::uint32_t seed = 1;
        double drop = 0;
        double corrupt = 0;
        double tear = 0;
    };

    static constexpr std::uint8_t kReader = 0;  // the desktop reader's "address" for faults

    void AddController(std::uint8_t addr);
    void AddController(std::uint8_t addr, Controller c);
    void SetSilent(std::uint8_t addr, bool silent);
    void SetStatus(std::uint8_t addr, std::array<std::uint8_t, 3> status);
    void SetAccepts(std::uint8_t addr, bool accepts);
    void QueueEvent(std::uint8_t addr, Bytes event);
    void SetBusy(std::uint8_t addr, bool busy);
    // Eight hex digits of the card on the desktop reader; "00000000" for none.
    void SetCard(std::string code);

    // Runs for every request, under the simulator's lock, before its answer is made, with the
    // controller at its address (null for none): a controller that changes at a set point of
    // the traffic, whatever the timing. The hook must not call the simulator.
    using RequestHook = std::function<void(const Request&, Controller*)>;
    void SetRequestHook(RequestHook hook);

    // The next `times` requests to addr (every one when negative) with this code (any code
    // when 0) get the fault instead of their answer.
    void SetFault(std::uint8_t addr, Fault fault, int times = -1, std::uint8_t code = 0);
    void ClearFaults();
    void SetRandomFaults(const RandomFaults& faults);

    std::vector<Request> Requests();
    void ClearRequests();
    // Requests to addr (any when negative) with code (any when 0) so far.
    std::size_t Count(int addr, std::uint8_t code = 0);
    bool WaitUntil(const std::function<bool(const std::vector<Request>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until Count(addr, code) reaches n.
    bool WaitForCount(int addr, std::uint8_t code, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The answer to one workstation frame (empty for none).
    Bytes Answer(const Bytes& frame);
    // A whole answer frame as the fault leaves it (SendLater leaves it as it is): for other
    // simulators' answers too.
    static Bytes Spoilt(Fault fault, Bytes answer);
    LinePeer::Responder Responder() {
        return [this](const Bytes& frame) { return Answer(frame); };
    }

  private:
    struct FaultRule {
        std::uint8_t address;
        Fault fault;
        int times;
        std::uint8_t code;
    };
    std::optional<Fault> TakeFault(std::uint8_t address, std::uint8_t code);
    Bytes Faulty(Fault fault, const Bytes& payload);
    Bytes Randomised(Bytes answer);
    std::uint8_t S1(const Controller& c) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint8_t, Controller> controllers_;  // by address byte (bit 7 set)
    std::string card_ = "00000000";
    std::vector<FaultRule> faults_;
    std::optional<RandomFaults> random_;
    RequestHook hook_;
    std::mt19937 rng_;
    std::vector<Request> requests_;
};

}  // namespace test
