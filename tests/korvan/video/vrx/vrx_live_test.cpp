// The Vrx adapter as a person sees it: servers from the site database opened through
// libVidLink.so against video server simulators on 127.0.0.1, live pictures on real frame
// panels (offscreen), the no-signal label, record requests as the server received them, and the
// shown picture saved as a BMP that ffmpeg reads back.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <fstream>

#include "korvan/components/fake_plan_timer.h"
#include "korvan/video/qt/frame_panel_widget.h"
#include "korvan/video/qt/template_view.h"
#include "korvan/video/video_system.h"
#include "korvan/video/vrx/live_view.h"
#include "korvan/video/vrx/picture_bitmap.h"
#include "korvan/video/vrx/vrx_adapter.h"
#include "media/media_fixtures.h"
#include "support/db/private_site.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"
#include "support/temp_folder.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink/vrx_server_sim.h"

namespace vrx_test {
namespace {

using datagate::odbc::Value;
using korvan::TkvsVRXCamera;
using std::chrono::milliseconds;
using vidlink::test::SimReply;
using vidlink::test::SimRequest;
using vidlink::test::VrxServerSim;
using vidlink::test::YccPicture;

constexpr std::int32_t kWatchdog = 0x002;
constexpr std::int32_t kSetExternalEvent = 0x004;
constexpr std::int32_t kGetRealAJPG = 0x0F2;

// A watchdog reply with one alarm record for the camera.
SimReply AlarmReply(const SimRequest& q, int camera, bool noSignal) {
    SimReply r = vidlink::test::Echo(q);
    r.header.camera = camera;
    r.header.recordCount = 1;
    std::string record(korvan::vrx::kNoSignalOffset + 8, '\0');
    record[korvan::vrx::kNoSignalOffset] = noSignal ? 1 : 0;
    r.blocks.push_back(record);
    return r;
}

// SERVERS is private to the test, but dbo.Cameras is shared with other tests. Camera names
// therefore start with a random tag, by which rows are found, counted and deleted.
class VrxLive : public test::db::PrivateSiteTest {
  protected:
    VrxLive() : PrivateSiteTest({"SERVERS"}) {}
    void SetUp() override {
        PrivateSiteTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be checked here before the site is used.
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(setup.dataFolder() / "templates.xml") << "<templates/>";
        tag = "vrx_" + test::db::RandomText(10) + "_";

        env.Library = korvan::vrx::VidLinkLibrary();
        env.Timers = &timers;
        env.ConnectPause = milliseconds(20);
        env.ConnectPolls = 200;
        env.LivePause = milliseconds(5);
        factory.Register(korvan::TkvsSystemKind::Vrx, [this](korvan::TkvsVideoSystem& vs) {
            return std::make_unique<korvan::TkvsVRXSubsystem>(vs, env);
        });
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a skipped or failed SetUp, when there may be no
        // tables to clean.
        if (!tables) return;
        auto p = test::db::Bind({Value(tag + "%")});
        tables->admin().execute("DELETE FROM dbo.Cameras WHERE CameraName LIKE ?", p);
    }

    // Returns the ID the database gave the row, which AddCameraRow needs to tie a camera to its
    // server.
    int AddServerRow(const std::string& name, int port, int systemType) {
        auto p =
            test::db::Bind({Value(tag + name), Value("127.0.0.1"), Value(port), Value(systemType)});
        const auto r = tables->admin().execute("INSERT INTO " + tables->schema() +
                                                   ".SERVERS (Name, IP, Port, SystemType) "
                                                   "VALUES (?, ?, ?, ?) RETURNING ID_Server",
                                               p);
        return r.tables.at(0).at(0, 0).asInt();
    }
    void AddCameraRow(int server, int number, const std::string& name) {
        auto p = test::db::Bind({Value(tag + name), Value(number), Value(server)});
        tables->admin().execute(
            "INSERT INTO dbo.Cameras (CameraName, Number, SERVER_ID, Type) VALUES (?, ?, ?, 1)", p);
    }
    std::unique_ptr<korvan::TkvsVideoSystemW> NewVideoSystem() {
        korvan::TVideoSwitches switches;
        switches.UseVrx = true;
        return std::make_unique<korvan::TkvsVideoSystemW>(switches, *provider, factory);
    }
    // Takes the name without the tag. A missing camera throws, which fails the test with the name
    // instead of dereferencing null.
    TkvsVRXCamera& CameraNamed(korvan::TkvsVideoSystem& vs, const std::string& name) {
        auto* camera = vs.GetCameras().GetCameraBy(tag + name);
        if (!camera) throw std::runtime_error("no camera " + name);
        return dynamic_cast<TkvsVRXCamera&>(*camera);
    }
    template <typename Done>
    static bool WaitFor(Done done) {
        // qWait runs the Qt event loop between checks, so pictures handed over by another thread
        // can reach the panel; a plain sleep would hold them back. The limit is 10000 waits of 1
        // ms, about 10 s at least. done is called once more at the end, so it must bear repeating.
        for (int i = 0; i < 10000 && !done(); ++i) QTest::qWait(1);
        return done();
    }
    std::string Log() const { return test::db::ReadFile(setup.dataFolder() / "error.log"); }

