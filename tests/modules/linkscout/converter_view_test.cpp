// The converter configuration view opened from the main window's port page against the
// converter simulator, and the help topic of each page of the main window.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "converter_line.h"
#include "korvan/comm/frame.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/configuration_view.h"
#include "modules/linkscout/row_images.h"
#include "modules/linkscout/shared_state.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"

namespace linkscout {
namespace {

using test::Bytes;

// Takes ints because values from 0x80 up would be a narrowing error in a braced list of signed
// chars. Digits appended with + are text: B({0x80, 0x80, 0xFA}) + "0005" is seven bytes.
Bytes B(std::initializer_list<int> bytes) {
    Bytes s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// Runs the event loop while waiting, so timers and modal windows go on working. The condition is
// tested before the clock, so one that already holds returns at once; after 20 seconds the answer
// is false.
bool WaitFor(const std::function<bool()>& pred) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > 20000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The modal window with this name once it is open; null when none opens.
QWidget* ModalNamed(const char* name) {
    QWidget* found = nullptr;
    WaitFor([&] {
        found = QApplication::activeModalWidget();
        return found != nullptr && found->objectName() == name;
    });
    // The wait may have timed out with another modal window active, so the name is tested again
    // before the pointer is handed out.
    return found != nullptr && found->objectName() == name ? found : nullptr;
}

// Both columns joined, as in "Chanal 1|on". A row past the end gives a text of its own, so a short
// list fails a comparison instead of dereferencing null.
std::string Row(QTreeWidget* list, int row) {
    const auto* item = list->topLevelItem(row);
    return item == nullptr ? "<no row>" : (item->text(0) + "|" + item->text(1)).toStdString();
}

// The installed help pages beside the built plug-in.
std::filesystem::path BuiltHelpFolder() {
    // Goes up two levels: for a module at a/b/module the pages are in a/help.
    return std::filesystem::path(LINKSCOUT_MODULE).parent_path().parent_path() / "help";
}

// Puts a simulated converter and a simulated line interface on pseudo-terminals and gives the main
// window their paths as its only devices. The tests then work the real widgets and compare them
// with what the simulator recorded.
class ConverterView : public ::testing::Test {
  protected:
    void SetUp() override {
        test::QtApp();
        converter.SetVersions(202, 1);
        // Lines 1 and 3 on; line 3 with the addresses 1, 2 and 120, each with its controller.
        for (int address : {1, 2, 120}) converter.sim.AddController(3, address);
        Send(B({0x80, 0x80, 0xFA}) + "0005");
        Send(B({0x83, 0x81, 0xFE, 0x81}) + "00000003");
        Send(B({0x83, 0x81, 0xFE, 0x88}) + "00800000");
        PortTiming patient;
        patient.serial.readTotalConstant = 1000;
        patient.quietMs = 1000;
        patient.exchangeRoomMs = 1000;  // the pace of a loaded machine
        state.gPortList.setTiming(patient);
    }

    // Hands the framed request straight to the simulator, past the pseudo-terminal, and drops the
    // answer, so the set-up needs no window.
    void Send(const Bytes& payload) { converter.sim.Answer(korvan::WrapSendString(payload)); }

    // With the system scan off and no USB devices, the ports of the machine stay out of the list.
    // The order of extraDevices gives the rows: 0 is the converter, 1 the interface. The callbacks
    // capture the fixture, so the window must be gone before it.
    std::unique_ptr<TfrmCommInfo> Open() {
        CommInfoOptions options;
        options.discovery.scanSystem = false;
        options.discovery.extraDevices = {converter.path(), interfacePty.slavePath()};
        options.usbDevices = [] { return std::vector<std::string>{}; };
        options.help = platform::HelpViewer(
            BuiltHelpFolder(),
            [this](const std::filesystem::path& file) {
                topics.push_back(file.filename().string());
                return true;
            },
            [this](QWidget*, const QString& text, const QString& caption) {
                warned = text + "/" + caption;
            });
        auto form = std::make_unique<TfrmCommInfo>(state, nullptr, std::move(options));
        form->show();
        return form;
    }

    test::ConverterLine converter;
    // A line interface listed after the converter.
    test::PtyPair interfacePty;
    test::DirectLineSim direct;
    // Uses the pseudo-terminal and the simulator above, so it is declared after both and destroyed
    // before them.
    test::LinePeer interfacePeer{interfacePty.master(), direct.Responder()};
    TLinkScoutState state;
    std::vector<std::string> topics;
    QString warned;
};

TEST_F(ConverterView, ShowsTheLinesThenTheAddressesOfTheChosenLine) {
    const auto form = Open();
    QTreeWidgetItem* port = form->lvCOMInf->topLevelItem(0);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(TfrmCommInfo::RowImage(port), kImageConverter);
    EXPECT_FALSE(form->btnConfig->isEnabled());
    // Choosing the row in code raises no click, so the click handler is called by hand; it is what
    // enables the button.
    form->lvCOMInf->setCurrentItem(port);
    form->COMInfClick();
    ASSERT_TRUE(form->btnConfig->isEnabled());

    // An ASSERT inside the lambda leaves only the lambda, not the test. This flag is set on its
    // last line and so shows that every step was reached.
    bool walked = false;
    QString warning;
    // The button's click blocks while the view is open, so the steps are queued first and run from
    // the view's own event loop.
    QTimer::singleShot(0, [&] {
        auto* view = static_cast<TfrmConfiguration*>(ModalNamed("frmConfiguration"));
        ASSERT_NE(view, nullptr);
        // Closes the view however the lambda is left. Without it a failed ASSERT would leave the
        // window open and the click that opened it would never return.
        const auto close = qScopeGuard([view] { view->btnOK->click(); });
        EXPECT_EQ(view->windowTitle(), "Configuration window");
        EXPECT_EQ(view->pcConfiguration->currentWidget(), view->tsChannals);
        QTreeWidget* lines = view->lvConfig;
        ASSERT_EQ(lines->topLevelItemCount(), 8);
        EXPECT_EQ(Row(lines, 0), "Chanal 1|on");
        EXPECT_EQ(Row(lines, 1), "Chanal 2|off");
        EXPECT_EQ(Row(lines, 2), "Chanal 3|on");
        EXPECT_FALSE(view->btnConfig->isEnabled());

        // An "off" line cannot be chosen, an "on" line can.
        lines->setCurrentItem(lines->topLevelItem(1));
        EXPECT_FALSE(view->btnConfig->isEnabled());
        lines->setCurrentItem(lines->topLevelItem(2));
        EXPECT_TRUE(view->btnConfig->isEnabled());

        // Nothing selected: the warning, nothing sent, the channel page stays.
        lines->clearSelection();
        EXPECT_TRUE(view->btnConfig->isEnabled()) << "no selection changes nothing";
        const auto sent = converter.sim.RequestCount();
        // Queued before the click, because the message box blocks it.
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            WaitFor([&] {
                // The view is modal too and is the active window until the box appears, so the
                // cast skips it. If no box comes, the warning stays empty and the comparison below
                // fails.
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return box != nullptr;
            });
            if (box == nullptr) return;
            warning = box->text();
            box->accept();
        });
        view->btnConfig->click();
        EXPECT_EQ(warning, "Please, select the channal");
        EXPECT_EQ(converter.sim.RequestCount(), sent);
        EXPECT_EQ(view->pcConfiguration->currentWidget(), view->tsChannals);

        // Line 3: its 120 addresses; Back, and again: the second answer's rows only.
        for (int pass = 0; pass < 2; ++pass) {
            lines->setCurrentItem(lines->topLevelItem(2));
            view->btnConfig->click();
            EXPECT_EQ(view->pcConfiguration->currentWidget(), view->tsAddress);
            QTreeWidget* addresses = view->lvConfKP;
            // On the second pass this also shows that the list was emptied first: appended rows
            // would make 240.
            ASSERT_EQ(addresses->topLevelItemCount(), 120);
            EXPECT_EQ(Row(addresses, 0), "Address 1|on");
            EXPECT_EQ(Row(addresses, 1), "Address 2|on");
            EXPECT_EQ(Row(addresses, 2), "Address 3|off");
            EXPECT_EQ(Row(addresses, 119), "Address 120|on");
            EXPECT_FALSE(state.ViewLNKConf) << "the address read switches the view off again";
            EXPECT_FALSE(view->lblReadCut->isVisible()) << "read whole";
            if (pass == 0) {
                EXPECT_TRUE(test::SaveArtefact(view->grab().toImage(),
                                               "linkscout-converter-addresses.png"));
                view->btnBack->click();
                EXPECT_EQ(view->pcConfiguration->currentWidget(), view->tsChannals);
                EXPECT_TRUE(
                    test::SaveArtefact(view->grab().toImage(), "linkscout-converter-lines.png"));
            }
        }

        // The line stops answering after two of the four banks: what came is shown, and said
        // to be a part.
        const Bytes poll = B({0x80, 0x80, 0xFD}), askLine3 = B({0x83, 0x80, 0xF9});
        converter.sim.SetSilentFor([&, polls = std::make_shared<int>(-1)](const Bytes& p) {
            if (p == askLine3) *polls = 0;
            if (p == poll && *polls >= 0) ++*polls;
            return p == poll && *polls > 2;
        });
        lines->setCurrentItem(lines->topLevelItem(2));
        view->btnConfig->click();
        // The filter refers to locals of this lambda and must go before they do. Removing it here
        // also lets the converter answer again while the view closes.
        converter.sim.SetSilentFor({});
        // Two banks of 32 addresses came, so 64 rows stand in place of 120.
        EXPECT_EQ(view->lvConfKP->topLevelItemCount(), 64);
        EXPECT_TRUE(view->lblReadCut->isVisible());
        EXPECT_TRUE(
            test::SaveArtefact(view->grab().toImage(), "linkscout-converter-addresses-cut.png"));
        walked = true;
    });
    form->btnConfig->click();  // returns when the view has closed and the reads have ended

