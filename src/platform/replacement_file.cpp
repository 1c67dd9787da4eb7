#include "platform/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// A temporary's name: ".kv" and eight hexadecimal digits.
constexpr std::string_view kTemporaryPrefix = ".kv";
constexpr std::size_t kTemporaryDigits = 8;

// Follows a journal's text: its length, so that a journal is whole only once this is written.
constexpr std::string_view kJournalMark = "\n#kvjournal ";
constexpr std::size_t kJournalLengthDigits = 16;

class BesideFileReasons final : public std::error_category {
  public:
    explicit BesideFileReasons(BesideFile file) : file_(file) {}
    const char* name() const noexcept override {
        return file_ == BesideFile::Lock ? "settings lock" : "settings journal";
    }
    std::string message(int error) const override {
        if (file_ == BesideFile::Lock && error == EWOULDBLOCK)
            return "another program is saving the settings";
        return (file_ == BesideFile::Lock ? "its lock file (.lock): " : "its journal (.journal): ") +
               std::generic_category().message(error);
    }
    std::error_condition default_error_condition(int error) const noexcept override {
        return {error, std::generic_category()};
    }

  private:
    BesideFile file_;
};

bool IsTemporaryName(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits ||
        !name.starts_with(kTemporaryPrefix))
        return false;
    for (const char c : name.substr(kTemporaryPrefix.size()))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Whether a process of this machine holds a lock on the file st: /proc/locks lists every lock
// as "major:minor:inode", the first two in hexadecimal.
bool LockedHere(const struct stat& st) {
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if ((line + ' ').find(id) != std::string::npos) return true;
    return !locks.eof();  // unread: taken as held
}

// Removes the temporary at path when no saver holds its lock: its saver is gone. The name is
// checked to be still that file, so that a new save's temporary is never taken. The temporary
// of another user, which the caller may not open, is judged by the locks of this machine, and
// left alone on a network file system, whose other clients' locks are not seen.
void RemoveIfDead(const std::filesystem::path& path, bool networkFolder) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return;
    if (named.st_nlink > 1) {
        // A lock's other name, left by a maker killed before it took it away (MakeTemporary).
        ::unlink(path.c_str());
        return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES && !networkFolder && !LockedHere(named)) ::unlink(path.c_str());
        return;
    }
    struct stat opened {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
        ::unlink(path.c_str());
    ::close(fd);
}

bool OnNetwork(const std::filesystem::path& folder) {
    constexpr long kNfs = 0x6969, kSmb = 0x517B, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42;
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return true;
    const long type = static_cast<long>(fs.f_type);
    return type == kNfs || type == kSmb || type == kCifs || type == kSmb2;
}

void RemoveDeadTemporaries(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::filesystem::path> temporaries;
    while (const dirent* entry = ::readdir(dir))
        if (IsTemporaryName(entry->d_name)) temporaries.push_back(folder / entry->d_name);
    ::closedir(dir);
    if (temporaries.empty()) return;
    const bool networkFolder = OnNetwork(folder);
    for (const auto& path : temporaries) RemoveIfDead(path, networkFolder);
}

// 0, or the error that stopped the copy of size bytes from one descriptor to another.
int CopyBytes(int from, int to, off_t size) {
    char block[65536];
    for (off_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(sizeof block, size - at));
        const auto n = ::pread(from, block, want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        for (ssize_t done = 0; done < n;) {
            const auto w = ::pwrite(to, block + done, static_cast<std::size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : ENOSPC;
            done += w;
        }
        at += n;
    }
    return 0;
}

// The text of a whole journal open at fd.
std::optional<std::string> WholeJournal(int fd) {
    auto text = ReadAll(fd);
    constexpr auto kTail = kJournalMark.size() + kJournalLengthDigits;
    if (!text || text->size() < kTail) return std::nullopt;
    const auto tail = std::string_view(*text).substr(text->size() - kTail);
    std::size_t length = 0;
    const auto digits = tail.substr(kJournalMark.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length, 16);
    if (!tail.starts_with(kJournalMark) || error != std::errc{} ||
        end != digits.data() + digits.size() || length != text->size() - kTail)
        return std::nullopt;
    text->resize(length);
    return text;
}

// Room for the new size, taken before the target is touched, so that a full disk leaves the old
// content.
int ReserveRoom(int target, off_t size) {
    struct stat old {};
    if (::fstat(target, &old) != 0) return errno;
    if (size <= old.st_size) return 0;
    // Emulated where the file system has no fallocate (ext2, older NFS): glibc then reads the
    // descriptor, which must be open for reading too.
    const int error = ::posix_fallocate(target, 0, size);
    if (error != 0) ::ftruncate(target, old.st_size);  // what an emulated allocation added
    return error;
}

// Through the target's own descriptor: its inode, owner, group, mode, ACL and links stay.
int CopyInPlace(int target, int source, off_t size) {
    if (const int error = CopyBytes(source, target, size)) return error;
    if (::ftruncate(target, size) != 0 || ::fsync(target) != 0) return errno;
    return 0;
}

// Writes size bytes from the descriptor text to journal, and their length last.
int WriteJournal(int journal, int text, off_t size) {
    if (const int error = CopyBytes(text, journal, size)) return error;
    if (::fsync(journal) != 0) return errno;  // the text is on the disk before its length
    char tail[kJournalMark.size() + kJournalLengthDigits + 1];
    const int length = std::snprintf(tail, sizeof tail, "%.*s%016llx",
                                     static_cast<int>(kJournalMark.size()), kJournalMark.data(),
                                     static_cast<unsigned long long>(size));
    const auto n = ::pwrite(journal, tail, static_cast<std::size_t>(length), size);
    if (n != length) return n < 0 ? errno : ENOSPC;
    return ::fsync(journal) == 0 ? 0 : errno;
}

// Done with a journal: gone, or emptied where the folder keeps it.
void DropJournal(const std::filesystem::path& journal, int fd) {
    if (::unlink(journal.c_str()) != 0) ::ftruncate(fd, 0);
}

}  // namespace

