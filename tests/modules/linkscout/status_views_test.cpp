// The four status and configuration views offscreen against the line simulators: each on a
// plain port and behind the converter, following the simulated controller as it changes, and
// opened from the main window's controller page; the configuration views also on a line that
// loses frames at random. Under Xvfb (KORVAN_VIEW_SCREENS set) each
// view's screen is kept as a test artefact.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "korvan/comm/frame.h"
#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/configuration_view.h"
#include "modules/linkscout/contr_config_view.h"
#include "modules/linkscout/converter_config.h"
#include "modules/linkscout/row_images.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/status_view.h"
#include "modules/linkscout/vg_config_view.h"
#include "modules/linkscout/vg_status_view.h"
#include "modules/linkscout/wire.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"
#include "view_lines.h"

namespace linkscout {
namespace {

using test::Raw;

// Runs the Qt event loop while it waits, since the rows of a view change only when the test's own
// thread handles events. The condition is asked before the clock, so one that already holds
// succeeds at once, and after a time-out the caller gets false and decides whether to stop the
// test.
bool WaitUntil(const std::function<bool()>& pred, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Column 1 holds the value beside the caption. topLevelItem() gives null for a row outside the
// list, and the text returned then makes a comparison fail with a readable message instead of
// crashing the test.
QString State(QTreeWidget* list, int row) {
    auto* item = list->topLevelItem(row);
    return item == nullptr ? QString("<no row>") : item->text(1);
}

// The state of the first row whose caption, without leading spaces, is caption.
QString StateOf(QTreeWidget* list, const QString& caption, int from = 0) {
    // The captions repeat for each zone, area or relay, so from selects the object: with five rows
    // to a zone, 75 starts at zone 16 (15 * 5) and 15 at zone 4 (3 * 5).
    for (int i = from; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).trimmed() == caption) return State(list, i);
    return "<no row>";
}

// Under Xvfb the screen with the view on it, offscreen the view itself.
void KeepPicture(QWidget* view, const QString& name) {
    // Lets pending layout and paint events run first, so that the picture shows the rows as they
    // are now.
    QCoreApplication::processEvents();
    if (qEnvironmentVariableIsSet("KORVAN_VIEW_SCREENS")) {
        EXPECT_TRUE(test::SaveArtefact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                       name + "-xvfb.png"));
    } else {
        EXPECT_TRUE(test::SaveArtefact(view->grab().toImage(), name + ".png"));
    }
}

// Holds the state and the hub that the views of one test share. The state keeps only a pointer to
// the hub, so both are members and last as long as the test. QtApp() comes first in SetUp because
// Qt needs its application object before any widget is built.
class ViewFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        test::QtApp();
        state.Views = &hub;
    }
    // The tests pass -1 as line for a controller directly on the port, and the converter's line
    // number for one behind it. Afterwards state.ThStComID names the port that the views use.
    void Open(const std::string& path, std::int32_t line, std::int32_t address,
              std::int32_t model) {
        test::OpenController(state, path, line, address, model);
    }

    TLinkScoutState state;
    ViewHub hub;
};

// Follows one status view through its life: ShowStatus builds the rows, show() starts the worker
// and accept() stops it. The rows therefore read "Unknown" until the first answer arrives, and
// they go back to it when the controller falls silent.
TEST_F(ViewFixture, StatusViewOnAPlainPortFollowsTheController) {
    test::PlainViewLine line;
    line.sim.AddController(5);
    Open(line.path(), -1, 5, 1);
    TfrmStatus view(state, hub, nullptr);
    view.ShowStatus();
    ASSERT_EQ(view.lvStatus->topLevelItemCount(), 12);
    EXPECT_EQ(State(view.lvStatus, 0), "Unknown");
    view.show();
    EXPECT_FALSE(state.ThreadFlags.IsThreadEndStatus);

    ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvStatus, "Battery") == "Normal"; }))
        << "the word 0 is shown";
    line.sim.SetStatus(5, {0xC0, 0xAA, 0x80});
    ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvStatus, "Battery") == "Discharged"; }));
    // One message carries the whole status word, so once Battery has changed the other rows can be
    // compared without waiting again.
    EXPECT_EQ(StateOf(view.lvStatus, "Case tamper"), "Open");
    EXPECT_EQ(StateOf(view.lvStatus, "DC connection"), "Failed");
    EXPECT_EQ(StateOf(view.lvStatus, "Sensor state"), "Unknown");
    KeepPicture(&view, "linkscout-status-view");
    line.sim.SetSilent(5, true);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvStatus, "Battery") == "Unknown"; }))
        << "a lost controller";
    line.sim.SetSilent(5, false);

    view.accept();
    // Checked without any waiting: accept() returns only after the worker has ended, which is also
    // why the list of requests taken next is final.
    EXPECT_TRUE(state.ThreadFlags.IsThreadEndStatus);
    // Two transaction requests close the exchange; the worker sends nothing more.
    const auto requests = line.sim.Requests();
    // Has to stop the test, not just note a failure: with fewer than two requests the unsigned
    // size() - 2 below would wrap round and index far outside the list.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 1].code, wire::kTransactionRequest);
    EXPECT_EQ(requests[requests.size() - 2].code, wire::kTransactionRequest);
    const auto sent = requests.size();
    // A message for the closed view is not dispatched to it.
    const auto battery = StateOf(view.lvStatus, "Battery");
    hub.post(wire::WM_STATUS, wire::kValidValue, 0x20);
    // Gives a message that is still queued its chance to arrive. Without this round of events the
    // Battery row would be unchanged in any case and the comparison would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(StateOf(view.lvStatus, "Battery"), battery);
    EXPECT_EQ(line.sim.Requests().size(), sent);
}

