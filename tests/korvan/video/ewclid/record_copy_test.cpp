// Records copied out of the archive: the declared size in 64 KiB blocks, all or nothing, and
// photos saved as BMP from JPEG or bitmap data; copies on the disk before they replace a file,
// with the permissions a file there should have.
#include "korvan/video/ewclid/record_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <fstream>
#include <optional>
#include <sstream>

#include "korvan/video/ewclid/ewclid_codes.h"
#include "support/ewclid/fake_ewclid_server.h"
#include "support/temp_folder.h"

// The fsync and rename calls of the code under test, in order, while recording, and the faults
// the disk gives it; the linker routes its open, write, fsync and rename here (--wrap).
std::vector<std::string> gFileCalls;
bool gRecording = false;
enum class DiskFault { None, FolderWillNotOpen, FolderWillNotFlush, WritesInterruptedAndShort };
DiskFault gFault = DiskFault::None;
int gInterruptedWrites = 0;
// Under ThreadSanitizer, whose runtime is a shared library, the linker wants the wrappers of
// calls it intercepts visible outside the program.
#define KV_TEST_WRAPPER __attribute__((visibility("default")))

bool IsFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
    const bool folder = IsFolder(fd);
    if (gRecording) gFileCalls.push_back(folder ? "fsync folder" : "fsync file");
    if (folder && gFault == DiskFault::FolderWillNotFlush) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}
extern "C" int __real_open(const char* path, int flags, ...);
extern "C" KV_TEST_WRAPPER int __wrap_open(const char* path, int flags, ...) {
    if ((flags & O_DIRECTORY) && gFault == DiskFault::FolderWillNotOpen) {
        errno = EACCES;
        return -1;
    }
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return __real_open(path, flags, mode);
}
// Every other write is interrupted before a byte is written; the rest write at most 1000 bytes.
extern "C" ssize_t __real_write(int fd, const void* data, size_t size);
extern "C" KV_TEST_WRAPPER ssize_t __wrap_write(int fd, const void* data, size_t size) {
    if (gFault == DiskFault::WritesInterruptedAndShort && !IsFolder(fd)) {
        static bool interrupt = true;
        interrupt = !interrupt;
        if (!interrupt) {
            ++gInterruptedWrites;
            errno = EINTR;
            return -1;
        }
        size = std::min<size_t>(size, 1000);
    }
    return __real_write(fd, data, size);
}
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
    if (gRecording) gFileCalls.push_back("rename");
    return __real_rename(from, to);
}

namespace {

using namespace korvan::ewclid;
using test::ewclid::FakeEwclidServer;
using test::ewclid::FakeRecord;

class RecordCopy : public ::testing::Test {
  protected:
    static constexpr const char* kPath = "\\\\HOST1\\Video\\Gate";

    // The stream of a record served by the fake.
    std::shared_ptr<IEwclidStream> StreamOf(FakeRecord record) {
        record.from = 0;
        record.to = 10;
        if (!fake.Source(kPath)) fake.AddSource("HOST1", "Gate");
        fake.Edit(kPath, [&](test::ewclid::FakeSource& s) { s.videoRecords = {record}; });
        std::shared_ptr<IEwclidUnknown> source;
        Query<IEwclidDataSourceManager>(fake.RouterFactory()())->OpenDataSource(kPath, source);
        std::shared_ptr<RecordEnum> records;
        Query<IEVideoArchiveView>(source)->EnumRecords(0, 10, records);
        std::shared_ptr<IEwclidArchiveRecord> r;
        records->Next(r);
        std::shared_ptr<IEwclidStream> stream;
        r->GetStream(stream);
        fake.ClearCalls();
        return stream;
    }

    std::vector<std::string> Reads() const {
        std::vector<std::string> out;
        for (const auto& c : fake.Calls())
            if (c.starts_with("Stream.Read")) out.push_back(c);
        return out;
    }

    std::string FilesInFolder() const {
        std::string out;
        for (const auto& e : std::filesystem::directory_iterator(folder.path()))
            out += e.path().filename().string() + ";";
        return out;
    }

    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static std::string Encoded(const char* format, int width = 64, int height = 48) {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(qRgb(200, 30, 40));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        return bytes.toStdString();
    }

    FakeEwclidServer fake;
    test::TempFolder folder;
    std::filesystem::path target = folder.path() / "clip.avi";
};

TEST_F(RecordCopy, DeclaredSizeArrivesInBlocksOf64KiB) {
    std::string data(150000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    data += "beyond the declared size";
    ASSERT_TRUE(CopyRecordToFile(*StreamOf({0, 0, data, 150000, std::nullopt}), target));
    EXPECT_EQ(Reads(), (std::vector<std::string>{"Stream.Read(65536)", "Stream.Read(65536)",
                                                 "Stream.Read(18928)"}));
    EXPECT_EQ(Read(target), data.substr(0, 150000));
    EXPECT_EQ(FilesInFolder(), "clip.avi;");
}

TEST_F(RecordCopy, ReadErrorOrEarlyEndLeavesNoFile) {
    struct Case {
        const char* name;
        FakeRecord record;
    };
    const Case cases[] = {
        {"short", {0, 0, std::string(70000, 'x'), 150000, std::nullopt}},
        {"read error", {0, 0, std::string(150000, 'x'), std::nullopt, 100000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CopyRecordToFile(*StreamOf(c.record), target));
        EXPECT_EQ(FilesInFolder(), "");
        EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf(c.record), target));
        EXPECT_EQ(FilesInFolder(), "");
    }
}

TEST_F(RecordCopy, PhotosBecomeBitmaps) {
    const auto bmpTarget = folder.path() / "photo.bmp";
    for (const char* format : {"JPEG", "BMP"}) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, Encoded(format)}), bmpTarget));
        const auto saved = Read(bmpTarget);
        EXPECT_EQ(saved.substr(0, 2), "BM");
        QImage back;
        ASSERT_TRUE(back.loadFromData(QByteArray::fromStdString(saved), "BMP"));
        EXPECT_EQ(back.size(), QSize(64, 48));
        EXPECT_NEAR(qRed(back.pixel(10, 10)), 200, 8);
        std::filesystem::remove(bmpTarget);
    }
    EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, Encoded("PNG")}), bmpTarget));
    EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, "neither"}), bmpTarget));
    EXPECT_EQ(FilesInFolder(), "");
}

