/*
 * Gives each test a GOAL adapter whose surroundings are all under its control. SetUp fills env and
 * registers a factory that builds the subsystem from it; a test then usually calls
 * ShownVideoSystem, which announces the cameras, adds the server row and puts the system on a host
 * control. Calls to live controls collect in controls, host messages in monitor, requested sleeps
 * in slept and errors in error.log, where the test reads them afterwards. The random tag begins
 * the names that the fixture makes, and TearDown uses it to find the camera rows to delete.
 */
#pragma once

// The GOAL adapter in a video system over the test cluster: GOAL server rows in a private copy
// of SERVERS, a simulated GOAL server and archive server, stand-ins for live controls.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "datagate/data_gate_base.h"
#include "goal/goal_server_sim.h"
#include "korvan/video/goal/goal_adapter.h"
#include "korvan/video/goal/goal_archive.h"
#include "korvan/video/goal/goal_protocol.h"
#include "korvan/video/goal/goal_text.h"
#include "korvan/video/goal/live_video.h"
#include "korvan/video/stub_host.h"
#include "korvan/video/video_system.h"
#include "korvan/video/video_wire.h"
#include "picture_sink.h"
#include "stub_live_control.h"
#include "support/db/private_site.h"
#include "vidlink/vrx_server_sim.h"

namespace korvan::goal_test {

using datagate::odbc::Value;
using ::goal::test::ControlJournal;
using ::goal::test::GoalServerSim;
using ::goal::test::SimAnswer;
using ::goal::test::StubLiveControl;
using std::chrono::milliseconds;

// A host control that may be off screen.
class RecordHostControl : public test::StubHostControl {
  public:
    RecordHostControl() : StubHostControl(10, 10) {}
    // Reads the flag at each call, so a test can hide and show the host while a video system is
    // running on it.
    bool Showing() const override { return showing; }
    bool showing = true;
};

constexpr const char* kOtherClass = "{00000000-0000-0000-0000-00000000000F}";

class GoalAdapterTest : public test::db::PrivateSiteTest {
  protected:
    // Only SERVERS is copied. Camera rows go to the shared dbo.Cameras, so TearDown has to delete
    // them.
    GoalAdapterTest() : PrivateSiteTest({"SERVERS"}) {}
    void SetUp() override {
        PrivateSiteTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before anything relies on the site.
        if (IsSkipped() || HasFatalFailure()) return;
        tag = "goal_" + test::db::RandomText(10) + "_";
        // The archive simulator offers a single archive source, and its moniker carries the tag
        // like the rest of the test's names.
        archive.setAnswer(goal::kEnumerationPath,
                          ::goal::test::XmlAnswer(::goal::test::ArchiveDocument(
                              goal::kArchiveSourceClass, tag + "archive~ItemMoniker!9")));

        env.LocalHost = {"10.255.255.1", "not-this-computer"};
        // All stub controls share one journal, so the order of calls between two controls can be
        // checked too. A test that wants real controls replaces this factory before it makes the
        // video system.
        env.ControlFactory = [this] { return std::make_unique<StubLiveControl>(controls); };
        env.Clock = &clock;
        // Nothing really waits: the requested time is added up, and a test can compare the sum.
        env.Sleep = [this](milliseconds d) { slept += d; };
        env.EnumerationLimits.connectTimeout = milliseconds(300);
        env.EnumerationLimits.totalTimeout = milliseconds(2000);
        env.ArchivePort = archive.port();
        // The lambda reads env when a video system asks for its subsystem, not now. Changes that a
        // test makes to env after SetUp therefore still count, as long as they come before the
        // system is made.
        factory.Register(TkvsSystemKind::GOAL, [this](TkvsVideoSystem& vs) {
            return std::make_unique<TkvsGOALSubsystem>(vs, env);
        });
    }

    // GoogleTest calls this after a skipped or failed SetUp as well, when there may be no tables
    // to clean.
    void TearDown() override {
        if (!tables) return;
        // One value for each placeholder: a row goes if its name or its path begins with the tag.
        auto p = test::db::Bind({Value(tag + "%"), Value(tag + "%")});
        tables->admin().execute("DELETE FROM dbo.Cameras WHERE CameraName LIKE ? OR Path LIKE ?",
                                p);
    }

