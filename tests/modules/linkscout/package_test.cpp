// The unattended test export, called through dlopen as an outside program calls it, against
// controller lines on pseudo-terminals.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "held_port.h"
#include "ksh/lang.h"
#include "ksh/plugin_api.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "module_host.h"
#include "modules/linkscout/serial_ports.h"
#include "modules/linkscout/settings.h"
#include "platform/settings_store.h"

namespace {

using test::Bytes;

constexpr std::uint8_t kHigh = 0x80;

// Flips the lowest bit of the last byte but one, so '4' (0x34) becomes '5' (0x35) while the length
// and the final byte stay as they were. The frame must have at least two bytes, or the index wraps
// round.
Bytes Spoilt(Bytes frame) {
    frame[frame.size() - 2] ^= 0x01;  // a wrong checksum digit
    return frame;
}

// A line interface whose controllers answer status requests as told: answers(address, n)
// for the n-th request to that address (from 1) says whether the answer is correct; every
// other address gets a frame whose check fails, at once.
class InterfaceLine {
  public:
    using Script = std::function<bool(int address, int nth)>;
    explicit InterfaceLine(Script script)
        : script_(std::move(script)),
          peer_(pty_.master(), [this](const Bytes& f) { return Answer(f); }) {}
    const std::string& path() const { return pty_.slavePath(); }

  private:
    // Builds the reply to one request: a correct answer is prepared first, then the script decides
    // whether it goes out whole or spoilt.
    Bytes Answer(const Bytes& frame) {
        const auto payload = test::LinePeer::PayloadOf(frame);
        // Below two bytes there is no address and command pair to echo, so the reply is empty.
        if (!payload || payload->size() < 2) return {};
        // This request is answered before the address is taken, so it is neither counted nor shown
        // to the script. Otherwise 0x80 would pass for a request to address 0 and shift that
        // address's count.
        if (*payload == Bytes{char(kHigh), char(0x95)})
            return test::LinePeer::Answer(*payload + "00000000");
        // The cast comes first because char may be signed. The low seven bits are the address:
        // 0x81 gives 1 and 0xFF gives 127.
        const int address = static_cast<std::uint8_t>((*payload)[0]) & 0x7F;
        const Bytes answer = test::LinePeer::Answer(payload->substr(0, 2) +
                                                    Bytes{char(0x81), char(0x80), char(0x80)});
        // A new map entry starts at 0 and is raised before the call, so the first request has n =
        // 1. The counts last as long as the object and run on through a second Run.
        return script_(address, ++count_[address]) ? answer : Spoilt(answer);
    }

    Script script_;
    std::map<int, int> count_;
    test::PtyPair pty_;
    // Declared last because it is built from pty_ and its callback uses script_ and count_; it is
    // also destroyed first, before the things it uses.
    test::LinePeer peer_;
};

// Gives each test its own host folder and loaded module, with settings stored before Run. Ports go
// in through the environment variable and results come back through Report.log.
class UnattendedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SettingsStore user(platform::SettingsScope::User, host.userSettings());
        platform::SettingsStore system(platform::SettingsScope::System, host.systemSettings());
        // The scripted addresses go up to 3; a lower bound would lose the row of the third line.
        ASSERT_TRUE(user.writeString(linkscout::kSettingsKey, linkscout::kNumberOfCntValue, "3"));
        // Patient reads: a loaded machine never turns an answer into silence.
        ASSERT_TRUE(
            user.writeString(linkscout::kSettingsKey, linkscout::kReadTimeoutValue, "1500"));
        // With the system scan off, the machine's own ports stay out of the report, which the
        // tests compare in full.
        ASSERT_TRUE(system.writeString("Software\\Korvan\\SerialPorts", "ScanSystem", "False"));
    }
    // The variable outlives the test, so a later one would otherwise inherit these ports.
    void TearDown() override { ::unsetenv(linkscout::kExtraDevicesEnvironment); }

    void Run() { host.Export<TExecutePackage>("ExecutePackage")(); }
    std::string Report() { return test::ReadText(host.modules() / "Report.log"); }

    test::LinkScoutHost host;
};

