#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/access_list.h"

namespace platform {

// The files kept beside a settings file: its lock and the journal of a rewrite in place.
enum class BesideFile { Lock, Journal };
// Reasons about a file beside a settings file, named as that file's ("its lock file (.lock):
// Permission denied"); EWOULDBLOCK of the lock says that another program is saving the settings.
// Each compares equal to its errno's std::errc.
const std::error_category& BesideFileCategory(BesideFile file);

// A new temporary file in folder (".kv" and eight hexadecimal digits), open for reading and
// writing and locked for as long as it is open, so that no save takes it for one that a killed
// saver left (ReplacementFile); -1 with errno when none could be made. One linked to another
// name is that name's: only the name is removed.
int MakeTemporary(const std::filesystem::path& folder, mode_t mode, std::filesystem::path& path);

// The file a save of file writes: file itself, or the one its symbolic links lead to, which may
// not exist yet (a save through a dangling link creates the file the link names). Too many links
// in a row give ELOOP as the reason.
std::filesystem::path FollowLinks(std::filesystem::path file, std::error_code& reason);

// Gives the file open at fd the owner and group of another, or its group alone where the caller
// may not give the owner (a member of the group, as an editor saving by rename does); true when
// both were given.
bool GiveOwnerOf(int fd, const struct stat& other);

// A file or folder made in a folder of another user takes that folder's owner and group, where
// the maker may give them: a first save by root (under sudo -E) leaves the user's settings the
// user's.
void GiveFolderOwnerTo(int fd, const std::filesystem::path& folder);

// Makes the missing folders above file, each given as GiveFolderOwnerTo says.
void MakeFoldersFor(const std::filesystem::path& file);

// Where a save rewrites its file in place it can keep the new text in a journal beside it
// (the file's name + ".journal", put in place whole with the permissions of the file, whose
// readers may read it) until the rewrite is done: a rewrite that is cut is finished from it by the next save, and readers read it
// meanwhile. The journal's text is followed by its length, written last, so that a journal cut
// while being written is none.
std::filesystem::path JournalOf(const std::filesystem::path& file);
// The text of a whole journal of file; nullopt when there is none (or the reader may not read it).
std::optional<std::string> JournalText(const std::filesystem::path& file);
// What is left to read at fd; nullopt when a read fails.
std::optional<std::string> ReadAll(int fd);
// Finishes a cut rewrite of file from its journal and removes the journal; false with the reason
// when a journal is left that could not be finished (BesideFileCategory where it could not be
// opened).
bool FinishCutRewrite(const std::filesystem::path& file, std::error_code& reason);

// The new content of a file, written beside it under a short name of its own (so that a target
// name near the file-name limit still has room) and renamed onto it only when whole; removed
// unless it was renamed onto the target. A target that is a symbolic link stays one: the file it
// leads to is replaced. The new file gets the target's owner, group, permissions and access ACL
// when the target exists, otherwise those of any new file under the umask (and the folder's
// owner and group in a folder of another user), and is on the disk before the rename, which is
// flushed with its folder where the folder can be. Where the saver may not give it the target's
// owner, group or ACL, or the target has other hard links, the target is rewritten in place
// instead, so that everyone who could use it still can; journalled (JournalOf) when asked.
// A saver holds a lock on its temporary while it lives: each new one first removes those of
// savers that are gone.
class ReplacementFile {
  public:
    enum class InPlace { Plain, Journalled };

    explicit ReplacementFile(const std::filesystem::path& target, InPlace inPlace = InPlace::Plain);
    ~ReplacementFile();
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
        if (::stat(target_.c_str(), &existing) != 0) {
            GiveFolderOwnerTo(fd_, folder_);
            return rename();
        }
        // In place where a rename would lose the file's other names, owner, group or ACL.
        if (existing.st_nlink > 1 || !GiveOwnerOf(fd_, existing) ||
            !GiveAccessOf(target_, existing, fd_, Grant::AsTheFile))
            return rewriteInPlace();
        return rename();
    }

    // Why the file could not be created, written or put in the target's place.
    std::error_code reason() const { return reason_; }

  private:
    // The writes, flushes and rename are inline, so that a program's own link sees them (the
    // record copies' tests watch them there).
    bool fail(int error) {
        if (!reason_) reason_.assign(error, std::generic_category());
        return false;
    }
    void create();
    // Kept open, and so locked, until it has the target's name: no other save takes it for a
    // dead one's meanwhile.
    bool rename() {
        if (::fsync(fd_) != 0) return fail(errno);
        if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(errno);
        path_.clear();
        // Best effort: the target is already replaced, and a folder that cannot be flushed does
        // not undo that.
        if (const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return true;
    }
    bool rewriteInPlace();
    bool journal();

    std::error_code reason_;
    std::filesystem::path target_;
    std::filesystem::path folder_;
    std::filesystem::path path_;
    InPlace inPlace_;
    int fd_ = -1;
    off_t size_ = 0;
};

}  // namespace platform