TEST_F(ViewFixture, StatusViewBehindTheConverterWithTheWideWord) {
    test::ConverterViewLine line;
    test::ConverterSim::Controller kt;
    kt.model = 3;
    kt.status = {0x80, 0x80, 0x80};
    line.sim.AddController(4, 2, kt);
    Open(line.path(), 4, 2, 3);
    {
        TfrmStatus view(state, hub, nullptr);
        view.ShowStatus32();
        ASSERT_EQ(view.lvStatus->topLevelItemCount(), 17);
        view.show();
        ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvStatus, "Guard") == "Disarmed"; }));
        // The three bytes run from high to low, so the first one holds bits 16 to 23. 0x84 differs
        // from 0x80 in bit 2 of that byte, which is 16 + 2 = 18.
        line.sim.SetStatus(4, 2, {0x84, 0x80, 0x80});  // bit 18: guard
        ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvStatus, "Guard") == "Armed"; }));
        EXPECT_EQ(StateOf(view.lvStatus, "DC connection"), "Unknown");
        line.sim.SetPresent(4, 2, false);
        ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvStatus, "Guard") == "Unknown"; }));
        KeepPicture(&view, "linkscout-status-view-converter");
        view.accept();
    }
    const auto requests = line.sim.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.back(), Raw({0x80, 0x80, 0xF2}));
    EXPECT_EQ(requests[requests.size() - 12], Raw({0x84, 0x80, 0xF5}));
    EXPECT_EQ(requests[requests.size() - 13], Raw({0x84, 0x82, 0xF7}));
}

// Reads the same three configuration words twice, directly and through the converter. The argument
// of ShowConfig picks the model: with 1, row 29 keeps its "not support" text whatever the
// controller sends, while with 2 the same row takes its value from the answer.
TEST_F(ViewFixture, ConfigurationViewOnAPlainPortAndBehindTheConverter) {
    test::ControllerData data;
    data.config = std::array<std::uint32_t, 3>{0x0A050003, 0x0102037F, 0x41030000};
    {
        test::PlainViewLine line;
        line.sim.AddController(4);
        line.SetData(4, data);
        Open(line.path(), -1, 4, 1);
        TfrmContrConfig view(state, hub, nullptr);
        view.ShowConfig(1);
        ASSERT_EQ(view.lvContrConfig->topLevelItemCount(), 34);
        EXPECT_EQ(State(view.lvContrConfig, 29), "This function is not support in KT 120");
        view.show();
        ASSERT_TRUE(WaitUntil([&] { return State(view.lvContrConfig, 28) == "minutes"; }));
        // This is the high byte of the first word: 0x0A050003 starts with 0x0A, which is 10.
        EXPECT_EQ(State(view.lvContrConfig, 0), "10");
        EXPECT_EQ(State(view.lvContrConfig, 5), "yes");
        EXPECT_EQ(State(view.lvContrConfig, 7), "no");
        EXPECT_EQ(State(view.lvContrConfig, 29), "This function is not support in KT 120");
        EXPECT_EQ(State(view.lvContrConfig, 19), "");
        ASSERT_TRUE(WaitUntil([&] { return view.bbOK->isEnabled(); }));
        KeepPicture(&view, "linkscout-contr-config-view");
        view.accept();
    }
    // The port made for the first line goes before the second line gets its own. The loops further
    // down do the same at the start of each round.
    state.gPortList.Clear();
    test::ConverterViewLine line;
    line.sim.AddController(2, 9);
    (*data.config)[0] = 0;  // a part of 0 is a part
    line.SetData(2, 9, data);
    Open(line.path(), 2, 9, 2);
    TfrmContrConfig view(state, hub, nullptr);
    view.ShowConfig(2);
    view.show();
    EXPECT_TRUE(state.ViewContrConf);
    ASSERT_TRUE(WaitUntil([&] { return State(view.lvContrConfig, 29) == "yes"; }));
    ASSERT_TRUE(WaitUntil([&] { return view.bbOK->isEnabled(); }));
    // The first word is now 0 and the row must say so. "Unknown" is kept for a part that has not
    // come, so a test for zero cannot stand in for "not received".
    EXPECT_EQ(State(view.lvContrConfig, 0), "0");
    EXPECT_EQ(State(view.lvContrConfig, 30), "no");
    // Looked at before accept(): unlike the status view, which polls until it is closed, this one
    // stops the converter as soon as its reading has ended.
    EXPECT_EQ(line.sim.Requests().back(), Raw({0x80, 0x80, 0xF2}));
    view.accept();
    EXPECT_FALSE(state.ViewContrConf);
}

// Some row of the list still "Unknown".
bool AnyUnknown(QTreeWidget* list) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (State(list, i) == "Unknown") return true;
    return false;
}

