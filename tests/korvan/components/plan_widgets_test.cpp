/*
 * Exercises the plan, hint and grid button widgets through real Qt events and rendered pixels. The
 * Plan fixture shows a 400 by 300 map over a 2000 by 1500 picture, with image lists whose colours
 * tell state and frame apart. Tests change states by name or send mouse events, then read the
 * scroll bars, the recorded callbacks or the colour in a marker's middle. Blinking and hint delays
 * run on FakePlanTimers, so the colours do not depend on how long a test takes; one test uses the
 * real event loop instead.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "korvan/components/fake_plan_timer.h"
#include "korvan/components/plan/kor_map.h"
#include "korvan/components/plan/plan_object_hint.h"
#include "korvan/components/plan/video_report_grid_button.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;

// Widgets need a QApplication. GoogleTest runs this SetUp before the first test, so the single
// tests need not ask for one.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { test::QtApp(); }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Delivers the event straight to the target, whatever widget lies at that point on the screen.
// sendEvent is synchronous, so the handlers have finished when this returns.
void Send(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button) {
    // In Qt, buttons() holds what is still pressed after the event, so on a release the button let
    // go is no longer in it.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A round marker image; its centre pixel has the colour.
QPixmap Marker(QColor color) {
    QPixmap p(plan::kPointSize, plan::kPointSize);
    // A new QPixmap has undefined pixels, so the area around the circle has to be cleared first.
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 2));
    painter.setBrush(color);
    // The centre is 3 + 13 = 16 in both directions, far enough from the outline that smoothing
    // cannot tint that pixel.
    painter.drawEllipse(QRectF(3, 3, 26, 26));
    return p;
}

// A plan picture with a grid, so that a screenshot shows where the view is.
QPixmap PlanPicture(int width, int height) {
    QPixmap picture(width, height);
    picture.fill(QColor(245, 242, 230));
    QPainter painter(&picture);
    painter.setPen(QColor(180, 180, 200));
    for (int x = 0; x < width; x += 50) painter.drawLine(x, 0, x, height);
    for (int y = 0; y < height; y += 50) painter.drawLine(0, y, width, y);
    painter.setPen(QPen(QColor(60, 60, 60), 4));
    painter.drawRect(40, 40, width - 80, height - 80);
    return picture;
}

// Keeps only the latest message, and count tells how many came. The parameters hide the members of
// the same name, hence this-> in the assignments.
struct FakeMessages : UserMessages {
    void ShowMessage(WindowHandle owner, const std::string& text, const std::string& caption,
                     MessageIcon icon) override {
        this->owner = owner;
        this->text = text;
        this->caption = caption;
        this->icon = icon;
        ++count;
    }
    WindowHandle owner = nullptr;
    std::string text, caption;
    MessageIcon icon = MessageIcon::Information;
    int count = 0;
};

class Plan : public ::testing::Test {
  protected:
    void SetUp() override {
        normal.Add(Marker(Qt::green));
        // Four distinct colours let a test read the current frame from one pixel.
        for (QColor c :
             {QColor(255, 255, 0), QColor(255, 200, 0), QColor(255, 150, 0), QColor(255, 100, 0)}) {
            signal.Add(Marker(c));
        }
        alarm.Add(Marker(Qt::red));
        alarm.Add(Marker(Qt::darkRed));
        map = std::make_unique<TKorMap>(nullptr, &timers);
        map->setObjectName("Plan");
        map->resize(400, 300);
        map->SetMap(PlanPicture(2000, 1500));
        map->show();
        // Lets the pending layout and show events run, so that the viewport and scroll ranges have
        // their real sizes before a test reads them.
        QApplication::processEvents();
    }

    // The markers get pointers to the fixture's lists, which therefore have to outlive the map.
    TKorPoint* Add(const QString& name, int left, int top) {
        auto* p = map->AddPoint(name, left, top);
        p->SetState1Images(&normal);
        p->SetState2Images(&signal);
        p->SetState3Images(&alarm);
        return p;
    }
    QScrollBar* H() { return map->ScrollBox()->horizontalScrollBar(); }
    QScrollBar* V() { return map->ScrollBox()->verticalScrollBar(); }
    // grab paints the widget at once, so no repaint has to be awaited. Pixel 16, 16 is the middle
    // of a 32 pixel marker.
    QColor Shown(TKorPoint* p) { return p->grab().toImage().pixelColor(16, 16); }

    test::FakePlanTimers timers;
    TImageList normal, signal, alarm;
    // Declared last, so the map and its markers go before the lists and timers they were given.
    std::unique_ptr<TKorMap> map;
};

TEST_F(Plan, PartsPictureAndPoints) {
    // The parts take the map's object name as a prefix. It was set after construction, so they
    // follow a later change too.
    EXPECT_EQ(map->ScrollBox()->objectName(), "PlanScrollBox");
    EXPECT_EQ(map->MapPanel()->objectName(), "PlanMapPanel");
    EXPECT_EQ(map->MapImage()->objectName(), "PlanMap");
    EXPECT_EQ(map->MapPanel()->size(), QSize(2000, 1500));
    EXPECT_EQ(map->MapImage()->size(), QSize(2000, 1500));
    EXPECT_EQ(map->Map().size(), QSize(2000, 1500));

    auto* a = Add("Door 1", 120, 80);
    auto* b = Add("Door 2", 300, 90);
    EXPECT_EQ(a->parentWidget(), map->MapPanel());
    EXPECT_EQ(a->geometry(), QRect(120, 80, 32, 32));
    EXPECT_EQ(a->State(), 1);
    EXPECT_EQ(a->Delay(), 100ms);
    EXPECT_EQ(map->PointCount(), 2);
    EXPECT_EQ(map->GetPoint(1), b);
    // An index outside the list, above or below, gives null, and so does an unknown name. Names
    // are compared with their letter case.
    EXPECT_EQ(map->GetPoint(2), nullptr);
    EXPECT_EQ(map->GetPoint(-1), nullptr);
    EXPECT_EQ(map->GetPointByName("Door 2"), b);
    EXPECT_EQ(map->GetPointByName("door 2"), nullptr);

    auto* c = new TKorPoint;
    c->SetDesc("Gate");
    // Takes the place of "Door 1" in the list and makes the panel the parent of the new marker.
    // The old marker can no longer be found by name.
    map->PutPoint(0, c);
    EXPECT_EQ(c->parentWidget(), map->MapPanel());
    EXPECT_EQ(map->GetPointByName("Gate"), c);
    EXPECT_EQ(map->GetPointByName("Door 1"), nullptr);

    map->ClearPoints();
    EXPECT_EQ(map->PointCount(), 0);
    // ClearPoints leaves the markers to deferred deletion. Without a running event loop they go
    // only when those events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(map->MapPanel()->findChildren<TKorPoint*>().size() == 1);  // a, replaced, stays
}

TEST_F(Plan, StatesByNameAndWhatTheMarkerShows) {
    auto* door = Add("Door", 100, 100);
    // An unknown name is ignored.
    map->SetPointSignalState("nobody");
    map->SetPointAlarmState("Door");
    map->SetPointSignalState("Door");
    EXPECT_EQ(door->State(), 3);
    EXPECT_EQ(Shown(door), QColor(Qt::red));
    timers.Advance(100ms);  // two alarm images blink
    EXPECT_EQ(Shown(door), QColor(Qt::darkRed));
    map->ResetPointSignalState("Door");
    EXPECT_EQ(door->State(), 3);
    map->ResetPointAlarmState("Door");
    EXPECT_EQ(door->State(), 1);
    EXPECT_EQ(Shown(door), QColor(Qt::green));

    map->SetPointSignalState("Door");
    std::vector<QColor> frames;
    for (int i = 0; i < 4; ++i) {
        // The colour is read before the clock moves, so the first entry is image 0 and four reads
        // cover the list once.
        frames.push_back(Shown(door));
        timers.Advance(100ms);
    }
    EXPECT_EQ(frames, (std::vector<QColor>{QColor(255, 255, 0), QColor(255, 200, 0),
                                           QColor(255, 150, 0), QColor(255, 100, 0)}));
    map->ResetPointSignalState("Door");
    EXPECT_EQ(door->State(), 1);

    auto* other = Add("Other", 200, 100);
    door->SetState3Images(nullptr);
    door->SetColor(Qt::blue);
    map->SetPointAlarmState("Door");
    map->SetPointAlarmState("Other");
    EXPECT_EQ(Shown(door), QColor(Qt::blue));  // no alarm images: the colour
    // Resets both markers, without their names being given.
    map->FullResetAlarmState();
    EXPECT_EQ(door->State(), 1);
    EXPECT_EQ(other->State(), 1);

    map->SetPointTemporaryState("Door", 500ms);
    EXPECT_EQ(door->State(), 2);
    timers.Advance(500ms);
    EXPECT_EQ(door->State(), 1);
}

TEST_F(Plan, ShowPointCentresAndStopsAtTheEdges) {
    auto* middle = Add("Middle", 1000, 800);
    auto* corner = Add("Corner", 1950, 1450);
    const QSize view = map->ScrollBox()->viewport()->size();

    map->ShowPoint(middle);
    // The marker's middle in view coordinates: its place on the plan plus half its size, minus
    // what is scrolled away.
    const QPoint centre(middle->x() + 16 - H()->value(), middle->y() + 16 - V()->value());
    // CentringStep gives 0 once a fifteenth of the distance rounds to 0, which is so up to 7
    // pixels (7 / 15 = 0.47). The tolerance of 8 allows for that rest.
    EXPECT_NEAR(centre.x(), view.width() / 2, 8);
    EXPECT_NEAR(centre.y(), view.height() / 2, 8);

    // Centring this marker would need a scroll value of about 1950 + 16 - 200 = 1766, while the
    // range ends near 2000 - 400 = 1600. ShowPoint must stop at the edge and not keep trying.
    map->ShowPoint(corner);
    EXPECT_EQ(H()->value(), H()->maximum());
    EXPECT_EQ(V()->value(), V()->maximum());
}

// ShowPoint lets events run while it scrolls, so a handler can delete the marker or the map itself
// in the middle of the call.
TEST_F(Plan, ShowPointSurvivesHandlersThatClearTheMarkersOrTheMap) {
    auto* door = Add("Door", 1000, 800);
    // A zero timer fires as soon as events are processed, which here happens inside ShowPoint. The
    // scroll value above 0 shows that scrolling had begun.
    QTimer::singleShot(0, qApp, [this] { map->ClearPoints(); });
    map->ShowPoint(door);
    EXPECT_EQ(map->PointCount(), 0);
    EXPECT_GT(H()->value(), 0);

    door = Add("Door", 100, 1200);
    // Destroys the map while its own method is still on the stack, so ShowPoint may not touch its
    // members after events have run. The timer's context is qApp and not the map.
    QTimer::singleShot(0, qApp, [this] { map.reset(); });
    TKorMap* raw = map.get();
    raw->ShowPoint(door);
    // Events run nowhere else after the timer is set, so a null map proves that the deletion took
    // place inside the call.
    EXPECT_EQ(map, nullptr);
}

TEST_F(Plan, DraggingScrollsThePlan) {
    H()->setValue(300);
    V()->setValue(200);
    QLabel* image = map->MapImage();
    Send(image, QEvent::MouseButtonPress, {500, 400}, Qt::LeftButton);
    EXPECT_TRUE(map->Dragging());
    EXPECT_EQ(map->DragStart(), QPoint(500, 400));
    EXPECT_EQ(image->cursor().shape(), Qt::ClosedHandCursor);
    // Moving 50 to the left scrolls right, 300 + 50 = 350, and moving 20 down scrolls up, 200 - 20
    // = 180.
    Send(image, QEvent::MouseMove, {450, 420}, Qt::LeftButton);
    EXPECT_EQ(H()->value(), 350);
    EXPECT_EQ(V()->value(), 180);
    Send(image, QEvent::MouseButtonRelease, {450, 420}, Qt::LeftButton);
    EXPECT_FALSE(map->Dragging());
    EXPECT_EQ(image->cursor().shape(), Qt::OpenHandCursor);
    // A large move after the release must leave the scroll value alone.
    Send(image, QEvent::MouseMove, {0, 0}, Qt::NoButton);
    EXPECT_EQ(H()->value(), 350);

    QObject* sender = nullptr;
    map->SetOnRightClick([&](QObject* s) { sender = s; });
    // The release alone triggers the handler, and the sender it gets is the image and not the map.
    Send(image, QEvent::MouseButtonRelease, {10, 10}, Qt::RightButton);
    EXPECT_EQ(sender, image);
}

TEST_F(Plan, PointClicksAndAFailingHandler) {
    auto* door = Add("Door", 20, 20);
    TKorPoint* clicked = nullptr;
    TKorPoint* rightClicked = nullptr;
    map->SetOnPointClick([&](TKorPoint* p) { clicked = p; });
    map->SetOnPointRightClick(
        [&](TKorPoint* p, Qt::MouseButton, Qt::KeyboardModifiers, QPoint) { rightClicked = p; });
    Send(door, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    // The right-click handler must not react to the left button. The two also differ in time: a
    // left click is reported on release, a right click already on press.
    EXPECT_EQ(rightClicked, nullptr);
    Send(door, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton);
    EXPECT_EQ(clicked, door);
    Send(door, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton);
    EXPECT_EQ(rightClicked, door);

    // Russian is language 0 here because the widget's own texts are Russian. The caption has no
    // entry on purpose.
    auto dictionary = platform::Dictionary::Parse(
        "KVDICT\t1\n"
        "language\t0\tRussian\tRussian\tUTF-8\n"
        "language\t1\tEnglish\tEnglish\tUTF-8\n"
        "entry\tОшибка обработчика OnPointClick\tError in the OnPointClick handler\n");
    ASSERT_TRUE(dictionary);
    FakeMessages messages;
    map->SetMessages(&messages);
    // The map has to catch this and report it as a message, since Qt does not support exceptions
    // leaving an event handler.
    map->SetOnPointClick([](TKorPoint*) { throw std::runtime_error("host bug"); });

    Send(door, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    Send(door, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton);
    ASSERT_EQ(messages.count, 1);
    // No translation is set yet, so the source text comes through.
    EXPECT_EQ(messages.text, "Ошибка обработчика OnPointClick");
    EXPECT_EQ(messages.caption, "Ошибка");
    EXPECT_EQ(messages.icon, MessageIcon::Error);
    EXPECT_EQ(messages.owner, map.get());

    dictionary->setLanguage(1);
    map->SetTranslate(TranslateWith(*dictionary));
    Send(door, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    Send(door, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton);
    EXPECT_EQ(messages.text, "Error in the OnPointClick handler");
    EXPECT_EQ(messages.caption, "Ошибка");  // no translation given: the text itself
}

TEST(PlanTimers, TheTemporaryStateRunsOnTheEventLoop) {
    TKorMap map;
    auto* door = map.AddPoint("Door", 0, 0);
    // With no timers passed in, the delay runs on the event loop. The state can be checked right
    // after this call because no events are processed in between.
    map.SetPointTemporaryState("Door", 20ms);
    EXPECT_EQ(door->State(), 2);
    // Returns as soon as the state is back; the 5000 ms are only an upper limit for a slow
    // machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return door->State() == 1; }, 5000));
}

TEST_F(Plan, ScreenshotOfMarkersInAllThreeStates) {
    // The picture is smaller than the widget, so nothing is scrolled and a marker's place on the
    // plan is also its place in the screenshot: 100 + 16 = 116.
    map->SetMap(PlanPicture(600, 400));
    map->resize(640, 440);
    Add("Normal", 100, 100);
    Add("Signal", 250, 150)->SetState(2);
    Add("Alarm", 400, 200)->SetState(3);
    QApplication::processEvents();
    // The fake clock has not moved, so the blinking markers still show their first image.
    const QImage shot = map->grab().toImage();
    EXPECT_EQ(shot.pixelColor(116, 116), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(266, 166), QColor(255, 255, 0));
    EXPECT_EQ(shot.pixelColor(416, 216), QColor(Qt::red));

    EXPECT_TRUE(test::SaveArtefact(shot, "plan_markers.png"));
}

TEST(PlanHint, ShownBelowTheRestingCursorThenHidden) {
    test::FakePlanTimers timers;
    QPoint cursor(300, 200);
    TkorPlanObjectHint hint(nullptr, &timers, [&] { return cursor; });
    EXPECT_TRUE(hint.Ready());
    EXPECT_EQ(hint.RequestPos(), QPoint(-1, -1));
    hint.ShowHint("Door 12");
    EXPECT_FALSE(hint.isVisible());
    timers.Advance(1000ms);
    ASSERT_TRUE(hint.isVisible());
    const QFontMetrics metrics(QToolTip::font());
    // QRect takes width and height, not edges. The gap of 24 below the cursor and the margins of 6
    // and 2 match the rectangle that PlanHintModel computes.
    EXPECT_EQ(hint.geometry(),
              QRect(300, 224, metrics.horizontalAdvance("Door 12") + 6, metrics.height() + 2));
    EXPECT_TRUE(hint.Shown());
    EXPECT_TRUE(test::SaveArtefact(hint.grab().toImage(), "plan_hint.png"));
    timers.Advance(1500ms);
    EXPECT_FALSE(hint.isVisible());
    EXPECT_FALSE(hint.Shown());
}

TEST(VideoGridButton, ButtonOnlyOnRowsWithValueOne) {
    // The value counts, not its type: a number or a text equal to 1 gives a button, while an
    // empty, invalid or non-numeric value does not.
    for (const QVariant& yes : {QVariant(1), QVariant(1.0), QVariant("1")}) {
        EXPECT_TRUE(TVideoReportGridButton::IsShowButton(yes)) << yes.toString().toStdString();
    }
    for (const QVariant& no : {QVariant(), QVariant(0), QVariant(2), QVariant(""), QVariant("x")}) {
        EXPECT_FALSE(TVideoReportGridButton::IsShowButton(no)) << no.toString().toStdString();
    }

    QStandardItemModel model(2, 1);
    model.setData(model.index(0, 0), 1);
    model.setData(model.index(1, 0), 0);
    QTableView view;
    // The view is the parent because setItemDelegate does not take ownership.
    auto* delegate = new TVideoReportGridButton(&view);
    view.setItemDelegate(delegate);
    view.setModel(&model);
    view.resize(200, 120);
    view.show();
    QApplication::processEvents();

    std::vector<int> clicked;
    delegate->SetOnButtonClick([&](const QModelIndex& index) { clicked.push_back(index.row()); });
    for (int row : {0, 1}) {
        // visualRect is in viewport coordinates, so the click has to go to the viewport and not to
        // the view.
        const QPoint centre = view.visualRect(model.index(row, 0)).center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    }
    EXPECT_EQ(clicked, std::vector<int>{0});

    // The marked cell shows a button, the other one is plain.
    const QImage shot = view.viewport()->grab().toImage();
    EXPECT_TRUE(test::SaveArtefact(shot, "video_grid_button.png"));
    // Counts the colours along the cell's middle line. The style decides the exact colours, so the
    // rows are only compared: a drawn button brings more of them than a plain cell.
    auto distinctColours = [&](int row) {
        const QRect cell = view.visualRect(model.index(row, 0));
        QSet<QRgb> colours;
        // Leaves out the outermost columns, where cell borders could add colours.
        for (int x = cell.left() + 1; x < cell.right(); ++x) {
            colours.insert(shot.pixel(x, cell.center().y()));
        }
        return colours.size();
    };
    EXPECT_GT(distinctColours(0), distinctColours(1));
}

}  // namespace
}  // namespace korvan
