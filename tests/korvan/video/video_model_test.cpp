// The object model creates the real video system from its switches, and the camera cache keeps
// the table Cameras in step with the cameras of the video system's adapters (stand-ins here)
// on the test cluster.

#include <gtest/gtest.h>

#include "korvan/model/cameras_cache.h"
#include "korvan/model/controller_lists.h"
#include "stub_adapters.h"
#include "support/db/private_tables.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/test_database.h"
#include "video_fixture.h"

namespace {

using namespace korvan;

// Stand-in Vrx adapters in the package's own factory, for as long as the object lives.
class DefaultStubVrx {
  public:
    DefaultStubVrx() {
        TkvsSubsystemFactory::Default().Register(TkvsSystemKind::Vrx, [this](TkvsVideoSystem& vs) {
            return std::make_unique<test::StubSubsystem>(vs, "Vrx", Script, journal_);
        });
    }
    ~DefaultStubVrx() { TkvsSubsystemFactory::Default().Register(TkvsSystemKind::Vrx, {}); }

    // Gives the running adapter of vs a new script.
    static void Rescript(TkvsVideoSystemIntf* vs, const test::StubScript& script) {
        auto& system = dynamic_cast<TkvsVideoSystem&>(*vs);
        static_cast<test::StubSubsystem*>(system.VrxSubsystem())->Script() = script;
    }

    test::StubScript Script;

  private:
    std::vector<std::string> journal_;
};

using ObjectModelVideo = test::VideoFixture;

TEST_F(ObjectModelVideo, AVideoSwitchCreatesTheRealVideoSystem) {
    DefaultStubVrx vrx;
    vrx.Script.Servers = {{"vrx1", {{5, "door"}}}};
    TKorvanControllers model(TVideoSwitches{false, true, false, false},
                             std::make_unique<test::OfflineProvider>());
    auto* vs = dynamic_cast<TkvsVideoSystemW*>(model.VideoSystem());
    ASSERT_NE(vs, nullptr);
    EXPECT_NE(vs->VrxSubsystem(), nullptr);
    EXPECT_EQ(vs->GOALSubsystem(), nullptr);
    EXPECT_EQ(vs->GetCameraCount(), 1);
    EXPECT_EQ(&vs->Provider(), &model.Provider());
    model.RefreshVideoSystem();
    EXPECT_EQ(vs->GetCamera(0).Name, "door");
    EXPECT_EQ(LogEntries().find("Error #332"), std::string::npos);

    // A switch without an adapter of its kind leaves that system out.
    TKorvanControllers goal(TVideoSwitches{false, false, false, true},
                            std::make_unique<test::OfflineProvider>());
    ASSERT_NE(goal.VideoSystem(), nullptr);
    EXPECT_EQ(dynamic_cast<TkvsVideoSystem&>(*goal.VideoSystem()).GOALSubsystem(), nullptr);
}

class CamerasOfTheVideoSystem : public test::db::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tables = std::make_unique<test::db::PrivateTables>(database(),
                                                           std::vector<std::string>{"Cameras"});
        setup.writeConfig(database().host);
        setup.writeSettings(database(), database().appRolePassword.reveal(), tables->login().name(),
                            tables->login().password().reveal());
    }
    void TearDown() override { tables.reset(); }

    int Insert(const std::string& name) { return tables->InsertCamera(name); }
    std::string Table() { return tables->CamerasRows(); }

    test::db::ProviderSetup setup;
    test::db::RecordingHost host;
    std::unique_ptr<test::db::PrivateTables> tables;
};

TEST_F(CamerasOfTheVideoSystem, RefreshAddsRenamesAndDeletesRows) {
    const int old = Insert("Cam Old"), a = Insert("Cam A"), b = Insert("Cam B");
    (void)old;
    DefaultStubVrx vrx;
    vrx.Script.Servers = {{"vrx1", {{a, "Cam A"}, {b, "Cam B"}}}};
    TKorvanControllers model(false, true, false, false, setup.fastOptions(&host));
    ASSERT_NE(model.VideoSystem(), nullptr);
    TkorCamerasCache cache(setup.fastOptions(&host));
    cache.VideoSystem = model.VideoSystem();
    cache.Refresh();
    const std::string ab = std::to_string(a) + ":Cam A " + std::to_string(b) + ":Cam B ";
    EXPECT_EQ(Table(), ab);

    // A is gone from its server, B was renamed there, C is new.
    test::StubScript next;
    next.Servers = {{"vrx1", {{b, "Cam B2"}, {-1, "Cam C"}}}};
    DefaultStubVrx::Rescript(model.VideoSystem(), next);
    model.RefreshVideoSystem();
    cache.Refresh();
    const int b2 = model.VideoSystem()->GetCamera(0).ID, c = model.VideoSystem()->GetCamera(1).ID;
    EXPECT_GT(b2, b);
    EXPECT_GT(c, b2);
    EXPECT_EQ(Table(), std::to_string(b) + ":Cam B " + std::to_string(b2) + ":Cam B2 " +
                           std::to_string(c) + ":Cam C ");
    cache.Refresh();
    EXPECT_EQ(Table(), std::to_string(b2) + ":Cam B2 " + std::to_string(c) + ":Cam C ");
    EXPECT_EQ(cache.GetCameraNameByID(b2), "Cam B2");
}

}  // namespace
