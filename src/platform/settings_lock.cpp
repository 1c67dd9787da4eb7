#include "platform/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/access_list.h"
#include "platform/replacement_file.h"

namespace platform {
namespace {

std::filesystem::path LockPathOf(const std::filesystem::path& file) {
    auto lock = file;
    lock += ".lock";
    return lock;
}

// The lock of an existing file follows it where the caller may change it: one made while the
// file was its owner's alone opens to the group once the file does, and a user an ACL lets write
// the file may open it.
void Follow(int lock, const std::filesystem::path& file, const struct stat& st) {
    struct stat was {};
    if (::fstat(lock, &was) != 0) return;
    if (was.st_uid != st.st_uid || was.st_gid != st.st_gid) GiveOwnerOf(lock, st);
    GiveAccessOf(file, st, lock, Grant::WritersOnly);
}

// A lock is put in place with its owner and permissions given, so that a maker killed half-way
// leaves no lock that the file's writers may not open: EEXIST when another was put there first.
int MakeLock(const std::filesystem::path& lockFile, const std::filesystem::path& file,
             const struct stat* settings) {
    const auto folder = lockFile.parent_path().empty() ? "." : lockFile.parent_path();
    std::filesystem::path temporary;
    // A missing file's lock takes the writers of the file a save would make: the umask's.
    const int fd = MakeTemporary(folder, 0666, temporary);
    if (fd < 0) return -1;
    if (settings) {
        Follow(fd, file, *settings);
    } else {
        struct stat made {};
        ::fstat(fd, &made);
        GiveFolderOwnerTo(fd, folder);
        ::fchmod(fd, WritersOnlyMode(made.st_mode));
    }
    const int linked = ::link(temporary.c_str(), lockFile.c_str());
    const int error = errno;
    ::unlink(temporary.c_str());
    if (linked == 0) return fd;  // locked already: it was made locked
    ::close(fd);
    errno = error;
    return -1;
}

// Never through a symbolic link, nor anything but a plain file: the lock's folder may be another
// user's, who could otherwise have a saver (root) give a file of their choosing the settings'
// owner and mode.
int OpenExisting(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))) return fd;
    ::close(fd);
    errno = EINVAL;
    return -1;
}

int OpenLock(const std::filesystem::path& file) {
    const auto lockFile = LockPathOf(file);
    struct stat settings {};
    const bool exists = ::stat(file.c_str(), &settings) == 0;
    for (;;) {
        if (const int fd = OpenExisting(lockFile); fd >= 0) {
            if (exists) Follow(fd, file, settings);
            return fd;
        }
        if (errno != ENOENT) return -1;
        if (const int fd = MakeLock(lockFile, file, exists ? &settings : nullptr);
            fd >= 0 || errno != EEXIST)
            return fd;
    }
}

// 0 once locked, EWOULDBLOCK when kSettingsLockWait passed first, or flock's error.
int LockWithin(int fd, int operation) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + kSettingsLockWait;
    for (auto pause = 1ms;; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
        if (::flock(fd, operation | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return EWOULDBLOCK;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    }
}

}  // namespace

SettingsLock::SettingsLock(const std::filesystem::path& file, Kind kind, std::error_code& reason) {
    if (kind == Kind::Shared) {
        fd_ = OpenExisting(LockPathOf(file));
        held_ = fd_ >= 0 && LockWithin(fd_, LOCK_SH) == 0;
        return;
    }
    fd_ = OpenLock(file);
    const int error = fd_ < 0 ? errno : LockWithin(fd_, LOCK_EX);
    held_ = error == 0;
    if (!held_) reason.assign(error, BesideFileCategory(BesideFile::Lock));
}

SettingsLock::~SettingsLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
