#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lines/line_peer.h"

namespace test {

// A line converter as the workstation sees it on its serial port, with virtual controllers
// behind its lines. It keeps start/stop, the active-line mask and the four address banks of
// every line; it answers each request at once with line, address, the request code, 0x80, an
// answer code, data and its status byte (bit 0: more reports waiting, bit 1: sixteen lines).
//
// - Polls (0x80 0x80 0xFD) take the oldest report of the FIFO; with none, and for every other
//   request that has nothing to say, the answer code is 0xD8 ("done").
// - Status requests (line, address, 0xA0) are answered for a present controller with 0xA0 and
//   its S1 S2 S3, else with 0xD2 (controller lost).
// - Other controller requests are relayed: the controller records them; an alarm controller
//   (model 3) that answers alarm requests (0xB0..0xB3) puts 0xF3 into the FIFO.
// - Start (0xF1) reports 0xD2 for every masked address of an active line without a present
//   controller; with SetPresencePoll, so do masks and lines set while started, once per
//   address until the next start.
// - The desktop-reader request (0xF3) gets 0xD7 and the card, once, when one was set.
// - It keeps the lines opened for single-address work ([l][0x80][0xF4], closed by 0xF5, or by
//   the restore's end 0xFC) and the addresses opened ([l][a][0xF6], closed by 0xF7).
// - With firmware set, it reports its versions (0xD6) and active lines (0xD4) for the
//   configuration read 0x80 0x80 0xF8, and a line's masks for [l][0x80][0xF9] (0xD5 in the
//   old single-mask form, else four 0xDE), all as reports for the next polls, whether or not
//   the answer itself is lost.
//
// Faults on demand: reports of every kind, raw answers, silence (for all or chosen requests),
// a status byte stuck at "more reports", and requests lost or answers damaged at random. Every
// request heard is recorded; a request that is not one of the converter's own codes while its
// last answer said "more reports" counts as sent while busy.
class ConverterSim {
  public:
    struct Controller {
        std::int32_t model = 1;
        std::array<std::uint8_t, 3> status{0x80, 0x80, 0x80};
        bool present = true;
        bool answersAlarm = true;
        // Relayed requests by code: the report they put into the FIFO, after line and
        // address (an identification or version answer).
        std::map<std::uint8_t, Bytes> replies;
    };

    // What the converter keeps, to compare before and after an action.
    struct Kept {
        bool started = false;
        std::uint16_t activeLines = 0;
        std::uint32_t openLines = 0;  // bit l: line l
        std::set<std::pair<int, int>> openAddresses;
        std::array<std::array<std::uint32_t, 4>, 17> banks{};
        bool operator==(const Kept&) const = default;
        std::string ToString() const;
    };
    struct Firmware {
        int kp = -1;  // no versions: the configuration reads get no reports
        int cp = 0;
        bool oldMasks = false;
    };

    explicit ConverterSim(int lines = 8) : lines_(lines) {}

    void SetLines(int lines);  // 8 or 16

    void AddController(int line, int addr) { AddController(line, addr, Controller()); }
    void AddController(int line, int addr, Controller c);
    void SetStatus(int line, int addr, std::array<std::uint8_t, 3> status);
    void SetPresent(int line, int addr, bool present);
    void SetAnswersAlarm(int line, int addr, bool answers);

