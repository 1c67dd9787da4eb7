// Frames on real Qt widgets (offscreen): panels on a template view, clicks and double-clicks,
// drops of cameras, pictures handed over from a worker thread, and the host's messages as Qt
// events.

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <memory>
#include <thread>

#include "korvan/video/qt/frame_panel_widget.h"
#include "korvan/video/qt/template_view.h"
#include "korvan/video/qt/video_window.h"
#include "korvan/video/video_wire.h"
#include "platform_qt/qt_message_target.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"
#include "video_fixture.h"

namespace {

using namespace korvan;

// Keeps the window messages that reach it.
class MessageReceiver : public QObject {
  public:
    std::vector<platform::WindowMessage> messages;
    bool event(QEvent* e) override {
        if (const auto* m = platform::WindowMessageEvent::From(e)) {
            messages.push_back(m->message());
            return true;
        }
        return QObject::event(e);
    }
};

// Two frames in opposite corners, each half the area wide and high; the other two quarters stay
// empty.
const char* const kGrid = R"(<templates>
  <template name="Pair"><frame l="0" t="0" w="50" h="50"/><frame l="50" t="50" w="50" h="50"/></template>
</templates>)";

class QtFrames : public test::VideoFixture {
  protected:
    void SetUp() override {
        VideoFixture::SetUp();
        test::QtApp();
        UseQtHiddenWindows();
        adapters.Vrx.Servers = {{"vrx1", {{12, "door"}, {13, "hall"}}}};
        WriteFile("templates.xml", kGrid);
        vs = NewVideoSystem({false, true, false, false});
        view = std::make_unique<TkvsTemplateView>(vs.get());
        view->resize(700, 480);
        view->show();
        pair = vs->Templates()->GetTemplateBy("Pair");
        pair->SetHostControl(view.get());
        vs->SetCurrentTemplate(pair);
        SetMonitorReceiver(*vs, &receiver);
    }
    void TearDown() override {
        view.reset();
        vs.reset();
        VideoFixture::TearDown();
    }

    // Usable while the template is shown: hiding it frees the panel, so a reference taken earlier
    // must not be used after that.
    TFramePanelWidget& Widget(int frame) {
        return *static_cast<TFramePanel*>(pair->Frames.GetItem(frame)->Panel())->Widget();
    }
    TkvsCamera& Camera(int id) { return *vs->GetCameras().GetCameraBy(id); }
    template <class Done>
    bool WaitFor(Done done) {
        // qWait runs the event loop, which delivers queued messages and pictures; there are up to
        // 5000 waits of 1 ms. The condition is evaluated once more for the result, so it should
        // have no side effects.
        for (int i = 0; i < 5000 && !done(); ++i) QTest::qWait(1);
        return done();
    }

    MessageReceiver receiver;
    std::unique_ptr<TkvsVideoSystemW> vs;
    std::unique_ptr<TkvsTemplateView> view;
    // Comes from the templates of vs, so it must not be used once vs is gone.
    TkvsTemplate* pair = nullptr;
};

TEST_F(QtFrames, PanelsSitInTheLayoutAreaAndFollowTheView) {
    // The area keeps the shape 7:6. In a 700x480 view it is 560x480 with (700 - 560) / 2 = 70
    // pixels free on each side; half of it is 280x240, and a margin of one pixel all round leaves
    // 278x238 at x = 71. At 700x700 the width sets the size: 700x600, starting 50 pixels down.
    EXPECT_EQ(Widget(0).geometry(), QRect(71, 1, 278, 238));
    EXPECT_EQ(Widget(1).geometry(), QRect(351, 241, 278, 238));
    view->resize(700, 700);
    EXPECT_EQ(Widget(0).geometry(), QRect(1, 51, 348, 298));
}

