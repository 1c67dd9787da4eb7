/*
 * Sets up the adapter with a scripted library, fake timers and a sleep that is counted instead of
 * waited for. SetUp fills env and registers a factory that passes it to the subsystem when a video
 * system asks for one, so a test or derived fixture changes env before calling NewVideoSystem.
 * After that come AddServer, AddCamera and ShownFrame, whose panel is made by SinkHostControl and
 * gathers pictures in a sink read through SinkOf. Window messages take the opposite way, from the
 * video system into monitor, and are read through Posted.
 */
#pragma once

// The Vrx adapter in a video system without a database, over the scripted client: servers and
// cameras are added by the test, the default template is shown on stand-in panels whose pictures
// are collected.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_vrx_library.h"
#include "korvan/components/fake_plan_timer.h"
#include "korvan/video/frame.h"
#include "korvan/video/goal/picture_sink.h"
#include "korvan/video/picture.h"
#include "korvan/video/stub_host.h"
#include "korvan/video/video_fixture.h"
#include "korvan/video/video_system.h"
#include "korvan/video/video_wire.h"
#include "korvan/video/vrx/live_view.h"
#include "korvan/video/vrx/vrx_adapter.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

namespace vrx_test {

using std::chrono::milliseconds;

using CollectingSink = goal::test::CollectingSink;

class SinkPanel : public test::StubPanel {
  public:
    using StubPanel::StubPanel;
    std::shared_ptr<korvan::TkvsPictureSink> PictureSink() override { return Sink; }
    // Shared ownership: whoever was handed the sink can still write to it after the panel is gone.
    std::shared_ptr<CollectingSink> Sink = std::make_shared<CollectingSink>();
};

class SinkHostControl : public test::StubHostControl {
  public:
    SinkHostControl() : StubHostControl(700, 480) {}
    std::unique_ptr<korvan::TkvsFramePanel> CreatePanel(korvan::TkvsFrame& frame) override {
        return std::make_unique<SinkPanel>(frame);
    }
};

// A video system whose adapters do not read the database: the test adds servers and cameras.
class OfflineVideoSystem : public korvan::TkvsVideoSystem {
  public:
    OfflineVideoSystem(const korvan::TVideoSwitches& switches, datagate::TDataGateBase& provider,
                       const korvan::TkvsSubsystemFactory& factory)
        : TkvsVideoSystem(switches, provider, factory) {
        // Loaded here because Refresh does nothing in this class; SetUp has to have written
        // templates.xml first.
        LoadTemplates();
    }
    void Refresh() override {}
};

class VrxFixture : public test::VideoFixture {
  protected:
    void SetUp() override {
        VideoFixture::SetUp();
        WriteFile("templates.xml", "<templates/>");
        env.Library = library;
        env.Timers = &timers;
        env.Sleep = [this](milliseconds d) { slept += d; };
        env.LivePause = milliseconds(2);
        env.StopWait = milliseconds(500);
        env.TimeLookupFetches = 5;
        factory.Register(korvan::TkvsSystemKind::Vrx, [this](korvan::TkvsVideoSystem& vs) {
            // env is read when this runs, not at registration, so a derived SetUp can still
            // replace fields such as Library.
            return std::make_unique<korvan::TkvsVRXSubsystem>(vs, env);
        });
    }
    std::unique_ptr<OfflineVideoSystem> NewVideoSystem() {
        korvan::TVideoSwitches switches;
        switches.UseVrx = true;
        auto vs = std::make_unique<OfflineVideoSystem>(switches, provider, factory);
        // The video system owns the handle it is given, so it gets a forwarder of its own while
        // monitor stays with the fixture.
        vs->SetMonitorHandle(std::make_unique<test::ForwardingTarget>(monitor));
        return vs;
    }
    korvan::TkvsVRXSubsystem& Adapter(korvan::TkvsVideoSystem& vs) {
        return dynamic_cast<korvan::TkvsVRXSubsystem&>(*vs.VrxSubsystem());
    }
    // The address is filled in before Open is called; without open the server is left unconnected
    // for the test to deal with.
    korvan::TkvsVRXServer& AddServer(korvan::TkvsVideoSystem& vs, bool open = false) {
        auto& server = dynamic_cast<korvan::TkvsVRXServer&>(vs.AddServer(Adapter(vs)));
        server.IP = "127.0.0.1";
        server.Port = 5000;
        if (open) server.Open();
        return server;
    }
    korvan::TkvsVRXCamera& AddCamera(korvan::TkvsServer& server, int number) {
        auto& camera = dynamic_cast<korvan::TkvsVRXCamera&>(server.AddCamera());
        camera.Number = number;
        camera.Name = "cam " + std::to_string(number);
        return camera;
    }
    // The default template on screen, its first frame.
    korvan::TkvsFrame& ShownFrame(korvan::TkvsVideoSystem& vs) {
        if (vs.CurrentTemplate() != vs.DefaultTemplate()) {
            // The host control goes in before the template becomes current, since the panels are
            // made through it. Later calls skip this block and return the same frame.
            vs.DefaultTemplate()->SetHostControl(&hostControl);
            vs.SetCurrentTemplate(vs.DefaultTemplate());
        }
        return *vs.DefaultTemplate()->Frames.GetItem(0);
    }
    static CollectingSink& SinkOf(korvan::TkvsFrame& frame) {
        // The cast is unchecked: the frame must have a panel made by SinkHostControl.
        return *static_cast<SinkPanel&>(*frame.Panel()).Sink;
    }

    // Messages taken from monitor are kept in messages, so asking for one kind does not lose the
    // others. A repeated call returns the earlier matches again, followed by the new ones.
    std::vector<platform::WindowMessage> Posted(std::uint32_t message) {
        for (auto& m : monitor->Take()) messages.push_back(m);
        std::vector<platform::WindowMessage> out;
        for (auto& m : messages)
            if (m.message == message) out.push_back(m);
        return out;
    }

    std::shared_ptr<FakeVrxLibrary> library = std::make_shared<FakeVrxLibrary>();
    test::FakePlanTimers timers;
    milliseconds slept{0};
    korvan::TkvsVRXSubsystem::Environment env;
    korvan::TkvsSubsystemFactory factory;
    // A fixture member, so it outlives the video systems that tests hold as locals and whose
    // templates keep its address.
    SinkHostControl hostControl;
    std::shared_ptr<test::RecordingTarget> monitor = std::make_shared<test::RecordingTarget>();
    std::vector<platform::WindowMessage> messages;
};

}  // namespace vrx_test
