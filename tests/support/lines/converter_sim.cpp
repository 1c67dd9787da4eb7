/*
 * Plays the device end of a serial line protocol for tests: framed requests come in, and framed
 * answers go out as a converter with controllers on its lines would give them. Answer unwraps a
 * request, applies the chosen faults and silences, records it and passes it to Reply, which
 * changes the kept state or hands the request to Relay for the controllers. Reports wait in one
 * queue and leave one per poll, while the last byte of each framed answer tells whether more are
 * waiting. Tests and the answering side share all state under mutex_, and changed_ wakes tests
 * waiting for progress.
 */
#include "lines/converter_sim.h"

#include <algorithm>
#include <cstdlib>

#include "korvan/comm/frame.h"

namespace test {
namespace {

// Line, address and code bytes all carry bit 7; the low seven bits hold the number. Some values
// serve twice, told apart by direction: 0xF3 is the reader request going in and the alarm answer
// coming out, 0xA0 the status request and its answer.
constexpr std::uint8_t kHigh = 0x80;
constexpr std::uint8_t kStart = 0xF1;
constexpr std::uint8_t kStop = 0xF2;
constexpr std::uint8_t kReaderRequest = 0xF3;
constexpr std::uint8_t kActiveLines = 0xFA;
constexpr std::uint8_t kAddressMask = 0xFB;
constexpr std::uint8_t kPoll = 0xFD;
constexpr std::uint8_t kBankMask = 0xFE;
constexpr std::uint8_t kStatusRequest = 0xA0;
constexpr std::uint8_t kStatusAnswer = 0xA0;
constexpr std::uint8_t kControllerLost = 0xD2;
constexpr std::uint8_t kCard = 0xD7;
constexpr std::uint8_t kDone = 0xD8;
constexpr std::uint8_t kAlarmAnswered = 0xF3;
constexpr std::uint8_t kMoreReports = 0x01;
constexpr std::uint8_t kSixteenLines = 0x02;
constexpr std::uint8_t kBroadcast = 0x7F;
constexpr std::uint8_t kAskConfiguration = 0xF8;
constexpr std::uint8_t kAskLineMask = 0xF9;
constexpr std::uint8_t kLineOpen = 0xF4;
constexpr std::uint8_t kLineClose = 0xF5;
constexpr std::uint8_t kAddressOpen = 0xF6;
constexpr std::uint8_t kAddressClose = 0xF7;
constexpr std::uint8_t kRestoreEnd = 0xFC;
constexpr std::array<std::uint8_t, 4> kBanks = {0x81, 0x82, 0x84, 0x88};
constexpr int kAddressesPerLine = 120;  // the banks' last eight bits stand for nobody

// Reading past the end gives 0, which matches no request code or bank selector, so short payloads
// need no length check of their own.
std::uint8_t At(const Bytes& s, std::size_t i) {
    return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}

// The cast lets computed ints stand in the braced Bytes lists, where an implicit narrowing to char
// would not compile.
char B(unsigned v) { return static_cast<char>(v & 0xFF); }

// Hex digits at pos..pos+n of s; 0 when they are not all there.
std::uint32_t HexAt(const Bytes& s, std::size_t pos, std::size_t n) {
    // A missing tail gives 0 for the whole number, but strtoul stops at the first character that
    // is no hex digit, so "12G4" reads as 0x12.
    if (s.size() < pos + n) return 0;
    return static_cast<std::uint32_t>(std::strtoul(s.substr(pos, n).c_str(), nullptr, 16));
}

// Codes that may be sent while reports are waiting without being counted in sentWhileBusy_. The
// address bytes are not looked at.
bool IsOwn(std::uint8_t code) {
    return (code >= 0xF1 && code <= 0xF5) || code == 0xF8 || code == 0xFA || code == 0xFD;
}

bool IsAlarmRequest(std::uint8_t code) { return code >= 0xB0 && code <= 0xB3; }

// The inverse of kBanks. With -1 for an unknown selector Reply stores nothing, yet still answers
// done.
int BankOf(std::uint8_t selector) {
    switch (selector) {
        case 0x81:
            return 0;
        case 0x82:
            return 1;
        case 0x84:
            return 2;
        case 0x88:
            return 3;
        default:
            return -1;
    }
}

// Pads to at least four digits: 42 becomes "0042", 12345 stays as it is. The min keeps the
// unsigned subtraction from wrapping on longer numbers.
std::string Decimal4(int v) {
    std::string s = std::to_string(v);
    return std::string(4 - std::min<std::size_t>(4, s.size()), '0') + s;
}

// Fills from the right and drops what does not fit: 0x1A in four digits is "001A", in one digit
// "A".
std::string Hex(std::uint32_t v, int digits) {
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        s[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[v & 0xF];
    return s;
}

}  // namespace

std::string ConverterSim::Kept::ToString() const {
    std::string out = started ? "started" : "stopped";
    out += ", active lines " + Hex(activeLines, 4) + ", open lines " + Hex(openLines, 5);
    for (const auto& [line, addr] : openAddresses)
        out += ", address " + std::to_string(addr) + " of line " + std::to_string(line) + " open";
    for (std::size_t l = 1; l < banks.size(); ++l)
        if (banks[l] != std::array<std::uint32_t, 4>{})
            out += ", line " + std::to_string(l) + " masks " + Hex(banks[l][0], 8) + " " +
                   Hex(banks[l][1], 8) + " " + Hex(banks[l][2], 8) + " " + Hex(banks[l][3], 8);
    return out;
}

Bytes ConverterSim::Code(int line, int addr, std::uint8_t code) {
    return {B(kHigh | line), B(kHigh | addr), B(kHigh), B(kHigh), B(code)};
}

void ConverterSim::SetLines(int lines) {
    std::lock_guard lock(mutex_);
    lines_ = lines;
}

void ConverterSim::AddController(int line, int addr, Controller c) {
    std::lock_guard lock(mutex_);
    controllers_[{line, addr}] = c;
}

// Indexing the map creates a default controller when none was added at that address; the two
// setters below do the same.
void ConverterSim::SetStatus(int line, int addr, std::array<std::uint8_t, 3> status) {
    std::lock_guard lock(mutex_);
    controllers_[{line, addr}].status = status;
}

// Queues no report by itself: an absence is told when ReportAbsent next runs, and only if that
// address was not already reported since the last start.
void ConverterSim::SetPresent(int line, int addr, bool present) {
    std::lock_guard lock(mutex_);
    controllers_[{line, addr}].present = present;
}

void ConverterSim::SetAnswersAlarm(int line, int addr, bool answers) {
    std::lock_guard lock(mutex_);
    controllers_[{line, addr}].answersAlarm = answers;
}

void ConverterSim::QueueReport(Bytes payload) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(payload));
}

