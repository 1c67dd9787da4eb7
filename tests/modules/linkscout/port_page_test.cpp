// The main window's port page offscreen, built from simulators: a line interface, a line
// converter, a silent port, a port another program holds, and an FTDI device; and how the
// main window's lists show texts longer than their columns.

#include <gtest/gtest.h>
#include <qtestsupport_core.h>

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolTip>
#include <QTreeWidget>
#include <array>
#include <fstream>

#include "converter_line.h"
#include "ftdi/fake_ftdi.h"
#include "held_port.h"
#include "korvan/comm/frame.h"
#include "korvan/lines/converter_protocol.h"
#include "korvan/lines/ftd2xx.h"
#include "korvan/lines/usb_devices.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/reply_dispatch.h"
#include "modules/linkscout/row_images.h"
#include "modules/linkscout/shared_state.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"
#include "support/qt/tool_tip.h"
#include "support/temp_folder.h"

namespace linkscout {
namespace {

// A main window's options whose port page lists only these serial devices.
CommInfoOptions OnlyPorts(std::vector<std::string> devices = {}) {
    CommInfoOptions options;
    options.discovery.scanSystem = false;
    options.discovery.extraDevices = std::move(devices);
    options.usbDevices = [] { return std::vector<std::string>{}; };
    return options;
}

constexpr const char* kUsbSerial =
    "\xE3\x7C"
    "ABCDEF";

class PortPage : public ::testing::Test {
  protected:
    void SetUp() override {
        test::QtApp();
        ASSERT_TRUE(korvan::BindFtd2xx(test::FakeFtdi::LibraryPath()));
        ftdi.AddDevice(kUsbSerial);
        converter.SetVersions(202, 1);
        PortTiming patient;
        patient.serial.readTotalConstant = 1000;
        patient.exchangeRoomMs = 1000;  // the pace of a loaded machine
        state.gPortList.setTiming(patient);
    }
    void TearDown() override { korvan::UnbindFtd2xx(); }

    std::unique_ptr<TfrmCommInfo> Open(const platform::Dictionary* dictionary = nullptr) {
        CommInfoOptions options;
        options.discovery.scanSystem = false;
        options.discovery.ttyClass = ttyClass;
        options.discovery.extraDevices = {interfaceLine.slavePath(), converter.path(),
                                          silent.slavePath(), held.slavePath()};
        auto form = std::make_unique<TfrmCommInfo>(state, dictionary, std::move(options));
        form->show();  // builds the port page
        return form;
    }

    test::FakeFtdi ftdi;
    test::PtyPair interfaceLine;
    test::DirectLineSim direct;
    test::LinePeer directPeer{interfaceLine.master(), direct.Responder()};
    test::ConverterLine converter;
    test::PtyPair silent;
    test::PtyPair held;
    test::HeldPort holder{held.slavePath()};
    TLinkScoutState state;
    std::filesystem::path ttyClass = "/sys/class/tty";
};

struct ExpectedRow {
    std::string caption;
    std::string value;
    PortRowState rowState;
    int image;
    bool checked;
};

TEST_F(PortPage, ShowsWhatAnswersBehindEachPort) {
    const auto form = Open();
    QTreeWidget* list = form->lvCOMInf;
    const std::vector<ExpectedRow> expected = {
        {interfaceLine.slavePath(), "Found PC-interface", PortRowState::Interface, kImageInterface,
         true},
        {converter.path(), "Found LNK v.202.1", PortRowState::Converter, kImageConverter, true},
        {silent.slavePath(), "Port free", PortRowState::Free, kImagePortFree, false},
        {held.slavePath(), "Port used", PortRowState::Used, kImagePortUsed, false},
        {korvan::GetHardwareSerial(kUsbSerial), "Found PC-interface", PortRowState::Interface,
         kImageInterface, true},
    };
    ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const auto* item = list->topLevelItem(i);
        const auto& want = expected[static_cast<std::size_t>(i)];
        SCOPED_TRACE(want.caption);
        EXPECT_EQ(item->text(0).toStdString(), want.caption);
        EXPECT_EQ(item->text(1).toStdString(), want.value);
        EXPECT_EQ(TfrmCommInfo::RowState(item), want.rowState);
        EXPECT_EQ(TfrmCommInfo::RowImage(item), want.image);
        EXPECT_EQ(item->checkState(0) == Qt::Checked, want.checked);
        // Each row keeps its port, whatever its caption.
        const Port* port = state.gPortList.GetPort(item->data(0, kPortIdRole).toInt());
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->getName(), want.caption);
    }
    EXPECT_TRUE(form->btnAnalysis->isEnabled());
    EXPECT_FALSE(form->btnConfig->isEnabled());
    EXPECT_EQ(state.VerKP, 202);
    EXPECT_EQ(state.CPNum, 8);
    EXPECT_TRUE(test::SaveArtefact(form->grab().toImage(), "linkscout-port-page.png"));

