#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "korvan/lines/converter_protocol.h"
#include "lines/converter_sim.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/shared_state.h"

namespace test {

inline Bytes Raw(std::initializer_list<int> bytes) {
    Bytes s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// What an alarm controller or a network controller tells about itself beyond its status:
// the three configuration parts, the state bytes of its groups (areas $81, zones $82 and $83,
// relays $84) and its area, zone and relay configuration values by object number.
struct ControllerData {
    std::optional<std::array<std::uint32_t, 3>> config;  // none: $EF brings nothing
    bool configDigitsBroken = false;                     // part 1 comes with a non-hex digit first
    std::size_t configParts = 3;                         // $EF brings the first parts only
    std::map<std::uint8_t, Bytes> groups;
    std::map<std::uint8_t, std::map<int, std::uint32_t>> objects;  // $F0/$F1/$F2 -> n -> value
};

// An alarm controller that answers for each of its areas, zones and relays.
inline ControllerData EveryAlarmObject(int zones) {
    ControllerData data;
    const std::tuple<std::uint8_t, int, std::uint32_t> kinds[] = {
        {0xF0, 8, 0x0180}, {0xF1, zones, 0x1D25}, {0xF2, 8, 0x070F}};
    for (const auto& [code, count, low] : kinds)
        for (int n = 1; n <= count; ++n)
            data.objects[code][n] = static_cast<std::uint32_t>(n) << 24 | low;
    return data;
}

// The data bytes a controller puts after its answer code: position 5..8 filler, then from
// position 9 on (one later behind a converter) the payload of the answer.
inline Bytes AfterCode(const Bytes& data) { return Bytes(4, '\x80') + data; }

inline Bytes ConfigDigits(std::uint32_t value, bool broken) {
    Bytes d = korvan::lnk::HexDigits(value, 8);
    if (broken) d[0] = 'G';
    return d;
}

// Area answers carry eight digits, zone and relay answers six digits and two 7-bit numbers.
inline Bytes ObjectDigits(std::uint8_t code, std::uint32_t value) {
    if (code == 0xF0) return korvan::lnk::HexDigits(value, 8);
    return korvan::lnk::HexDigits(value >> 8, 6) + static_cast<char>(0x80 | ((value >> 4) & 15)) +
           static_cast<char>(0x80 | (value & 15));
}

// The answers (code, data after it) a request brings; empty for none.
inline std::vector<std::pair<std::uint8_t, Bytes>> AnswersFor(const ControllerData& d,
                                                              std::uint8_t code, int num) {
    std::vector<std::pair<std::uint8_t, Bytes>> out;
    if (code == 0xEF && d.config) {
        const auto& parts = *d.config;
        for (std::size_t part = 0; part < std::min(d.configParts, parts.size()); ++part)
            out.push_back({static_cast<std::uint8_t>(0xDA + part),
                           ConfigDigits(parts[part], part == 0 && d.configDigitsBroken)});
        if (d.configDigitsBroken) out.push_back({0xDA, ConfigDigits(parts[0], false)});
    }
    static const std::map<std::uint8_t, std::uint8_t> kGroups = {
        {0xB0, 0x81}, {0xB1, 0x82}, {0xB2, 0x83}, {0xB3, 0x84}};
    if (const auto g = kGroups.find(code); g != kGroups.end())
        if (const auto states = d.groups.find(g->second); states != d.groups.end())
            out.push_back({0xF3, states->second + static_cast<char>(g->second)});
    if (code >= 0xD2 && code <= 0xD4) {
        const auto answer = static_cast<std::uint8_t>(0xF0 + code - 0xD2);
        if (const auto kind = d.objects.find(answer); kind != d.objects.end())
            if (const auto v = kind->second.find(num); v != kind->second.end())
                out.push_back({answer, ObjectDigits(answer, v->second)});
    }
    return out;
}

// A line interface with controllers; their answers to $EF, $B0..$B3 and $D2..$D4 are fetched
// with $A1 as on the line.
class PlainViewLine {
  public:
    PlainViewLine() {
        sim.SetRequestHook([this](const DirectLineSim::Request& r, DirectLineSim::Controller* c) {
            if (c == nullptr || r.payload.size() < 2) return;
            const int num =
                r.payload.size() > 2 ? static_cast<std::uint8_t>(r.payload[2]) & 0x7F : 0;
            std::lock_guard lock(mutex_);
            if (lostOnce_ == std::pair{r.address, r.code}) {
                lostOnce_.reset();
                return;
            }
            for (const auto& [code, data] : AnswersFor(data_[r.address & 0x7F], r.code, num))
                c->events.push_back(Bytes(1, '\x80') + static_cast<char>(code) + AfterCode(data));
        });
    }
    void SetData(int addr, ControllerData d) {
        std::lock_guard lock(mutex_);
        data_[addr] = std::move(d);
    }
    // The next request with code to addr is lost on its way: nothing answers it.
    void LoseOnce(int addr, std::uint8_t code) {
        {
            std::lock_guard lock(mutex_);
            lostOnce_ = {static_cast<std::uint8_t>(0x80 | addr), code};
        }
        sim.SetFault(static_cast<std::uint8_t>(addr), DirectLineSim::Fault::Silent, 1, code);
    }
    const std::string& path() const { return pty_.slavePath(); }
    // Every request written so far was heard (and answered).
    bool WaitHeard() { return peer_.WaitHeard(); }

    DirectLineSim sim;

  private:
    std::mutex mutex_;
    std::map<int, ControllerData> data_;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> lostOnce_;  // address byte, code
    PtyPair pty_;
    LinePeer peer_{pty_.master(), sim.Responder()};
};

// A line converter with controllers; their answers come as reports at the next polls.
class ConverterViewLine {
  public:
    void SetData(int line, int addr, ControllerData d) {
        std::lock_guard lock(mutex_);
        data_[{line, addr}] = std::move(d);
    }
    // Every answer of the converter comes back spoilt by fault (a wrong baud rate, noise).
    void SetSpoilt(std::optional<DirectLineSim::Fault> fault) {
        std::lock_guard lock(mutex_);
        spoilt_ = fault;
    }
    // From now on, drawn from a generator seeded with seed, an exchange fails with the chance
    // rate, in equal shares: its request lost on the way (the converter hears nothing), its
    // answer lost, or its answer damaged. A line that is not quite right.
    void SetRandomLoss(std::uint32_t seed, double rate) {
        std::lock_guard lock(mutex_);
        random_.seed(seed);
        lossRate_ = rate;
    }
    // Exchanges lost or damaged at random so far.
    int Losses() {
        std::lock_guard lock(mutex_);
        return losses_;
    }
    // Answers to the requests for which lost holds are lost on their way back: the converter
    // heard and did what was asked (the report a poll took is gone with its answer).
    void SetAnswersLostFor(std::function<bool(const Bytes&)> lost) {
        std::lock_guard lock(mutex_);
        answersLostFor_ = std::move(lost);
    }
    const std::string& path() const { return pty_.slavePath(); }
    // Every request written so far was heard (and answered).
    bool WaitHeard() { return peer_.WaitHeard(); }

    ConverterSim sim;

  private:
    bool AnswerLostFor(const Bytes& frame) {
        std::lock_guard lock(mutex_);
        const auto p = LinePeer::PayloadOf(frame);
        return answersLostFor_ && p && answersLostFor_(*p);
    }

    enum class Fate : std::uint8_t { Delivered, RequestLost, AnswerLost, AnswerDamaged };
    Fate Draw() {
        std::lock_guard lock(mutex_);
        if (lossRate_ <= 0) return Fate::Delivered;
        const double r = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
        if (r >= lossRate_) return Fate::Delivered;
        ++losses_;
        if (r < lossRate_ / 3) return Fate::RequestLost;
        return r < lossRate_ * 2 / 3 ? Fate::AnswerLost : Fate::AnswerDamaged;
    }

    Bytes Answer(const Bytes& frame) {
        const Fate fate = Draw();
        if (fate == Fate::RequestLost) return {};
        auto answer = Heard(frame);
        if (answer.empty() || fate == Fate::AnswerLost || AnswerLostFor(frame)) return {};
        return fate == Fate::AnswerDamaged
                   ? DirectLineSim::Spoilt(DirectLineSim::Fault::BadChecksum, std::move(answer))
                   : answer;
    }

    Bytes Heard(const Bytes& frame) {
        const auto p = LinePeer::PayloadOf(frame);
        if (p && p->size() >= 3) {
            const int line = static_cast<std::uint8_t>((*p)[0]) & 0x7F;
            const int addr = static_cast<std::uint8_t>((*p)[1]) & 0x7F;
            const auto code = static_cast<std::uint8_t>((*p)[2]);
            const int num = p->size() > 3 ? static_cast<std::uint8_t>((*p)[3]) & 0x7F : 0;
            std::vector<std::pair<std::uint8_t, Bytes>> answers;
            {
                std::lock_guard lock(mutex_);
                if (const auto d = data_.find({line, addr}); d != data_.end())
                    answers = AnswersFor(d->second, code, num);
            }
            for (const auto& [answer, data] : answers)
                sim.QueueReport(ConverterSim::Code(line, addr, answer) + AfterCode(data));
        }
        auto answer = sim.Answer(frame);
        std::lock_guard lock(mutex_);
        return spoilt_ && !answer.empty() ? DirectLineSim::Spoilt(*spoilt_, std::move(answer))
                                          : answer;
    }

    std::mutex mutex_;
    std::map<std::pair<int, int>, ControllerData> data_;
    std::optional<DirectLineSim::Fault> spoilt_;
    std::function<bool(const Bytes&)> answersLostFor_;
    std::mt19937 random_;
    double lossRate_ = 0;
    int losses_ = 0;
    PtyPair pty_;
    LinePeer peer_{pty_.master(), [this](const Bytes& f) { return Answer(f); }};
};

// One port on path with quick read time-outs, and the controller on it under view. Waits
// bounded by the quiet time wait as long as the others, and the pace of the window's actions is
// that of a loaded machine: it may answer late.
inline void OpenController(linkscout::TLinkScoutState& state, const std::string& path,
                           std::int32_t line, std::int32_t address, std::int32_t model) {
    linkscout::PortTiming quick;
    quick.serial.readTotalConstant = 400;
    quick.quietMs = 400;
    quick.exchangeRoomMs = 1000;
    state.gPortList.setTiming(quick);
    state.ThStComID = state.gPortList.CreatePort(path, false);
    state.ThLine = line;
    state.ThStNumCnt = address;
    state.ThStModel = model;
}

// The messages a worker posts, from any thread.
class PostedMessages {
  public:
    struct Message {
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        bool operator==(const Message&) const = default;
    };
    void Post(std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back({m, w, l});
        }
        changed_.notify_all();
    }
    std::vector<Message> All() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    bool WaitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
};

}  // namespace test