    EXPECT_TRUE(walked);
    EXPECT_FALSE(state.ViewLNKConf);
    // Also holds after the read that was cut short: the converter must not be left started.
    EXPECT_FALSE(converter.sim.Started());
    EXPECT_EQ(converter.sim.ActiveLines(), 0x0005) << "looking changes nothing";
    // The versions the converter named again went to its own row, not to the last one.
    EXPECT_EQ(Row(form->lvCOMInf, 0), converter.path() + "|Found LNK v.202.1");
    EXPECT_EQ(Row(form->lvCOMInf, 1), interfacePty.slavePath() + "|Found PC-interface");
    EXPECT_EQ(TfrmCommInfo::RowImage(form->lvCOMInf->topLevelItem(1)), kImageInterface);
}

// The converter's lines do not come (the line stops answering before the converter names them,
// or it answers everything but names none): the view still opens, empty, and says why; the
// converter is stopped as it was found.
TEST_F(ConverterView, AReadWithoutTheLinesOpensTheViewSayingSo) {
    const auto form = Open();
    QTreeWidgetItem* port = form->lvCOMInf->topLevelItem(0);
    ASSERT_NE(port, nullptr);
    form->lvCOMInf->setCurrentItem(port);
    form->COMInfClick();
    ASSERT_TRUE(form->btnConfig->isEnabled());
    const Bytes askLines = B({0x80, 0x80, 0xF8}), poll = B({0x80, 0x80, 0xFD});
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "the line stops answering" : "a converter that names no lines");
        // Named last: the silent converter keeps the lines it was asked for.
        converter.SetVersions(silent ? 202 : -1, silent ? 1 : 0);
        // Here the request for the lines and each poll stay unanswered from the start, so no
        // counter is needed. The two byte strings are declared outside the loop and outlive the
        // filter.
        if (silent)
            converter.sim.SetSilentFor([&](const Bytes& p) { return p == askLines || p == poll; });
        // Set anew for each round, so a view that opened in the first cannot vouch for the second.
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* view = static_cast<TfrmConfiguration*>(ModalNamed("frmConfiguration"));
            ASSERT_NE(view, nullptr) << "the view never opened";
            const auto close = qScopeGuard([view] { view->btnOK->click(); });
            EXPECT_EQ(view->pcConfiguration->currentWidget(), view->tsChannals);
            EXPECT_EQ(view->lvConfig->topLevelItemCount(), 0);
            // The label tells an unread list from a converter whose lines are all off.
            EXPECT_TRUE(view->lblLinesCut->isVisible());
            EXPECT_FALSE(view->btnConfig->isEnabled());
            if (silent) {
                EXPECT_TRUE(test::SaveArtefact(view->grab().toImage(),
                                               "linkscout-converter-lines-cut.png"));
            }
            seen = true;
        });
        form->btnConfig->click();
        // Removed after each round, so that no filter is left in the simulator when the strings it
        // refers to are gone.
        converter.sim.SetSilentFor({});

        EXPECT_TRUE(seen);
        EXPECT_FALSE(state.ViewLNKConf);
        EXPECT_FALSE(converter.sim.Started());
        EXPECT_EQ(converter.sim.ActiveLines(), 0x0005);
        const auto requests = converter.sim.Requests();
        // Checked first because back() on an empty list is undefined. The request compared below
        // must be the very last one, with nothing sent after it, although the read failed.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back(), B({0x80, 0x80, 0xF2}));
    }
}