    // The converter row allows its configuration; another row does not.
    list->setCurrentItem(list->topLevelItem(1));
    form->COMInfClick();
    EXPECT_TRUE(form->btnConfig->isEnabled());
    list->setCurrentItem(list->topLevelItem(0));
    form->COMInfClick();
    EXPECT_FALSE(form->btnConfig->isEnabled());

    // A column click inverts every check box: only the free and the used port are ticked, and
    // a used port is nothing to analyse. A second click restores the ticks.
    form->lvCOMInfColumnClick();
    list->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    form->COMInfClick();
    EXPECT_EQ(list->topLevelItem(3)->checkState(0), Qt::Checked);
    EXPECT_FALSE(form->btnAnalysis->isEnabled());
    list->topLevelItem(2)->setCheckState(0, Qt::Checked);
    form->lvCOMInfColumnClick();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        EXPECT_EQ(list->topLevelItem(i)->checkState(0) == Qt::Checked,
                  expected[static_cast<std::size_t>(i)].checked);
    EXPECT_TRUE(form->btnAnalysis->isEnabled());
}

// The console's row says why it is used, in every language of the dictionary.
TEST_F(PortPage, LeavesTheKernelsConsoleAlone) {
    test::TempFolder sys;
    std::filesystem::create_directories(sys.path() / "console");
    std::ofstream(sys.path() / "console" / "active")
        << "tty0 " << std::filesystem::path(interfaceLine.slavePath()).filename().string() << "\n";
    ttyClass = sys.path();
    auto dictionary = platform::Dictionary::Open(
        std::filesystem::path(LINKSCOUT_MODULE).parent_path() / "LinkScout.mld");
    ASSERT_TRUE(dictionary);
    const struct {
        const char* language;
        const char* text;
    } cases[] = {{"English", "Port used (system console)"},
                 {"German", "Anschluss belegt (Systemkonsole)"},
                 {"Russian", "Порт занят (системная консоль)"}};
    for (const auto& c : cases) {
        dictionary->setLanguage(dictionary->findLanguage(c.language));
        const auto form = Open(&*dictionary);
        const auto* console = form->lvCOMInf->topLevelItem(0);
        ASSERT_NE(console, nullptr);
        EXPECT_EQ(console->text(1).toStdString(), c.text);
        EXPECT_EQ(TfrmCommInfo::RowImage(console), kImagePortUsed);
        EXPECT_EQ(TfrmCommInfo::RowState(console), PortRowState::Used);
        EXPECT_EQ(console->checkState(0), Qt::Unchecked);
    }
    EXPECT_TRUE(direct.Requests().empty()) << "probe bytes went to the console";
}

TEST_F(PortPage, TranslatedRowsKeepTheirState) {
    auto dictionary = platform::Dictionary::Open(
        std::filesystem::path(LINKSCOUT_MODULE).parent_path() / "LinkScout.mld");
    ASSERT_TRUE(dictionary);
    dictionary->setLanguage(dictionary->findLanguage("German"));
    const auto form = Open(&*dictionary);
    QTreeWidget* list = form->lvCOMInf;
    ASSERT_EQ(list->topLevelItemCount(), 5);
    EXPECT_EQ(list->topLevelItem(1)->text(1), "LNK gefunden v.202.1");
    EXPECT_EQ(list->topLevelItem(3)->text(1), "Anschluss belegt");
    EXPECT_EQ(TfrmCommInfo::RowState(list->topLevelItem(3)), PortRowState::Used);
    // Only the used port ticked: nothing to analyse, whatever the language.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setCheckState(0, i == 3 ? Qt::Checked : Qt::Unchecked);
    form->COMInfClick();
    EXPECT_FALSE(form->btnAnalysis->isEnabled());
    EXPECT_TRUE(test::SaveArtefact(form->grab().toImage(), "linkscout-port-page-german.png"));
}

// Sets a converter's active lines and line 2's four address masks with its own commands.
void Configure(test::ConverterLine& converter, const std::string& active,
               const std::array<std::uint32_t, 4>& lineTwo) {
    const auto send = [&](const std::string& payload) {
        converter.sim.Answer(korvan::WrapSendString(payload));
    };
    send(std::string("\x80\x80\xFA") + active);
    for (std::size_t g = 0; g < lineTwo.size(); ++g)
        send(std::string("\x82\x81\xFE") + static_cast<char>(korvan::lnk::kBanks[g]) +
             korvan::lnk::HexDigits(lineTwo[g], 8));
}