TEST_F(QtFrames, ClicksActivateDoubleClicksToggleTheFullViewAndMessagesArrive) {
    Camera(13).ShowVideo(*pair->Frames.GetItem(1));
    QMenu menu;
    TkvsQtPopupMenu popup(&menu);
    pair->Frames.GetItem(1)->SetPopupMenu(&popup);
    // Showing the camera may have queued messages; they are let through and cleared so that the
    // count below covers the click alone.
    QTest::qWait(0);
    receiver.messages.clear();

    QTest::mouseClick(&Widget(1), Qt::LeftButton);
    EXPECT_TRUE(pair->Frames.GetItem(1)->Active());
    EXPECT_FALSE(pair->Frames.GetItem(0)->Active());
    ASSERT_TRUE(WaitFor([&] { return receiver.messages.size() == 2; }));
    EXPECT_EQ(receiver.messages[0].message, video_msg::kFrameChanged);

    QTest::mouseClick(&Widget(1), Qt::RightButton);
    EXPECT_TRUE(WaitFor([&] { return menu.isVisible(); }));
    menu.close();

    QTest::mouseDClick(&Widget(1), Qt::LeftButton);
    // The double-click puts the clicked frame's camera into frame 0 of the default template, which
    // fills the whole area: 560x480 less one pixel on each side. The second double-click goes back
    // to the template shown before, with the camera still in its frame.
    ASSERT_TRUE(WaitFor([&] { return vs->CurrentTemplate() == vs->DefaultTemplate(); }));
    EXPECT_EQ(vs->DefaultTemplate()->Frames.GetItem(0)->Camera(), &Camera(13));
    auto* fullPanel = static_cast<TFramePanel*>(vs->DefaultTemplate()->Frames.GetItem(0)->Panel());
    EXPECT_EQ(fullPanel->Widget()->geometry(), QRect(71, 1, 558, 478));

    QTest::mouseDClick(fullPanel->Widget(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return vs->CurrentTemplate() == pair; }));
    EXPECT_EQ(pair->Frames.GetItem(1)->Camera(), &Camera(13));

    // A receiver that is gone gets nothing, and nothing fails.
    auto gone = std::make_unique<MessageReceiver>();
    SetMonitorReceiver(*vs, gone.get());
    gone.reset();
    QTest::mouseClick(&Widget(0), Qt::LeftButton);
    QTest::qWait(10);
    EXPECT_TRUE(pair->Frames.GetItem(0)->Active());
}

TEST_F(QtFrames, AdaptersGetEventLoopTimers) {
    ASSERT_NE(vs->Timers(), nullptr);
    int fired = 0;
    // Declared after the counter, so the timer is gone before the variable its callback writes to;
    // two firings show that it repeats.
    auto timer = vs->Timers()->Create([&] { ++fired; });
    timer->SetInterval(std::chrono::milliseconds(5));
    timer->Start();
    EXPECT_TRUE(WaitFor([&] { return fired >= 2; }));
}

TEST_F(QtFrames, EitherTheViewOrTheVideoSystemMayGoFirst) {
    Camera(12).ShowVideo(*pair->Frames.GetItem(0));
    // A QPointer turns null when its widget is deleted, which shows that the panel went with the
    // view.
    QPointer<TFramePanelWidget> panel = &Widget(0);
    view.reset();  // the view lets go of the template it shows
    EXPECT_TRUE(panel.isNull());
    EXPECT_EQ(vs->CurrentTemplate(), nullptr);
    EXPECT_EQ(pair->HostControl(), nullptr);
    EXPECT_FALSE(Camera(12).Showing);

    view = std::make_unique<TkvsTemplateView>(vs.get());
    pair->SetHostControl(view.get());
    vs->SetCurrentTemplate(pair);
    vs.reset();
    view->resize(300, 300);  // touches nothing of the gone video system
    view.reset();
}

TEST_F(QtFrames, CamerasAreDroppedUnlessShownAlready) {
    Camera(12).ShowVideo(*pair->Frames.GetItem(0));
    const auto drag = [&](TkvsCamera& camera) {
        // The events do not own the mime data, so it has to live until both are handled; sendEvent
        // returns after that. As in a real drag, the drop follows only an accepted enter, and the
        // result tells whether it was accepted.
        std::unique_ptr<QMimeData> data(NewCameraMimeData(camera.Handle()));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&Widget(1), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                        Qt::NoModifier);
        QCoreApplication::sendEvent(&Widget(1), &drop);
        return true;
    };
    EXPECT_FALSE(drag(Camera(12)));
    EXPECT_EQ(pair->Frames.GetItem(1)->Camera(), nullptr);
    EXPECT_TRUE(drag(Camera(13)));
    EXPECT_EQ(pair->Frames.GetItem(1)->Camera(), &Camera(13));

    QMimeData foreign;
    foreign.setText("not a camera");
    EXPECT_EQ(CameraFromMimeData(&foreign), kNoCamera);
}

