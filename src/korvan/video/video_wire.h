#pragma once

// Messages that the video classes post to the host, and their log codes.

#include <cstdint>

#include "platform/window_message.h"

namespace korvan::video_msg {

// Posted (never sent) to the host's monitor receiver.
inline constexpr std::uint32_t kFrameChanged =
    0x602;  // (0, 0): a frame (de)activated, a camera hidden
inline constexpr std::uint32_t kRecordState = 0x603;    // (1 started / 0 stopped, camera handle)
inline constexpr std::uint32_t kMonitorCamera = 0x604;  // (the template's monitor index, 0)
// Posted to an archive player's notify receiver.
inline constexpr std::uint32_t kClipSaved = 0x605;  // (0 done / 1 failed, 0)
inline constexpr std::uintptr_t kClipDone = 0;
inline constexpr std::uintptr_t kClipFailed = 1;

// A new picture for a frame panel.
inline constexpr std::uint32_t kNewPicture = platform::kWmUser + 1;

// The name under which the full-view toggle is registered.
inline constexpr const char* kMaximizeMessageName = "MaximazeVideo";

}  // namespace korvan::video_msg

namespace korvan {

// Log codes of the video core.
inline constexpr int kLogChangeTemplate = 241;      // the full-view switch failed
inline constexpr int kLogTemplatesMissing = 245;    // templates.xml not found
inline constexpr int kLogTemplatesMalformed = 246;  // templates.xml not loadable
inline constexpr int kLogDragCamera = 247;          // a drag-over found no camera
inline constexpr int kLogTemplatesNotSaved = 248;   // templates.ini refused the cameras

}  // namespace korvan
