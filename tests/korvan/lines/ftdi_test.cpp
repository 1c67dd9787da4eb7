/*
 * Checks the USB side of the line code: the hardware-type table, the conversions between raw and
 * displayed serial numbers, the binding of the FTDI driver library, and the listing, opening,
 * reading and closing of ports. The table and serial tests call plain functions and need no
 * driver. The others mostly run against a fake driver library, where a test adds devices, makes
 * chosen calls fail and reads back the state the driver recorded. The bound entry points are
 * global pointers shared by the tests, so a test that binds them unbinds them too, and one that
 * needs them empty unbinds first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ftdi/fake_ftdi.h"
#include "korvan/comm/frame.h"
#include "korvan/lines/ftd2xx.h"
#include "korvan/lines/ftdi_port.h"
#include "korvan/lines/hardware_types.h"
#include "korvan/lines/usb_devices.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/port_exchange.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using test::Bytes;
using test::FakeFtdi;
using test::LinePeer;

// Serial numbers as the devices carry them: two identifier bytes, then the rest.
const std::string kGw01Serial =
    "\xE3\x7D"
    "AB\x01\x12\x34\xA0";
// The literals are split because a hex escape swallows all hex digits that follow: "\x7CCD" would
// be read as one escape, not as a byte and two letters.
const std::string kReaderSerial =
    "\xE3\x7C"
    "CD\x02\x01\x10\xFF";
const std::string kGwv01Serial =
    "\xE3\xB1"
    "EF\x03\x45\x67\x89";

// Names must match exactly: a change of case or a trailing space gives code 0, the same as an
// empty name.
TEST(HardwareTypes, NamesAndCodes) {
    const struct {
        const char* name;
        std::uint8_t code;
    } byName[] = {
        {"GW-K01", 1},
        {"GW-K01 + DTR", 2},
        {"LNK-08/16", 3},
        {"LNK-08/16 + DTR", 4},
        {"MX-R21(COM)", 5},
        {"MX-K21(COM)", 6},
        {"MX-V21", 10},
        {"GW-01", 11},
        {"GWV-01", 12},
        {"MX-K21", 13},
        {"MX-R21", 14},
        {"MX-V41", 15},
        {"MX-W21", 16},
        {"MX-Z21", 17},
        {"MX-QR21", 18},
        {"lnk-08/16 + dtr", 0},
        {"", 0},
        {"-", 0},
        {"GW-01 ", 0},
    };
    for (const auto& c : byName) {
        EXPECT_EQ(GetHardwareTypeBy(c.name), c.code) << c.name;
        // Code 0 is shared by all the unknown names, so only a real code can be turned back into
        // its name.
        if (c.code) {
            EXPECT_EQ(GetHardwareTypeBy(c.code, "?"), c.name);
        }
    }
    for (std::uint8_t code : {0, 7, 9, 19, 255}) EXPECT_EQ(GetHardwareTypeBy(code, "none"), "none");
    EXPECT_EQ(HardwareTypes().size(), 15u);
    EXPECT_TRUE(IsUsbHardwareType(hw::kGw01));
    EXPECT_FALSE(IsUsbHardwareType(hw::kLnk));
}

// Only the sixth to eighth bytes are shown, one character per hex digit, each one below the
// digit's value counted from '0'. So 12 34 A0 gives 0, 1, 2, 3, 9 and '/', the character before
// '0', while F gives '>'. Bytes after the eighth are ignored; with fewer than eight the result is
// empty.
TEST(UsbSerials, DisplaySerials) {
    const struct {
        std::string serial;
        std::string display;
    } cases[] = {
        {std::string("\xE3\x7D"
                     "abc"
                     "\x00\x10\xFF",
                     8),
         "GW-01: //0/>>"},
        {kGw01Serial, "GW-01: 01239/"},
        {"\xE3\xB4"
         "xyz\x12\x34\xA0"
         "tail",
         "MX-QR21: 01239/"},
        {std::string("\xE3\x00"
                     "abc\x12\x34\xA0",
                     8),
         ""},  // unknown identifier
        {"\xE3\x7D"
         "abc\x12\x34",
         ""},  // too short
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetHardwareSerial(c.serial), c.display) << ConvertSerialToHex(c.serial);
    EXPECT_EQ(UsbHardwareTypeOf(kGwv01Serial), hw::kGwv01);
    EXPECT_EQ(UsbHardwareTypeOf("\xE3"), hw::kNone);
}

TEST(UsbSerials, HexConversions) {
    // The explicit length keeps the zero byte; without it the string would end after two bytes.
    EXPECT_EQ(ConvertSerialToHex(std::string("\xE3\x7D\x00\x0A"
                                             "A",
                                             5)),
              "E37D000A41");
    // Digits are taken in pairs, in either case. An odd last digit is dropped, and a pair that is
    // not hex becomes a zero byte instead of stopping the conversion: "4G41" gives 00 41.
    const struct {
        const char* hex;
        std::string bytes;
    } cases[] = {
        {"41424", "AB"},
        {"e37d", "\xE3\x7D"},
        {"4G41", std::string("\0A", 2)},
        {"-1", std::string("\0", 1)},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertHexToSerial(c.hex), c.bytes) << c.hex;
}

TEST(UsbSerials, OriginalSerialFromDisplaySerial) {
    const std::vector<std::string> list = {kReaderSerial, kGw01Serial, kGw01Serial + "x"};
    int type = -1;
    std::string serial = "old";
    GetHardwareOriginalSerial(list, "GW-01: 01239/", type, serial);
    EXPECT_EQ(type, hw::kGw01);
    EXPECT_EQ(serial, kGw01Serial);  // the first of two that show alike
    // The type comes from the name before the colon, so it is set even when no listed device
    // matches; the serial is then cleared, not left at its previous value.
    GetHardwareOriginalSerial(list, "GW-01: 999999", type, serial);
    EXPECT_EQ(type, hw::kGw01);
    EXPECT_EQ(serial, "");
    GetHardwareOriginalSerial(list, "no colon", type, serial);
    EXPECT_EQ(type, 0);
}

// The driver bound from the stand-in library by path; unbound again afterwards.
class FtdiDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDataFolder(logFolder_.path());
        ASSERT_TRUE(BindFtd2xx(FakeFtdi::LibraryPath()));
    }
    // Ports declared in a test body are destroyed before this runs, so the entry points are still
    // bound while they go.
    void TearDown() override {
        UnbindFtd2xx();
        platform::SetDataFolder({});
    }
    // Gives an empty string when nothing has been logged yet.
    std::string ErrorLog() {
        std::ifstream in(logFolder_.path() / "error.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::TempFolder logFolder_;
    FakeFtdi driver_;
};

// Read and write time-outs differ (128 and 64) so that a mix-up of the two shows in the driver's
// recorded state.
PortSettings UsbSettings() {
    PortSettings s;
    s.usbInTransfer = 4096;
    s.usbOutTransfer = 4096;
    s.usbLatencyMs = 32;
    s.timeouts = PortTimeouts{0, 0, 128, 0, 64};
    s.purgeOnOpen = true;
    return s;
}

TEST(FtdiBinding, MissingLibraryLeavesEveryEntryPointEmpty) {
    UnbindFtd2xx();
    EXPECT_FALSE(BindFtd2xx("/nonexistent/libftd2xx.so"));
    EXPECT_EQ(DllHandle, nullptr);
    EXPECT_EQ(FT_OpenEx, nullptr);
    EXPECT_EQ(FT_CreateDeviceInfoList, nullptr);
    // A relative path would depend on the current folder: never loaded.
    EXPECT_FALSE(BindFtd2xx("libftd2xx.so"));

    // A failed listing must leave the caller's list as it was.
    std::vector<std::string> list = {"keep"};
    EXPECT_FALSE(korGetUSBDevices(list));
    EXPECT_EQ(list.size(), 1u);
    FtdiPort port(kGw01Serial);
    // Creating the port needs no driver; only opening it throws. The exception is caught by hand
    // because its text is checked too.
    try {
        port.Open(UsbSettings());
        FAIL() << "opened without a driver";
    } catch (const EComPortException& e) {
        EXPECT_STREQ(e.what(), "Error opening USB port");
    }
    std::uint8_t b;
    EXPECT_EQ(port.ReadByte(b), ReadStatus::InvalidHandle);
}

TEST(FtdiBinding, LibraryFromSystemSettings) {
    test::TempFolder folder;
    platform::SettingsStore settings(platform::SettingsScope::System, folder.path());
    EXPECT_EQ(ConfiguredFtd2xxLibrary(settings), "");
    ASSERT_TRUE(settings.writeString(kFtdiSettingsKey, kFtdiLibraryValue,
                                     FakeFtdi::LibraryPath().string()));
    EXPECT_EQ(ConfiguredFtd2xxLibrary(settings), FakeFtdi::LibraryPath());
    ASSERT_TRUE(BindFtd2xxFromSettings(settings));
    EXPECT_NE(FT_GetDeviceInfoDetail, nullptr);
    EXPECT_NE(FT_CyclePort, nullptr);  // all twenty names are bound
    ASSERT_TRUE(settings.writeString(kFtdiSettingsKey, kFtdiLibraryValue, "lib/libftd2xx.so"));
    // A refused path also drops the binding made just before, so no entry point of the old library
    // stays in use.
    EXPECT_FALSE(BindFtd2xxFromSettings(settings));
    EXPECT_EQ(FT_OpenEx, nullptr);
    // No fixture cleans up here, so the test unbinds for itself.
    UnbindFtd2xx();
}

TEST_F(FtdiDriver, DevicesAreListedAndOpenOnesLeftAlone) {
    driver_.AddDevice(kGw01Serial);
    driver_.AddDevice(kReaderSerial);
    driver_.AddDevice(kGwv01Serial);
    driver_.SetForeignOpen(kReaderSerial, true);
    FtdiPort ours(kGwv01Serial);
    ours.Open(UsbSettings());

    std::vector<std::string> list = {"stale"};
    ASSERT_TRUE(korGetUSBDevices(list));
    EXPECT_EQ(list, (std::vector<std::string>{kGw01Serial, kReaderSerial, kGwv01Serial}));
    std::vector<std::string> shown;
    for (const auto& s : list) shown.push_back(GetHardwareSerial(s));
    EXPECT_EQ(shown,
              (std::vector<std::string>{"GW-01: 01239/", "MX-V21: /00/>>", "GWV-01: 345678"}));

    // Neither the other program's device nor this process's own open port was closed.
    const auto foreign = driver_.State(kReaderSerial);
    EXPECT_EQ(foreign.foreignCloses, 0u);
    EXPECT_EQ(foreign.openForeign, 1);
    const auto own = driver_.State(kGwv01Serial);
    EXPECT_EQ(own.closes, 0u);
    EXPECT_EQ(own.openByUs, 1);
    // The handle still works after the listing, which the close counters alone would not prove.
    EXPECT_EQ(ours.Write("x"), 1u);
}

TEST_F(FtdiDriver, ListingFailures) {
    driver_.AddDevice(kGw01Serial);
    driver_.AddDevice(kReaderSerial);
    // The failure hits the first device's detail call only: that device is logged and left out,
    // and the listing still succeeds with the second.
    driver_.FailNext("FT_GetDeviceInfoDetail", 4);
    std::vector<std::string> list;
    ASSERT_TRUE(korGetUSBDevices(list));
    EXPECT_EQ(list, std::vector<std::string>{kReaderSerial});
    EXPECT_NE(ErrorLog().find("Error #823: Error FT_GetDeviceInfoDetail (4)"), std::string::npos);

    // When the list itself cannot be built, the call fails and the old contents stay.
    driver_.FailNext("FT_CreateDeviceInfoList", 5);
    list = {"keep"};
    EXPECT_FALSE(korGetUSBDevices(list));
    EXPECT_EQ(list, std::vector<std::string>{"keep"});
}

TEST_F(FtdiDriver, ProbeExchangeOverUsbInterface) {
    const int far = driver_.AddDevice(kGw01Serial);
    // Declared before the peer, so it outlives the peer that answers with its responder.
    test::DirectLineSim sim;
    sim.SetCard("0000BEEF");
    LinePeer peer(far, sim.Responder());
    FtdiPort port(kGw01Serial);
    port.Open(UsbSettings());
    const auto state = driver_.State(kGw01Serial);
    // UsbSettings names no baud rate or framing, so these are the defaults: 9600 baud, 8 data
    // bits, one stop bit (0 in the driver's coding), no parity and no flow control.
    EXPECT_EQ(state.baud, 9600u);
    EXPECT_EQ(state.wordLength, 8);
    EXPECT_EQ(state.stopBits, 0);
    EXPECT_EQ(state.parity, 0);
    EXPECT_EQ(state.flow, 0);
    EXPECT_EQ(state.readTimeout, 128u);
    EXPECT_EQ(state.writeTimeout, 64u);
    EXPECT_EQ(state.latency, 32);
    EXPECT_EQ(state.inTransfer, 4096u);
    EXPECT_EQ(state.outTransfer, 4096u);
    // Receive (1) and transmit (2) buffers together.
    EXPECT_EQ(state.lastPurgeMask, 3u);

    EXPECT_EQ(test::Exchange(port, "\x80\x95"),
              "\x80\x95"
              "0000BEEF");
    ASSERT_TRUE(peer.WaitForFrames(1));
    EXPECT_EQ(peer.Frames()[0], WrapSendString("\x80\x95"));
}

TEST_F(FtdiDriver, UnplugAndReplug) {
    const int far = driver_.AddDevice(kGw01Serial);
    LinePeer peer(far);
    FtdiPort port(kGw01Serial);
    port.Open(UsbSettings());
    FtdiPort second(kGw01Serial);
    EXPECT_THROW(second.Open(UsbSettings()), EComPortException);  // one holder at a time

    driver_.Unplug(kGw01Serial);
    std::uint8_t b = 0;
    // A lost device reads as an I/O error, not a time-out, and the port keeps its handle until it
    // is closed; after that, reads report an invalid handle.
    EXPECT_EQ(port.ReadByte(b), ReadStatus::IoError);
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(port.ReadByte(b), ReadStatus::InvalidHandle);
    EXPECT_THROW(port.Open(UsbSettings()), EComPortException);
    std::vector<std::string> list;
    ASSERT_TRUE(korGetUSBDevices(list));
    EXPECT_TRUE(list.empty());

    driver_.Replug(kGw01Serial);
    // The same port object can be opened again, and the far end added before the outage still
    // serves it.
    ASSERT_NO_THROW(port.Open(UsbSettings()));
    peer.Send("*");
    EXPECT_EQ(port.ReadByte(b), ReadStatus::Ok);
    EXPECT_EQ(b, '*');
    // One byte was sent, so the second read has nothing to fetch and runs into the read time-out.
    EXPECT_EQ(port.ReadByte(b), ReadStatus::Timeout);
}

// A port that forgot its handle after a failed close could not release the device, and with one
// holder at a time nobody could open it again. The failure applies to one call, so the second
// close succeeds.
TEST_F(FtdiDriver, FailingCloseKeepsTheHandle) {
    driver_.AddDevice(kGw01Serial);
    FtdiPort port(kGw01Serial);
    port.Open(UsbSettings());
    driver_.FailNext("FT_Close", 4);
    EXPECT_FALSE(port.Close());
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
}

}  // namespace
}  // namespace korvan