// The count is of all requests recorded so far, the current one included. With 3, the report is
// queued while the third request is handled, so a poll that comes third can already fetch it. A
// count already passed falls due at the next request.
void ConverterSim::ScheduleReport(std::size_t afterRequests, Bytes payload) {
    std::lock_guard lock(mutex_);
    scheduled_.emplace(afterRequests, std::move(payload));
}

// The lock is taken inside QueueReport, so none is held here.
void ConverterSim::QueueTransaction(int line, int addr, Bytes event) {
    QueueReport(Bytes{B(kHigh | line), B(kHigh | addr), B(0xA1)} + event);
}

void ConverterSim::SetCard(std::string code) {
    std::lock_guard lock(mutex_);
    card_ = std::move(code);
}

// Goes out as given, without a frame. The request it answers is recorded but never reaches Reply,
// so it starts, stops or masks nothing.
void ConverterSim::QueueRawAnswer(Bytes raw) {
    std::lock_guard lock(mutex_);
    rawAnswers_.push_back(std::move(raw));
}

void ConverterSim::SetSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void ConverterSim::SetSilentFor(std::function<bool(const Bytes&)> filter) {
    std::lock_guard lock(mutex_);
    silentFor_ = std::move(filter);
}

// The same seed and the same requests give the same faults. Lost and damaged share the rate
// evenly: 0.2 means about one request in ten for each.
void ConverterSim::SetRandomFaults(std::uint32_t seed, double rate) {
    std::lock_guard lock(mutex_);
    random_.seed(seed);
    faultRate_ = rate;
}

