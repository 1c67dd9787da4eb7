#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace platform {

// The file a save of file writes: file itself, or the one its symbolic links lead to, which may
// not exist yet (a save through a dangling link creates the file the link names). Too many links
// in a row give ELOOP as the reason.
inline std::filesystem::path FollowLinks(std::filesystem::path file, std::error_code& reason) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit
    for (int link = 0; link < kMaxLinks; ++link) {
        std::error_code notLink;
        auto next = std::filesystem::read_symlink(file, notLink);
        if (notLink) return file;
        file = next.is_absolute() ? std::move(next) : file.parent_path() / next;
    }
    reason = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return file;
}

// Gives the file open at fd the owner and group of another, or its group alone where the caller
// may not give the owner (a member of the group, as an editor saving by rename does); true when
// both were given.
inline bool GiveOwnerOf(int fd, const struct stat& other) {
    if (::fchown(fd, other.st_uid, other.st_gid) == 0) return true;
    ::fchown(fd, static_cast<uid_t>(-1), other.st_gid);
    return false;
}

// The new content of a file, written beside it under a short name of its own (so that a target
// name near the file-name limit still has room) and renamed onto it only when whole; removed
// unless it was renamed onto the target. A target that is a symbolic link stays one: the file it
// leads to is replaced. The new file gets the target's owner, group and permissions when the
// target exists, otherwise those of any new file under the umask, and is on the disk before the
// rename, which is flushed with its folder where the folder can be. Where the saver may not give
// it the target's owner and group, the target is rewritten in place instead, so that everyone
// who could use it still can.
class ReplacementFile {
  public:
    explicit ReplacementFile(const std::filesystem::path& target)
        : target_(FollowLinks(target, reason_)),
          folder_(target_.parent_path().empty() ? "." : target_.parent_path()) {
        thread_local std::mt19937 names{std::random_device{}()};
        constexpr int kNameAttempts = 100;
        // The saver's alone while it holds the text of a file that others may not read; it
        // takes the file's own permissions at the commit.
        struct stat existing {};
        const mode_t mode = ::stat(target_.c_str(), &existing) == 0 ? 0600 : 0666;
        for (int attempt = 0; attempt < kNameAttempts && fd_ < 0 && !reason_; ++attempt) {
            char name[16];
            std::snprintf(name, sizeof name, ".kv%08x", static_cast<unsigned>(names()));
            auto path = folder_ / name;
            // Readable too: a rewrite in place copies it back.
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0)
                path_ = std::move(path);
            else if (errno != EEXIST)
                fail(errno);
        }
        if (fd_ < 0 && !reason_) fail(EEXIST);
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
            if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
            p += n;
            size -= static_cast<std::size_t>(n);
            size_ += n;
        }
        return fd_ >= 0;
    }

    // Puts the file in the target's place; false, and the target left as it was, when it could
    // not be put on the disk or renamed, or rewritten in place.
    bool commit() {
        if (fd_ < 0) return false;
        struct stat existing {};
        const bool replaces = ::stat(target_.c_str(), &existing) == 0;
        if (replaces && !GiveOwnerOf(fd_, existing)) return rewriteInPlace(existing);
        if ((replaces && ::fchmod(fd_, existing.st_mode & 0777) != 0) || ::fsync(fd_) != 0)
            fail(errno);
        if (::close(fd_) != 0) fail(errno);
        fd_ = -1;
        if (reason_) return false;
        if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(errno);
        path_.clear();
        syncFolder();
        return true;
    }

    // Why the file could not be created, written or put in the target's place.
    std::error_code reason() const { return reason_; }

  private:
    bool fail(int error) {
        if (!reason_) reason_.assign(error, std::generic_category());
        return false;
    }

    // Through a descriptor of the target, which keeps its inode, owner, group, mode and links.
    // Room for the new size is taken first, so that a full disk leaves the old content.
    bool rewriteInPlace(const struct stat& existing) {
        const int out = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (out < 0) return fail(errno);
        if (size_ > existing.st_size) {
            if (const int error = ::posix_fallocate(out, 0, size_)) {
                ::ftruncate(out, existing.st_size);  // what an emulated allocation added
                ::close(out);
                return fail(error);
            }
        }
        if (const int error = copyTo(out)) fail(error);
        if (!reason_ && (::ftruncate(out, size_) != 0 || ::fsync(out) != 0)) fail(errno);
        if (::close(out) != 0) fail(errno);
        return !reason_;
    }

    // 0, or the error that stopped the copy of the new content onto out.
    int copyTo(int out) const {
        char block[65536];
        for (off_t at = 0; at < size_;) {
            const auto n = ::pread(fd_, block, sizeof block, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            for (ssize_t done = 0; done < n;) {
                const auto w =
                    ::pwrite(out, block + done, static_cast<std::size_t>(n - done), at + done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return w < 0 ? errno : ENOSPC;
                done += w;
            }
            at += n;
        }
        return 0;
    }

    // Best effort: the target is already replaced, and a folder that cannot be flushed does not
    // undo that.
    void syncFolder() const {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    }

    std::error_code reason_;
    std::filesystem::path target_;
    std::filesystem::path folder_;
    std::filesystem::path path_;
    int fd_ = -1;
    off_t size_ = 0;
};

}  // namespace platform
