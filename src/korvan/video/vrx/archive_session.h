#pragma once

// How the Vrx archive player uses the video client's archive: one session, and the Value each
// kind of read passes on to the server.

#include <cstdint>

namespace korvan::vrx {

inline constexpr std::int32_t kArchiveSession = 0;
// Photos and clips read every picture.
inline constexpr std::int32_t kReadEveryPicture = 1;
// The scan for a clip's end.
inline constexpr std::int32_t kReadScan = 5;

}  // namespace korvan::vrx
