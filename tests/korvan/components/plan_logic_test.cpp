/*
 * Drives the logic behind the plan's markers, scrolling and hints without widgets or real time.
 * Both fixtures hand their model a FakePlanTimers and callbacks into fixture members, so a test
 * changes a member or advances the clock and then reads the model or the recorded calls. Advancing
 * by hand lets the checks sit one millisecond before a deadline and exactly on it. Centring and
 * dragging are plain arithmetic and are tested with coordinates alone.
 */
#include "korvan/components/plan_logic.h"

#include <gtest/gtest.h>

#include <map>

#include "korvan/components/fake_plan_timer.h"

namespace korvan::plan {
namespace {

using namespace std::chrono_literals;

class PointModel : public ::testing::Test {
  protected:
    KorPointModel& Make() {
        // The callbacks read the fixture's members when they are called, so a later change to
        // images reaches a model that already exists.
        model = std::make_unique<KorPointModel>(
            timers,
            [this](int state) -> std::optional<int> {
                const auto it = images.find(state);
                if (it == images.end()) return std::nullopt;
                return it->second;
            },
            [this] { ++repaints; });
        return *model;
    }

    test::FakePlanTimers timers;
    std::map<int, int> images{{kStateNormal, 1}, {kStateSignal, 4}};  // alarm: no list
    int repaints = 0;
    // Declared last and so destroyed first, while the timers and the members its callbacks use
    // still exist.
    std::unique_ptr<KorPointModel> model;
};

// Alarm outranks signal: in state 3 both signal calls change nothing, and ResetAlarmState acts
// only on 3, so it leaves a signal at 2.
TEST_F(PointModel, PlanStateRules) {
    enum Op { Signal, ResetSignal, Alarm, ResetAlarm };
    struct Case {
        int from;
        Op op;
        int to;
    };
    const Case cases[] = {
        {1, Signal, 2},      {2, Signal, 2},      {3, Signal, 3},     {1, ResetSignal, 1},
        {2, ResetSignal, 1}, {3, ResetSignal, 3}, {1, Alarm, 3},      {2, Alarm, 3},
        {3, Alarm, 3},       {1, ResetAlarm, 1},  {2, ResetAlarm, 2}, {3, ResetAlarm, 1},
    };
    auto& m = Make();
    for (const auto& c : cases) {
        // SetState does not follow that ranking and can go straight from 3 to 2, which lets one
        // model serve the whole table.
        m.SetState(c.from);
        switch (c.op) {
            case Signal:
                m.SetSignalState();
                break;
            case ResetSignal:
                m.ResetSignalState();
                break;
            case Alarm:
                m.SetAlarmState();
                break;
            case ResetAlarm:
                m.ResetAlarmState();
                break;
        }
        EXPECT_EQ(m.State(), c.to) << "from " << c.from << " op " << c.op;
    }
    // The last row left state 1, and the values just outside 1 to 3 must not change it.
    m.SetState(0);
    m.SetState(4);
    EXPECT_EQ(m.State(), 1);
}

TEST_F(PointModel, ListsOfSeveralImagesCycleEveryDelay) {
    auto& m = Make();
    EXPECT_EQ(m.Delay(), 100ms);
    EXPECT_FALSE(m.AnimationRunning());

    // Not animated, yet the four-image signal list cycles.
    m.SetState(kStateSignal);
    ASSERT_TRUE(m.AnimationRunning());
    std::vector<int> frames;
    // Frame 0 shows from the start, so the first tick gives 1 and the fourth wraps around: (3 + 1)
    // mod 4 = 0.
    for (int i = 0; i < 5; ++i) {
        timers.Advance(100ms);
        frames.push_back(m.Frame());
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 0, 1}));

    // Back to the single image: the frame resets and nothing runs.
    m.SetState(kStateNormal);
    EXPECT_EQ(m.Frame(), 0);
    EXPECT_FALSE(m.AnimationRunning());

