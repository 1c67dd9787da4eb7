/*
 * Appends text to a file that is opened and closed again on each call, one caller at a time.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace platform {

bool AppendToFile(const std::filesystem::path& file, std::string_view text) noexcept {
    static std::mutex appendMutex;
    std::lock_guard lock(appendMutex);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the next starts at done.
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == text.size();
}

}  // namespace platform
