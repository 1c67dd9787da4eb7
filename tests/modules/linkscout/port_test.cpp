/*
 * Tests the port layer without hardware, from status decoding up to a whole unattended test. On
 * the serial side a Port opens the slave end of a pseudo-terminal, and the test or a simulated
 * peer plays the device on the master end; on the USB side it calls a fake D2XX library. Where a
 * wait has to be cut short, a second thread does the reading. Both fixtures point the data folder
 * at a temporary folder, so that error.log can be read back there.
 */
#include "modules/linkscout/port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "ftdi/fake_ftdi.h"
#include "korvan/lines/ftd2xx.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/unattended_test.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

namespace linkscout {
namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

// Reads wait long, so that a loaded machine never turns a sent byte into silence; silence
// itself is only waited for where a test needs it.
PortTiming Patient(std::uint32_t readMs = 2000) {
    PortTiming t;
    t.serial.readTotalConstant = readMs;
    t.exchangeRoomMs = 1000;  // the pace of a loaded machine
    return t;
}

void WriteMaster(const test::PtyPair& pty, std::string_view bytes) {
    ASSERT_EQ(::write(pty.master(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The index counts payload bytes from 1. Model 1 takes two bytes of seven bits each: 85h 9Fh at
// index 3 give 05h and 1Fh, so 0x051F. Model 3 takes three bytes and a fourth whose low bits hold
// their top bits: 81h 82h 83h with 87h stay 0x818283, while three times FFh with 80h becomes
// 0x7F7F7F. A payload that ends too early, or an index of 0, gives no value rather than a status
// of 0.
TEST(ConvertStatus, DecodesBothLayoutsAndRefusesShortPayloads) {
    struct Case {
        std::string payload;
        std::size_t idx;
        int model;
        std::optional<std::int32_t> status;
    };
    const Case cases[] = {
        {Bytes({0x81, 0xA0, 0x85, 0x9F}), 3, 1, 0x051F},
        {Bytes({0x81, 0xA0, 0x81, 0x82, 0x83, 0x87}), 3, 3, 0x818283},
        {Bytes({0x81, 0xA0, 0xFF, 0xFF, 0xFF, 0x80}), 3, 3, 0x7F7F7F},
        {Bytes({0x81, 0xA0, 0x85}), 3, 1, std::nullopt},
        {Bytes({0x81, 0xA0, 0x81, 0x82, 0x83}), 3, 3, std::nullopt},
        {"", 1, 1, std::nullopt},
        {Bytes({0x81, 0xA0}), 0, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Port::ConvertStatus(c.payload, c.idx, c.model), c.status)
            << "model " << c.model << " idx " << c.idx << " size " << c.payload.size();
}

// Ids are positions in creation order. A name used twice gets a second port, 0 and 3 here, and the
// look-up returns the lower id. The two USB serials differ only in their second byte, which moves
// the address limit from 1 to 124. After Clear the numbering starts at 0 again, so an id kept from
// before may mean another port.
TEST(PortList, NamesAddressLimitsAndLookUp) {
    PortList list;
    EXPECT_EQ(list.GetPort(0), nullptr);
    const std::string single = Bytes({0xE3, 0xB1, 'A', 'B', 'C', 'D', 'E', 'F'});
    const std::string other = Bytes({0xE3, 0x7C, 'A', 'B', 'C', 'D', 'E', 'F'});
    EXPECT_EQ(list.CreatePort("COM1", false), 0);
    EXPECT_EQ(list.CreatePort(single, true), 1);
    EXPECT_EQ(list.CreatePort(other, true), 2);
    EXPECT_EQ(list.CreatePort("COM1", false), 3);
    EXPECT_EQ(list.GetPort(0)->getMaxAddresses(), 124);
    EXPECT_EQ(list.GetPort(1)->getMaxAddresses(), 1);
    EXPECT_EQ(list.GetPort(2)->getMaxAddresses(), 124);
    EXPECT_EQ(list.GetPort(0)->getName(), "COM1");
    EXPECT_FALSE(list.GetPort(1)->getName().empty());
    EXPECT_EQ(list.FindIdByName("COM1"), 0);
    EXPECT_EQ(list.FindIdByName(list.GetPort(2)->getName()), 2);
    EXPECT_EQ(list.FindIdByName("COM9"), -1);
    EXPECT_EQ(list.GetPort(4), nullptr);
    EXPECT_EQ(list.GetPort(-1), nullptr);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.CreatePort("COM2", false), 0);
}

// Tests give pty.slavePath() to their Port and act as the device on pty.master(). TearDown resets
// the data folder before the members are destroyed, so the setting does not outlive the temporary
// folder.
class SerialPortLayer : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetDataFolder(logs.path()); }
    void TearDown() override { platform::SetDataFolder({}); }
    test::TempFolder logs;
    test::PtyPair pty;
};

// A false result does not tell whether the text changed: silence leaves it as it was, while a torn
// frame leaves the part received. Bytes ahead of the '*' are dropped.
TEST_F(SerialPortLayer, ReadsOneFrameAndKeepsTheTextOnSilence) {
    Port port(pty.slavePath(), false, Patient(300));
    EXPECT_TRUE(port.Close()) << "closing a closed port";
    std::string s = "before";
    EXPECT_FALSE(port.GetFromController(s)) << "silence";
    EXPECT_EQ(s, "before");
    EXPECT_TRUE(port.IsOpen()) << "opened on demand";

    WriteMaster(pty, "xy*AB12#");
    EXPECT_TRUE(port.GetFromController(s));
    EXPECT_EQ(s, "*AB12#");

    WriteMaster(pty, "*AB");
    EXPECT_FALSE(port.GetFromController(s)) << "torn frame";
    EXPECT_EQ(s, "*AB");
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortLayer, BoundsNoiseAndEndlessFramesAndDropsTheirRest) {
    Port port(pty.slavePath(), false, Patient(300));
    ASSERT_TRUE(port.Open());
    struct Case {
        const char* what;
        std::string flood;  // ends in a frame that must not be taken for the next answer
        std::size_t kept;   // what the failed read leaves in its text
    };
    const Case cases[] = {
        {"no frame start within the bound", std::string(300, 'x') + "*AB12#", 4},
        {"no frame end within the bound", "*" + std::string(300, 'A') + "#*AB12#", 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string s = "kept";
        // The whole flood, 306 or 308 bytes, is written before the read. With no '*' inside the
        // bound the text stays "kept", 4 characters; after a '*' it holds the 255 taken so far.
        // What lies behind the bound must be discarded too, or the next read would return the
        // *AB12# at the flood's end.
        WriteMaster(pty, c.flood);
        EXPECT_FALSE(port.GetFromController(s));
        EXPECT_EQ(s.size(), c.kept);
        EXPECT_FALSE(port.GetFromController(s)) << "the rest of the flood was read";
        WriteMaster(pty, "*CD34#");
        EXPECT_TRUE(port.GetFromController(s));
        EXPECT_EQ(s, "*CD34#");
    }
}

// A wait for a byte on a silent line, at a read time-out of a minute: a stop ends it within a
// slice, quiet waits after the quiet time.
TEST_F(SerialPortLayer, WaitsEndAtAStopAndAfterTheQuietTime) {
    PortTiming timing = Patient(60000);
    timing.quietMs = 200;
    Port port(pty.slavePath(), false, timing);
    ASSERT_TRUE(port.Open());
    std::atomic<bool> stop{false};
    struct Case {
        const char* what;
        bool stoppable, quiet;
    };
    for (const Case& c : {Case{"a stop", true, false}, Case{"quiet waits", false, true}}) {
        SCOPED_TRACE(c.what);
        std::string s;
        // s is declared ahead of the future and so outlives it: the destructor of a future from
        // std::async waits for the task, which may still write to s.
        auto read = std::async(std::launch::async, [&] {
            const PortWaits waits(
                &port, c.stoppable ? StopCheck([&] { return stop.load(); }) : nullptr, c.quiet);
            return port.GetFromController(s);
        });
        stop = c.stoppable;
        ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(read.get());
    }
    WriteMaster(pty, "*AB12#");
    std::string s;
    EXPECT_TRUE(port.GetFromController(s)) << "the stop and the quiet waits ended with their scope";
    EXPECT_EQ(port.BytesHeard(), 6u);
}

// A worker's read on a line that trickles a byte every 20 ms, at a read time-out of a minute:
// the bytes never let a wait for a byte end by time, yet a stop ends the read at the next byte.
TEST_F(SerialPortLayer, AStopEndsAReadWhileBytesKeepArriving) {
    PortTiming timing = Patient(60000);
    timing.quietMs = 200;
    Port port(pty.slavePath(), false, timing);
    ASSERT_TRUE(port.Open());
    std::atomic<bool> stop{false}, quit{false};
    std::atomic<int> written{0};
    // No '#' ever comes, and at 20 ms a byte a bound of 255 bytes lies about 5 s away, so neither
    // a complete frame nor the bound ends the read within the times tested.
    std::thread trickle([&] {
        while (!quit) {
            WriteMaster(pty, "*");  // a frame that never ends
            ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const PortWaits waits(
        &port, [&] { return stop.load(); }, false);
    using Clock = std::chrono::steady_clock;
    std::string s;
    auto read = std::async(std::launch::async, [&] { return port.GetFromController(s); });
    // The stop has to come while bytes are flowing, so five are awaited first, at least 80 ms of
    // trickle.
    ASSERT_TRUE(std::async(std::launch::async, [&] {
                    while (written < 5) std::this_thread::yield();
                }).wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    const auto stopped = Clock::now();
    stop = true;
    ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << "the stop was not seen between bytes";
    EXPECT_FALSE(read.get());
    EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(500));
    quit = true;
    trickle.join();
}

// The unattended test on a line interface that answers address 1 with more than the read
// bound at 9600-baud pace: the rest arrives after the bound tripped and is dropped, not read as
// the answer to silent address 2.
TEST(UnattendedAtLinePace, AnOverlongAnswerIsDroppedWholeAndASilentAddressLeftOut) {
    test::PtyPair pty;
    test::LinePeer peer(pty.master());
    std::mutex mutex;
    std::thread writer;
    peer.SetResponder([&](const test::Bytes& frame) -> test::Bytes {
        const auto p = test::LinePeer::PayloadOf(frame);
        if (p == Bytes({0x80, 0x95})) return test::LinePeer::Answer(*p);
        if (p != Bytes({0x81, 0xA0})) return {};  // addresses 0 and 2 are silent
        std::lock_guard lock(mutex);
        // A thread of its own sends the flood, so the responder can return at once with no answer.
        // The 300 filler bytes alone take about 313 ms. The frame behind them starts its payload
        // with 82h, so that, read in the next exchange, it would pass for the reply of address 2.
        writer = std::thread([&peer] {
            const auto flood =
                std::string(300, 'x') + test::LinePeer::Answer(Bytes({0x82, 0xA0, 0x80, 0x80}));
            constexpr auto kByteTime = std::chrono::microseconds(1042);  // 10 bits at 9600 baud
            auto next = std::chrono::steady_clock::now();
            for (const char c : flood) {
                std::this_thread::sleep_until(next);  // the line's own pace
                peer.Send(std::string(1, c));
                next += kByteTime;
            }
        });
        return {};
    });
    TLinkScoutState state;
    state.gPortList.setTiming(Patient(300));
    state.Nubmer_of_Cnt = 2;
    state.Count_of_Test = 3;
    std::ostringstream report;
    RunUnattendedTest(report, state, {{pty.slavePath(), pty.slavePath(), false}});
    std::thread flooded;
    {
        // Taken out under the lock the responder uses, then joined outside it. The join must come
        // before peer is destroyed, as the thread sends through it.
        std::lock_guard lock(mutex);
        flooded = std::move(writer);
    }
    ASSERT_TRUE(flooded.joinable()) << "address 1 was never asked";
    flooded.join();
    EXPECT_EQ(report.str(), pty.slavePath() + " - Found PC-interface\r\n");
}

TEST_F(SerialPortLayer, SendsRequestsUpToTheBufferSize) {
    Port port(pty.slavePath(), false, Patient());
    EXPECT_TRUE(port.SendToController("*request@"));
    EXPECT_FALSE(port.SendToController(std::string(256, 'x')));
    char got[16] = {};
    // Asks for up to 16 bytes and gets 9, so nothing of the refused 256-byte request followed on
    // the line.
    ASSERT_EQ(::read(pty.master(), got, sizeof got), 9);
    EXPECT_EQ(std::string(got, 9), "*request@");
}

// A failed call sets the status to 0 and does not keep the 0x051F of the answer before. Since 80h
// 80h also decodes to 0, callers have to go by the returned bool.
TEST_F(SerialPortLayer, StatusComesOnlyFromACheckedLongEnoughAnswer) {
    Port port(pty.slavePath(), false, Patient());
    std::int32_t stat = -1;
    WriteMaster(pty, test::LinePeer::Answer(Bytes({0x81, 0xA0, 0x85, 0x9F})));
    EXPECT_TRUE(port.GetStatus(stat, 1));
    EXPECT_EQ(stat, 0x051F);
    WriteMaster(pty, test::LinePeer::Answer(Bytes({0x81, 0xA0, 0x85})));
    EXPECT_FALSE(port.GetStatus(stat, 1));
    EXPECT_EQ(stat, 0);
}

// Open throws, while the exchanges, which open on demand, turn the same failure into false: 15
// failed calls after the failed Open, and one log entry.
TEST_F(SerialPortLayer, AMissingDeviceFailsEveryExchangeButIsLoggedOnce) {
    Port port("/dev/linkscout-no-such-port", false, Patient());
    EXPECT_THROW(port.Open(), korvan::EComPortException);
    std::string s;
    std::uint8_t c = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(port.SendToController("*x@"));
        EXPECT_FALSE(port.GetFromController(s));
        EXPECT_FALSE(port.GetByteFromController(c));
    }
    const auto log = ReadFile(logs.path() / "error.log");
    EXPECT_NE(log.find("Error #-1: EComPortException: Error opening comm port"), std::string::npos)
        << log;
    // First and last occurrence coincide, so there is exactly one. An empty log would pass here
    // too, npos being equal to npos; the check above rules that out.
    EXPECT_EQ(log.find("EComPortException"), log.rfind("EComPortException")) << log;
}

// The fake library is bound before a Port opens and unbound while ftdi still exists. Each Port is
// a local of a test body, so it is gone before TearDown. Bytes written to far are what the port
// reads.
class UsbPortLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDataFolder(logs.path());
        ASSERT_TRUE(korvan::BindFtd2xx(test::FakeFtdi::LibraryPath()));
        far = ftdi.AddDevice(kSerial);
    }
    void TearDown() override {
        korvan::UnbindFtd2xx();
        platform::SetDataFolder({});
    }
    // Split in two because a hex escape takes in every hex digit that follows: in one literal the
    // letters A to F would become part of \x7C.
    static constexpr const char* kSerial =
        "\xE3\x7C"
        "ABCDEF";
    test::TempFolder logs;
    test::FakeFtdi ftdi;
    int far = -1;
};

TEST_F(UsbPortLayer, OpensWithTheLineSettings) {
    Port port(kSerial, true);
    ASSERT_TRUE(port.Open());
    const auto s = ftdi.State(kSerial);
    // 9600 baud, 8N1 without flow control, 128/64 ms, 32 ms latency, 4096-byte transfers,
    // both buffers purged.
    EXPECT_EQ(std::tuple(s.baud, s.wordLength, s.stopBits, s.parity, s.flow),
              std::tuple(9600u, 8, 0, 0, 0));
    EXPECT_EQ(std::tuple(s.readTimeout, s.writeTimeout, s.latency, s.inTransfer, s.outTransfer,
                         s.lastPurgeMask),
              std::tuple(128u, 64u, 32, 4096u, 4096u, 3u));
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(ftdi.State(kSerial).closes, 1u);
}

// Status 4 is FT_IO_ERROR in D2XX. The failed read closes the port and leaves reopening to the
// next exchange, here the send. The byte is written after that, as opening purges both buffers.
TEST_F(UsbPortLayer, AnIoErrorClosesAndTheNextExchangeReopens) {
    Port port(kSerial, true);
    ASSERT_TRUE(port.Open());
    std::uint8_t c = 0;
    ftdi.FailNext("FT_Read", 4);
    EXPECT_FALSE(port.GetByteFromController(c));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(port.SendToController("x"));
    ASSERT_EQ(::write(far, "*", 1), 1);
    EXPECT_TRUE(port.GetByteFromController(c));
    EXPECT_EQ(c, '*');
    EXPECT_EQ(ftdi.State(kSerial).opens, 2u);
}

// Status 1 is FT_INVALID_HANDLE. Here the port is open again when the call returns, but the read
// is not repeated and still reports false.
TEST_F(UsbPortLayer, AnInvalidHandleReopensAtOnce) {
    Port port(kSerial, true);
    ASSERT_TRUE(port.Open());
    std::uint8_t c = 0;
    ftdi.FailNext("FT_Read", 1);
    EXPECT_FALSE(port.GetByteFromController(c));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(ftdi.State(kSerial).opens, 2u);

    // Now the reopening fails as well, with status 2, FT_DEVICE_NOT_FOUND: the exception ends in
    // the log and the caller gets false.
    ftdi.FailNext("FT_Read", 1);
    ftdi.FailNext("FT_OpenEx", 2);
    EXPECT_FALSE(port.GetByteFromController(c));
    EXPECT_NE(ReadFile(logs.path() / "error.log").find("EComPortException: Error opening USB port"),
              std::string::npos);
}

}  // namespace
}  // namespace linkscout
