/*
 * Runs SerialPort, ReadFrame and the COM-number look-ups against pseudo-terminals and temporary
 * settings instead of hardware. In the reading tests a LinePeer writes to the master side of a
 * PtyPair while the port under test reads the slave side. Between the send and the read,
 * WaitInQueue holds the test until the bytes have arrived, so the short time-outs measure the
 * port's behaviour and not the delivery. The opening tests check that a refused Open throws
 * EComPortException and that a port can be opened once its holder has let go.
 */
#include "korvan/lines/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "korvan/comm/frame.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/port_exchange.h"
#include "lines/pty_pair.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::LinePeer;
using test::PtyPair;

// Null dropping is switched on here, so every test that starts from these settings reads without
// null bytes. The readTotal argument fills two of the five time-out values; tests that expect
// silence pass 20 to 50 to stay quick.
PortSettings LineSettings(std::uint32_t readTotal = 200) {
    PortSettings s;
    s.timeouts = PortTimeouts{2, 0, readTotal, 1, readTotal};
    s.discardNulls = true;
    return s;
}

// Waits until the port has n bytes waiting (the peer's write has crossed the pty).
bool WaitInQueue(const SerialPort& port, std::size_t n) {
    // The deadline turns bytes that never arrive into a failed assertion instead of an endless
    // loop.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (port.InQueue() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(SerialPort, ProbeExchangeOverPty) {
    PtyPair pty;
    test::DirectLineSim sim;
    sim.SetCard("000012AB");
    LinePeer peer(pty.master(), sim.Responder());
    SerialPort port(pty.slavePath());
    port.Open(LineSettings());
    ASSERT_TRUE(port.IsOpen());

    // The expected reply repeats the two bytes sent and adds the card number. The literal is split
    // because a hex escape takes in every hex digit after it, and the zeros of the card number
    // would join \x95.
    EXPECT_EQ(test::Exchange(port, "\x80\x95"),
              "\x80\x95"
              "000012AB");
    ASSERT_TRUE(peer.WaitForFrames(1));
    EXPECT_EQ(peer.Frames()[0], WrapSendString("\x80\x95"));
}

TEST(SerialPort, ReadFrameTellsSilenceJunkAndTornApart) {
    struct Case {
        const char* name;
        Bytes sent;
        FrameScan scan;
        Bytes frame;
    };
    // A frame runs from '*' to '#', and the bytes before '*' are left out of the result.
    // "ab*\x81\xA0" has no '#', so it is torn and yields the three bytes from '*' on. All cases
    // share one port, so each read has to use up its bytes or the next case would begin with
    // leftovers.
    const Case cases[] = {
        {"silence", "", FrameScan::Silent, ""},
        {"junk only", "xyz", FrameScan::JunkOnly, ""},
        {"torn", "ab*\x81\xA0", FrameScan::Torn, "*\x81\xA0"},
        {"after junk",
         "ab*\x81\xA0"
         "21#",
         FrameScan::Complete,
         "*\x81\xA0"
         "21#"},
    };
    PtyPair pty;
    LinePeer peer(pty.master());
    SerialPort port(pty.slavePath());
    port.Open(LineSettings(30));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.Send(c.sent);
        if (!c.sent.empty()) {
            ASSERT_TRUE(WaitInQueue(port, c.sent.size()));
        }
        const auto read = ReadFrame(port);
        EXPECT_EQ(read.scan, c.scan);
        EXPECT_EQ(read.frame, c.frame);
        // Only a complete frame ends on a successful read; the other scans end because the line
        // went quiet.
        EXPECT_EQ(read.last, c.scan == FrameScan::Complete ? ReadStatus::Ok : ReadStatus::Timeout);
    }
}