TEST_F(QtFrames, PicturesFromAWorkerAreQueuedCopiesShownInAThreeByTwoImage) {
    Camera(12).ShowVideo(*pair->Frames.GetItem(0));
    Camera(12).StartRecord();
    pair->Frames.GetItem(0)->RecordLabel()->SetVisible(true);
    auto sink = pair->Frames.GetItem(0)->Panel()->PictureSink();
    std::thread worker([sink] {
        TkvsPicture picture{4, 2, std::vector<std::uint8_t>(4 * 2 * 3, 0)};
        for (int i = 0; i < 8; ++i) picture.Bgr[static_cast<std::size_t>(i) * 3] = 0xFF;  // blue
        sink->PostPicture(std::move(picture));
        sink->PostPicture(TkvsPicture{4, 2, std::vector<std::uint8_t>(5)});  // short: dropped
    });
    // Joining before the event loop runs shows that posting does not wait for the GUI thread; the
    // pictures stay queued until WaitFor delivers them.
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return Widget(0).Picture() != nullptr; }));
    const QLabel& picture = *Widget(0).Picture();
    // The image is 3:2 whatever the picture's own shape, here 4x2: 274 wide inside the panel's
    // 278, 274 * 2 / 3 = 183 high when rounded, and centred at (238 - 183) / 2 = 27.5, rounded to
    // 28.
    EXPECT_EQ(picture.geometry(), QRect(2, 28, 274, 183));
    EXPECT_EQ(Widget(0).CurrentImage().size(), QSize(4, 2));
    EXPECT_EQ(Widget(0).CurrentImage().pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(pair->Frames.GetItem(0)->Panel()->CurrentPicture().Width, 4);

    const QImage shot = view->grab().toImage();
    test::SaveArtefact(shot, "video-frames-offscreen.png");
    // Panel 0 starts at (71, 1) in the view, so these are its points (1, 100), in the border left
    // of the picture, and (100, 100), within the picture.
    EXPECT_EQ(shot.pixelColor(71 + 1, 1 + 100), QColor(Qt::red)) << "active border";
    EXPECT_EQ(shot.pixelColor(71 + 100, 1 + 100), QColor(0, 0, 255)) << "the picture";

    // Shared pixels are shown without a copy and held until the panel lets them go.
    bool released = false;
    std::thread([&, sink] {
        auto* pixels = new std::uint8_t[4 * 2 * 3]();
        for (int i = 0; i < 8; ++i) pixels[i * 3 + 1] = 0xFF;  // green
        // The deleter reports when the last holder lets go: not while the green image is shown,
        // but once the 1x1 picture has replaced it. It writes to a local of this test, so the
        // pixels must be released before the test returns.
        sink->PostShared(std::shared_ptr<const std::uint8_t>(pixels,
                                                             [&](const std::uint8_t* p) {
                                                                 delete[] p;
                                                                 released = true;
                                                             }),
                         4, 2, 45000.5);
    }).join();
    ASSERT_TRUE(WaitFor([&] { return Widget(0).CurrentImage().pixelColor(0, 0) == Qt::green; }));
    EXPECT_FALSE(released);
    std::thread([sink] { sink->PostPicture(TkvsPicture{1, 1, {0, 0, 0}}); }).join();
    EXPECT_TRUE(WaitFor([&] { return released; }));

    // An archive player's image control takes pictures the same way.
    TkvsImageView image;
    image.resize(90, 60);
    std::thread([sink = image.PictureSink()] {
        sink->PostPicture(TkvsPicture{1, 1, {0, 0xFF, 0}});
    }).join();
    ASSERT_TRUE(WaitFor([&] { return !image.CurrentImage().isNull(); }));
    EXPECT_EQ(image.grab().toImage().pixelColor(45, 30), QColor(0, 255, 0));

    // Hiding the template frees the panel; a late picture goes nowhere.
    vs->SetCurrentTemplate(nullptr);
    // The sink outlives its panel; qWait gives a queued delivery the chance to run, so a touch of
    // the freed widget would happen within this test.
    sink->PostPicture(TkvsPicture{1, 1, {1, 2, 3}});
    QTest::qWait(5);
}

}  // namespace