    // An animated single-image state keeps its timer but shows its one image.
    m.SetAnimated(true);
    m.SetDelay(250ms);
    // Four ticks of 250 ms fit in here, yet with one image the frame stays 0.
    timers.Advance(1000ms);
    EXPECT_TRUE(m.AnimationRunning());
    EXPECT_EQ(m.Frame(), 0);

    m.SetState(kStateSignal);
    timers.Advance(249ms);
    EXPECT_EQ(m.Frame(), 0);
    timers.Advance(1ms);
    EXPECT_EQ(m.Frame(), 1);
    // Switching animation off stops even the four-image list, which the state change above had set
    // cycling without animation being on.
    m.SetAnimated(false);
    EXPECT_EQ(m.Frame(), 0);
    EXPECT_FALSE(m.AnimationRunning());
}

TEST_F(PointModel, WhatIsPainted) {
    auto& m = Make();
    using Kind = KorPointModel::Paint::Kind;
    EXPECT_EQ(m.WhatToPaint().kind, Kind::Image);
    m.SetState(kStateAlarm);
    EXPECT_EQ(m.WhatToPaint().kind, Kind::Fill);  // no list: the colour
    m.SetState(kStateSignal);
    timers.Advance(300ms);
    EXPECT_EQ(m.WhatToPaint().kind, Kind::Image);
    EXPECT_EQ(m.WhatToPaint().image, 3);
    // Frame 3 is now outside a list of two. The model paints nothing then, neither another image
    // nor the colour, which is kept for a state without a list.
    images[kStateSignal] = 2;  // the host took images out of the list
    EXPECT_EQ(m.WhatToPaint().kind, Kind::Nothing);
    EXPECT_GT(repaints, 0);
}

TEST_F(PointModel, TemporaryStateReturnsToNormal) {
    auto& m = Make();
    m.SetTemporaryState(500ms);
    EXPECT_EQ(m.State(), kStateSignal);
    timers.Advance(499ms);
    EXPECT_EQ(m.State(), kStateSignal);
    timers.Advance(1ms);
    EXPECT_EQ(m.State(), kStateNormal);
    EXPECT_FALSE(m.TemporaryStatePending());

    // An alarm that comes first wins.
    m.SetTemporaryState(500ms);
    m.SetAlarmState();
    // Runs past the 500 ms end of the temporary state, which must not turn the alarm back to
    // normal.
    timers.Advance(600ms);
    EXPECT_EQ(m.State(), kStateAlarm);

    // Nothing in the alarm state.
    m.SetTemporaryState(500ms);
    EXPECT_EQ(m.State(), kStateAlarm);
    EXPECT_FALSE(m.TemporaryStatePending());
}

// The step is a fifteenth of the distance from the marker's middle to the view's middle, rounded
// to the nearest whole number. For the first row that distance is 1000 + 16 - 200 = 816 across. In
// the last row it is 0 + 16 - 5 = 11, and 11 / 15 = 0.73 gives 1, where cutting off the fraction
// would give 0.
TEST(Centring, StepTowardsTheMiddle) {
    struct Case {
        int left, top, width, height, hpos, vpos;
        ScrollDelta expected;
    };
    const Case cases[] = {
        {1000, 800, 400, 300, 0, 0, {54, 44}},     // 816 / 15 = 54.4, 666 / 15 = 44.4
        {10, 10, 400, 300, 500, 400, {-45, -35}},  // -674 / 15 = -44.9, -524 / 15 = -34.9
        {184, 134, 400, 300, 0, 0, {0, 0}},        // already in the middle
        {200, 150, 401, 301, 0, 0, {1, 1}},        // odd sizes: 401 div 2 = 200; 16 / 15
        {0, 0, 10, 10, 0, 0, {1, 1}},              // a view smaller than the marker
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CentringStep(c.left, c.top, c.width, c.height, c.hpos, c.vpos), c.expected)
            << c.left << "," << c.top;
    }
}

