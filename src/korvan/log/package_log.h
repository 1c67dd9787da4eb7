#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/export.h"

namespace korvan {

// Appends "<date time> - Error #<code>: <text>" to error.log in the data folder. Code 0 marks
// trace lines. Safe from any thread: each line arrives whole. Never throws; a log that cannot
// be written is given up silently.
KV_EXPORT void LogError(int code, std::string_view text) noexcept;

// Sends "<yyyy-mm-dd hh:nn:ss.zzz> - Error #<code>: <text>" to the debug output; nothing is
// written to a file.
KV_EXPORT void DebugString(int code, std::string_view text) noexcept;

// Where DebugString lines go: standard error when KORVAN_DEBUG_OUTPUT=1, nowhere otherwise,
// unless a host or test installs its own sink (empty function: back to the default).
using DebugSink = std::function<void(std::string_view line)>;
KV_EXPORT void SetDebugSink(DebugSink sink);

// Bit 7 is b1 .. bit 0 is b8.
KV_EXPORT std::uint8_t PackBoolToChar(bool b1, bool b2, bool b3, bool b4, bool b5, bool b6, bool b7,
                                      bool b8);

}  // namespace korvan
