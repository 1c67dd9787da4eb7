#pragma once

// A recorded archive for the video server simulator: pictures with times, cameras, a JPEG key
// and a delta block, served through the archive commands of all three sessions.
//
// How this server answers (the client only relies on the header fields):
// - open: Param1 1; close: any echo; information: FirstTime and LastTime of the pictures.
// - find: the cursor goes to the first picture at or after Time (Param2 1, forward) or the last
//   at or before it (backward); the reply's Time is that picture's, Param1 1. Nothing in that
//   direction: Param1 -1.
// - read: delivers the picture under the cursor whose camera the request's mask selects, moves
//   the cursor on, and replies with the time of the picture it will deliver next (after the
//   last one, the last one's own time). Param1 1, Param3 the picture's camera, Param4 the
//   request's Param4 plus one; a plain read sends the key alone (Param6), the separate reads
//   the key (Param6) and the delta (Param5). With nothing left: Param1 0 and no blocks.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vidlink/vrx_server_sim.h"

namespace vidlink::test {

struct SimFrame {
    double time = 0;
    std::int32_t camera = 0;
    std::string key;
    std::string delta;
};

inline constexpr double kSimFarTime = 99999.0;

// Archive command of a session: ((session + 1) * 256) + low byte.
constexpr std::int32_t SimArchiveCommand(int session, std::int32_t low) {
    return (session + 1) * 256 + low;
}
namespace sim_arch {
inline constexpr std::int32_t kOpen = 0x10;
inline constexpr std::int32_t kInfo = 0x11;
inline constexpr std::int32_t kFind = 0x12;
inline constexpr std::int32_t kNext = 0x13;
inline constexpr std::int32_t kPrev = 0x14;
inline constexpr std::int32_t kClose = 0x1F;
inline constexpr std::int32_t kNextAjpg = 0x23;
inline constexpr std::int32_t kPrevAjpg = 0x24;
}  // namespace sim_arch

class SimArchive {
  public:
    // firstCamera: the camera that byte 0 of a read's mask stands for (the server's first).
    SimArchive(std::vector<SimFrame> frames, std::int32_t firstCamera);

    // Installs the archive commands of sessions 0..2 on the simulator; this must outlive it.
    void serve(VrxServerSim& sim);
    SimReply answer(const SimRequest& request);

  private:
    bool selected(const SimFrame& f, const std::string& mask) const;
    // Index of the next picture the mask selects from i on, in the direction; -1 for none.
    long next(long i, bool forward, const std::string& mask) const;

    std::vector<SimFrame> frames_;  // by time
    const std::int32_t firstCamera_;
    std::mutex mutex_;
    long cursor_[3] = {0, 0, 0};
};

// A reply whose blocks follow in the order given, each with its length in the named parameter
// (1 for Param1 ... 7 for Param7).
SimReply BlockReply(const SimRequest& request,
                    const std::vector<std::pair<int, std::string>>& blocks);

// count handle-action records of 264 bytes; the int32 at offset 4 of record i is base + i and
// every other byte is its own record number plus fill.
std::string SimActionRecords(int count, std::int32_t base, std::uint8_t fill = 0);

}  // namespace vidlink::test