// A photo that is no whole picture leaves no file, and says why: a JPEG cut short, one larger
// than a bitmap record may be, bytes that are neither JPEG nor bitmap.
TEST_F(RecordCopy, APhotoThatIsNoWholePictureSaysWhy) {
    const auto bmpTarget = folder.path() / "photo.bmp";
    const std::string jpeg = Encoded("JPEG", 320, 240);
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"cut to half, end marker put back", jpeg.substr(0, jpeg.size() / 2) + "\xFF\xD9",
         "the JPEG photo is cut short or damaged"},
        {"larger than a bitmap record", Encoded("JPEG", 1025, 768),
         "the JPEG photo is 1025 x 768 pixels, more than the 786432 of a photo record"},
        {"neither", "neither", "the photo is neither a JPEG picture nor a bitmap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, c.bytes}), bmpTarget, &reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(FilesInFolder(), "");
    }
    std::string reason;
    EXPECT_TRUE(
        SaveRecordPhotoAsBmp(*StreamOf({0, 0, Encoded("JPEG", 1024, 768)}), bmpTarget, &reason));
    EXPECT_EQ(reason, "");
}

// A photo is held in memory whole: no larger than the largest picture a camera delivers.
TEST_F(RecordCopy, PhotosLargerThanACameraDeliversAreRefused) {
    const auto bmpTarget = folder.path() / "photo.bmp";
    const auto largest = Encoded("BMP", 1024, 768);
    ASSERT_EQ(largest.size(), kMaxPhotoRecord);
    EXPECT_TRUE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, largest}), bmpTarget));
    std::filesystem::remove(bmpTarget);

    EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, Encoded("BMP", 1025, 768)}), bmpTarget));
    // Refused before a byte is read.
    EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, "", std::uint64_t{1} << 40}), bmpTarget));
    EXPECT_TRUE(Reads().empty());
    EXPECT_EQ(FilesInFolder(), "");
}

// A copy replaces its target only once it is on the disk, and the rename is flushed with its
// folder; the target keeps its permissions or gets a new file's, and a name as long as a file
// name may be still works.
TEST_F(RecordCopy, CopiesReachTheDiskWithTheTargetsPermissions) {
    struct Case {
        const char* name;
        std::size_t nameLength;
        std::optional<mode_t> existing;
        mode_t umask;
        mode_t mode;
    };
    const Case cases[] = {
        {"new, umask 022", 8, std::nullopt, 022, 0644},
        {"new, umask 077", 8, std::nullopt, 077, 0600},
        {"existing 0640", 8, 0640, 022, 0640},
        {"existing 0664, umask 077", 8, 0664, 077, 0664},
        {"a name of NAME_MAX characters", NAME_MAX, std::nullopt, 022, 0644},
    };
    const auto source = folder.path() / "source.avi";
    std::ofstream(source, std::ios::binary) << "clip bytes";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto copy = folder.path() / (std::string(c.nameLength - 4, 'c') + ".avi");
        if (c.existing) {
            std::ofstream(copy) << "older clip";
            std::filesystem::permissions(copy, std::filesystem::perms(*c.existing));
        }
        const mode_t umask = ::umask(c.umask);
        gFileCalls.clear();
        gRecording = true;
        const bool copied = CopyFileTo(source, copy);
        gRecording = false;
        ::umask(umask);
        ASSERT_TRUE(copied);
        EXPECT_EQ(Read(copy), "clip bytes");
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        EXPECT_EQ(gFileCalls, (std::vector<std::string>{"fsync file", "rename", "fsync folder"}));
        // Nothing else is left in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
        std::filesystem::remove(copy);
    }
}

// Once the copy has replaced its target, a folder that cannot be opened or flushed does not undo
// it; writes that a signal interrupts or the disk cuts short go on where they stopped.
TEST_F(RecordCopy, ACopyOnItsTargetCountsWhateverTheDiskSaysAfterwards) {
    struct Case {
        const char* name;
        DiskFault fault;
    };
    const Case cases[] = {
        {"the folder will not open", DiskFault::FolderWillNotOpen},
        {"the folder will not flush", DiskFault::FolderWillNotFlush},
        {"writes interrupted and short", DiskFault::WritesInterruptedAndShort},
    };
    std::string data(150000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    const auto source = folder.path() / "source.avi";
    std::ofstream(source, std::ios::binary) << data;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(target) << "older clip";
        gInterruptedWrites = 0;
        gFault = c.fault;
        const bool copied = CopyFileTo(source, target);
        gFault = DiskFault::None;
        EXPECT_TRUE(copied);
        EXPECT_EQ(Read(target), data);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
        if (c.fault == DiskFault::WritesInterruptedAndShort) {
            EXPECT_GT(gInterruptedWrites, 1);
        }
    }
}

}  // namespace