std::array<std::uint32_t, 4> LineTwoMasks(test::ConverterLine& converter) {
    return {converter.sim.Bank(2, 0), converter.sim.Bank(2, 1), converter.sim.Bank(2, 2),
            converter.sim.Bank(2, 3)};
}

// The port page reads each converter's configuration and writes it back. A converter that
// does not report it (no answer to $F8 and $F9) keeps its own: neither emptied nor given the
// configuration of the converter read before it.
TEST(PortPageConverters, EachKeepsItsOwnConfiguration) {
    test::QtApp();
    test::ConverterLine reporting;
    reporting.SetVersions(202, 1);
    test::ConverterLine silent;
    Configure(reporting, "0002", {0xF, 0xF0, 0xF00, 0xF000});
    Configure(silent, "0005", {0x11, 0x22, 0x33, 0x44});

    TLinkScoutState state;
    PortTiming patient;
    patient.serial.readTotalConstant = 1000;
    patient.exchangeRoomMs = 1000;  // the pace of a loaded machine
    state.gPortList.setTiming(patient);
    TfrmCommInfo form(state, nullptr, OnlyPorts({reporting.path(), silent.path()}));
    form.show();

    ASSERT_EQ(form.lvCOMInf->topLevelItemCount(), 2);
    EXPECT_EQ(form.lvCOMInf->topLevelItem(0)->text(1), "Found LNK v.202.1");
    EXPECT_EQ(form.lvCOMInf->topLevelItem(1)->text(1), "Found LNK v. Unknown");
    EXPECT_EQ(reporting.sim.ActiveLines(), 0x0002);
    EXPECT_EQ(silent.sim.ActiveLines(), 0x0005);
    EXPECT_EQ(LineTwoMasks(silent), (std::array<std::uint32_t, 4>{0x11, 0x22, 0x33, 0x44}));
}

// A converter that never answers the write-back of a mask and its stop (each sent three times):
// its row does not say it was found as usual but what may be left changed.
TEST(PortPageConverters, ARowSaysWhatAnUnansweredUndoMayHaveLeftChanged) {
    test::QtApp();
    test::ConverterLine converter;
    converter.SetVersions(202, 1);
    Configure(converter, "0002", {0xF, 0xF0, 0xF00, 0xF000});
    // Line 1's second bank, which goes back through the line byte $82.
    converter.sim.Answer(
        korvan::WrapSendString(std::string("\x81\x81\xFE\x82") + korvan::lnk::HexDigits(0xF0, 8)));
    const std::string writeBack = std::string("\x82\x81\xFE\x82") + korvan::lnk::HexDigits(0xF0, 8);
    const std::string stop = "\x80\x80\xF2";
    converter.sim.SetSilentFor([&](const std::string& p) { return p == writeBack || p == stop; });

    TLinkScoutState state;
    PortTiming patient;
    patient.serial.readTotalConstant = 1000;
    patient.exchangeRoomMs = 1000;  // the pace of a loaded machine
    state.gPortList.setTiming(patient);
    TfrmCommInfo form(state, nullptr, OnlyPorts({converter.path()}));
    const auto before = converter.sim.RequestCount();
    form.show();

    ASSERT_EQ(form.lvCOMInf->topLevelItemCount(), 1);
    EXPECT_EQ(form.lvCOMInf->topLevelItem(0)->text(1),
              "LNK may be left changed: masks of line 2, converter started");
    const auto all = converter.sim.Requests();
    const std::vector<std::string> requests(all.begin() + static_cast<std::ptrdiff_t>(before),
                                            all.end());
    EXPECT_EQ(std::count(requests.begin(), requests.end(), writeBack), 3);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), stop), 3);
    converter.sim.SetSilentFor({});
}

TEST_F(PortPage, IsBuiltAgainEachTimeItIsShownNotWhenRestoredAndReleasedWithTheWindow) {
    auto form = Open();
    EXPECT_EQ(state.gPortList.Count(), 5);
    EXPECT_EQ(state.Views.load(), &form->views());
    form->hide();
    form->show();
    EXPECT_EQ(form->lvCOMInf->topLevelItemCount(), 5);
    EXPECT_EQ(state.gPortList.Count(), 5) << "the list was rebuilt, not added to";

    // Minimised and restored, the page stays as the user left it, and no port is probed.
    form->lvCOMInf->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    const auto requests = direct.Requests().size();
    form->setWindowState(Qt::WindowMinimized);
    form->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(form->lvCOMInf->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(direct.Requests().size(), requests);

    form.reset();
    EXPECT_EQ(state.gPortList.Count(), 0);
    EXPECT_EQ(state.Views.load(), nullptr);
}

}  // namespace
}  // namespace linkscout

