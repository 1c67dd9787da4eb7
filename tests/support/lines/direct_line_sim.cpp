#include "lines/direct_line_sim.h"

namespace test {
namespace {

constexpr std::uint8_t kBroadcast = 0xFF;
constexpr std::uint8_t kReaderAddress = 0x80;
constexpr std::uint8_t kReaderRequest = 0x95;
constexpr std::uint8_t kTransactionRequest = 0xA1;
constexpr std::uint8_t kStatusRequest = 0xA0;
constexpr std::uint8_t kSendLater = 0xA2;

std::uint8_t AddressByte(std::uint8_t addr) { return static_cast<std::uint8_t>(addr | 0x80); }

}  // namespace

void DirectLineSim::AddController(std::uint8_t addr) { AddController(addr, Controller()); }

void DirectLineSim::AddController(std::uint8_t addr, Controller c) {
    std::lock_guard lock(mutex_);
    controllers_[AddressByte(addr)] = std::move(c);
}

void DirectLineSim::SetSilent(std::uint8_t addr, bool silent) {
    std::lock_guard lock(mutex_);
    controllers_[AddressByte(addr)].silent = silent;
}

void DirectLineSim::SetStatus(std::uint8_t addr, std::array<std::uint8_t, 3> status) {
    std::lock_guard lock(mutex_);
    controllers_[AddressByte(addr)].status = status;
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

Bytes DirectLineSim::Answer(const Bytes& frame) {
    const auto payload = LinePeer::PayloadOf(frame);
    if (!payload || payload->size() < 2) return {};
    const auto addr = static_cast<std::uint8_t>((*payload)[0]);
    const auto code = static_cast<std::uint8_t>((*payload)[1]);
    std::lock_guard lock(mutex_);
    if (addr == kBroadcast) return {};
    if (addr == kReaderAddress && code == kReaderRequest)
        return LinePeer::Answer(payload->substr(0, 2) + card_);
    const auto it = controllers_.find(addr);
    if (it == controllers_.end() || it->second.silent) return {};
    auto& c = it->second;
    Bytes answer = payload->substr(0, 2);
    if (code == kTransactionRequest) {
        if (!c.events.empty()) {
            answer += c.events.front();
            c.events.pop_front();
        }
    } else if (code == kStatusRequest) {
        for (auto b : c.status) answer += static_cast<char>(b);
    } else if (c.busy) {
        answer[1] = static_cast<char>(kSendLater);
    }
    return LinePeer::Answer(answer);
}

}  // namespace test
