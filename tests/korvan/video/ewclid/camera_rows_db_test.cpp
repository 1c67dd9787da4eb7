// Ewclid data sources matched with the site's camera rows on the test cluster: by path, by
// name without a path (which writes the path), or a new row; other camera types are never
// taken, and names and paths travel as bound values.
#include <gtest/gtest.h>

#include <memory>

#include "camera_table_fixture.h"
#include "korvan/video/camera_rows.h"
#include "korvan/video/ewclid/ewclid_codes.h"

namespace {

using datagate::odbc::Value;

// The ID an Ewclid data source gets.
int MatchCameraRow(datagate::TDataGateBase& provider, const std::string& name,
                   const std::string& path) {
    return korvan::MatchCameraRow(provider, korvan::ewclid::kEwclidCameraType,
                                  korvan::ewclid::kNoServerID, name, path)
        .ID;
}

class CameraRowsTest : public test::ewclid::CameraTableTest {
  protected:
    int AddRow(const std::string& name, const Value& path, int type) {
        return Run("INSERT INTO dbo.Cameras (CameraName, Type, Path) VALUES (?, ?, ?) "
                   "RETURNING ID_Camera",
                   {name, type, path})
            .first()
            ->at(0, 0)
            .asInt();
    }

    // "name|type|path" of the row, or empty.
    std::string Row(int id) {
        const auto r =
            Run("SELECT CameraName, Type, Path FROM dbo.Cameras WHERE ID_Camera = ?", {id});
        const auto& t = *r.first();
        if (t.rowCount() == 0) return {};
        std::string out;
        for (std::size_t c = 0; c < 3; ++c)
            out += (t.at(0, c).isNull() ? "null" : t.at(0, c).asText()) + (c < 2 ? "|" : "");
        return out;
    }

    int Count() {
        return Scalar("SELECT count(*) FROM dbo.Cameras WHERE CameraName LIKE ?", {tag + "%"});
    }
};

TEST_F(CameraRowsTest, PathFirstThenNameWithoutPathThenNewRow) {
    const std::string path = "\\\\" + tag + "\\Video\\cam1";
    // A row with the path keeps its ID whatever its name.
    const int byPath = AddRow(tag + "renamed", Value(path), 0);
    EXPECT_EQ(MatchCameraRow(*provider, tag + "cam1", path), byPath);
    EXPECT_EQ(Row(byPath), tag + "renamed|0|" + path);

    // Found only by name: the path is written into that row.
    const std::string path2 = "\\\\" + tag + "\\Video\\cam2";
    const int byName = AddRow(tag + "cam2", Value(), 0);
    EXPECT_EQ(MatchCameraRow(*provider, tag + "cam2", path2), byName);
    EXPECT_EQ(Row(byName), tag + "cam2|0|" + path2);
    EXPECT_EQ(MatchCameraRow(*provider, tag + "cam2", path2), byName);

    // Nothing matches: a new Ewclid row with name and path.
    const std::string path3 = "\\\\" + tag + "\\Video\\cam3";
    const int added = MatchCameraRow(*provider, tag + "cam3", path3);
    EXPECT_GT(added, 0);
    EXPECT_EQ(Row(added), tag + "cam3|0|" + path3);
    EXPECT_EQ(Count(), 3);
}

TEST_F(CameraRowsTest, RowsOfOtherCameraTypesAreNeverTaken) {
    const std::string path = "\\\\" + tag + "\\Video\\vrx";
    const int vrxByPath = AddRow(tag + "a", Value(path), 2);
    const int vrxByName = AddRow(tag + "b", Value(), 2);
    const int a = MatchCameraRow(*provider, tag + "a", path);
    const int b = MatchCameraRow(*provider, tag + "b", path + "b");
    EXPECT_NE(a, vrxByPath);
    EXPECT_NE(b, vrxByName);
    EXPECT_EQ(Row(vrxByPath), tag + "a|2|" + path);
    EXPECT_EQ(Row(vrxByName), tag + "b|2|null");
    EXPECT_EQ(Row(a), tag + "a|0|" + path);
    EXPECT_EQ(Row(b), tag + "b|0|" + path + "b");
}

TEST_F(CameraRowsTest, QuotesInNamesAndPathsAreData) {
    const std::string name = tag + "x' or '1'='1";
    const std::string path = "\\\\" + tag + "\\Video\\it's; --";
    AddRow(tag + "other", Value(), 0);
    const int id = MatchCameraRow(*provider, name, path);
    EXPECT_EQ(Row(id), name + "|0|" + path);
    EXPECT_EQ(MatchCameraRow(*provider, name, path), id);
    EXPECT_EQ(Count(), 2);
}

}  // namespace
