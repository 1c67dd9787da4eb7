#include "korvan/video/ewclid/record_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "korvan/video/ewclid/ewclid_codes.h"

namespace korvan::ewclid {
namespace {

using BlockWriter = std::function<bool(const std::byte* data, std::size_t size)>;

// Reads the declared size in blocks; false on a size above limit, a read error, an early end or
// a failed write.
bool ReadRecord(IEwclidStream& stream, const BlockWriter& write,
                std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    std::uint64_t size = 0;
    if (!Succeeded(stream.GetSize(size)) || size > limit) return false;
    std::vector<std::byte> block(kCopyBlock);
    while (size > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyBlock));
        std::size_t read = 0;
        if (!Succeeded(stream.Read(block.data(), want, read)) || read == 0 || read > want)
            return false;
        if (!write(block.data(), read)) return false;
        size -= read;
    }
    return true;
}

// A file created beside the target under a short name of its own, so that a target name near
// the file-name limit still has room; removed unless it was renamed onto the target. It gets the
// target's permissions when the target exists, otherwise those of any new file under the umask,
// and is on the disk before the rename, which is flushed with its folder where the folder can be.
class TempBeside {
  public:
    explicit TempBeside(const std::filesystem::path& target)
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
    ~TempBeside() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempBeside(const TempBeside&) = delete;
    TempBeside& operator=(const TempBeside&) = delete;

    bool Write(const void* data, std::size_t size) {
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

    bool Commit() {
        if (fd_ < 0) return false;
        struct stat existing {};
        const bool replaces = ::stat(target_.c_str(), &existing) == 0;
        const bool written =
            (!replaces || ::fchmod(fd_, existing.st_mode & 0777) == 0) && ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!written || !closed || ::rename(path_.c_str(), target_.c_str()) != 0) return false;
        path_.clear();
        SyncFolder();
        return true;
    }

  private:
    // Best effort: the target is already replaced, and a folder that cannot be flushed does not
    // undo that.
    void SyncFolder() const {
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

}  // namespace

bool CopyRecordToFile(IEwclidStream& Stream, const std::filesystem::path& Target) {
    TempBeside file(Target);
    return ReadRecord(Stream, [&](const std::byte* data,
                                  std::size_t size) { return file.Write(data, size); }) &&
           file.Commit();
}

bool SaveRecordPhotoAsBmp(IEwclidStream& Stream, const std::filesystem::path& Target) {
    QByteArray bytes;
    if (!ReadRecord(
            Stream,
            [&](const std::byte* data, std::size_t size) {
                bytes.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
                return true;
            },
            kMaxPhotoRecord))
        return false;
    QImage picture;
    if (!picture.loadFromData(bytes, "JPEG") && !picture.loadFromData(bytes, "BMP")) return false;
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "BMP")) return false;
    TempBeside file(Target);
    return file.Write(bmp.constData(), static_cast<std::size_t>(bmp.size())) && file.Commit();
}

bool CopyFileTo(const std::filesystem::path& Source, const std::filesystem::path& Target) {
    std::ifstream in(Source, std::ios::binary);
    if (!in) return false;
    TempBeside file(Target);
    std::vector<char> block(kCopyBlock);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (!file.Write(block.data(), static_cast<std::size_t>(in.gcount()))) return false;
    }
    return in.eof() && file.Commit();
}

}  // namespace korvan::ewclid
