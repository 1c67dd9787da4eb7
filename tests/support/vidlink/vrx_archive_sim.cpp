/*
 * Plays a recorded archive to a video client from a list of pictures in memory. The list is sorted
 * by time once, on construction; after that only the cursors move, one index into it per session,
 * under a single mutex. A find sets the cursor, and a read searches from there for a camera the
 * mask selects and leaves the cursor just beyond the picture it delivered. The simulator gets here
 * through the handlers that serve() installs. The free functions at the end use none of this
 * state.
 */
#include "vidlink/vrx_archive_sim.h"

#include <algorithm>

namespace vidlink::test {

namespace {

// Overwrites four bytes in place, lowest first, so the string must already reach at + 4.
void PutI32At(std::string& b, std::size_t at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

SimArchive::SimArchive(std::vector<SimFrame> frames, std::int32_t firstCamera)
    : frames_(std::move(frames)), firstCamera_(firstCamera) {
    // Stable, so pictures with equal times play in the order given. The scans in a find stop at
    // the first time that fits and rely on this order.
    std::stable_sort(frames_.begin(), frames_.end(),
                     [](const SimFrame& a, const SimFrame& b) { return a.time < b.time; });
}

void SimArchive::serve(VrxServerSim& sim) {
    for (int s = 0; s < 3; ++s) {
        for (std::int32_t low :
             {sim_arch::kOpen, sim_arch::kInfo, sim_arch::kFind, sim_arch::kNext, sim_arch::kPrev,
              sim_arch::kClose, sim_arch::kNextAjpg, sim_arch::kPrevAjpg}) {
            sim.setHandler(SimArchiveCommand(s, low),
                           [this](const SimRequest& q) { return answer(q); });
        }
    }
}

// With firstCamera_ 1, camera 3 looks at mask byte 2. Cameras below the first or past the mask's
// end are not selected, so an empty mask selects nothing.
bool SimArchive::selected(const SimFrame& f, const std::string& mask) const {
    const long at = static_cast<long>(f.camera) - firstCamera_;
    return at >= 0 && at < static_cast<long>(mask.size()) &&
           mask[static_cast<std::size_t>(at)] != 0;
}

long SimArchive::next(long i, bool forward, const std::string& mask) const {
    const long n = static_cast<long>(frames_.size());
    for (; i >= 0 && i < n; i += forward ? 1 : -1) {
        if (selected(frames_[static_cast<std::size_t>(i)], mask)) return i;
    }
    return -1;
}

SimReply SimArchive::answer(const SimRequest& q) {
    // Undoes SimArchiveCommand: 0x213 gives session 1 and low byte 0x13. The session indexes
    // cursor_, so it must be 0 to 2, as in the commands serve() installs.
    const int session = q.header.command / 256 - 1;
    const std::int32_t low = q.header.command & 0xFF;
    SimReply r = Echo(q);
    std::lock_guard lock(mutex_);
    const long n = static_cast<long>(frames_.size());
    long& cursor = cursor_[session];
    switch (low) {
        case sim_arch::kOpen:
            r.header.param[0] = 1;
            break;
        case sim_arch::kInfo:
            r.header.firstTime = n > 0 ? frames_.front().time : kSimFarTime;
            r.header.lastTime = n > 0 ? frames_.back().time : 0;
            break;
        case sim_arch::kFind: {
            const bool forward = q.header.param[1] != 0;
            const double t = q.header.time;
            // For times 10, 20 and 30, a find at 25 lands on 30 forward and on 20 backward. A miss
            // leaves the cursor at n or -1, just outside the list.
            if (forward) {
                cursor = 0;
                while (cursor < n && frames_[static_cast<std::size_t>(cursor)].time < t) ++cursor;
            } else {
                cursor = n - 1;
                while (cursor >= 0 && frames_[static_cast<std::size_t>(cursor)].time > t) --cursor;
            }
            if (cursor < 0 || cursor >= n) {
                r.header.param[0] = -1;
            } else {
                r.header.param[0] = 1;
                r.header.time = frames_[static_cast<std::size_t>(cursor)].time;
            }
            break;
        }
        case sim_arch::kNext:
        case sim_arch::kPrev:
        case sim_arch::kNextAjpg:
        case sim_arch::kPrevAjpg: {
            const bool forward = low == sim_arch::kNext || low == sim_arch::kNextAjpg;
            const bool separate = low == sim_arch::kNextAjpg || low == sim_arch::kPrevAjpg;
            const std::string& mask = q.body;
            // A cursor before the first picture reads forward from it, one after the last
            // backward from it.
            const long from = forward ? std::max(cursor, 0L) : std::min(cursor, n - 1);
            const long at = next(from, forward, mask);
            r.header.param[3] = q.header.param[3] + 1;
            if (at < 0) {
                r.header.param[0] = 0;
                r.header.time =
                    n > 0
                        ? frames_[static_cast<std::size_t>(std::clamp<long>(cursor, 0, n - 1))].time
                        : 0;
                break;
            }
            const SimFrame& f = frames_[static_cast<std::size_t>(at)];
            // Moves one place on, not to the following match, so a later read with another mask
            // still finds the pictures skipped here. With cameras 1, 2, 1 at times 10, 20, 30 and
            // a mask for camera 1, the first read delivers 10 and announces 30, but the cursor
            // stands on 20.
            cursor = at + (forward ? 1 : -1);
            const long following = next(cursor, forward, mask);
            r.header.time =
                following < 0 ? f.time : frames_[static_cast<std::size_t>(following)].time;
            r.header.param[0] = 1;
            r.header.param[2] = f.camera;
            r.header.param[5] = static_cast<std::int32_t>(f.key.size());
            if (!f.key.empty()) r.blocks.push_back(f.key);
            if (separate) {
                r.header.param[4] = static_cast<std::int32_t>(f.delta.size());
                if (!f.delta.empty()) r.blocks.push_back(f.delta);
            }
            break;
        }
        // Neither open nor close touches the cursor: a reopened session reads on from where it
        // stood.
        default:  // close
            break;
    }
    return r;
}

SimReply BlockReply(const SimRequest& request,
                    const std::vector<std::pair<int, std::string>>& blocks) {
    SimReply r = Echo(request);
    // Empty blocks are sent too, unlike in answer(), which leaves them out.
    for (const auto& [param, block] : blocks) {
        r.header.param[static_cast<std::size_t>(param - 1)] =
            static_cast<std::int32_t>(block.size());
        r.blocks.push_back(block);
    }
    return r;
}

std::string SimActionRecords(int count, std::int32_t base, std::uint8_t fill) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string record(264, static_cast<char>((i + fill) & 0xFF));
        // Ids near the top of the range wrap, as the server's own counter does.
        PutI32At(record, 4,
                 static_cast<std::int32_t>(static_cast<std::uint32_t>(base) +
                                           static_cast<std::uint32_t>(i)));
        out += record;
    }
    return out;
}

}  // namespace vidlink::test
