#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

namespace platform {

// The new content of a file, written beside it under a short name of its own (so that a target
// name near the file-name limit still has room) and renamed onto it only when whole; removed
// unless it was renamed onto the target. It gets the target's permissions when the target
// exists, otherwise those of any new file under the umask, and is on the disk before the rename,
// which is flushed with its folder where the folder can be.
class ReplacementFile {
  public:
    explicit ReplacementFile(const std::filesystem::path& target)
        : target_(target), folder_(target.parent_path().empty() ? "." : target.parent_path()) {
        thread_local std::mt19937 names{std::random_device{}()};
        constexpr int kNameAttempts = 100;
        for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
            char name[16];
            std::snprintf(name, sizeof name, ".kv%08x", static_cast<unsigned>(names()));
            auto path = folder_ / name;
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                path_ = std::move(path);
            else if (errno != EEXIST)
                break;
        }
    }
    ~ReplacementFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // False when the file could not be created or the disk refused a byte (full, too large).
    bool write(const void* data, std::size_t size) {
        const auto* p = static_cast<const char*>(data);
        while (fd_ >= 0 && size > 0) {
            const auto n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return fd_ >= 0;
    }

    // Renames the file onto the target; false, and the target left as it was, when it could not
    // be put on the disk or renamed.
    bool commit() {
        if (fd_ < 0) return false;
        struct stat existing {};
        const bool replaces = ::stat(target_.c_str(), &existing) == 0;
        const bool written =
            (!replaces || ::fchmod(fd_, existing.st_mode & 0777) == 0) && ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!written || !closed || ::rename(path_.c_str(), target_.c_str()) != 0) return false;
        path_.clear();
        syncFolder();
        return true;
    }

  private:
    // Best effort: the target is already replaced, and a folder that cannot be flushed does not
    // undo that.
    void syncFolder() const {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    }

    std::filesystem::path target_;
    std::filesystem::path folder_;
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace platform
