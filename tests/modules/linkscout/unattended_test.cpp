/*
 * Checks the unattended report from its smallest parts up to a whole run. Percentages and address
 * lines are compared as plain values first. Port discovery is then fed from a temporary folder
 * shaped like the kernel's tty class folder and from a settings store in another one, so the
 * host's own ports do not matter. The last test hands a discovered pseudo-terminal to the run and
 * compares the full report text.
 */
#include "modules/linkscout/unattended_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/serial_ports.h"
#include "modules/linkscout/shared_state.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"

namespace linkscout {
namespace {

// The exact halves are the telling cases: 1/8 is 12.5 and gives 12, 3/8 is 37.5 and gives 38,
// 1/200 is 0.5 and gives 0, 3/200 is 1.5 and gives 2. Rounding halves up would break the first and
// third.
TEST(UnattendedReport, PercentRoundsHalvesToEven) {
    struct Case {
        std::int64_t k, count, percent;
    };
    for (const auto& c :
         {Case{1, 8, 12}, Case{3, 8, 38}, Case{5, 8, 62}, Case{97, 100, 97}, Case{0, 100, 0},
          Case{100, 100, 100}, Case{1, 3, 33}, Case{2, 3, 67}, Case{1, 200, 0}, Case{3, 200, 2}})
        EXPECT_EQ(RoundedPercent(c.k, c.count), c.percent) << c.k << "/" << c.count;
}

TEST(UnattendedReport, AddressLineAsTheReportWritesIt) {
    // The address appears in decimal and as two hex digits, and the count follows the bracket with
    // no space between.
    EXPECT_EQ(AddressLine("COM1", 10, 97, 100),
              "-> COM1:Address 10 (0Ah)97 (97%) correct responses");
    EXPECT_EQ(AddressLine("COM2", 0, 1, 8), "-> COM2:Address 0 (00h)1 (12%) correct responses");
}

TEST(SerialPorts, ValueNamesBecomePortNames) {
    // The number moves up by one, as Serial counts from 0 and COM from 1. Names outside the
    // pattern, the two-digit Serial10 among them, come back unchanged.
    EXPECT_EQ(PortNameFromValueName("Serial0"), "COM1");
    EXPECT_EQ(PortNameFromValueName("Serial3"), "COM4");
    EXPECT_EQ(PortNameFromValueName("\\Device\\Serial0"), "\\Device\\Serial0");
    EXPECT_EQ(PortNameFromValueName("Serial10"), "Serial10");
    EXPECT_EQ(PortNameFromValueName("/dev/pts/3"), "/dev/pts/3");
}

TEST(SerialPorts, KernelPortsThenExtraDevicesEachOnceWithTheConsoleMarked) {
    test::TempFolder sys;
    // Makes one entry of the class folder; a null type leaves the type file out altogether, which
    // differs from a type of 0.
    const auto add = [&](const std::string& name, bool device, const char* type) {
        std::filesystem::create_directories(sys.path() / name);
        if (device) std::filesystem::create_directories(sys.path() / name / "device");
        if (type) std::ofstream(sys.path() / name / "type") << type << "\n";
    };
    add("ttyS1", true, "4");
    add("ttyS0", true, "4");
    add("ttyS2", true, "0");  // listed by the kernel, no UART behind it
    add("ttyUSB0", true, nullptr);
    add("tty0", false, nullptr);
    add("ttyS10", true, "4");
    add("console", false, nullptr);
    // Of the two consoles named, only ttyS1 is a listed port, so the mark lands on COM2 alone.
    std::ofstream(sys.path() / "console" / "active") << "tty0 ttyS1\n";

    test::TempFolder settingsFolder;
    platform::SettingsStore system(platform::SettingsScope::System, settingsFolder.path());
    ASSERT_TRUE(
        system.writeString("Software\\Korvan\\SerialPorts", "Extra", "/dev/pts/7;/dev/ttyUSB0"));
    // The setting separates devices with semicolons, this string with colons. Its empty item is
    // dropped, and /dev/pts/7, present in both, is listed once.
    auto discovery = SerialDiscoveryFrom(system, "/dev/pts/8::/dev/pts/7");
    discovery.ttyClass = sys.path();
    const auto ports = ListSerialComm(discovery);
    std::vector<std::string> names;
    for (const auto& p : ports)
        names.push_back(p.valueName + "=" + p.portName + (p.console ? " console" : ""));
    // /dev/ttyUSB0 stands before /dev/pts/7 although the setting names it second: the scan had
    // already found it.
    EXPECT_EQ(names, (std::vector<std::string>{"COM1=COM1", "COM2=COM2 console", "COM11=COM11",
                                               "/dev/ttyUSB0=/dev/ttyUSB0", "/dev/pts/7=/dev/pts/7",
                                               "/dev/pts/8=/dev/pts/8"}));

    // With scanning off and no second list, just the two devices of the Extra value remain.
    ASSERT_TRUE(system.writeString("Software\\Korvan\\SerialPorts", "ScanSystem", "False"));
    discovery = SerialDiscoveryFrom(system, nullptr);
    discovery.ttyClass = sys.path();
    EXPECT_EQ(ListSerialComm(discovery).size(), 2u);
}

// The port the kernel writes its console to is reported used, saying why, and never opened,
// even with a line interface behind it.
TEST(UnattendedRun, LeavesTheKernelsConsoleAlone) {
    test::PtyPair pty;
    test::DirectLineSim line;
    line.AddController(1);
    // Uses both pty and line, so it is declared after them and destroyed before them.
    test::LinePeer peer(pty.master(), line.Responder());
    test::TempFolder sys;
    std::filesystem::create_directories(sys.path() / "console");
    // Only the last part of the path is written, for example 3 for /dev/pts/3, and that must be
    // enough to match the port.
    std::ofstream(sys.path() / "console" / "active")
        << std::filesystem::path(pty.slavePath()).filename().string() << "\n";
    SerialDiscovery discovery;
    discovery.scanSystem = false;
    discovery.ttyClass = sys.path();
    discovery.extraDevices = {pty.slavePath()};

    TLinkScoutState state;
    std::ostringstream report;
    RunUnattendedTest(report, state, ListSerialComm(discovery));
    EXPECT_EQ(report.str(), pty.slavePath() + " - Port used (system console)\r\n");
    // The peer stands ready to answer, so an empty request list shows that no query reached the
    // line.
    EXPECT_TRUE(line.Requests().empty());
}

}  // namespace
}  // namespace linkscout
