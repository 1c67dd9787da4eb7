// Live Vrx pictures on a real frame panel (Qt offscreen) and through libVidLink.so from the video
// server simulator: a panel whose user-interface thread is busy keeps only the newest picture; a
// picture too large for a picture buffer, refused inside the fetch, is reported as the adapter's
// wrong-parameters line; a picture whose time is not a time never stamps a snapshot or record.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "fake_vrx_library.h"
#include "korvan/video/frame.h"
#include "korvan/video/qt/frame_panel_widget.h"
#include "korvan/video/vrx/live_view.h"
#include "korvan/video/vrx/vrx_adapter.h"
#include "support/qt/qt_app.h"
#include "support/temp_folder.h"
#include "vidlink/vrx_client.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink/vrx_server_sim.h"
#include "vrx_fixture.h"

namespace vrx_test {
namespace {

using korvan::TkvsVrxWorker;
using korvan::TViewVRXVideo;
using std::chrono::milliseconds;
using vidlink::test::SimReply;
using vidlink::test::SimRequest;
using vidlink::test::VrxServerSim;

constexpr std::int32_t kSetExternalEvent = 0x004;
constexpr std::int32_t kGetRealAJPG = 0x0F2;

template <typename Done>
bool WaitFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
    return done();
}

class VrxPanel : public ::testing::Test {
  protected:
    QApplication& app = test::QtApp();
    korvan::TkvsFrame frame{0, 0, 100, 100};
    korvan::TFramePanelWidget panel{nullptr, frame};
};

// This thread is the panel's user-interface thread. It paints nothing while the camera sends
// fifty pictures, as if it were inside a long call; then it paints while the camera sends, so
// that the hand-off runs both ways at once; then it is busy again.
TEST_F(VrxPanel, ABusyPanelHoldsOnlyTheNewestPicture) {
    auto library = std::make_shared<FakeVrxLibrary>();
    library->picture = {704, 576, 0x40, 45000.5};
    auto source = std::make_shared<korvan::TkvsVrxPictureSource>(library);
    auto worker =
        std::make_shared<TViewVRXVideo>(1, 3, source, panel.Sink(), 45000.0, milliseconds(1));
    const auto& buffers = worker->Buffers();
    worker->Start();
    std::size_t mostHeld = 0;
    ASSERT_TRUE(WaitFor([&] {
        mostHeld = std::max(mostHeld, buffers.Held());
        return worker->Pictures() >= 50;
    }));
    // The picture waiting for the panel and the one being fetched into.
    EXPECT_LE(mostHeld, 2u);
    EXPECT_LE(buffers.Mapped(), korvan::TkvsPictureBuffers::KeptFree);

    // Painting: the camera's newest pictures come on show while it goes on sending.
    library->Lock(), library->picture.fill = 0x5A;
    auto sent = worker->Pictures();
    mostHeld = 0;
    ASSERT_TRUE(WaitFor([&] {
        QCoreApplication::processEvents();
        mostHeld = std::max(mostHeld, buffers.Held());
        const QImage shown = panel.CurrentImage();
        return worker->Pictures() > sent + 20 && !shown.isNull() &&
               shown.pixelColor(0, 0) == QColor(0x5A, 0x5A, 0x5A);
    }));
    // The picture on show, the one waiting and the one being fetched into.
    EXPECT_LE(mostHeld, korvan::TkvsPictureBuffers::KeptFree);
    EXPECT_LE(buffers.Mapped(), korvan::TkvsPictureBuffers::KeptFree);

    // Busy again.
    library->Lock(), library->picture.fill = 0x7F;
    sent = worker->Pictures();
    ASSERT_TRUE(WaitFor([&] { return worker->Pictures() > sent + 1; }));
    EXPECT_TRUE(TkvsVrxWorker::Stop(worker, std::chrono::seconds(10)));
    EXPECT_EQ(buffers.Held(), 2u) << "the picture on show and the newest";

    QCoreApplication::processEvents();
    ASSERT_FALSE(panel.CurrentImage().isNull());
    EXPECT_EQ(panel.CurrentImage().pixelColor(0, 0), QColor(0x7F, 0x7F, 0x7F)) << "the newest";
    EXPECT_EQ(buffers.Held(), 1u) << "the picture on show";
    panel.ShowImage(QImage());
    EXPECT_EQ(buffers.Held(), 0u);
}

// The adapter over libVidLink.so and one simulated server of cameras 0..7, whose live replies
// carry the picture and time the test sets.
class VrxThroughTheClient : public VrxFixture {
  protected:
    void SetUp() override {
        VrxFixture::SetUp();
        env.Library = korvan::vrx::VidLinkLibrary();
        sim.setCameraRange(0, 7);
        sim.setHandler(kGetRealAJPG, [this](const SimRequest& q) {
            std::lock_guard lock(mutex);
            return vidlink::test::LiveReply(q, key, "", "", time);
        });
        sim.setHandler(kSetExternalEvent, [](const SimRequest& q) {
            SimReply r = vidlink::test::Echo(q);
            r.header.param[0] = 1;  // accepted
            return r;
        });
    }
    // The simulator on the library's connections; freeing a Vrx server closes them all.
    void OpenServer() {
        const std::int32_t slot =
            VrxClient_OpenServer(nullptr, "127.0.0.1", sim.port(), 1 << 20, 0);
        ASSERT_GT(slot, 0);
        std::int32_t state = 0;
        ASSERT_TRUE(WaitFor([&] {
            VrxClient_State(&state, slot);
            return state == VRX_SS_ACTIVE;
        }));
        TServerData data{};
        ASSERT_EQ(VrxClient_Data(&data, "        ", slot), 1);
    }
    void TearDown() override {
        VrxClient_CloseAll();
        VrxFixture::TearDown();
    }
    void Serve(const vidlink::test::YccPicture& picture, double pictureTime) {
        std::lock_guard lock(mutex);
        key = vidlink::test::EncodeJpeg(picture, 85);
        time = pictureTime;
    }

