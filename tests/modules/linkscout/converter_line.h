#pragma once

#include <mutex>
#include <string>

#include "korvan/lines/converter_protocol.h"
#include "lines/converter_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"

namespace test {

// A line converter on a pseudo-terminal as the inspector meets it: it answers the port probe
// [$80][$95], and, once it has versions, answers the configuration read $80 $80 $F8 with its
// versions ($D6) and active lines ($D4) and the mask read [l][$80][$F9] with the line's
// masks ($D5 in the old single-mask form, else four $DE), all as reports for the next polls.
class ConverterLine {
  public:
    explicit ConverterLine(int lines = 8) : sim(lines) {}

    // The answering thread runs from the start: what it reads is set under the lock.
    void SetVersions(int kp, int cp) {
        std::lock_guard lock(mutex_);
        firmware_.kp = kp;
        firmware_.cp = cp;
    }
    void SetOldMasks(bool old) {
        std::lock_guard lock(mutex_);
        firmware_.oldMasks = old;
    }
    const std::string& path() const { return pty_.slavePath(); }

    ConverterSim sim;

  private:
    struct Firmware {
        int kp = -1;  // no versions: the configuration reads get no reports
        int cp = 0;
        bool oldMasks = false;
    };

    Firmware firmware() {
        std::lock_guard lock(mutex_);
        return firmware_;
    }

    static std::string Decimal4(int v) {
        std::string s = std::to_string(v);
        return std::string(4 - std::min<std::size_t>(4, s.size()), '0') + s;
    }

    Bytes Answer(const Bytes& frame) {
        using korvan::lnk::HexDigits;
        const auto p = LinePeer::PayloadOf(frame);
        if (!p) return {};
        if (*p == Bytes{"\x80\x95"}) return LinePeer::Answer(Bytes{"\x80\x95\x80\x80\xD8\x80"});
        const auto f = firmware();
        if (f.kp >= 0 && *p == Bytes{"\x80\x80\xF8"}) {
            sim.QueueReport(ConverterSim::Code(0, 0, 0xD6) + Decimal4(f.kp) + Decimal4(f.cp));
            sim.QueueReport(ConverterSim::Code(0, 0, 0xD4) + HexDigits(sim.ActiveLines(), 4));
        }
        if (f.kp >= 0 && p->size() == 3 && (*p)[1] == '\x80' && (*p)[2] == '\xF9') {
            const int line = static_cast<std::uint8_t>((*p)[0]) & 0x7F;
            if (f.oldMasks) {
                sim.QueueReport(ConverterSim::Code(line, 0, 0xD5) + "\x81" +
                                HexDigits(sim.Bank(line, 0), 8));
            } else {
                for (int bank = 0; bank < 4; ++bank)
                    sim.QueueReport(
                        ConverterSim::Code(line, 0, 0xDE) +
                        static_cast<char>(korvan::lnk::kBanks[static_cast<std::size_t>(bank)]) +
                        HexDigits(sim.Bank(line, bank), 8));
            }
        }
        return sim.Answer(frame);
    }

    std::mutex mutex_;
    Firmware firmware_;
    PtyPair pty_;
    LinePeer peer_{pty_.master(), [this](const Bytes& f) { return Answer(f); }};
};

}  // namespace test