TEST_F(ConverterView, HelpShowsTheTopicOfThePageShown) {
    const auto form = Open();
    auto* help = form->findChild<QAction*>("actHelp");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->shortcut(), QKeySequence(QKeySequence::HelpContents));
    // The action is the same for all three pages; only the current page decides the topic. The
    // names are recorded in the order of this list, which the comparison below relies on.
    for (auto* page : {form->tsCOMInf, form->tsCntInf, form->tsCntStat}) {
        form->PageControl1->setCurrentWidget(page);
        help->trigger();
    }
    EXPECT_EQ(topics,
              (std::vector<std::string>{"LinkScout.htm", "ContrInfo.htm", "ContrTest.htm"}));
    EXPECT_EQ(warned, "") << "each topic is among the built help pages";

    // A help folder without the page.
    CommInfoOptions options;
    // No extra devices are given either, so this second window has no port to probe.
    options.discovery.scanSystem = false;
    options.usbDevices = [] { return std::vector<std::string>{}; };
    options.help = platform::HelpViewer(
        BuiltHelpFolder() / "missing", [](const std::filesystem::path&) { return true; },
        [this](QWidget*, const QString& text, const QString& caption) {
            warned = text + "/" + caption;
        });
    // Never shown: the action can be triggered without the window being visible. The warning was
    // empty until here, so the text below can only come from this viewer.
    TfrmCommInfo bare(state, nullptr, std::move(options));
    bare.findChild<QAction*>("actHelp")->trigger();
    EXPECT_EQ(warned, "Topic not found./Error");
}

}  // namespace
}  // namespace linkscout