    VrxServerSim sim;
    std::mutex mutex;
    std::string key;
    double time = 45000.5;
};

TEST_F(VrxThroughTheClient, APictureTooLargeForABufferIsLoggedAndNotShown) {
    test::QtApp();
    korvan::TkvsFrame frame{0, 0, 100, 100};
    korvan::TFramePanelWidget panel{nullptr, frame};
    Serve(vidlink::test::YccPicture::Flat(1280, 1024, true, 120, 90, 170), 45000.5);
    OpenServer();
    auto source = std::make_shared<korvan::TkvsVrxPictureSource>(env.Library);
    auto worker =
        std::make_shared<TViewVRXVideo>(1, 3, source, panel.Sink(), 45000.0, milliseconds(1));
    worker->Start();
    const std::string line = "Error #0: UpdateBitmap - wrong parameters: w=1280, h=1024\n";
    EXPECT_TRUE(WaitFor([&] { return LogEntries().find(line) != std::string::npos; }));
    EXPECT_TRUE(TkvsVrxWorker::Stop(worker, std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    EXPECT_EQ(worker->Pictures(), 0u);
    EXPECT_TRUE(panel.CurrentImage().isNull());
}

// A live picture's time goes into the snapshot's and the record's event time: one that is not
// a time is refused with the picture, as an archive picture's is.
TEST_F(VrxThroughTheClient, PicturesWithoutAUsableTimeStampNothing) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double time;
        bool usable;
    };
    const Case cases[] = {
        {"a time", 45000.25, true},
        {"NaN", kNaN, false},
        {"infinity", kInfinity, false},
        {"minus infinity", -kInfinity, false},
        {"beyond any FILETIME", 1e300, false},
        {"before 1899", -1.5, false},
    };
    const auto picture = vidlink::test::YccPicture::Flat(176, 144, true, 120, 90, 170);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(picture, c.time);
        auto vs = NewVideoSystem();
        auto& camera = AddCamera(AddServer(*vs), 3);
        OpenServer();
        ClearLog();
        camera.MakeSnapshot();
        camera.StartRecord();
        if (c.usable) {
            EXPECT_EQ(camera.EventTime, korvan::vrx::DateTimeToFileTime(c.time));
            EXPECT_TRUE(camera.Recording);
            EXPECT_EQ(LogEntries(), "");
        } else {
            EXPECT_EQ(camera.EventTime, 0u);
            EXPECT_FALSE(camera.Recording);
            EXPECT_EQ(LogEntries(),
                      "Error #400: Can't make snapshot\nError #401: Can't start VRX record\n");
        }
        camera.StopRecord();
    }
}

}  // namespace
}  // namespace vrx_test
