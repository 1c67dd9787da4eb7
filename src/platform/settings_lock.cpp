#include "platform/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/replacement_file.h"

namespace platform {
namespace {

class LockCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "settings lock"; }
    std::string message(int error) const override {
        if (error == EWOULDBLOCK) return "another program is saving the settings";
        return "its lock file (.lock): " + std::generic_category().message(error);
    }
    std::error_condition default_error_condition(int error) const noexcept override {
        return {error, std::generic_category()};
    }
};

std::filesystem::path LockPathOf(const std::filesystem::path& file) {
    auto lock = file;
    lock += ".lock";
    return lock;
}

// Read and write for each class of users that may write the file, nothing for the others.
mode_t LockModeFor(mode_t file) {
    mode_t mode = 0;
    if (file & S_IWUSR) mode |= S_IRUSR | S_IWUSR;
    if (file & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
    if (file & S_IWOTH) mode |= S_IROTH | S_IWOTH;
    return mode;
}

// The lock of an existing file follows it where the caller may change it: one made while the
// file was its owner's alone opens to the group once the file does, and a user an ACL lets write
// the file may open it.
void Follow(int lock, const std::filesystem::path& file, const struct stat& st) {
    struct stat was {};
    if (::fstat(lock, &was) != 0) return;
    if (was.st_uid != st.st_uid || was.st_gid != st.st_gid) GiveOwnerOf(lock, st);
    if ((was.st_mode & 0777) != LockModeFor(st.st_mode)) ::fchmod(lock, LockModeFor(st.st_mode));
    if (was.st_uid == ::geteuid() || ::geteuid() == 0)
        CopyAccessAcl(file, lock, AclEntries::WritersOnly);
}

int OpenLock(const std::filesystem::path& file) {
    const auto lockFile = LockPathOf(file);
    struct stat settings {};
    const bool exists = ::stat(file.c_str(), &settings) == 0;
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        struct stat made {};
        ::fstat(fd, &made);
        if (exists) {
            Follow(fd, file, settings);
        } else {
            GiveFolderOwnerTo(fd, lockFile.parent_path());
            ::fchmod(fd, LockModeFor(made.st_mode));  // the umask took some bits at its making
        }
    } else if (errno == EEXIST) {
        fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 && exists) Follow(fd, file, settings);
    }
    return fd;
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

const std::error_category& SettingsLockCategory() {
    static const LockCategory category;
    return category;
}

SettingsLock::SettingsLock(const std::filesystem::path& file, Kind kind, std::error_code& reason) {
    if (kind == Kind::Shared) {
        fd_ = ::open(LockPathOf(file).c_str(), O_RDWR | O_CLOEXEC);
        held_ = fd_ >= 0 && LockWithin(fd_, LOCK_SH) == 0;
        return;
    }
    fd_ = OpenLock(file);
    const int error = fd_ < 0 ? errno : LockWithin(fd_, LOCK_EX);
    held_ = error == 0;
    if (!held_) reason.assign(error, SettingsLockCategory());
}

SettingsLock::~SettingsLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
