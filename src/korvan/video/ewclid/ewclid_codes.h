#pragma once

// Log codes and texts of the Ewclid adapter, and the constants it passes to the server.

#include <cstdint>

namespace korvan::ewclid {

// --- log codes ---
inline constexpr int kLogCameraCallFailed = 0;   // an exception caught at a host's call
inline constexpr int kLogPhotoRefused = 0;       // a photo record that is no whole picture
inline constexpr int kLogOpenVideoFailed = 213;  // the player could not be created
inline constexpr int kLogClipMissing = 218;      // the clip file is not there
inline constexpr int kLogRenderFailed = 219;     // the clip file could not be opened
inline constexpr int kLogNoMediaControl = 220;
inline constexpr int kLogNoGraphWindow = 221;
inline constexpr int kLogSnapshotFailed = 265;
inline constexpr int kLogEnumRecordsFailed = 276;
inline constexpr int kLogOpenSourceFailed = 277;
inline constexpr int kLogGetEncoders = 278;
inline constexpr int kLogGetEncoder = 279;
inline constexpr int kLogGetArcQuality = 280;
inline constexpr int kLogGetArcFramePeriod = 281;
inline constexpr int kLogGetDiskQuota = 282;
inline constexpr int kLogGetFileCut = 283;
inline constexpr int kLogGetVideoArcPath = 284;
inline constexpr int kLogNoVideoArchiveCtrl = 285;
inline constexpr int kLogGetPhotoArcPath = 286;
inline constexpr int kLogNoPhotoArchiveCtrl = 287;
inline constexpr int kLogGetTransferCodecs = 288;
inline constexpr int kLogGetTransferCodec = 289;
inline constexpr int kLogGetTransferFramePeriod = 290;
inline constexpr int kLogGetTransferQuality = 291;
inline constexpr int kLogSetDiscQuota = 292;
inline constexpr int kLogSetWindowPosition = 322;
inline constexpr int kLogSetWindowSize = 323;
inline constexpr int kLogParamsException = 359;
inline constexpr int kLogDestroyOverlay = 360;
inline constexpr int kLogEnumServers = 378;
inline constexpr int kLogEnumSources = 379;
inline constexpr int kLogPlayFailed = 380;
inline constexpr int kLogNoOverlay = 381;
inline constexpr int kLogCreateOverlay = 600;

// --- the site database ---
inline constexpr int kEwclidCameraType = 0;  // Cameras.Type of Ewclid cameras
inline constexpr int kNoServerID = -1;       // Ewclid cameras belong to no server row

// --- the shared overlay ---
inline constexpr int kOverlayWidth = 672;
inline constexpr int kOverlayHeight = 576;
inline constexpr std::uint32_t kOverlayFourcc = 0x39555659;  // "YVU9"
inline constexpr std::uint32_t kOverlayRectFlags = 0x8000;

// --- the archive ---
inline constexpr std::uint64_t kRecordSpan = 50000000;  // 5 s in FILETIME units
inline constexpr std::size_t kCopyBlock = 65536;
// A photo record is read into memory: the largest picture a camera delivers (1024 x 768 at 24
// bits) as a bitmap with its headers. A record that declares more is refused.
inline constexpr std::uint64_t kBmpHeaders = 54;
inline constexpr std::uint64_t kMaxPhotoRecord = 1024 * 768 * 3 + kBmpHeaders;

}  // namespace korvan::ewclid
