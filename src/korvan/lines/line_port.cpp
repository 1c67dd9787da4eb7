/*
 * Reads one controller answer in two passes over the port: the first drops bytes until the start
 * byte, the second collects up to the end byte, and each way out sets scan to tell how far it
 * came.
 */
#include "korvan/lines/line_port.h"

namespace korvan {

FrameRead ReadFrame(LinePort& port, std::size_t maxSkip, std::size_t maxFrame) {
    FrameRead r;
    std::uint8_t b = 0;
    for (;;) {
        r.last = port.ReadByte(b);
        if (r.last != ReadStatus::Ok) {
            r.scan = r.skipped ? FrameScan::JunkOnly : FrameScan::Silent;
            return r;
        }
        if (b == static_cast<std::uint8_t>(frame::kStart)) break;
        // Counted before the test, so maxSkip 0 gives up on the first foreign byte, with skipped
        // at 1.
        if (++r.skipped > maxSkip) {
            r.scan = FrameScan::JunkOnly;
            return r;
        }
    }
    r.frame.assign(1, frame::kStart);
    for (;;) {
        if (r.frame.size() >= maxFrame) {
            r.scan = FrameScan::Torn;
            return r;
        }
        r.last = port.ReadByte(b);
        if (r.last != ReadStatus::Ok) {
            r.scan = FrameScan::Torn;
            return r;
        }
        r.frame += static_cast<char>(b);
        if (b == static_cast<std::uint8_t>(frame::kAnswerEnd)) {
            r.scan = FrameScan::Complete;
            return r;
        }
    }
}

}  // namespace korvan
