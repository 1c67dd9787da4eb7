#pragma once

// A video system with the Ewclid adapter on the in-process server, against the test cluster's
// camera table, with a template of stand-in frames and a recorder for the host's messages.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera_table_fixture.h"
#include "korvan/video/ewclid/ewclid_camera.h"
#include "korvan/video/ewclid/ewclid_subsystem.h"
#include "korvan/video/stub_host.h"
#include "korvan/video/video_system.h"
#include "support/ewclid/fake_ewclid_server.h"

namespace test::ewclid {

// The wParam of each message with that number, in order.
inline std::vector<std::uintptr_t> WParams(const std::vector<platform::WindowMessage>& messages,
                                           std::uint32_t message) {
    std::vector<std::uintptr_t> out;
    for (const auto& m : messages)
        if (m.message == message) out.push_back(m.wParam);
    return out;
}

class EwclidAdapterTest : public CameraTableTest {
  protected:
    // Frames of the template "Grid", in percent: left, top, width, height.
    static constexpr const char* kTemplates =
        "<Templates><Template Name=\"Grid\">"
        "<Frame L=\"33\" T=\"33\" W=\"33\" H=\"33\"/>"
        "<Frame L=\"50\" T=\"50\" W=\"50\" H=\"50\"/>"
        "<Frame L=\"0\" T=\"0\" W=\"33\" H=\"33\"/>"
        "</Template></Templates>";

    void SetUp() override {
        CameraTableTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        local = "L" + tag.substr(0, 8);
        std::ofstream(setup.dataFolder() / "templates.xml") << kTemplates;
        factory.Register(korvan::TkvsSystemKind::Ewclid, [this](korvan::TkvsVideoSystem& vs) {
            return std::make_unique<korvan::TkvsEwclidSubsystem>(vs, fake.RouterFactory(), local);
        });
    }

    void TearDown() override {
        vs.reset();
        CameraTableTest::TearDown();
    }

    // Sources of two servers: the local one with Gate and Yard, another with Dock.
    void AddSources() {
        fake.AddSource(local, tag + "Gate");
        fake.AddSource(local, tag + "Yard");
        fake.AddSource("R" + tag, tag + "Dock");
    }
    std::string PathOf(const std::string& name) const {
        return "\\\\" + (name == "Dock" ? "R" + tag : local) + "\\Video\\" + tag + name;
    }

    // The video system, refreshed once, with the recorder as its monitor.
    void Start() {
        vs = std::make_unique<korvan::TkvsVideoSystemW>(
            korvan::TVideoSwitches{true, false, true, false}, *provider, factory);
        vs->SetMonitorHandle(std::make_unique<test::ForwardingTarget>(monitor));
    }

    korvan::TkvsEwclidSubsystem* Subsystem() const {
        return static_cast<korvan::TkvsEwclidSubsystem*>(vs->EwclidSubsystem());
    }
    korvan::TkvsEwclidCamera* Camera(const std::string& name) const {
        return static_cast<korvan::TkvsEwclidCamera*>(vs->GetCameras().GetCameraBy(tag + name));
    }

    // Shows the template "Grid" on the headless host; its frames.
    korvan::TkvsTemplate& ShowGrid() {
        auto* grid = vs->Templates()->GetTemplateBy("Grid");
        grid->SetHostControl(&hostControl);
        vs->SetCurrentTemplate(grid);
        return *grid;
    }
    static korvan::TkvsFrame& FrameOf(korvan::TkvsTemplate& t, int index) {
        return *t.Frames.GetItem(index);
    }

    // The "Error #<code>: <text>" parts of error.log, one a line.
    std::string LogEntries() const {
        std::istringstream in(test::db::ReadFile(setup.dataFolder() / "error.log"));
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find("Error #"); at != std::string::npos)
                out += line.substr(at) + "\n";
        return out;
    }
    void ClearLog() const { std::filesystem::remove(setup.dataFolder() / "error.log"); }

    std::string local;
    FakeEwclidServer fake;
    korvan::TkvsSubsystemFactory factory;
    test::StubHostControl hostControl{700, 600};
    std::unique_ptr<korvan::TkvsVideoSystemW> vs;
    std::shared_ptr<test::RecordingTarget> monitor = std::make_shared<test::RecordingTarget>();
};

}  // namespace test::ewclid