TEST(Dragging, ThePressPointStaysUnderTheCursor) {
    DragTracker drag;
    EXPECT_EQ(drag.Move(5, 5), ScrollDelta{});
    drag.Press(100, 50);
    EXPECT_TRUE(drag.Dragging());
    // Press point minus current point: 100 - 90 = 10 and 50 - 70 = -20.
    EXPECT_EQ(drag.Move(90, 70), (ScrollDelta{10, -20}));
    drag.Release();
    EXPECT_EQ(drag.Move(0, 0), ScrollDelta{});
}

class HintModel : public ::testing::Test {
  protected:
    HintModel() {
        PlanHintModel::Actions actions;
        actions.cursor = [this] { return cursor; };
        // A fixed size of 7 per byte and 13 in height keeps the expected rectangle independent of
        // fonts.
        actions.measure = [](const std::string& text) {
            return PlanHintModel::TextSize{static_cast<int>(text.size()) * 7, 13};
        };
        actions.show = [this](const std::string& text, HintRect r) {
            shownText = text;
            rect = r;
            ++shows;
        };
        actions.close = [this] { ++closes; };
        hint = std::make_unique<PlanHintModel>(timers, std::move(actions));
    }

    test::FakePlanTimers timers;
    HintPoint cursor{100, 200};
    std::string shownText;
    HintRect rect;
    int shows = 0;
    int closes = 0;
    std::unique_ptr<PlanHintModel> hint;
};

// A request starts a wait of 1000 ms. If the cursor is still where it was, the hint is shown, and
// it is closed 1500 ms later.
TEST_F(HintModel, ShownAfterTheCursorRestsThenHidden) {
    EXPECT_TRUE(hint->Ready());
    EXPECT_EQ(hint->RequestPos(), (HintPoint{-1, -1}));
    hint->ShowHint("Door 12");
    timers.Advance(999ms);
    EXPECT_EQ(shows, 0);
    timers.Advance(1ms);
    ASSERT_EQ(shows, 1);
    EXPECT_EQ(shownText, "Door 12");
    // "Door 12" has 7 characters and measures 49 by 13. The hint starts 24 below the cursor and
    // adds 6 to the width and 2 to the height, so its bottom is 224 + 13 + 2 = 239.
    EXPECT_EQ(rect, (HintRect{100, 224, 100 + 49 + 6, 200 + 13 + 26}));
    EXPECT_TRUE(hint->Shown());
    EXPECT_FALSE(hint->Ready());

    hint->ShowHint("ignored while shown");
    timers.Advance(1500ms);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(hint->Shown());
    EXPECT_EQ(hint->Text(), "Door 12");

    // Same place again: not shown until the cursor moves...
    hint->ShowHint("Door 12");
    timers.Advance(5000ms);
    EXPECT_EQ(shows, 1);
    // One pixel is enough to count as a new place.
    cursor = {101, 200};
    hint->ShowHint("Door 12");
    timers.Advance(1000ms);
    EXPECT_EQ(shows, 2);

    // ...or the hint is hidden on purpose.
    hint->HideHint();
    EXPECT_TRUE(hint->Ready());
    // The cursor is still at 101, 200, so this hint appears only because HideHint dropped the
    // remembered place.
    hint->ShowHint("Door 13");
    timers.Advance(1000ms);
    EXPECT_EQ(shows, 3);
    EXPECT_EQ(shownText, "Door 13");
}

TEST_F(HintModel, ACursorThatMovesOnShowsNothing) {
    hint->ShowHint("Door 12");
    cursor = {130, 210};
    timers.Advance(1000ms);
    EXPECT_EQ(shows, 0);
    // The place seen at the end of the wait is kept although no hint was shown there.
    EXPECT_EQ(hint->ShownPos(), (HintPoint{130, 210}));
    timers.Advance(5000ms);  // the start timer stopped
    EXPECT_EQ(shows, 0);
    EXPECT_TRUE(hint->Ready());
}

}  // namespace
}  // namespace korvan::plan