std::optional<std::string> ReadAll(int fd) {
    std::string text;
    char block[65536];
    for (;;) {
        const auto n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(block, static_cast<std::size_t>(n));
    }
}

const std::error_category& BesideFileCategory(BesideFile file) {
    static const BesideFileReasons lock(BesideFile::Lock), journal(BesideFile::Journal);
    return file == BesideFile::Lock ? lock : journal;
}

int MakeTemporary(const std::filesystem::path& folder, mode_t mode, std::filesystem::path& path) {
    thread_local std::mt19937 names{std::random_device{}()};
    constexpr int kNameAttempts = 100;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char name[16];
        std::snprintf(name, sizeof name, "%.*s%08x", static_cast<int>(kTemporaryPrefix.size()),
                      kTemporaryPrefix.data(), static_cast<unsigned>(names()));
        auto made = folder / name;
        // Readable too: a rewrite in place copies it back.
        const int fd = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno != EEXIST) return -1;
            continue;
        }
        // Another save may have taken it for a dead one's before the lock: then it is gone, and
        // another name is tried.
        struct stat st {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            path = std::move(made);
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

std::filesystem::path FollowLinks(std::filesystem::path file, std::error_code& reason) {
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

bool GiveOwnerOf(int fd, const struct stat& other) {
    if (::fchown(fd, other.st_uid, other.st_gid) == 0) return true;
    ::fchown(fd, static_cast<uid_t>(-1), other.st_gid);
    return false;
}

void GiveFolderOwnerTo(int fd, const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && st.st_uid != ::geteuid())
        GiveOwnerOf(fd, st);
}

void MakeFoldersFor(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> missing;
    for (auto folder = file.parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) break;
        missing.push_back(folder);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (::mkdir(folder->c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;  // made by another saver meanwhile
            return;
        }
        const int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        GiveFolderOwnerTo(fd, folder->parent_path());
        ::close(fd);
    }
}

std::filesystem::path JournalOf(const std::filesystem::path& file) {
    auto journal = file;
    journal += ".journal";
    return journal;
}

std::optional<std::string> JournalText(const std::filesystem::path& file) {
    const int fd = ::open(JournalOf(file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto text = WholeJournal(fd);
    ::close(fd);
    return text;
}

bool FinishCutRewrite(const std::filesystem::path& file, std::error_code& reason) {
    const auto journal = JournalOf(file);
    // Not through a link another user planted: a journal that is none is emptied below.
    const int fd = ::open(journal.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        reason.assign(errno, BesideFileCategory(BesideFile::Journal));
        return false;
    }
    int error = 0;
    if (const auto text = WholeJournal(fd)) {
        const int target = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (target < 0) {
            error = errno;
        } else {
            const auto size = static_cast<off_t>(text->size());
            error = ReserveRoom(target, size);
            if (error == 0) error = CopyInPlace(target, fd, size);
            ::close(target);
        }
    }
    if (error == 0) DropJournal(journal, fd);
    ::close(fd);
    if (error != 0) reason.assign(error, std::generic_category());
    return error == 0;
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target, InPlace inPlace)
    : target_(FollowLinks(target, reason_)),
      folder_(target_.parent_path().empty() ? "." : target_.parent_path()),
      inPlace_(inPlace) {
    if (reason_) return;
    RemoveDeadTemporaries(folder_);
    create();
}

void ReplacementFile::create() {
    // The saver's alone while it holds the text of a file that others may not read; it takes
    // the file's own permissions at the commit.
    struct stat existing {};
    const mode_t mode = ::stat(target_.c_str(), &existing) == 0 ? 0600 : 0666;
    fd_ = MakeTemporary(folder_, mode, path_);
    if (fd_ < 0) fail(errno);
}

ReplacementFile::~ReplacementFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

// The journal, where there is one, is whole before the target is touched and dropped once the
// target is whole, or when the disk has no room for it (the target as it was): a rewrite that
// fails in between is finished by the next save.
bool ReplacementFile::rewriteInPlace() {
    const int target = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
    if (target < 0) return fail(errno);
    const bool journalled = inPlace_ == InPlace::Journalled;
    bool dropJournal = journalled;
    if (!journalled || journal()) {
        if (const int error = ReserveRoom(target, size_))
            fail(error);
        else if (const int copyError = CopyInPlace(target, fd_, size_)) {
            fail(copyError);
            dropJournal = false;
        }
    }
    ::close(target);
    if (dropJournal) {
        const auto journal = JournalOf(target_);
        if (const int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC); fd >= 0) {
            DropJournal(journal, fd);
            ::close(fd);
        }
    }
    return !reason_;
}

// Writes the new text to the target's journal, with the target's owner, group, mode and ACL, and
// its length last.
bool ReplacementFile::journal() {
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) != 0) return fail(errno);
    std::filesystem::path temporary;
    const int fd = MakeTemporary(folder_, 0600, temporary);
    if (fd < 0) return fail(errno);
    // Readable by whoever may read the target, its owner too where the saver is another.
    GiveOwnerOf(fd, existing);
    GiveAccessOf(target_, existing, fd, Grant::AsTheFile);
    int error = WriteJournal(fd, fd_, size_);
    if (error == 0 && ::rename(temporary.c_str(), JournalOf(target_).c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    ::close(fd);
    return error == 0 || fail(error);
}

}  // namespace platform
