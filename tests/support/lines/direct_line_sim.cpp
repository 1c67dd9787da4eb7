/*
 * Answers workstation frames the way controllers on a shared line and a desktop reader would.
 * Answer unwraps a frame, records the request, runs the hook, and then picks the reply in a fixed
 * order: broadcast, fault on demand, desktop reader, controller. The result passes through
 * Randomised last. The setters change the same state under mutex_, so a change takes effect
 * between two requests, not in the middle of one. Waiting tests sleep on changed_, which Answer
 * signals after each recorded request.
 */
#include "lines/direct_line_sim.h"

namespace test {
namespace {

constexpr std::uint8_t kBroadcast = 0xFF;
constexpr std::uint8_t kReaderAddress = 0x80;
constexpr std::uint8_t kReaderRequest = 0x95;
constexpr std::uint8_t kTransactionRequest = 0xA1;
constexpr std::uint8_t kStatusRequest = 0xA0;
constexpr std::uint8_t kSendLater = 0xA2;
constexpr std::uint8_t kEventRefuses = 0x86;
constexpr std::uint8_t kEventAccepts = 0x87;

// Setting bit 7 makes 5 and 0x85 name the same controller, and turns kReader (0) into the reader's
// 0x80.
std::uint8_t AddressByte(std::uint8_t addr) { return static_cast<std::uint8_t>(addr | 0x80); }

}  // namespace

void DirectLineSim::AddController(std::uint8_t addr) { AddController(addr, Controller()); }

void DirectLineSim::AddController(std::uint8_t addr, Controller c) {
    std::lock_guard lock(mutex_);
    // Replaces a controller already at this address as a whole, its queued events included.
    controllers_[AddressByte(addr)] = std::move(c);
}

void DirectLineSim::SetSilent(std::uint8_t addr, bool silent) {
    std::lock_guard lock(mutex_);
    // As in the other setters, operator[] creates a default controller when the address has none,
    // so even SetSilent(addr, false) puts one on the line.
    controllers_[AddressByte(addr)].silent = silent;
}

void DirectLineSim::SetStatus(std::uint8_t addr, std::array<std::uint8_t, 3> status) {
    std::lock_guard lock(mutex_);
    controllers_[AddressByte(addr)].status = status;
}

void DirectLineSim::SetAccepts(std::uint8_t addr, bool accepts) {
    std::lock_guard lock(mutex_);
    controllers_[AddressByte(addr)].accepts = accepts;
}

void DirectLineSim::QueueEvent(std::uint8_t addr, Bytes event) {
    std::lock_guard lock(mutex_);
    controllers_[AddressByte(addr)].events.push_back(std::move(event));
}

void DirectLineSim::SetBusy(std::uint8_t addr, bool busy) {
    std::lock_guard lock(mutex_);
    controllers_[AddressByte(addr)].busy = busy;
}

void DirectLineSim::SetCard(std::string code) {
    std::lock_guard lock(mutex_);
    card_ = std::move(code);
}

void DirectLineSim::SetRequestHook(RequestHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void DirectLineSim::SetFault(std::uint8_t addr, Fault fault, int times, std::uint8_t code) {
    std::lock_guard lock(mutex_);
    // Rules are kept in the order they were set; the first that matches a request wins, and later
    // ones for the same address wait behind it.
    faults_.push_back({AddressByte(addr), fault, times, code});
}

void DirectLineSim::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    random_.reset();
}

void DirectLineSim::SetRandomFaults(const RandomFaults& faults) {
    std::lock_guard lock(mutex_);
    random_ = faults;
    // Seeding here restarts the sequence, so the same seed and the same traffic meet the same
    // faults.
    rng_.seed(faults.seed);
}

std::vector<DirectLineSim::Request> DirectLineSim::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void DirectLineSim::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

namespace {
std::size_t CountIn(const std::vector<DirectLineSim::Request>& requests, int addr,
                    std::uint8_t code) {
    std::size_t n = 0;
    for (const auto& r : requests)
        if ((addr < 0 || r.address == AddressByte(static_cast<std::uint8_t>(addr))) &&
            (code == 0 || r.code == code))
            ++n;
    return n;
}
}  // namespace

std::size_t DirectLineSim::Count(int addr, std::uint8_t code) {
    std::lock_guard lock(mutex_);
    return CountIn(requests_, addr, code);
}

bool DirectLineSim::WaitUntil(const std::function<bool(const std::vector<Request>&)>& pred,
                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(requests_); });
}

bool DirectLineSim::WaitForCount(int addr, std::uint8_t code, std::size_t n,
                                 std::chrono::milliseconds timeout) {
    // Counts with CountIn because WaitUntil already holds mutex_ when the predicate runs; Count
    // would lock it a second time and deadlock.
    return WaitUntil([&](const std::vector<Request>& r) { return CountIn(r, addr, code) >= n; },
                     timeout);
}

std::optional<DirectLineSim::Fault> DirectLineSim::TakeFault(std::uint8_t address,
                                                             std::uint8_t code) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->address != address || (it->code != 0 && it->code != code)) continue;
        const Fault f = it->fault;
        // Only the matching rule is used up: with times 2, the first match leaves 1 and the second
        // erases the rule. A negative count is never decremented. The fault was copied before,
        // since erase invalidates the iterator.
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