std::size_t ConverterSim::FaultsMet() {
    std::lock_guard lock(mutex_);
    return faultsMet_;
}

void ConverterSim::SetPresencePoll(bool on) {
    std::lock_guard lock(mutex_);
    presencePoll_ = on;
}

void ConverterSim::SetFirmware(Firmware firmware) {
    std::lock_guard lock(mutex_);
    firmware_ = firmware;
}

ConverterSim::Kept ConverterSim::State() {
    std::lock_guard lock(mutex_);
    return {started_, active_, openLines_, openAddresses_, banks_};
}

void ConverterSim::SetStuck(bool stuck) {
    std::lock_guard lock(mutex_);
    stuck_ = stuck;
}

std::vector<Bytes> ConverterSim::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ConverterSim::RequestCount() {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// The predicate runs with mutex_ held, so it should look only at the list it is given; a predicate
// that asks the simulator itself belongs in WaitFor.
bool ConverterSim::WaitUntil(const std::function<bool(const std::vector<Bytes>&)>& pred,
                             std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(requests_); });
}

bool ConverterSim::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            // The count is read before the predicate runs, so an answer given while it runs ends
            // the wait below at once instead of being missed.
            seen = answered_;
        }
        if (pred()) return true;
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return answered_ != seen; })) {
            // The predicate may call methods that take mutex_, so it is released before this last
            // try at the deadline.
            lock.unlock();
            return pred();
        }
    }
}

bool ConverterSim::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) {
    return WaitUntil([n](const std::vector<Bytes>& r) { return r.size() >= n; }, timeout);
}

std::size_t ConverterSim::SentWhileBusy() {
    std::lock_guard lock(mutex_);
    return sentWhileBusy_;
}

bool ConverterSim::Started() {
    std::lock_guard lock(mutex_);
    return started_;
}

std::uint16_t ConverterSim::ActiveLines() {
    std::lock_guard lock(mutex_);
    return active_;
}

std::uint32_t ConverterSim::Bank(int line, int bank) {
    std::lock_guard lock(mutex_);
    if (line < 1 || line > 16 || bank < 0 || bank > 3) return 0;
    return banks_[static_cast<std::size_t>(line)][static_cast<std::size_t>(bank)];
}

std::vector<Bytes> ConverterSim::Delivered(int line, int addr) {
    std::lock_guard lock(mutex_);
    const auto it = delivered_.find({line, addr});
    return it == delivered_.end() ? std::vector<Bytes>{} : it->second;
}