TEST(SerialPort, ReadFrameBoundsSkippedBytesAndFrameLength) {
    PtyPair pty;
    LinePeer peer(pty.master());
    SerialPort port(pty.slavePath());
    port.Open(LineSettings(30));
    peer.Send("0123456789*");
    ASSERT_TRUE(WaitInQueue(port, 11));
    // The '*' is the eleventh byte, but the scan may skip only four, so it gives up among the
    // digits.
    auto read = ReadFrame(port, 4);
    EXPECT_EQ(read.scan, FrameScan::JunkOnly);
    // Without this purge the unread rest, including the '*', would run into the next frame.
    port.Purge(true, false);

    // With both marks this is 302 bytes. The scan stops at kMaxLineFrame before it reaches the
    // '#', so the frame counts as torn although its end was sent.
    peer.Send("*" + Bytes(300, 'A') + "#");
    ASSERT_TRUE(WaitInQueue(port, 302));
    read = ReadFrame(port);
    EXPECT_EQ(read.scan, FrameScan::Torn);
    EXPECT_EQ(read.frame.size(), kMaxLineFrame);
}

TEST(SerialPort, ReadTimeoutsFollowTheSerialDriverRules) {
    PtyPair pty;
    LinePeer peer(pty.master());
    SerialPort port(pty.slavePath());
    PortSettings s = LineSettings();
    // Total time far away, interval short: a burst that pauses ends the read.
    s.timeouts = PortTimeouts{20, 0, 10000, 0, 0};
    port.Open(s);
    peer.Send("abc");
    ASSERT_TRUE(WaitInQueue(port, 3));
    std::uint8_t buf[16];
    std::size_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    // Three of sixteen bytes followed by a pause is still Ok; got tells how many came.
    EXPECT_EQ(port.Read(buf, sizeof buf, got), ReadStatus::Ok);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf), got), "abc");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not the 10 s total

    // Nothing waiting and "return at once" time-outs.
    port.SetTimeouts(PortTimeouts{PortTimeouts::kNoWait, 0, 0, 0, 0});
    EXPECT_EQ(port.Read(buf, sizeof buf, got), ReadStatus::Timeout);
    EXPECT_EQ(got, 0u);

    // Silence for the whole total time.
    port.SetTimeouts(PortTimeouts{0, 1, 5, 0, 0});
    std::uint8_t b = 0;
    EXPECT_EQ(port.ReadByte(b), ReadStatus::Timeout);
}

TEST(SerialPort, NullBytesAreDroppedWhenAsked) {
    PtyPair pty;
    LinePeer peer(pty.master());
    SerialPort port(pty.slavePath());
    port.Open(LineSettings(50));
    // The explicit length keeps the null and the 'b', as a plain literal would end at the null.
    peer.Send(Bytes("a\0b", 3));
    // The queue count still includes the null byte, which is dropped only when the port is read.
    ASSERT_TRUE(WaitInQueue(port, 3));
    std::uint8_t buf[8];
    std::size_t got = 0;
    // The read asks for two bytes and must go past the null to fill the request.
    EXPECT_EQ(port.Read(buf, 2, got), ReadStatus::Ok);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf), got), "ab");
}

TEST(SerialPort, PurgeDropsWhatArrivedAndModemLinesAreTolerated) {
    PtyPair pty;
    LinePeer peer(pty.master());
    SerialPort port(pty.slavePath());
    PortSettings s = LineSettings(20);
    s.dtr = false;
    s.rts = false;
    port.Open(s);
    // A pseudo-terminal has no modem lines: the calls fail, are counted, and the port works.
    EXPECT_GE(port.ModemLineFailures(), 2u);
    EXPECT_NE(port.LastModemError(), 0);
    EXPECT_FALSE(port.SetDtr(true));

    peer.Send("stale");
    ASSERT_TRUE(WaitInQueue(port, 5));
    EXPECT_TRUE(port.Purge(true, false));
    std::uint8_t b = 0;
    EXPECT_EQ(port.ReadByte(b), ReadStatus::Timeout);
    EXPECT_EQ(port.Write("x"), 1u);
}

