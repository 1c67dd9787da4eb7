// Matching enumerated cameras with dbo.Cameras on the test cluster: by moniker, by name among
// GOAL rows without a path, or a new row; names and monikers with quotes travel as values.
#include <gtest/gtest.h>

#include <optional>

#include "datagate/data_gate_base.h"
#include "korvan/video/goal/camera_matching.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/test_database.h"

namespace korvan::goal {
namespace {

using datagate::odbc::Value;

// A row of dbo.Cameras as the test sets it up and reads it back.
struct Row {
    std::string name;
    std::optional<std::string> path;
    int type = 2;
    int server = 0;
    int number = 0;
};

class GoalCameraMatching : public test::db::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setup.writeConfig(database().host);
        setup.writeSettings(database(), database().appRolePassword.reveal());
        admin = database().connectAdmin();
        tag = "goal_" + test::db::RandomText(10) + "_";
        provider = std::make_unique<datagate::TDataGateBase>(nullptr, setup.fastOptions(&host));
        ASSERT_TRUE(provider->Error.IsOK());
    }

    void TearDown() override {
        if (!admin) return;
        auto p = test::db::Bind({Value(tag + "%"), Value(tag + "%")});
        admin->execute("DELETE FROM dbo.Cameras WHERE CameraName LIKE ? OR Path LIKE ?", p);
    }

    int Insert(const Row& r) {
        auto p = test::db::Bind(
            {Value(r.name), r.path ? Value(*r.path) : Value(), Value(r.type), Value(r.server)});
        const auto result = admin->execute(
            "INSERT INTO dbo.Cameras (CameraName, Path, Type, SERVER_ID) VALUES (?, ?, ?, ?) "
            "RETURNING ID_Camera",
            p);
        return result.tables.at(0).at(0, 0).asInt();
    }

    Row Read(int id) {
        auto p = test::db::Bind({Value(id)});
        const auto result = admin->execute(
            "SELECT Name, Path, Type, SERVER_ID, Number FROM dbo.Cameras WHERE ID_Camera = ?", p);
        const auto& t = result.tables.at(0);
        if (t.rowCount() != 1) return {};
        const auto path = t.at(0, 1);
        return Row{t.at(0, 0).asText(), path.isNull() ? std::nullopt : std::optional(path.asText()),
                   t.at(0, 2).asInt(), t.at(0, 3).asInt(), t.at(0, 4).asInt()};
    }

    int Count() {
        auto p = test::db::Bind({Value(tag + "%"), Value(tag + "%")});
        const auto result = admin->execute(
            "SELECT count(*) FROM dbo.Cameras WHERE CameraName LIKE ? OR Path LIKE ?", p);
        return result.tables.at(0).at(0, 0).asInt();
    }

    test::db::ProviderSetup setup;
    test::db::RecordingHost host;
    std::unique_ptr<datagate::odbc::Connection> admin;
    std::unique_ptr<datagate::TDataGateBase> provider;
    std::string tag;
};

TEST_F(GoalCameraMatching, MonikerThenNameWithoutPathThenNewRow) {
    const std::string quoted = tag + "O'Brien's \"gate\"; DROP TABLE dbo.Cameras; --";
    const std::string moniker = tag + "cam'1~ItemMoniker!'x'";

    // By moniker: the database's name wins over the server's.
    const int byMoniker = Insert({tag + "Renamed 'by' operator", moniker, 2, 7});
    Insert({tag + "older row, other type", tag + "other'm", 1, 7});
    auto m = MatchCamera(*provider, 7, quoted, moniker);
    EXPECT_EQ(m.id, byMoniker);
    EXPECT_EQ(m.name, tag + "Renamed 'by' operator");

    // By name with no path: the row takes the moniker.
    const int byName = Insert({quoted, std::nullopt, 2, 7});
    Insert({quoted, tag + "someone else's", 2, 7});  // has a path: not a candidate
    m = MatchCamera(*provider, 7, quoted, tag + "fresh'moniker");
    EXPECT_EQ(m.id, byName);
    EXPECT_EQ(m.name, quoted);
    EXPECT_EQ(Read(byName).path, tag + "fresh'moniker");
    // ... and is found by it from now on.
    EXPECT_EQ(MatchCamera(*provider, 7, "any name", tag + "fresh'moniker").id, byName);

    // Neither: a new GOAL row of the server, without a number.
    const int before = Count();
    const std::string newName = tag + "New \"cam\" 'x'";
    m = MatchCamera(*provider, 42, newName, tag + "other'm");  // that path is of type 1 only
    ASSERT_GT(m.id, 0);
    EXPECT_EQ(m.name, newName);
    EXPECT_EQ(Count(), before + 1);
    const auto added = Read(m.id);
    EXPECT_EQ(added.name, newName);
    EXPECT_EQ(added.path, tag + "other'm");
    EXPECT_EQ(added.type, 2);
    EXPECT_EQ(added.server, 42);
    EXPECT_EQ(added.number, -1);
    EXPECT_EQ(MatchCamera(*provider, 42, newName, tag + "other'm").id, m.id);
    EXPECT_EQ(Count(), before + 1);
}

TEST_F(GoalCameraMatching, NamesOnlyMatchGoalRowsWithoutPath) {
    const struct {
        const char* what;
        std::optional<std::string> path;
        int type;
        bool matched;
    } cases[] = {
        {"GOAL row without path", std::nullopt, 2, true},
        {"row of another system", std::nullopt, 1, false},
        {"GOAL row with an empty path", std::string(), 2, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = tag + "cam " + std::to_string(++i) + " 'q'";
        const int id = Insert({name, c.path, c.type, 1});
        const auto m = MatchCamera(*provider, 1, name, tag + "m" + std::to_string(i));
        EXPECT_EQ(m.id == id, c.matched) << c.what;
        EXPECT_GT(m.id, 0) << c.what;
    }
}

}  // namespace
}  // namespace korvan::goal