// Empty when the frame does not unwrap, when the request is lost or silenced, or when Reply has
// nothing to say.
Bytes ConverterSim::Answer(const Bytes& frame) {
    const auto payload = LinePeer::PayloadOf(frame);
    if (!payload) return {};
    std::function<bool(const Bytes&)> filter;
    {
        std::lock_guard lock(mutex_);
        filter = silentFor_;
    }
    // Called on a copy and without the lock, so the filter may use the simulator's own methods.
    const bool filtered = filter && filter(*payload);
    Bytes answer;
    {
        std::lock_guard lock(mutex_);
        enum class Fault : std::uint8_t { None, Lost, Damaged } fault = Fault::None;
        if (faultRate_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < faultRate_) {
            fault = std::bernoulli_distribution(0.5)(random_) ? Fault::Lost : Fault::Damaged;
            ++faultsMet_;
        }
        // A lost request leaves no trace: not recorded, not acted on, nobody woken. A damaged one
        // has taken full effect and only its answer is spoilt, so a client's repeat is carried out
        // a second time.
        if (fault == Fault::Lost) return {};
        requests_.push_back(*payload);
        // Runs before Reply so that the waiting bit in this very answer already counts the reports
        // queued here; the same holds for the scheduled ones below.
        ReportConfiguration(*payload);
        for (auto due = scheduled_.begin();
             due != scheduled_.end() && due->first <= requests_.size(); due = scheduled_.erase(due))
            reports_.push_back(due->second);
        // busy_ still tells what the previous answer announced, since Frame changes it only later.
        if (busy_ && (payload->size() < 3 || !IsOwn(At(*payload, 2)))) ++sentWhileBusy_;
        if (silent_ || filtered) {
            busy_ = false;  // the workstation forgets what it heard last
        } else if (!rawAnswers_.empty()) {
            answer = rawAnswers_.front();
            rawAnswers_.pop_front();
        } else {
            answer = Reply(*payload);
        }
        // The line byte keeps bit 7, so the damage makes no frame mark.
        if (fault == Fault::Damaged && answer.size() > 1)
            answer[1] = static_cast<char>(answer[1] ^ 1);
        // Silent answers count too, so WaitFor looks again after them.
        ++answered_;
    }
    changed_.notify_all();
    return answer;
}

// Runs with mutex_ held by Answer, as do the helpers below. Replies echo the first three bytes of
// the request, followed by 0x80.
Bytes ConverterSim::Reply(const Bytes& p) {
    if (p.size() < 3) return {};
    const std::uint8_t code = At(p, 2);
    const Bytes head = p.substr(0, 3) + B(kHigh);
    if (At(p, 0) == kHigh && At(p, 1) == kHigh) {
        switch (code) {
            case kStart:
                started_ = true;
                // Forgetting the earlier losses makes each start report every absent address anew.
                reportedLost_.clear();
                ReportAbsent();
                break;
            case kStop:
                started_ = false;
                break;
            case kActiveLines:
                active_ = static_cast<std::uint16_t>(HexAt(p, 3, 4));
                if (presencePoll_) ReportAbsent();
                break;
            case kPoll:
                if (!reports_.empty()) {
                    Bytes report = reports_.front();
                    // Taken off before Frame, so the waiting bit speaks of the reports left after
                    // this one.
                    reports_.pop_front();
                    return Frame(report);
                }
                break;
            case kReaderRequest:
                if (!card_.empty()) {
                    Bytes answer = head + B(kCard) + card_;
                    card_.clear();
                    return Frame(answer);
                }
                break;
            default:
                break;
        }
        return Frame(head + B(kDone));
    }
    const int line = At(p, 0) & 0x7F;
    const int addr = At(p, 1) & 0x7F;
    // Open and close codes are only noted here; they still go on to Relay and the controllers.
    KeepOpened(line, addr, code);
    if (code == kAddressMask || code == kBankMask) {
        // The plain mask request has its eight digits at byte 3 and means bank 0; the other has a
        // selector there and the digits from byte 4. Too few digits store 0, which clears the
        // bank.
        const int bank = code == kAddressMask ? 0 : BankOf(At(p, 3));
        const std::size_t digits = code == kAddressMask ? 3 : 4;
        if (line >= 1 && line <= 16 && bank >= 0)
            banks_[static_cast<std::size_t>(line)][static_cast<std::size_t>(bank)] =
                HexAt(p, digits, 8);
        if (presencePoll_) ReportAbsent();
        return Frame(head + B(kDone));
    }
    if (code == kStatusRequest) {
        const auto it = controllers_.find({line, addr});
        if (it == controllers_.end() || !it->second.present)
            return Frame(head + B(kControllerLost));
        Bytes answer = head + B(kStatusAnswer);
        for (auto s : it->second.status) answer += B(s);
        return Frame(answer);
    }
    return Relay(line, addr, p);
}

