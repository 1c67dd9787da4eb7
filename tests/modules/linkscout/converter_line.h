#pragma once

#include <mutex>
#include <string>

#include "lines/converter_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"

namespace test {

// A line converter on a pseudo-terminal as the inspector meets it: it answers the port probe
// [$80][$95], and, once it has versions, the configuration and mask reads (ConverterSim's
// firmware).
class ConverterLine {
  public:
    explicit ConverterLine(int lines = 8) : sim(lines) {}

    void SetVersions(int kp, int cp) {
        std::lock_guard lock(mutex_);
        firmware_.kp = kp;
        firmware_.cp = cp;
        sim.SetFirmware(firmware_);
    }
    void SetOldMasks(bool old) {
        std::lock_guard lock(mutex_);
        firmware_.oldMasks = old;
        sim.SetFirmware(firmware_);
    }
    const std::string& path() const { return pty_.slavePath(); }

    ConverterSim sim;

  private:
    Bytes Answer(const Bytes& frame) {
        const auto p = LinePeer::PayloadOf(frame);
        if (!p) return {};
        if (*p == Bytes{"\x80\x95"}) return LinePeer::Answer(Bytes{"\x80\x95\x80\x80\xD8\x80"});
        return sim.Answer(frame);
    }

    std::mutex mutex_;
    ConverterSim::Firmware firmware_;
    PtyPair pty_;
    LinePeer peer_{pty_.master(), [this](const Bytes& f) { return Answer(f); }};
};

}  // namespace test