// The controller configuration view says that its reading was cut exactly when a part of it is
// missing, once the reading has ended: not for a closing poll without an answer, and on a plain
// port, where the worker posts the parts only when all three came, for a part that never came.
TEST_F(ViewFixture, ConfigurationViewSaysWhenAPartIsMissing) {
    const test::Bytes poll = Raw({0x80, 0x80, 0xFD});
    struct Case {
        const char* name;
        bool converter;
        std::size_t parts;  // the controller sends the first parts only
        bool lastPollLost;  // the last of the closing polls
    };
    const Case cases[] = {
        {"plain port, every part", false, 3, false},
        {"plain port, part 3 never comes", false, 2, false},
        {"converter, every part, the last closing poll lost", true, 3, true},
        {"converter, part 3 never comes", true, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ControllerData data;
        data.config = std::array<std::uint32_t, 3>{0x0A050003, 0x0102037F, 0x41030000};
        data.configParts = c.parts;
        // One of the two is filled in each round. Both are declared ahead of the view, so the view
        // is destroyed first and its simulator is still there while it closes.
        std::unique_ptr<test::PlainViewLine> plain;
        std::unique_ptr<test::ConverterViewLine> lnk;
        state.gPortList.Clear();
        if (c.converter) {
            lnk = std::make_unique<test::ConverterViewLine>();
            lnk->sim.AddController(2, 9);
            lnk->SetData(2, 9, data);
            // 79 polls are answered, and the 80th, the last closing one, is the first to get
            // silence. If the view's worker comes to send another number of polls, this sum has to
            // follow, or the case loses a different poll or none.
            constexpr int kPollsBeforeTheLast = 20 + 50 + 9;
            if (c.lastPollLost)
                lnk->sim.SetSilentFor(
                    [poll, polls = std::make_shared<int>(0)](const test::Bytes& p) {
                        // The counter moves only for frames equal to poll, because && skips the
                        // increment for others. It sits behind a shared_ptr so that copies of the
                        // std::function go on counting together; a plain captured int would also
                        // need a mutable lambda.
                        return p == poll && ++*polls > kPollsBeforeTheLast;
                    });
            Open(lnk->path(), 2, 9, 2);
        } else {
            plain = std::make_unique<test::PlainViewLine>();
            plain->sim.AddController(4);
            plain->SetData(4, data);
            Open(plain->path(), -1, 4, 2);
        }
        TfrmContrConfig view(state, hub, nullptr);
        view.ShowConfig(2);
        view.show();
        // Waits for the end of the reading and not for a row's text, since with a part missing
        // some rows stay "Unknown" for good and such a wait would run into its time-out.
        ASSERT_TRUE(WaitUntil([&] { return view.ReadingEnded(); }));
        EXPECT_TRUE(view.bbOK->isEnabled());
        EXPECT_EQ(AnyUnknown(view.lvContrConfig), c.parts < 3);
        // isVisible() is true only while the view itself is on the screen too, so this has to be
        // asked before accept().
        EXPECT_EQ(view.lblReadCut->isVisible(), c.parts < 3);
        // Only behind the converter do the parts that came reach the rows one by one. On a plain
        // port two parts out of three leave nothing to show, so there is no partial result to
        // compare there.
        if (c.converter && c.parts < 3) {
            EXPECT_EQ(State(view.lvContrConfig, 0), "10") << "what came is shown";
            EXPECT_EQ(State(view.lvContrConfig, 29), "Unknown");
            view.lvContrConfig->scrollToBottom();
            KeepPicture(&view, "linkscout-contr-config-cut");
        }
        view.accept();
    }
}

// Moves from page to page and waits each time for values of the page just shown. Each group holds
// eight values, one to an object: 0x82 serves zones 1 to 8 and 0x83 zones 9 to 16, so the 0x1D at
// the end of 0x83 belongs to zone 16.
TEST_F(ViewFixture, AlarmStatusViewFollowsThePageShown) {
    test::ConverterViewLine line;
    test::ConverterSim::Controller vg;
    vg.model = 32;
    vg.answersAlarm = false;
    vg.status = {0x80, 0x00, 0x20};
    line.sim.AddController(1, 6, vg);
    test::ControllerData data;
    data.groups[0x81] = Raw({0x09, 1, 1, 1, 1, 1, 1, 1});
    data.groups[0x82] = Raw({0x12, 1, 1, 1, 1, 1, 1, 1});
    data.groups[0x83] = Raw({1, 1, 1, 1, 1, 1, 1, 0x1D});
    data.groups[0x84] = Raw({2, 0, 0, 0, 0, 0, 0, 0});
    line.SetData(1, 6, data);
    Open(line.path(), 1, 6, 32);
    TfrmVGStatus view(state, hub, nullptr);
    // Has to be set before ShowVGStatus builds the rows, as it decides the number of zones: 16
    // zones of five rows make the 80 expected below, while the plain port test leaves it alone and
    // gets 8 * 5 = 40.
    view.FvgExtend = 16;
    view.ShowVGStatus();
    EXPECT_EQ(view.lvZone->topLevelItemCount(), 80);
    EXPECT_EQ(view.lvArea->topLevelItemCount(), 56);
    EXPECT_EQ(view.lvRelay->topLevelItemCount(), 16);
    view.show();
    EXPECT_FALSE(state.ThreadFlags.IsThreadEndVGStatus);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvController, "Battery") == "Discharged"; }));
    view.pcVGStatus->setCurrentIndex(2);
    // Zone 16 comes with the second group of zones, and waiting for it lets the rows of zone 1,
    // from the first group, be compared at once afterwards.
    ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvZone, "State", 75) == "Normal"; }));
    EXPECT_EQ(StateOf(view.lvZone, "State"), "Alarm");
    EXPECT_EQ(StateOf(view.lvZone, "Zone in work"), "Yes");
    EXPECT_EQ(StateOf(view.lvZone, "Bypassed", 75), "Yes");
    KeepPicture(&view, "linkscout-vg-status-view");
    view.pcVGStatus->setCurrentIndex(1);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvArea, "Area is shorted") == "Yes"; }));
    EXPECT_EQ(StateOf(view.lvArea, "Area enabled"), "Yes");
    view.pcVGStatus->setCurrentIndex(3);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvRelay, "Activated") == "Yes"; }));
    // Two rows to a relay, so the search from row 2 begins at relay 2 and skips the activated
    // relay 1.
    EXPECT_EQ(StateOf(view.lvRelay, "Activated", 2), "No");
    view.accept();
    EXPECT_TRUE(state.ThreadFlags.IsThreadEndVGStatus);
    EXPECT_EQ(line.sim.Requests().back(), Raw({0x80, 0x80, 0xF2}));
    hub.post(wire::WM_VGSTATUS, 1 | wire::kValidValue, 0x001);
    QCoreApplication::processEvents();
    EXPECT_EQ(StateOf(view.lvArea, "Area enabled"), "Yes") << "nothing reaches a closed view";
}