// A broadcast reaches each present controller of the line and is answered done even when there is
// none; a single address with nobody there is answered lost. Replies are queued under the
// controller's own address, before Frame sets the waiting bit.
Bytes ConverterSim::Relay(int line, int addr, const Bytes& p) {
    const Bytes head = p.substr(0, 3) + B(kHigh);
    const std::uint8_t code = At(p, 2);
    bool anyone = false;
    for (auto& [key, c] : controllers_) {
        if (key.first != line || (addr != kBroadcast && key.second != addr) || !c.present) continue;
        anyone = true;
        delivered_[key].push_back(p);
        if (const auto reply = c.replies.find(code); reply != c.replies.end())
            reports_.push_back(Bytes{B(kHigh | line), B(kHigh | key.second)} + reply->second);
        if (c.model == 3 && IsAlarmRequest(code) && c.answersAlarm)
            reports_.push_back(Code(line, key.second, kAlarmAnswered));
    }
    return Frame(head + B(anyone || addr == kBroadcast ? kDone : kControllerLost));
}

// A negative kp turns these reports off. The request itself still gets its usual answer from
// Reply; the reports follow through polls.
void ConverterSim::ReportConfiguration(const Bytes& p) {
    if (firmware_.kp < 0 || p.size() != 3) return;
    if (p == Bytes{B(kHigh), B(kHigh), B(kAskConfiguration)}) {
        reports_.push_back(Code(0, 0, 0xD6) + Decimal4(firmware_.kp) + Decimal4(firmware_.cp));
        reports_.push_back(Code(0, 0, 0xD4) + Hex(active_, 4));
        return;
    }
    const int line = At(p, 0) & 0x7F;
    if (At(p, 1) != kHigh || At(p, 2) != kAskLineMask || line < 1 || line > 16) return;
    const auto& masks = banks_[static_cast<std::size_t>(line)];
    // One report with bank 0 alone under the old form, otherwise four, each naming its bank by
    // selector.
    if (firmware_.oldMasks) {
        reports_.push_back(Code(line, 0, 0xD5) + B(kBanks[0]) + Hex(masks[0], 8));
        return;
    }
    for (std::size_t bank = 0; bank < kBanks.size(); ++bank)
        reports_.push_back(Code(line, 0, 0xDE) + B(kBanks[bank]) + Hex(masks[bank], 8));
}

void ConverterSim::KeepOpened(int line, int addr, std::uint8_t code) {
    if (line < 1 || line > 16) return;
    const auto bit = 1u << line;
    if (code == kLineOpen && addr == 0) openLines_ |= bit;
    if ((code == kLineClose || code == kRestoreEnd) && addr == 0) openLines_ &= ~bit;
    if (code == kAddressOpen) openAddresses_.insert({line, addr});
    if (code == kAddressClose) openAddresses_.erase({line, addr});
}

// Masked addresses of active lines that nobody answers at, each once while started.
void ConverterSim::ReportAbsent() {
    if (!started_) return;
    for (int l = 1; l <= lines_; ++l) {
        if (!(active_ & 1u << (l - 1))) continue;
        for (int a = 1; a <= kAddressesPerLine; ++a) {
            // Address 33 is bit 0 of bank 1, address 120 bit 23 of bank 3.
            const auto bank = banks_[static_cast<std::size_t>(l)][(a - 1) / 32];
            if (!(bank & 1u << ((a - 1) % 32))) continue;
            // The insert comes last in the condition, so only absent addresses are remembered as
            // reported.
            const auto it = controllers_.find({l, a});
            if ((it == controllers_.end() || !it->second.present) &&
                reportedLost_.insert({l, a}).second)
                reports_.push_back(Code(l, a, kControllerLost));
        }
    }
}

// Also sets busy_, so it must run after every change to the queue for this answer. With sixteen
// lines and reports waiting the added byte is 0x83; a stuck converter announces reports even when
// it has none.
Bytes ConverterSim::Frame(Bytes payload) {
    busy_ = stuck_ || !reports_.empty();
    payload += B(kHigh | (lines_ == 16 ? kSixteenLines : 0) | (busy_ ? kMoreReports : 0));
    return LinePeer::Answer(payload);
}

}  // namespace test
