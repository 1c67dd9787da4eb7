// Snapshot files: names that tell every moment apart, a folder of this user's own, and files
// that are always new.
#include "korvan/video/media/snapshot_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_folder.h"

namespace {

using korvan::media::SnapshotFolder;
using korvan::media::SnapshotName;
using platform::EncodeDateTime;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(SnapshotFile, NamesAreZeroPaddedSoMomentsNeverShareOne) {
    struct Case {
        platform::LocalDateTime time;
        const char* name;
    };
    // Without padding the last two would both be "20111111111.jpg".
    const Case cases[] = {
        {{2009, 3, 5, 7, 8, 9, 10}, "20090305070809010.jpg"},
        {{2011, 1, 1, 1, 1, 1, 11}, "20110101010101011.jpg"},
        {{2011, 11, 1, 1, 1, 1, 1}, "20111101010101001.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(SnapshotName(EncodeDateTime(c.time), ".jpg"), c.name);
}

TEST(SnapshotFile, FilesAreNewInAFolderOfThisUsersOwn) {
    test::TempFolder base;
    SnapshotFolder snapshots(base.path());
    const double time = EncodeDateTime({2026, 12, 17, 16, 5, 0, 7});
    const std::filesystem::path first = snapshots.Write(time, ".bmp", "first");
    ASSERT_FALSE(first.empty());
    const auto folder = first.parent_path();
    EXPECT_EQ(folder.parent_path(), base.path());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(first.filename(), "20261217160500007.bmp");
    EXPECT_EQ(ReadAll(first), "first");

    // A name that is taken, by a file or by a link to someone else's file, is passed over.
    const auto victim = base.path() / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, folder / "20261217160500007-1.bmp");
    const std::filesystem::path second = snapshots.Write(time, ".bmp", "second");
    EXPECT_EQ(second.filename(), "20261217160500007-2.bmp");
    EXPECT_EQ(ReadAll(second), "second");
    EXPECT_EQ(ReadAll(first), "first");
    EXPECT_EQ(ReadAll(victim), "keep");

    SnapshotFolder nowhere(base.path() / "missing");
    EXPECT_EQ(nowhere.Write(time, ".bmp", "lost"), "");
}

}  // namespace
