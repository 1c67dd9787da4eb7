#pragma once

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

    void SetVersions(int kp, int cp) {
        kp_ = kp;
        cp_ = cp;
    }
    void SetOldMasks(bool old) { old_ = old; }
    const std::string& path() const { return pty_.slavePath(); }

    ConverterSim sim;

  private:
    static std::string Decimal4(int v) {
        std::string s = std::to_string(v);
        return std::string(4 - std::min<std::size_t>(4, s.size()), '0') + s;
    }

    Bytes Answer(const Bytes& frame) {
        using korvan::lnk::HexDigits;
        const auto p = LinePeer::PayloadOf(frame);
        if (!p) return {};
        if (*p == Bytes{"\x80\x95"}) return LinePeer::Answer(Bytes{"\x80\x95\x80\x80\xD8\x80"});
        if (kp_ >= 0 && *p == Bytes{"\x80\x80\xF8"}) {
            sim.QueueReport(ConverterSim::Code(0, 0, 0xD6) + Decimal4(kp_) + Decimal4(cp_));
            sim.QueueReport(ConverterSim::Code(0, 0, 0xD4) + HexDigits(sim.ActiveLines(), 4));
        }
        if (kp_ >= 0 && p->size() == 3 && (*p)[1] == '\x80' && (*p)[2] == '\xF9') {
            const int line = static_cast<std::uint8_t>((*p)[0]) & 0x7F;
            if (old_) {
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

    int kp_ = -1;
    int cp_ = 0;
    bool old_ = false;
    PtyPair pty_;
    LinePeer peer_{pty_.master(), [this](const Bytes& f) { return Answer(f); }};
};

}  // namespace test