TEST_F(UnattendedTest, ReportsEveryPortAndEachAnsweringAddress) {
    // The first request finds the address and is not among the 100 counted, which are n = 2 to
    // 101. Three misses within that range leave 97.
    const std::set<int> misses = {2, 40, 80};
    InterfaceLine always([](int a, int) { return a == 1; });
    InterfaceLine mostly([&](int a, int n) { return a == 2 && !misses.count(n); });
    // Only the finding request succeeds, so the address gets its row but all 100 counted requests
    // fail, giving 0 (0%).
    InterfaceLine once([](int a, int n) { return a == 3 && n == 1; });
    test::PtyPair silent;
    test::PtyPair held;
    test::HeldPort holder(held.slavePath());
    const std::string ports = always.path() + ":" + mostly.path() + ":" + once.path() + ":" +
                              silent.slavePath() + ":" + held.slavePath();
    ::setenv(linkscout::kExtraDevicesEnvironment, ports.c_str(), 1);

    Run();
    const std::string expected =
        always.path() + " - Found PC-interface\r\n" + "-> " + always.path() +
        ":Address 1 (01h)100 (100%) correct responses\r\n" + mostly.path() +
        " - Found PC-interface\r\n" + "-> " + mostly.path() +
        ":Address 2 (02h)97 (97%) correct responses\r\n" + once.path() +
        " - Found PC-interface\r\n" + "-> " + once.path() +
        ":Address 3 (03h)0 (0%) correct responses\r\n" + silent.slavePath() + " - Port free\r\n" +
        held.slavePath() + " - Port used\r\n";
    // Comparing the whole file also checks the order of the ports, the line ends and that nothing
    // else was written.
    EXPECT_EQ(Report(), expected);

    // A second run appends; the first answers of the scripted controllers are behind them now.
    ::setenv(linkscout::kExtraDevicesEnvironment, (always.path() + ":" + held.slavePath()).c_str(),
             1);
    Run();
    EXPECT_EQ(Report(), expected + always.path() + " - Found PC-interface\r\n" + "-> " +
                            always.path() + ":Address 1 (01h)100 (100%) correct responses\r\n" +
                            held.slavePath() + " - Port used\r\n");
}

TEST_F(UnattendedTest, AsksFromAddressZeroToTheLastARequestCanCarry) {
    platform::SettingsStore user(platform::SettingsScope::User, host.userSettings());
    // This replaces the 3 from SetUp. 200 is more than seven bits can hold, so the requests must
    // end at 127: a request for 128 would be masked to 0 and answered as that address.
    ASSERT_TRUE(user.writeString(linkscout::kSettingsKey, linkscout::kNumberOfCntValue, "200"));
    // Four counted requests for each address found keep the long run short and show up as "4
    // (100%)".
    ASSERT_TRUE(user.writeString(linkscout::kSettingsKey, linkscout::kCountOfTestValue, "4"));
    const std::set<int> answering = {0, 125, 126, 127};
    InterfaceLine line([&](int a, int) { return answering.count(a) != 0; });
    ::setenv(linkscout::kExtraDevicesEnvironment, line.path().c_str(), 1);

    Run();
    std::string expected = line.path() + " - Found PC-interface\r\n";
    for (const auto& [n, hex] :
         {std::pair{0, "00"}, std::pair{125, "7D"}, std::pair{126, "7E"}, std::pair{127, "7F"}})
        expected += "-> " + line.path() + ":Address " + std::to_string(n) + " (" + hex +
                    "h)4 (100%) correct responses\r\n";
    EXPECT_EQ(Report(), expected);
}

TEST_F(UnattendedTest, AnUnwritableReportIsLoggedAndTheRunEnds) {
    std::filesystem::create_directories(host.modules() / "Report.log");  // a folder in its place
    Run();
    // The log is looked for in root(), the data folder set by the host, and not beside the report
    // in Modules.
    const auto log = test::ReadText(host.root() / "error.log");
    EXPECT_NE(log.find("Cannot open the report"), std::string::npos) << log;
}

TEST(ModuleName, FollowsTheHostsLanguage) {
    test::LinkScoutHost host;
    // Writes to the same folder the host's environment variable names, so each language stored
    // below reaches the loaded module without loading it again.
    platform::SettingsStore user(platform::SettingsScope::User, host.userSettings());
    const auto name = host.Export<TGetModuleName>("GetModuleName");
    const auto desc = host.Export<TGetModuleDesc>("GetModuleDesc");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(desc, nullptr);
    unsigned char buffer[KSH_NAME_BUFFER_SIZE] = {};
    // Only the limit given to the export varies; the read limit stays fixed. A shortened text
    // therefore comes from the export and not from reading it back.
    const auto call = [&](auto fn, std::int32_t maxLen) {
        fn(buffer, maxLen);
        return ksh::ReadModuleString(buffer, KSH_NAME_MAX_LENGTH);
    };
    EXPECT_EQ(call(name, 255), "Controller information") << "no language stored";
    ASSERT_TRUE(ksh::WriteLanguage(user, "German"));
    EXPECT_EQ(call(name, 255), "Controller-Informationen");
    EXPECT_EQ(call(desc, 255), "Informationen über Controller abrufen");
    ASSERT_TRUE(ksh::WriteLanguage(user, "Russian"));
    EXPECT_EQ(call(name, 255), "Информация о контроллерах");
    ASSERT_TRUE(ksh::WriteLanguage(user, "English"));
    EXPECT_EQ(call(name, 255), "Controller information") << "language 0 is never chosen";
    ASSERT_TRUE(ksh::WriteLanguage(user, "Klingon"));
    // An unknown language still gives a name, and a limit of 10 cuts "Controller information" to
    // its first ten characters.
    EXPECT_EQ(call(name, 10), "Controller");
}

}  // namespace