    // The address is always loopback, so the port alone decides which simulator the row leads to.
    // Returns the ID_Server that the database gave the new row.
    int AddServerRow(const std::string& name, int port, int systemType = goal::kServerSystemType) {
        auto p = test::db::Bind({Value(name), Value("127.0.0.1"), Value(port), Value(systemType)});
        const auto r = tables->admin().execute("INSERT INTO " + tables->schema() +
                                                   ".SERVERS (Name, IP, Port, SystemType) "
                                                   "VALUES (?, ?, ?, ?) RETURNING ID_Server",
                                               p);
        return r.tables.at(0).at(0, 0).asInt();
    }

    std::unique_ptr<TkvsVideoSystemW> NewVideoSystem() {
        TVideoSwitches switches;
        switches.UseGOAL = true;
        return std::make_unique<TkvsVideoSystemW>(switches, *provider, factory);
    }

    // One server with the given cameras (moniker, name), the video system over it, and the
    // default template shown on a host control of 700 x 480.
    std::unique_ptr<TkvsVideoSystemW> ShownVideoSystem(
        const std::vector<std::pair<std::string, std::string>>& cameras) {
        return ShownVideoSystem(cameras, hostControl);
    }
    // The enumeration, the server row and the template file are in place before the system is
    // made, so that it can find them from its first read. The host control is set before the
    // template becomes current, because the frames are shown on it.
    std::unique_ptr<TkvsVideoSystemW> ShownVideoSystem(
        const std::vector<std::pair<std::string, std::string>>& cameras, TkvsHostControl& host) {
        std::vector<::goal::test::SimSource> sources;
        for (const auto& [moniker, name] : cameras)
            sources.push_back({goal::kCameraSourceClass, moniker, name});
        sim.setEnumeration(sources);
        AddServerRow(tag + "server", sim.port());
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the system is made.
        std::ofstream(setup.dataFolder() / "templates.xml") << "<templates/>";
        auto vs = NewVideoSystem();
        vs->DefaultTemplate()->SetHostControl(&host);
        vs->SetCurrentTemplate(vs->DefaultTemplate());
        // The system owns only the forwarding wrapper. The fixture keeps the recorder itself, so
        // messages can be read even after the system is gone.
        vs->SetMonitorHandle(std::make_unique<test::ForwardingTarget>(monitor));
        return vs;
    }

    // The cast to a reference throws std::bad_cast if the item is not a GOAL camera, which ends
    // the test instead of going on with a null pointer.
    TkvsGOALCamera& Camera(TkvsVideoSystem& vs, int index) {
        return dynamic_cast<TkvsGOALCamera&>(*vs.GetCameras().GetItems(index));
    }
    // What this computer is called, as the running adapter sees it.
    TkvsGOALLocalHost& LocalHost(TkvsVideoSystem& vs) {
        return dynamic_cast<TkvsGOALSubsystem&>(*vs.GOALSubsystem()).Env().LocalHost;
    }
    TkvsFrame& Frame(TkvsVideoSystem& vs) { return *vs.DefaultTemplate()->Frames.GetItem(0); }

    std::string Log() const { return test::db::ReadFile(setup.dataFolder() / "error.log"); }
    // The "Error #<code>: <text>" parts of error.log, one a line.
    std::string LogEntries() const {
        // Drops what stands before "Error #" in a line, and whole lines without it, so a test can
        // compare the entries as exact text.
        std::istringstream in(Log());
        std::string out;
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("Error #");
            if (at != std::string::npos) out += line.substr(at) + "\n";
        }
        return out;
    }
    // A missing file is no error for remove, so this may be called before anything was logged.
    void ClearLog() const { std::filesystem::remove(setup.dataFolder() / "error.log"); }

    std::string tag;
    GoalServerSim sim;
    GoalServerSim archive;
    ControlJournal controls;
    // Starts a whole number of days, 20000, after the clock's epoch, so the time of day is
    // midnight UTC and the same in every run.
    platform::ManualClock clock{
        std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000))};
    milliseconds slept{0};
    TkvsGOALSubsystem::Environment env;
    TkvsSubsystemFactory factory;
    test::StubHostControl hostControl{700, 480};
    std::shared_ptr<test::RecordingTarget> monitor = std::make_shared<test::RecordingTarget>();
    std::vector<platform::WindowMessage> messages;
    // What was posted to the host so far.
    const std::vector<platform::WindowMessage>& Messages() {
        // Adds the newly taken messages to those from earlier calls. The result refers to the
        // member, so it grows with the next call and iterators into it may become invalid.
        for (auto& m : monitor->Take()) messages.push_back(m);
        return messages;
    }
};

}  // namespace korvan::goal_test