Bytes DirectLineSim::Spoilt(Fault fault, Bytes answer) {
    switch (fault) {
        case Fault::Silent:
            return {};
        case Fault::Garbage:
            return "\x15\x16\x17\x18\x19";
        case Fault::BadChecksum: {
            // The last two bytes are a checksum digit and the end byte, so this is the checksum
            // digit before them. '0' becomes '1' and anything else becomes '0', so the digit
            // changes in every case. The answer must have at least three bytes.
            auto& digit = answer[answer.size() - 3];
            digit = digit == '0' ? '1' : '0';
            return answer;
        }
        case Fault::Torn:
            return answer.substr(0, answer.size() - 2);
        case Fault::SendLater:
            break;
    }
    return answer;
}

Bytes DirectLineSim::Faulty(Fault fault, const Bytes& payload) {
    if (fault == Fault::SendLater)
        return LinePeer::Answer(payload.substr(0, 1) + static_cast<char>(kSendLater));
    return Spoilt(fault, LinePeer::Answer(payload));
}

Bytes DirectLineSim::Randomised(Bytes answer) {
    // An empty answer draws no number, so requests without an answer do not shift the random
    // sequence. It would also make size() - 1 below wrap around.
    if (!random_ || answer.empty()) return answer;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const double r = chance(rng_);
    std::uniform_int_distribution<std::size_t> at(0, answer.size() - 1);
    // One draw is split into adjoining ranges: with drop 0.1, corrupt 0.2 and tear 0.3, r below
    // 0.1 drops the answer, below 0.3 flips a bit, below 0.6 tears it, and the rest leaves it
    // whole.
    if (r < random_->drop) return {};
    if (r < random_->drop + random_->corrupt) {
        std::uniform_int_distribution<int> bit(0, 7);
        answer[at(rng_)] ^= static_cast<char>(1 << bit(rng_));
        return answer;
    }
    // The length kept is 0 to size - 1, so at least the last byte is missing, and a length of 0
    // amounts to no answer.
    if (r < random_->drop + random_->corrupt + random_->tear) return answer.substr(0, at(rng_));
    return answer;
}

// The refusal bit is forced from the accept switch, whatever status[0] holds there. With status[0]
// 0x80, a refusing model 1 gives 0xA0 and a refusing model 5 gives 0x88. Models without a mask,
// such as 3, return status[0] unchanged.
std::uint8_t DirectLineSim::S1(const Controller& c) const {
    std::uint8_t refuses = 0;
    if (c.model == 1 || c.model == 2 || c.model == 4) refuses = 0x20;
    if (c.model == 5) refuses = 0x08;
    std::uint8_t s1 = c.status[0];
    return c.accepts ? static_cast<std::uint8_t>(s1 & ~refuses)
                     : static_cast<std::uint8_t>(s1 | refuses);
}

Bytes DirectLineSim::Answer(const Bytes& frame) {
    const auto payload = LinePeer::PayloadOf(frame);
    // A frame that fails here is neither recorded nor shown to the hook, and wakes no waiter.
    if (!payload || payload->size() < 2) return {};
    const auto addr = static_cast<std::uint8_t>((*payload)[0]);
    const auto code = static_cast<std::uint8_t>((*payload)[1]);
    Bytes out;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({addr, code, *payload});
        if (hook_) {
            // find, unlike operator[], does not create a controller for an address that is merely
            // asked.
            const auto it = controllers_.find(addr);
            hook_(requests_.back(), it == controllers_.end() ? nullptr : &it->second);
        }
        // The lambda lets each case return its own answer while all of them still go through
        // Randomised and the notification below.
        out = [&]() -> Bytes {
            if (addr == kBroadcast) return {};
            // Faults come before the controller lookup, so they also work at an address without a
            // controller, and a queued event stays queued for the next request. Broadcasts have
            // returned already and use up no fault.
            if (const auto fault = TakeFault(addr, code)) return Faulty(*fault, *payload);
            if (addr == kReaderAddress && code == kReaderRequest)
                return LinePeer::Answer(payload->substr(0, 2) + card_);
            const auto it = controllers_.find(addr);
            if (it == controllers_.end() || it->second.silent) return {};
            auto& c = it->second;
            Bytes answer = payload->substr(0, 2);
            if (code == kTransactionRequest) {
                if (!c.events.empty()) {
                    // The event leaves the queue before Randomised runs, so an answer dropped at
                    // random takes its event with it.
                    const Bytes event = c.events.front();
                    c.events.pop_front();
                    // Byte 0 of an event is data and byte 1 its code. After an event 0x05 0x86, a
                    // model 1 controller reports 0x20 set in S1 at the next status request.
                    if (event.size() > 1 && static_cast<std::uint8_t>(event[1]) == kEventRefuses)
                        c.accepts = false;
                    if (event.size() > 1 && static_cast<std::uint8_t>(event[1]) == kEventAccepts)
                        c.accepts = true;
                    answer += event;
                }
            } else if (code == kStatusRequest) {
                answer += static_cast<char>(S1(c));
                answer += static_cast<char>(c.status[1]);
                answer += static_cast<char>(c.status[2]);
            } else if (c.busy) {
                answer[1] = static_cast<char>(kSendLater);
            }
            return LinePeer::Answer(answer);
        }();
        out = Randomised(std::move(out));
    }
    changed_.notify_all();
    return out;
}

}  // namespace test