TEST_F(ViewFixture, AlarmStatusViewOnAPlainPortWithEightZones) {
    test::PlainViewLine line;
    test::DirectLineSim::Controller vg;
    vg.model = 32;
    vg.status = {0x00, 0x10, 0x80};
    line.sim.AddController(3, vg);
    test::ControllerData data;
    data.groups[0x82] = Raw({1, 1, 1, 5, 1, 1, 1, 1});
    line.SetData(3, data);
    Open(line.path(), -1, 3, 32);
    TfrmVGStatus view(state, hub, nullptr);
    view.ShowVGStatus();
    EXPECT_EQ(view.lvZone->topLevelItemCount(), 40);
    view.show();
    ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvController, "Power") == "Off"; }));
    view.pcVGStatus->setCurrentIndex(2);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(view.lvZone, "State", 15) == "Normal"; }));
    // The fourth value of group 0x82 is 5 where its neighbours are 1, and zone 4 starts at row 3 *
    // 5 = 15.
    EXPECT_EQ(StateOf(view.lvZone, "Guard", 15), "Armed");
    view.accept();
    // With eight zones the second group does not exist for this controller, so its request must
    // not go out even once.
    EXPECT_EQ(line.sim.Count(3, wire::kZoneStatusRequest2), 0u);
}

TEST_F(ViewFixture, AlarmConfigurationViewReadsWhenShown) {
    // The objects sit under 0xF0 for areas, 0xF1 for zones and 0xF2 for relays, each by its number
    // counted from 1. The high byte of a word repeats that number: 0x03001D25 is zone 3, which
    // fills rows 16 to 23 because a zone has eight rows.
    test::ControllerData data = test::EveryAlarmObject(16);
    data.objects[0xF0][1] = 0x01000000;
    data.objects[0xF0][2] = 0x02000180;
    data.objects[0xF1][3] = 0x03001D25;
    data.objects[0xF2][1] = 0x0100070F;
    for (const bool converter : {false, true}) {
        SCOPED_TRACE(converter ? "converter" : "plain port");
        std::unique_ptr<test::PlainViewLine> plain;
        std::unique_ptr<test::ConverterViewLine> lnk;
        state.gPortList.Clear();
        if (converter) {
            lnk = std::make_unique<test::ConverterViewLine>();
            lnk->sim.AddController(2, 8);
            lnk->SetData(2, 8, data);
            Open(lnk->path(), 2, 8, 32);
        } else {
            plain = std::make_unique<test::PlainViewLine>();
            plain->sim.AddController(8);
            plain->SetData(8, data);
            Open(plain->path(), -1, 8, 32);
        }
        TfrmVGConfig view(state, hub, nullptr);
        // 0x13 has two parts, both visible in the controller rows: 0x10 brings the second eight
        // zones and makes row 0 "Yes", and the remaining 3 is shown in row 1. It is set before
        // ShowVGConfig, which builds 16 * 8 = 128 zone rows from it.
        view.setVGExtend(0x13);
        view.ShowVGConfig();
        EXPECT_EQ(view.lvZone->topLevelItemCount(), 128);
        view.show();  // reads everything before it returns
        EXPECT_EQ(State(view.lvController, 0), "Yes");
        EXPECT_EQ(State(view.lvController, 1), "3");
        EXPECT_EQ(State(view.lvArea, 3), "1, 16");
        // Area 1 was read and has no zone set in its word, which is a result of its own and must
        // not look like an area that was never read.
        EXPECT_EQ(State(view.lvArea, 1), "none");
        EXPECT_EQ(State(view.lvZone, 17), "500");
        EXPECT_EQ(State(view.lvZone, 18), "Yes");
        EXPECT_EQ(State(view.lvZone, 23), "5");
        EXPECT_EQ(State(view.lvRelay, 2), "Trigger");
        EXPECT_EQ(State(view.lvRelay, 8), "15");
        EXPECT_FALSE(view.lblReadCut->isVisible()) << "read whole";
        if (!converter) KeepPicture(&view, "linkscout-vg-config-view");
        view.accept();
    }
}