    std::string tag;
    test::FakePlanTimers timers;
    korvan::TkvsVRXSubsystem::Environment env;
    korvan::TkvsSubsystemFactory factory;
};

TEST_F(VrxLive, ServersFromTheDatabaseShowTheSimulatorsPictureOnAFrame) {
    test::QtApp();
    VrxServerSim a, b;
    // The ranges do not overlap: cameras 2 and 3 added below belong to the first simulator, camera
    // 9 to the second.
    a.setCameraRange(0, 7);
    b.setCameraRange(8, 15);
    const YccPicture picture = YccPicture::Patches(176, 144, true, 3);
    const std::string key = vidlink::test::EncodeJpeg(picture, 95);
    int width = 0, height = 0;
    // Decoded from the same JPEG bytes the simulator sends, so compression losses are in both
    // pictures and the comparison below sees decoding differences alone.
    const auto reference = vidlink::test::ReferenceBgr(key, width, height);
    a.setHandler(kGetRealAJPG, [&](const SimRequest& q) {
        return vidlink::test::LiveReply(q, key, "", "", 45600.5);
    });
    bool noSignal = false;
    std::mutex alarmLock;
    a.setHandler(kWatchdog, [&](const SimRequest& q) {
        // The handler answers while the test body changes noSignal, so both sides take the lock.
        std::lock_guard lock(alarmLock);
        return AlarmReply(q, 2, noSignal);
    });
    a.setHandler(kSetExternalEvent, [](const SimRequest& q) {
        SimReply r = vidlink::test::Echo(q);
        // A 1 in the first parameter tells the client that the event was accepted.
        r.header.param[0] = 1;
        return r;
    });
    const int first = AddServerRow("first", a.port(), 1);
    const int second = AddServerRow("second", b.port(), 1);
    AddServerRow("goal", 1, 2);  // another system's server: not opened
    AddCameraRow(first, 2, "gate");
    AddCameraRow(first, 3, "yard");
    AddCameraRow(second, 9, "hall");

    auto vs = NewVideoSystem();
    // Creating the system has already read the database and opened the servers; the third row, of
    // system type 2, is not among them.
    ASSERT_EQ(vs->GetServers().Count(), 2);
    for (const auto& server : vs->GetServers())
        EXPECT_EQ(dynamic_cast<korvan::TkvsVRXServer&>(*server).State,
                  korvan::vrx::TSocketState::ssActive);
    // Other tests' rows may share a server number with these (each private SERVERS table counts
    // from 1): only this test's cameras are counted.
    int mine = 0;
    // rfind with position 0 tests for a prefix, and the resulting bool adds 0 or 1.
    for (auto* camera : vs->GetCameras()) mine += camera->Name.rfind(tag, 0) == 0;
    ASSERT_EQ(mine, 3);
    // A return code of 1 is success for VrxClient_Data; the line is expected in the log despite
    // the word Error.
    EXPECT_NE(Log().find("Error #10: VrxClient_Data executed RetCode = 1"), std::string::npos);

    korvan::TkvsTemplateView view(vs.get());
    view.resize(704, 576);
    view.show();
    // The view must be the host before the template is shown, or the frame would not get the real
    // panel that the cast below expects.
    vs->DefaultTemplate()->SetHostControl(&view);
    vs->SetCurrentTemplate(vs->DefaultTemplate());
    auto& frame = *vs->DefaultTemplate()->Frames.GetItem(0);
    auto& gate = CameraNamed(*vs, "gate");
    gate.ShowVideo(frame);
    auto& panel = dynamic_cast<korvan::TFramePanel&>(*frame.Panel());
    ASSERT_TRUE(WaitFor([&] { return !panel.CurrentPicture().Empty(); }));

    // The pixels the panel holds are the server's picture, decoded.
    const auto shown = panel.CurrentPicture();
    ASSERT_EQ(shown.Width, 176);
    ASSERT_EQ(shown.Height, 144);
    int worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(int(shown.Bgr[i]) - int(reference[i])));
    EXPECT_LE(worst, 4);  // the client converts colours with its own rounding
    // And on screen: the centre of the picture label shows a patch of it.
    const QImage shot = view.grab().toImage();
    test::SaveArtefact(shot, "vrx-live-frame.png");
    const QLabel* label = panel.Widget()->Picture();
    ASSERT_NE(label, nullptr);
    const QPoint centre = label->mapTo(&view, label->rect().center());
    // Maps the label's centre back to a picture pixel. For a label of 704 by 576, sx is 352 * 176
    // / 704 = 88 and sy is 288 * 144 / 576 = 72, so the index is (72 * 176 + 88) * 3 = 38280. Rows
    // follow one another without padding, and the bytes of a pixel are blue, green, red.
    const int sx = label->width() / 2 * 176 / label->width();
    const int sy = label->height() / 2 * 144 / label->height();
    const auto at = (static_cast<std::size_t>(sy) * 176 + sx) * 3;
    const QColor seen = shot.pixelColor(centre);
    // The tolerance is wider than the 4 above, as these colours have also been through scaling and
    // painting.
    EXPECT_NEAR(seen.blue(), shown.Bgr[at], 12);
    EXPECT_NEAR(seen.green(), shown.Bgr[at + 1], 12);
    EXPECT_NEAR(seen.red(), shown.Bgr[at + 2], 12);