    // Reports, handed out one per poll, oldest first (payload without the status byte).
    void QueueReport(Bytes payload);
    // The report joins the FIFO when the converter has seen this many requests in all.
    void ScheduleReport(std::size_t afterRequests, Bytes payload);
    void QueueTransaction(int line, int addr, Bytes event);  // line, address, 0xA1, event
    void LineLost(int line) { QueueReport(Code(line, 0, 0xD0)); }
    void LineBack(int line) { QueueReport(Code(line, 0, 0xD1)); }
    void ControllerLost(int line, int addr) { QueueReport(Code(line, addr, 0xD2)); }
    void ControllerBack(int line, int addr) { QueueReport(Code(line, addr, 0xD3)); }
    void ReaderLost() { QueueReport(Code(0, 0, 0xD9)); }
    void ReaderBack() { QueueReport(Code(0, 0, 0xDA)); }
    void AlarmAnswered(int line, int addr) { QueueReport(Code(line, addr, 0xF3)); }
    // The card for the next desktop-reader request: eight hex digits.
    void SetCard(std::string code);
    // The next requests get exactly these bytes (a raw frame), oldest first.
    void QueueRawAnswer(Bytes raw);

    void SetSilent(bool silent);
    // Requests for which the filter holds get no answer (it runs on the simulator's thread,
    // without the simulator's lock); an empty filter ends that.
    void SetSilentFor(std::function<bool(const Bytes& payload)> filter);
    void SetStuck(bool stuck);
    // From now on each request meets a fault with probability rate, drawn from seed: half of
    // them are lost on the way (the converter hears nothing of them and they are not recorded),
    // half get their answer damaged (a byte changed, so its checksum fails). Rate 0 ends that.
    void SetRandomFaults(std::uint32_t seed, double rate);
    // Requests lost and answers damaged so far.
    std::size_t FaultsMet();
    void SetPresencePoll(bool on);
    void SetFirmware(Firmware firmware);

    // What the converter saw.
    std::vector<Bytes> Requests();
    std::size_t RequestCount();
    // Waits until pred(requests so far) holds; pred runs under the simulator's lock and must
    // not call it.
    bool WaitUntil(const std::function<bool(const std::vector<Bytes>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until pred() holds, checking after every request; pred may call the simulator.
    bool WaitFor(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until n requests in all have come.
    bool WaitForRequests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::size_t SentWhileBusy();
    bool Started();
    std::uint16_t ActiveLines();
    std::uint32_t Bank(int line, int bank);  // bank 0..3
    std::vector<Bytes> Delivered(int line, int addr);
    Kept State();

    // The answer to one frame of the workstation (empty: none).
    Bytes Answer(const Bytes& frame);
    LinePeer::Responder Responder() {
        return [this](const Bytes& frame) { return Answer(frame); };
    }

    // line, address (0x80 for the converter itself), 0x80, 0x80, code.
    static Bytes Code(int line, int addr, std::uint8_t code);

  private:
    using Key = std::pair<int, int>;

    Bytes Reply(const Bytes& payload);
    Bytes Relay(int line, int addr, const Bytes& payload);
    Bytes Frame(Bytes payload);
    void ReportAbsent();
    void ReportConfiguration(const Bytes& payload);
    void KeepOpened(int line, int addr, std::uint8_t code);

    std::mutex mutex_;
    std::condition_variable changed_;
    int lines_;
    std::map<Key, Controller> controllers_;
    std::map<Key, std::vector<Bytes>> delivered_;
    std::deque<Bytes> reports_;
    std::multimap<std::size_t, Bytes> scheduled_;
    std::set<Key> reportedLost_;  // since the last start
    std::deque<Bytes> rawAnswers_;
    std::string card_;
    bool silent_ = false;
    std::function<bool(const Bytes&)> silentFor_;
    bool stuck_ = false;
    std::mt19937 random_;
    double faultRate_ = 0;
    std::size_t faultsMet_ = 0;
    bool presencePoll_ = false;
    bool started_ = false;
    bool busy_ = false;  // the last answer said "more reports"
    std::size_t sentWhileBusy_ = 0;
    std::uint16_t active_ = 0;
    std::array<std::array<std::uint32_t, 4>, 17> banks_{};
    std::uint32_t openLines_ = 0;
    std::set<Key> openAddresses_;
    Firmware firmware_;
    std::vector<Bytes> requests_;
    std::uint64_t answered_ = 0;  // requests handled, for WaitFor
};

}  // namespace test