// Behind a converter silent from the first zone request on, at the largest read time-out: the
// view shows the areas read and "Unknown" for the rest, says that the reading ended early, and
// the converter's stop is the last command.
TEST_F(ViewFixture, AlarmConfigurationViewShowsWhatWasReadBeforeTheSilence) {
    test::ControllerData data;
    data.objects[0xF0][2] = 0x02000180;
    data.objects[0xF1][3] = 0x03001D25;
    test::ConverterViewLine line;
    line.sim.AddController(2, 8);
    line.SetData(2, 8, data);
    const test::Bytes firstZone = Raw({0x82, 0x88, 0xD3, 0x81});
    line.sim.SetSilentFor(
        [firstZone, silent = std::make_shared<bool>(false)](const test::Bytes& p) {
            // A latch: the assignment's own value is returned, so the first request for a zone and
            // every frame after it stay unanswered, whatever they ask. The flag is shared, so that
            // a copied function remembers it too.
            return *silent = *silent || p == firstZone;
        });
    Open(line.path(), 2, 8, 32);
    PortTiming largest;
    largest.serial.readTotalConstant = kMaxReadTimeoutMs;
    largest.quietMs = 1000;  // longer than a loaded machine's answer, shorter than the read
    largest.exchangeRoomMs = 1000;
    // Open has already made a port with the timing used until now. That port is dropped, the new
    // timing is set, and only then is the port made again; its number has to be stored anew
    // because the views find the port through ThStComID.
    state.gPortList.Clear();
    state.gPortList.setTiming(largest);
    state.ThStComID = state.gPortList.CreatePort(line.path(), false);
    TfrmVGConfig view(state, hub, nullptr);
    view.setVGExtend(0x13);
    view.ShowVGConfig();
    view.show();  // reads until the silence before it returns
    // The areas are read first, then the zones and the relays. Area 2 is therefore complete, while
    // zone 3 and relay 1 were never answered and keep the text they started with.
    EXPECT_EQ(State(view.lvArea, 3), "1, 16");
    EXPECT_EQ(State(view.lvZone, 17), "Unknown");
    EXPECT_EQ(State(view.lvRelay, 2), "Unknown");
    EXPECT_TRUE(view.lblReadCut->isVisible());
    EXPECT_EQ(line.sim.Requests().back(), Raw({0x80, 0x80, 0xF2})) << "sent, though not heard";
    view.pcVGStatus->setCurrentIndex(1);
    KeepPicture(&view, "linkscout-vg-config-silent-at-the-zones");
    view.accept();
}

// The configuration views on a line that is not quite right: at random (seeded), 1 % or 2 % of
// the exchanges fail, losing their request or their answer or having it damaged. Whatever the
// failure rule makes of that, in every run a view says that its reading was cut exactly when a
// part of it is missing: a row still "Unknown", a page without all its rows.
// KORVAN_RANDOM_RUNS sets the runs of each cell (5 by default).
int Runs() {
    // atoi gives 0 for a text that is no number, so such a text, like zero or a negative count,
    // leaves the default of 5 in force.
    const char* runs = std::getenv("KORVAN_RANDOM_RUNS");
    return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 5;
}

constexpr double kRates[] = {0.01, 0.02};
constexpr std::uint32_t kSeed = 20261218;

// What the runs of a cell came to, printed so that the full count can be reported (frames lost
// are counted on a converter's line only).
struct Tally {
    // The line is printed by the destructor, when the tally leaves the scope of its rate. Pass it
    // on by reference only: a copy would print a second line with its own counts. The name is not
    // copied either and must outlive the tally, as the string literals used here do.
    const char* cell;
    double rate;
    int runs = 0, cut = 0, wholeThroughLosses = 0;
    ~Tally() {
        std::printf("%-44s %3.0f %%: %d runs, %d said cut, %d whole though frames were lost\n",
                    cell, rate * 100, runs, cut, wholeThroughLosses);
    }
    void Add(bool cutRun, bool losses) {
        ++runs;
        cut += cutRun ? 1 : 0;
        // Counts the runs in which frames were lost and the view still got everything, so the
        // repeats made up for the loss.
        wholeThroughLosses += !cutRun && losses ? 1 : 0;
    }
};

// The user's read time-out, on a loaded machine's pace; each run of each cell with its own seed.
class RandomLoss : public ViewFixture {
  protected:
    // Hides the base method, which is not virtual; the tests of this fixture reach this one
    // because they call it by name from a class derived from it. It keeps the default read
    // time-out, allows 1000 ms of room for an exchange, and makes the port again because the
    // timing has to be set before CreatePort.
    void Open(const std::string& path, std::int32_t line, std::int32_t address,
              std::int32_t model) {
        ViewFixture::Open(path, line, address, model);
        PortTiming users;
        users.exchangeRoomMs = 1000;
        state.gPortList.Clear();
        state.gPortList.setTiming(users);
        state.ThStComID = state.gPortList.CreatePort(path, false);
    }
    void Cells(const char* cell, const std::function<void(Tally&, double, std::uint32_t)>& run) {
        for (const double rate : kRates) {
            Tally tally{cell, rate};
            for (int i = 0; i < Runs(); ++i) {
                // Run i uses kSeed + i at both rates and in each cell, so a failure can be
                // repeated from the seed named in the trace.
                const auto seed = kSeed + static_cast<std::uint32_t>(i);
                SCOPED_TRACE(std::string(cell) + ", " + std::to_string(rate) + ", seed " +
                             std::to_string(seed));
                run(tally, rate, seed);
            }
        }
    }
};

