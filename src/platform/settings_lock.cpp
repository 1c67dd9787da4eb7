#include "platform/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// A waiter blocked in flock is woken when the lock is let go, before its holder can take it
// again; one that polls loses to a program that saves in quick succession. flock has no time-out,
// so the blocking wait runs on its own thread with a duplicate of the descriptor (the lock is the
// open file's): given up, the thread lets go of a lock it gets afterwards.
struct BlockingWait {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;
    int error = 0;
};

// 0 once locked, EWOULDBLOCK when kSettingsLockWait passed first, or flock's error.
int LockWithin(int fd, int operation) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    const int waitFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (waitFd < 0) return errno;
    const auto deadline = std::chrono::steady_clock::now() + kSettingsLockWait;
    auto wait = std::make_shared<BlockingWait>();
    std::thread([wait, waitFd, operation] {
        int result;
        while ((result = ::flock(waitFd, operation)) != 0 && errno == EINTR) {
        }
        const int error = result == 0 ? 0 : errno;
        const std::lock_guard lock(wait->mutex);
        if (wait->abandoned && result == 0) ::flock(waitFd, LOCK_UN);
        ::close(waitFd);
        wait->done = true;
        wait->error = error;
        wait->ended.notify_all();
    }).detach();
    std::unique_lock lock(wait->mutex);
    if (!wait->ended.wait_until(lock, deadline, [&] { return wait->done; })) {
        wait->abandoned = true;
        return EWOULDBLOCK;
    }
    return wait->error;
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
