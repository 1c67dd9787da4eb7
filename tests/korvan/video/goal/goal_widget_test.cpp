// The live-video control on screen (Qt offscreen): a camera dropped on a frame shows its
// server's pictures, and a slow or endless server never holds the user-interface thread.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "goal_adapter_fixture.h"
#include "korvan/video/goal/qt/goal_live_widget.h"
#include "korvan/video/qt/template_view.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"

namespace korvan {
namespace {

using namespace goal_test;
using GoalWidget = GoalAdapterTest;

// Runs the event loop until the condition holds or the deadline passes.
template <typename Condition>
bool ProcessUntil(Condition done, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > deadline.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QColor CentreOf(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool Near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
           std::abs(a.blue() - b.blue()) < 8;
}

TEST_F(GoalWidget, DroppedCameraShowsItsServersPicture) {
    test::QtApp();
    TkvsTemplateView view(nullptr);
    view.resize(700, 480);
    view.show();
    env.ControlFactory = [] { return std::make_unique<TGOALLiveVideo>(); };
    const std::string red = tag + "red~ItemMoniker!1";
    const std::string blue = tag + "blue~ItemMoniker!2";
    sim.setPicture(red, ::goal::test::SolidJpeg(320, 240, 220, 0, 0));
    sim.setPicture(blue, ::goal::test::SolidJpeg(320, 240, 0, 0, 220));
    auto vs = ShownVideoSystem({{red, "Red"}, {blue, "Blue"}}, view);
    auto& frame = Frame(*vs);
    auto& camera = Camera(*vs, 1);

    frame.DragDrop(camera.Handle());
    ASSERT_EQ(frame.Camera(), &camera);
    auto* control = dynamic_cast<TGOALLiveVideo*>(camera.LiveControl.get());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->LocalAddress(), "10.255.255.1");
    EXPECT_EQ(control->OpenedMoniker(), camera.ControlMoniker());
    auto* widget = control->Widget();
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(ProcessUntil([&] { return !widget->Picture().isNull(); }));

    const auto* panel = dynamic_cast<TFramePanel*>(frame.Panel())->Widget();
    EXPECT_EQ(widget->parentWidget(), panel);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->geometry(), QRect(20, 20, panel->width() - 40, panel->height() - 40));
    const QImage shown = view.grab().toImage();
    test::SaveArtefact(shown, "goal_dropped_camera.png");
    EXPECT_TRUE(Near(CentreOf(shown), QColor(0, 0, 220))) << CentreOf(shown).name().toStdString();

    // The other camera dropped on the same frame takes its place, with a control of its own.
    // This control has no recorder: a local record request reports none to the host.
    const auto remote = std::exchange(LocalHost(*vs).Address, "127.0.0.1");
    camera.StartRecord();
    EXPECT_FALSE(control->Record_());
    EXPECT_FALSE(camera.Recording);
    for (const auto& m : Messages()) EXPECT_NE(m.message, video_msg::kRecordState);
    LocalHost(*vs).Address = remote;

    frame.DragDrop(Camera(*vs, 0).Handle());
    EXPECT_EQ(camera.LiveControl, nullptr);
    auto* other = dynamic_cast<TGOALLiveVideo*>(Camera(*vs, 0).LiveControl.get());
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(ProcessUntil([&] { return !other->Widget()->Picture().isNull(); }));
    EXPECT_TRUE(Near(CentreOf(view.grab().toImage()), QColor(220, 0, 0)));
    vs.reset();
}

TEST_F(GoalWidget, SlowOrEndlessServersNeverHoldTheUserInterface) {
    test::QtApp();
    SimAnswer slow = ::goal::test::JpegAnswer(::goal::test::SolidJpeg(8, 8, 0, 0, 0));
    slow.delay = std::chrono::seconds(60);
    sim.setAnswer("/slow~ItemMoniker/video?jpeg", slow);
    SimAnswer endless;
    endless.contentType = "image/jpeg";
    endless.endless = true;
    sim.setAnswer("/endless~ItemMoniker/video?jpeg", endless);

    // The user-interface thread ticks every 10 ms; no gap may come near a request's length.
    QTimer ticker;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (ticks++ > 0) longestGap = std::max(longestGap, sinceTick.elapsed());
        sinceTick.restart();
    });
    sinceTick.start();
    ticker.start(10);

    const auto url = [&](const char* name) {
        return "host{http://127.0.0.1:" + std::to_string(sim.port()) + "}" + name;
    };
    TGOALLiveVideo slowControl;
    slowControl.Open(url("slow~ItemMoniker"));
    TGOALLiveVideo endlessControl;
    endlessControl.Open(url("endless~ItemMoniker"));

    // Each request ends at its limit: the time-out of a live picture, the cap of its size.
    ASSERT_TRUE(ProcessUntil([&] {
        const auto log = Log();
        return log.find("LOOP: Timeout was reached") != std::string::npos &&
               log.find("LOOP: answer larger than 8388608 bytes") != std::string::npos;
    })) << Log();
    EXPECT_GT(ticks, 10);
    EXPECT_LT(longestGap, 300) << "the user-interface thread was held";

    QElapsedTimer closing;
    closing.start();
    slowControl.Close();
    endlessControl.Close();
    EXPECT_LT(closing.elapsed(), 2000);
}

}  // namespace
}  // namespace korvan