    // NO SIGNAL from the watchdog's alarm table, on and off.
    auto& adapter = dynamic_cast<korvan::TkvsVRXSubsystem&>(*vs->VrxSubsystem());
    {
        // The lock is released before WD, whose request is answered by the handler that takes it
        // too; holding it across the call would block the reply.
        std::lock_guard lock(alarmLock);
        noSignal = true;
    }
    // WD fetches the alarm table and OnCamInfoTimer then brings the result to the label, so the
    // order matters. Both are called by hand because the timers are fakes.
    adapter.WD();
    gate.OnCamInfoTimer();
    EXPECT_EQ(frame.RecordLabel()->Caption(), "NO SIGNAL");
    EXPECT_TRUE(frame.RecordLabel()->Visible());
    test::SaveArtefact(view.grab().toImage(), "vrx-no-signal.png");
    {
        std::lock_guard lock(alarmLock);
        noSignal = false;
    }
    adapter.WD();
    gate.OnCamInfoTimer();
    EXPECT_FALSE(frame.RecordLabel()->Visible());

    // Records and a snapshot, as the server received them.
    const auto before = a.requestCount(kSetExternalEvent);
    gate.StartRecord();
    // A second start while recording sends nothing: the four calls give three events, for the
    // start, the stop and the snapshot. One stop is also enough to bring RecordCount back to 0.
    gate.StartRecord();
    gate.StopRecord();
    gate.MakeSnapshot();
    std::vector<std::vector<std::int32_t>> events;
    for (const auto& q : a.requests())
        if (q.header.command == kSetExternalEvent)
            events.push_back({q.header.camera, q.header.param[0], q.header.param[1],
                              q.header.param[2], q.header.param[3]});
    events.erase(events.begin(), events.begin() + static_cast<long>(before));
    EXPECT_EQ(events, (std::vector<std::vector<std::int32_t>>{
                          {2, 0, 1, 0x7FFFFFFF, 25}, {2, 0, 1, 0, 25}, {2, 0, 1, 1, 25}}));
    // Events go to the camera's own server, so the second simulator sees none.
    EXPECT_EQ(b.requestCount(kSetExternalEvent), 0u);
    EXPECT_EQ(gate.RecordCount, 0);

    // The shown picture as a BMP, read back by an outside decoder.
    test::TempFolder folder;
    const auto bmp = folder.path() / "shown.bmp";
    ASSERT_TRUE(korvan::SaveBitmapToFile(shown.Bgr.data(), shown.Width, shown.Height, bmp));
    // Raw bgr24 output is the rows from top to bottom without header or padding, 176 * 144 * 3 =
    // 76032 bytes, so it can be compared byte for byte with the panel's picture. A BMP with its
    // rows upside down or its colours swapped would fail here.
    const auto decoded = test::media::RunTool({"ffmpeg", "-loglevel", "error", "-i", bmp.string(),
                                               "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(std::vector<std::uint8_t>(decoded->begin(), decoded->end()) == shown.Bgr);

    gate.HideVideo(true);
    EXPECT_EQ(panel.CurrentPicture().Width, 176);  // the last picture stays
}

}  // namespace
}  // namespace vrx_test