namespace linkscout {
namespace {

TEST(ControllerRows, TheDispatcherWritesModelsAndLostControllersIntoTheirRows) {
    test::QtApp();
    TLinkScoutState state;
    TfrmCommInfo form(state, nullptr, OnlyPorts());
    for (int a = 1; a <= 3; ++a) {
        auto* item = new QTreeWidgetItem(form.lvCntInf, {QString("Address %1").arg(a), ""});
        TCntAddress record;
        record.Address = static_cast<std::uint16_t>(a);
        record.Line = 1;
        item->setData(0, kRecordRole, QVariant::fromValue(record));
        item->setCheckState(0, Qt::Unchecked);
    }
    state.CPNum = 8;
    state.NumberCNTonLNK = 32;
    state.LNKRowBase = 0;
    state.CheckLNKFlag = true;
    const std::string filler = "\x80\x80\x80\x80";
    const auto reply = [](int line, int addr, std::uint8_t code, const std::string& data) {
        return test::ConverterSim::Code(line, addr, code) + data + "\x80";
    };
    DispatchLNKReply(state, reply(1, 2, 0xCC, filler + "200310"), 0);
    DispatchLNKReply(state, reply(1, 3, 0xD2, ""), 0);
    DispatchLNKReply(state, reply(2, 3, 0xD2, ""), 0);  // row 34: none

    const auto* vg = form.lvCntInf->topLevelItem(1);
    EXPECT_EQ(vg->text(1), "VG 0412 ver.3");
    EXPECT_EQ(TfrmCommInfo::RowImage(vg), kImageIdentified);
    EXPECT_EQ(vg->checkState(0), Qt::Checked);
    const auto record = vg->data(0, kRecordRole).value<TCntAddress>();
    EXPECT_EQ(record.ContrType, 32);
    EXPECT_EQ(record.ContrVer, 3);
    EXPECT_EQ(record.VGExtend, 16);
    EXPECT_EQ(record.Address, 2);

    const auto* lost = form.lvCntInf->topLevelItem(2);
    EXPECT_EQ(lost->text(1), "No response");
    EXPECT_EQ(TfrmCommInfo::RowImage(lost), kImageNoResponse);
    EXPECT_EQ(form.lvCntInf->topLevelItem(0)->text(1), "");
}

}  // namespace
}  // namespace linkscout

namespace linkscout {
namespace {

// A controller caption (port, line, address) is shown whole: its column follows the longest.
// A port name longer than its column is cut in the middle and shows itself whole as its
// tooltip; a text that fits has none.
TEST(Lists, ShowLongTextsWholeOrAsTheirTooltip) {
    test::QtApp();
    TLinkScoutState state;
    TfrmCommInfo form(state, nullptr, OnlyPorts());
    form.show();
    const auto tip = [&](QTreeWidget* list, int row, int column) {
        test::AskToolTip(list->viewport(),
                         list->visualRect(list->model()->index(row, column)).center());
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };

    const QString longPort = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    new QTreeWidgetItem(form.lvCOMInf, {longPort, "Port free"});
    new QTreeWidgetItem(form.lvCOMInf, {"COM1", "Port free"});
    EXPECT_EQ(tip(form.lvCOMInf, 0, 0), longPort);
    EXPECT_EQ(tip(form.lvCOMInf, 1, 0), "");

    form.PageControl1->setCurrentWidget(form.tsCntInf);
    QTreeWidget* controllers = form.lvCntInf;
    new QTreeWidgetItem(controllers, {"/dev/pts/2:Line 1 (01h) Address 117 (75h)", "KT 120 ver.5"});
    new QTreeWidgetItem(controllers, {longPort + ":Line 16 (10h) Address 120 (78h)", ""});
    const int longest =
        controllers->fontMetrics().horizontalAdvance(controllers->topLevelItem(1)->text(0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return controllers->columnWidth(0) > longest; }))
        << controllers->columnWidth(0);
    EXPECT_EQ(tip(controllers, 0, 0), "");
    EXPECT_EQ(tip(controllers, 0, 1), "");
    test::HideToolTip();
    EXPECT_TRUE(test::SaveArtefact(form.grab().toImage(), "linkscout-controller-rows-long.png"));
}

}  // namespace
}  // namespace linkscout
