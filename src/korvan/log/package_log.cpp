/*
 * Formats error lines and sends them to the log file or to the debug output. Both loggers build
 * their text with Line and swallow exceptions, so they can be called from error handling. The
 * debug sink is shared by all threads and guarded by one mutex.
 */
#include "korvan/log/package_log.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/log_file.h"
#include "platform/paths.h"

namespace korvan {
namespace {

std::string Line(std::string_view format, int code, std::string_view text) {
    const auto now = platform::ToLocal(platform::DefaultClock().wallNow());
    std::string line = platform::FormatDateTime(format, now);
    line += " - Error #";
    line += std::to_string(code);
    line += ": ";
    line += text;
    line += '\n';
    return line;
}

struct DebugOutput {
    std::mutex mutex;
    DebugSink sink;
};

// Created on first use, so logging also works during the construction of other static objects.
DebugOutput& Debug() {
    static DebugOutput d;
    return d;
}

}  // namespace

void LogError(int code, std::string_view text) noexcept {
    try {
        const auto line = Line("yyyy-mm-dd hh:nn:ss", code, text);
        platform::AppendToFile(platform::DataFolder() / "error.log", line);
    } catch (...) {
        // The caller expects LogError to return normally whatever happens.
    }
}

void DebugString(int code, std::string_view text) noexcept {
    try {
        auto line = Line("yyyy-mm-dd hh:nn:ss.zzz", code, text);
        auto& d = Debug();
        // Held while the sink runs, so a sink must not call DebugString or SetDebugSink: the mutex
        // is not recursive and the thread would block itself.
        std::lock_guard lock(d.mutex);
        if (d.sink) {
            // A sink gets the line without its newline.
            line.pop_back();
            d.sink(line);
            return;
        }
        const char* env = std::getenv("KORVAN_DEBUG_OUTPUT");
        if (env && std::string_view(env) == "1") (void)!::write(STDERR_FILENO, line.data(), line.size());
    } catch (...) {
    }
}

void SetDebugSink(DebugSink sink) {
    auto& d = Debug();
    std::lock_guard lock(d.mutex);
    d.sink = std::move(sink);
}

std::uint8_t PackBoolToChar(bool b1, bool b2, bool b3, bool b4, bool b5, bool b6, bool b7, bool b8) {
    const bool bits[] = {b1, b2, b3, b4, b5, b6, b7, b8};
    std::uint8_t out = 0;
    // b1 goes in first and is shifted seven times: b1 and b8 alone give 0x81.
    for (bool b : bits) out = static_cast<std::uint8_t>((out << 1) | (b ? 1 : 0));
    return out;
}

}  // namespace korvan