TEST_F(RandomLoss, TheAlarmConfigurationViewSaysCutExactlyWhenARowIsUnknown) {
    // losses is a function and not a number because it has to be asked after the view has finished
    // reading; a count taken when check is called would still miss everything lost during the run.
    const auto check = [this](Tally& tally, const std::function<bool()>& losses) {
        TfrmVGConfig view(state, hub, nullptr);
        view.setVGExtend(0x10);
        view.ShowVGConfig();
        view.show();  // reads everything before it returns
        const bool missing =
            AnyUnknown(view.lvArea) || AnyUnknown(view.lvZone) || AnyUnknown(view.lvRelay);
        EXPECT_EQ(view.lblReadCut->isVisible(), missing);
        tally.Add(missing, losses());
        view.accept();
    };
    Cells("alarm configuration, converter", [&](Tally& tally, double rate, std::uint32_t seed) {
        test::ConverterViewLine line;
        line.sim.AddController(2, 8);
        // Gives the controller an answer for each object that the view asks for. A row left
        // "Unknown" is then the work of the line and not of data that was never set.
        line.SetData(2, 8, test::EveryAlarmObject(16));
        line.SetRandomLoss(seed, rate);
        Open(line.path(), 2, 8, 32);
        check(tally, [&] { return line.Losses() > 0; });
    });
    Cells("alarm configuration, plain port", [&](Tally& tally, double rate, std::uint32_t seed) {
        test::PlainViewLine line;
        line.sim.AddController(8);
        line.SetData(8, test::EveryAlarmObject(16));
        // The rate is split between the two kinds of fault: at 0.02, one exchange in a hundred is
        // dropped and one in a hundred damaged, so the total stays comparable with the converter's
        // line.
        line.sim.SetRandomFaults({.seed = seed, .drop = rate / 2, .corrupt = rate / 2});
        Open(line.path(), -1, 8, 32);
        check(tally, [] { return false; });
    });
}

TEST_F(RandomLoss, TheControllerConfigurationViewSaysCutExactlyWhenARowIsUnknown) {
    test::ControllerData data;
    data.config = std::array<std::uint32_t, 3>{0x0A050003, 0x0102037F, 0x41030000};
    const auto check = [this](Tally& tally, const std::function<bool()>& losses) {
        TfrmContrConfig view(state, hub, nullptr);
        view.ShowConfig(2);
        view.show();
        // A failed ASSERT leaves only this lambda. The run is then missing from the tally, and the
        // loops in Cells go on with the next seed.
        ASSERT_TRUE(WaitUntil([&] { return view.ReadingEnded(); }));
        const bool missing = AnyUnknown(view.lvContrConfig);
        EXPECT_EQ(view.lblReadCut->isVisible(), missing);
        tally.Add(missing, losses());
        view.accept();
    };
    Cells("controller configuration, converter",
          [&](Tally& tally, double rate, std::uint32_t seed) {
              test::ConverterViewLine line;
              line.sim.AddController(2, 9);
              line.SetData(2, 9, data);
              line.SetRandomLoss(seed, rate);
              Open(line.path(), 2, 9, 2);
              check(tally, [&] { return line.Losses() > 0; });
          });
    Cells("controller configuration, plain port",
          [&](Tally& tally, double rate, std::uint32_t seed) {
              test::PlainViewLine line;
              line.sim.AddController(4);
              line.SetData(4, data);
              line.sim.SetRandomFaults({.seed = seed, .drop = rate / 2, .corrupt = rate / 2});
              Open(line.path(), -1, 4, 2);
              check(tally, [] { return false; });
          });
}

