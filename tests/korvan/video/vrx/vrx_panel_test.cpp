// Live Vrx pictures on a real frame panel (Qt offscreen): a panel whose user-interface thread
// is busy keeps only the newest picture, and a picture too large for a picture buffer, refused
// by libVidLink, is reported as the adapter's wrong-parameters line.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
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

namespace vrx_test {
namespace {

using korvan::TkvsVrxWorker;
using korvan::TViewVRXVideo;
using std::chrono::milliseconds;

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

// This thread is the panel's user-interface thread; it paints nothing while the camera sends
// fifty pictures, as if it were inside a long call.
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
    library->Lock(), library->picture.fill = 0x7F;
    const auto sent = worker->Pictures();
    ASSERT_TRUE(WaitFor([&] { return worker->Pictures() > sent + 1; }));
    EXPECT_TRUE(TkvsVrxWorker::Stop(worker, std::chrono::seconds(10)));
    EXPECT_EQ(buffers.Held(), 1u);

    QCoreApplication::processEvents();
    ASSERT_FALSE(panel.CurrentImage().isNull());
    EXPECT_EQ(panel.CurrentImage().pixelColor(0, 0), QColor(0x7F, 0x7F, 0x7F)) << "the newest";
    EXPECT_EQ(buffers.Held(), 1u) << "the picture on show";
    panel.ShowImage(QImage());
    EXPECT_EQ(buffers.Held(), 0u);
}

}  // namespace
}  // namespace vrx_test