TEST(SerialPort, HangupReadsAsDeviceGoneAndClosedPortAsInvalid) {
    auto pty = std::make_unique<PtyPair>();
    SerialPort port(pty->slavePath());
    port.Open(LineSettings(50));
    // Both ends held by the pair are closed, so only the port's own descriptor is left and it sees
    // the hangup.
    pty->closeSlave();
    pty->closeMaster();
    std::uint8_t b = 0;
    EXPECT_EQ(port.ReadByte(b), ReadStatus::IoError);
    EXPECT_TRUE(port.Close());
    // Closing a closed port succeeds too, and later reads report InvalidHandle instead of IoError.
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(port.ReadByte(b), ReadStatus::InvalidHandle);
    EXPECT_EQ(port.Write("x"), 0u);
}

TEST(SerialPort, OpenIsExclusive) {
    PtyPair pty;
    SerialPort first(pty.slavePath());
    first.Open(LineSettings());
    SerialPort second(pty.slavePath());
    try {
        second.Open(LineSettings());
        FAIL() << "a held port was opened twice";
    } catch (const EComPortException& e) {
        EXPECT_STREQ(e.what(), "Error opening comm port");
    }
    EXPECT_FALSE(second.IsOpen());
    first.Close();
    // The same object that was refused can open the port once the first holder has closed it.
    EXPECT_NO_THROW(second.Open(LineSettings()));
}

TEST(SerialPort, PortHeldByAnotherProcessIsRefused) {
    PtyPair pty;
    // One pipe reports that the child holds the lock, the other keeps the child alive until the
    // parent has tried to open the port.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program holding the device the way this system does.
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
        (void)!::write(toParent[1], &ok, 1);
        char b;
        (void)!::read(toChild[0], &b, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    SerialPort port(pty.slavePath());
    EXPECT_THROW(port.Open(LineSettings()), EComPortException);
    (void)!::write(toChild[1], "x", 1);
    // Waiting for the child to end ensures that its descriptor is closed and its lock released
    // before the last Open.
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
    EXPECT_NO_THROW(port.Open(LineSettings()));
}

TEST(SerialPort, OpenRefusesWhatIsNoSerialDevice) {
    test::TempFolder folder;
    const auto file = folder.path() / "plain";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fclose(f);
    }
    for (const auto& path : {file, folder.path() / "missing", std::filesystem::path{}}) {
        SerialPort port(path);
        EXPECT_THROW(port.Open(LineSettings()), EComPortException) << path;
        EXPECT_FALSE(port.IsOpen());
    }
    PtyPair pty;
    SerialPort port(pty.slavePath());
    PortSettings odd = LineSettings();
    // The device itself is fine here, so the refusal comes from the baud rate.
    odd.baudRate = 12345;
    EXPECT_THROW(port.Open(odd), EComPortException);
}

TEST(SerialPort, ComNumbersMapThroughSystemSettings) {
    test::TempFolder folder;
    platform::SettingsStore settings(platform::SettingsScope::System, folder.path());
    ASSERT_TRUE(settings.writeString(kSerialPortsKey, "COM7", "/dev/ttyUSB3"));
    ASSERT_TRUE(settings.writeString(kSerialPortsKey, "COM8", "ttyUSB4"));
    EXPECT_EQ(ComPortDevicePath(7, settings), "/dev/ttyUSB3");
    // COM3 has no entry and falls back to the numbered device one lower, /dev/ttyS2; an entry such
    // as COM7's takes precedence.
    EXPECT_EQ(ComPortDevicePath(3, settings), "/dev/ttyS2");
    EXPECT_EQ(ComPortDevicePath(8, settings), "");  // relative: refused
    EXPECT_EQ(ComPortDevicePath(0, settings), "");
    // The COM prefix matches in either case, absolute paths pass through unchanged, and other
    // names give an empty path.
    EXPECT_EQ(SerialDevicePath("com7", settings), "/dev/ttyUSB3");
    EXPECT_EQ(SerialDevicePath("COM1", settings), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath("/dev/ttyACM0", settings), "/dev/ttyACM0");
    EXPECT_EQ(SerialDevicePath("COMX", settings), "");
    EXPECT_EQ(SerialDevicePath("ttyS0", settings), "");
}

}  // namespace
}  // namespace korvan