// The lines, then the addresses of line 3 (four group masks, 120 rows).
TEST_F(RandomLoss, TheConverterViewSaysCutExactlyWhenAPageLacksRows) {
    for (const double rate : kRates) {
        // Two tallies for one loop, as each run has two stages that can be cut independently of
        // each other.
        Tally lines{"converter view, lines", rate}, addresses{"converter view, addresses", rate};
        for (int i = 0; i < Runs(); ++i) {
            const auto seed = kSeed + static_cast<std::uint32_t>(i);
            SCOPED_TRACE(std::to_string(rate) + ", seed " + std::to_string(seed));
            test::ConverterViewLine line;
            line.sim.SetFirmware({.kp = 202, .cp = 1});
            line.sim.Answer(korvan::WrapSendString(test::Raw({0x80, 0x80, 0xFA}) + "0004"));
            line.SetRandomLoss(seed, rate);
            Open(line.path(), -1, 0, 0);
            TfrmConfiguration view(state, hub, nullptr, state.ThStComID);
            view.show();  // the lines then come without a modal loop of their own
            const bool linesWhole = ReadLNKLines(state, state.ThStComID);
            // The return value and the page must agree: the reading reports success exactly when
            // all eight lines have their row.
            EXPECT_EQ(linesWhole, view.lvConfig->topLevelItemCount() == 8);
            lines.Add(!linesWhole, line.Losses() > 0);
            if (linesWhole) {
                // Losses() runs on through both stages. Only what is added after this point
                // belongs to the addresses.
                const auto before = line.Losses();
                view.lvConfig->setCurrentItem(view.lvConfig->topLevelItem(2));
                // Selecting a line is what enables the button. click() on a disabled button does
                // nothing, and the test would then take the empty page for a cut reading.
                ASSERT_TRUE(view.btnConfig->isEnabled());
                // Returns only after the addresses have been read, so the rows can be counted on
                // the next line.
                view.btnConfig->click();
                const bool missing = view.lvConfKP->topLevelItemCount() != 120;
                EXPECT_EQ(view.lblReadCut->isVisible(), missing);
                addresses.Add(missing, line.Losses() > before);
            }
            view.close();
        }
    }
}

// A status view that notes whether its worker still ran when it was hidden.
class WatchedStatus : public TfrmStatus {
  public:
    using TfrmStatus::TfrmStatus;
    std::vector<bool> hiddenWhileRunning;

  protected:
    void hideEvent(QHideEvent* e) override {
        // Noted before the base class handles the event, at the moment the view disappears. The
        // flag says that the worker has ended, so it is negated to record "still running".
        hiddenWhileRunning.push_back(!state_.ThreadFlags.IsThreadEndStatus);
        TfrmStatus::hideEvent(e);
    }
};

// A second OK, Escape or close box while the worker of a silent controller stops (it is in
// the middle of an exchange) does not hide the view before its worker has ended.
TEST_F(ViewFixture, AViewHidesOnlyAfterItsWorkerEnded) {
    const std::pair<const char*, std::function<void(QDialog&)>> cases[] = {
        {"OK", [](QDialog& v) { v.accept(); }},
        {"Escape", [](QDialog& v) { v.reject(); }},
        {"close box", [](QDialog& v) { v.close(); }},
    };
    for (const auto& [name, again] : cases) {
        SCOPED_TRACE(name);
        test::PlainViewLine line;
        line.sim.AddController(5);
        line.sim.SetSilent(5, true);
        state.gPortList.Clear();
        Open(line.path(), -1, 5, 1);
        PortTiming quicker;  // each exchange with the silent controller costs a read time-out
        // Shortens the exchange that accept() has to wait for, yet leaves it long enough for the
        // second close to fall into it.
        quicker.serial.readTotalConstant = 100;
        state.gPortList.Clear();
        state.gPortList.setTiming(quicker);
        state.ThStComID = state.gPortList.CreatePort(line.path(), false);
        WatchedStatus view(state, hub, nullptr);
        view.ShowStatus();
        view.show();
        // Makes sure that the worker is waiting for the silent controller when accept() is called.
        // Closed any earlier, the view might have no exchange to wait for.
        ASSERT_TRUE(line.sim.WaitForCount(5, wire::kStatusRequest, 1));
        bool pressed = false;
        // Queued before accept() and run by it: the zero timer fires when accept() handles events
        // while the worker stops. That is how the second close arrives inside the first one.
        QTimer::singleShot(0, &view, [&, again = again] {
            pressed = true;
            again(view);
        });
        view.accept();
        EXPECT_TRUE(pressed) << "the second close came while the worker stopped";
        EXPECT_FALSE(view.isVisible());
        // One entry means that the view was hidden once, and false means that its worker had ended
        // by then. Hiding too early would put true in the list, and hiding twice would make it
        // longer.
        EXPECT_EQ(view.hiddenWhileRunning, std::vector<bool>{false});
    }
}

TEST_F(ViewFixture, StatusRowsShowTheirObjectsPictures) {
    TfrmStatus view(state, hub, nullptr);
    // Looks for the exact caption and draws the icon of the first match at 16 by 16, so that
    // pictures can be compared by their pixels and not by the identity of the icons.
    const auto picture = [&](const QString& caption) {
        for (int i = 0; i < view.lvStatus->topLevelItemCount(); ++i)
            if (view.lvStatus->topLevelItem(i)->text(0) == caption)
                return view.lvStatus->topLevelItem(i)->icon(0).pixmap(16, 16).toImage();
        return QImage();
    };
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "24-bit layout" : "14-bit layout");
        // The same view is built twice. The second call must replace the 12 rows of the narrow
        // layout by the 17 of the wide one, with pictures on all of them.
        wide ? view.ShowStatus32() : view.ShowStatus();
        for (int i = 0; i < view.lvStatus->topLevelItemCount(); ++i)
            EXPECT_FALSE(view.lvStatus->topLevelItem(i)->icon(0).isNull()) << i;
        // One picture per kind of object, shared by the rows of one kind.
        EXPECT_EQ(picture("DC state"), picture("DC connection"));
        EXPECT_EQ(picture("Lock"), picture("Relay"));
        const QString kinds[] = {"Battery",  "Sensor state",  "Guard",
                                 "DC state", "Absolute lock", "Lock",
                                 "Power",    "Case tamper",   "Sensor connection"};
        std::set<QByteArray> distinct;
        for (const auto& k : kinds) {
            const auto image = picture(k);
            // QImage has no ordering for std::set, so its bytes serve as the key. QByteArray
            // copies them, which is needed because image is gone after this round of the loop.
            distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()),
                                       static_cast<int>(image.sizeInBytes())));
        }
        EXPECT_EQ(distinct.size(), std::size(kinds));
    }
}

