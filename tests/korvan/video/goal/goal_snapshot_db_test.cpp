// The GOAL archive player's snapshots: the image's picture as a new JPEG file in a folder of this
// user's own, named so that no two moments share a name.
#include <sys/stat.h>

#include "goal_adapter_fixture.h"
#include "support/media/media_fixtures.h"

namespace korvan::goal_test {
namespace {

class ShownImage : public TkvsPictureView {
  public:
    std::shared_ptr<TkvsPictureSink> PictureSink() override { return nullptr; }
    TkvsPicture CurrentPicture() const override { return picture; }
    int ClientWidth() const override { return 64; }
    int ClientHeight() const override { return 48; }

    TkvsPicture picture{16, 8, std::vector<std::uint8_t>(16 * 8 * 3, 0x80)};
};

TEST_F(GoalAdapterTest, SnapshotsAreNewJpegsInAPrivateFolder) {
    auto vs = ShownVideoSystem({{tag + "s~ItemMoniker!1", "S"}});
    auto& player = dynamic_cast<TkvsGOALArchive&>(*vs->GOALSubsystem()->Archive);
    ShownImage image;
    player.Image = &image;
    // 2011-01-01 01:01:01.011 and 2011-11-01 01:01:01.001 once shared "20111111111.jpg".
    player.Position = platform::EncodeDateTime({2011, 1, 1, 1, 1, 1, 11});
    const std::filesystem::path first = player.MakeSnapshot();
    player.Position = platform::EncodeDateTime({2011, 11, 1, 1, 1, 1, 1});
    const std::filesystem::path second = player.MakeSnapshot();
    EXPECT_EQ(first.filename(), "20110101010101011.jpg");
    EXPECT_EQ(second.filename(), "20111101010101001.jpg");
    const auto folder = first.parent_path();
    EXPECT_EQ(second.parent_path(), folder);
    EXPECT_NE(folder, std::filesystem::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(test::db::ReadFile(first).substr(0, 2), "\xFF\xD8");
    test::media::RemoveSnapshotFolder(folder);
}

}  // namespace
}  // namespace korvan::goal_test