TEST_F(ViewFixture, AlarmConfigurationTranslatesWordsButNotNumbers) {
    // The dictionary deliberately knows the numbers as well: if the view sent "500" through it,
    // the row would read "fuenfhundert" and the test would fail. Only words such as "Yes", "none"
    // and "Trigger" may change.
    auto dictionary = platform::Dictionary::Parse(
        "KVDICT\t1\nlanguage\t0\tEnglish\tEnglish\tUTF-8\n"
        "language\t1\tDeutsch\tDeutsch\tUTF-8\n"
        "entry\tYes\tJa\nentry\tnone\tkeine\nentry\tTrigger\tAusloeser\n"
        "entry\t500\tfuenfhundert\nentry\t5\tfuenf\nentry\t1, 2\teins, zwei\n"
        "entry\t15\tfuenfzehn\n");
    ASSERT_TRUE(dictionary);
    dictionary->setLanguage(1);
    // The view gets a pointer to the dictionary inside the optional, which therefore has to be
    // declared before the view and outlive it.
    TfrmVGConfig view(state, hub, &*dictionary);
    view.ShowVGConfig();
    // The words are handed to the view directly, without a port or show(). 0x0380 has one bit more
    // than the 0x0180 used above and adds zone 2; zone 16 is not listed, as no extension was set
    // here.
    view.SetAreaConfig(0x02000380);
    view.SetZoneConfig(0x03001D25);
    view.SetRelayConfig(0x0100070F);
    EXPECT_EQ(State(view.lvArea, 3), "1, 2");
    EXPECT_EQ(State(view.lvZone, 17), "500");
    EXPECT_EQ(State(view.lvZone, 18), "Ja");
    EXPECT_EQ(State(view.lvZone, 23), "5");
    EXPECT_EQ(State(view.lvRelay, 1), "keine");
    EXPECT_EQ(State(view.lvRelay, 2), "Ausloeser");
    EXPECT_EQ(State(view.lvRelay, 8), "15");
}

TEST_F(ViewFixture, AlarmConfigurationShownBeforeItsRowsAreBuilt) {
    state.ThStComID = 7;  // names no port: every request fails at once
    state.ThLine = -1;
    TfrmVGConfig view(state, hub, nullptr);
    // show() starts reading although ShowVGConfig was never called. The view has to get through
    // the failing requests with empty lists and still close normally.
    view.show();
    EXPECT_EQ(view.lvController->topLevelItemCount(), 0);
    view.accept();
}

TEST_F(ViewFixture, MainWindowOpensTheViewOfTheSelectedRow) {
    test::PlainViewLine line;
    line.sim.AddController(5);
    CommInfoOptions options;
    // An empty device list keeps the USB devices of the machine that runs the test out of the main
    // window.
    options.usbDevices = [] { return std::vector<std::string>{}; };
    TfrmCommInfo main(state, nullptr, options);
    Open(line.path(), -1, 5, 1);
    auto* item = new QTreeWidgetItem(main.lvCntInf, {"Address 5", "KT 650"});
    TCntAddress record;
    record.ComPort = state.ThStComID;
    record.Address = 5;
    record.ContrType = 2;
    // The row keeps its own copy of the record. Changing record later has no effect on the window
    // until setData is called again, as is done below for type 32.
    item->setData(0, kRecordRole, QVariant::fromValue(record));
    main.PageControl1->setCurrentWidget(main.tsCntInf);
    main.lvCntInf->setCurrentItem(item);

    // Closes the modal view once it is open and names it.
    QString opened;
    const auto closeView = [&] {
        // Has to be queued before the click, because the click opens a modal view and does not
        // return until that view is closed. The timer then fires inside the view's own event loop,
        // notes the name and closes it; without it the test would hang.
        QTimer::singleShot(0, [&] {
            if (!WaitUntil([&] { return QApplication::activeModalWidget() != nullptr; })) return;
            auto* view = static_cast<QDialog*>(QApplication::activeModalWidget());
            opened = view->objectName();
            view->accept();
        });
    };
    closeView();
    main.pmStatusClick();
    EXPECT_EQ(opened, "frmStatus");
    EXPECT_TRUE(state.ThreadFlags.IsThreadEndStatus);
    closeView();
    main.bbConfigClick();
    EXPECT_EQ(opened, "frmContrConfig");

    // The same menu action now has to open another view: type 2 led to frmStatus, and 32 marks an
    // alarm controller, whose view has a worker and an end flag of its own.
    record.ContrType = 32;
    item->setData(0, kRecordRole, QVariant::fromValue(record));
    closeView();
    main.pmStatusClick();
    EXPECT_EQ(opened, "frmVGStatus");
    EXPECT_TRUE(state.ThreadFlags.IsThreadEndVGStatus);
}

}  // namespace
}  // namespace linkscout
