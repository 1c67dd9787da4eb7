/*
 * Checks how a fiber channel of the engine turns a hardware type, plus either a COM number or a
 * USB serial number, into settings on three components: the channel's line, its serial reader and
 * its USB reader. The tests drive Fiber1 or Fiber2 through SetConfig, SetDTREnabled and
 * SetPortEnabled, then read the result back from Line, SerialReader and UsbReader under the same
 * channel number. Several configure a channel twice, because what the earlier configuration leaves
 * behind or loses is part of the expected behaviour. Tests that enable readers use a fixture that
 * first binds a fake FTDI driver.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "ftdi/fake_ftdi.h"
#include "korvan/lines/ftd2xx.h"

namespace korvan::test_engine {
namespace {

using FiberTest = EngineFixture;

TEST_F(FiberTest, ComHardwareSetsUpLineAndSerialReader) {
    const struct {
        // The bare 7 at the end of the table stands for a type that sets none of the four flags.
        std::uint8_t type;
        bool lnk, includeDtr, dtrMode, serialReader;
    } cases[] = {
        {hw::kGwK01, false, false, false, false},
        {hw::kGwK01Dtr, false, true, true, false},
        {hw::kLnk, true, false, false, false},
        {hw::kLnkDtr, true, true, true, false},
        {hw::kMxR21Com, false, false, false, true},
        {hw::kMxK21Com, false, false, false, true},
        {7, false, false, false, false},
    };
    for (const auto& c : cases) {
        // The cast makes the trace print a number; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(int(c.type));
        TEngine& e = MakeEngine();
        e.ReaderWiegand26 = true;
        e.Fiber2.SetConfig("FT0001", hw::kGw01);  // a USB interface first: undone below
        // DTR is switched on before the COM type is known, so IncludeDTR below depends on the type
        // alone: true for kLnkDtr, false for kLnk although the same call was made.
        e.Fiber2.SetDTREnabled(true);
        e.Fiber2.SetConfig(5, c.type);
        TKorvanCOM& line = e.Line(2);
        EXPECT_EQ(e.Fiber2.COM(), 5);
        EXPECT_EQ(line.FiberPort(), 5u);
        EXPECT_FALSE(line.GetIsGW02());
        EXPECT_FALSE(line.GetIsGWVK01());
        EXPECT_EQ(e.Fiber2.HardwareType(), c.type);
        EXPECT_EQ(line.LNK(), c.lnk);
        EXPECT_EQ(line.IncludeDTR(), c.includeDtr);
        EXPECT_EQ(e.Fiber2.DTRMode(), c.dtrMode);
        EXPECT_EQ(e.Fiber2.SerialReaderUsed(), c.serialReader);
        EXPECT_EQ(e.Fiber2.Serial(), "FT0001");  // kept
        if (c.serialReader) {
            EXPECT_EQ(e.SerialReader(2).FiberPort(), 5u);
            EXPECT_EQ(e.SerialReader(2).Model(),
                      c.type == hw::kMxR21Com ? TMX21Model::MXR21 : TMX21Model::MXK21);
            // The engine-wide flag is true in each case, yet only the MXR21 model takes it over;
            // the MXK21 stays at false.
            EXPECT_EQ(e.SerialReader(2).Wiegand26(), c.type == hw::kMxR21Com);
        }
    }
}

TEST_F(FiberTest, DtrPowerFollowsTheModeOfTheHardware) {
    TEngine& e = MakeEngine();
    e.Fiber1.SetConfig(1, hw::kLnkDtr);
    EXPECT_TRUE(e.Line(1).LNK());
    // A DTR type alone does not power the reader: the mode and SetDTREnabled are both needed, here
    // in the opposite order to the test above.
    EXPECT_FALSE(e.Line(1).IncludeDTR());
    e.Fiber1.SetDTREnabled(true);
    EXPECT_TRUE(e.Line(1).IncludeDTR());

    for (std::uint8_t type : {hw::kGwK01, hw::kLnk}) {
        SCOPED_TRACE(int(type));
        TEngine& f = MakeEngine();
        f.Fiber2.SetConfig(2, type);
        f.Fiber2.SetDTREnabled(true);
        EXPECT_FALSE(f.Line(2).IncludeDTR());
    }
}

TEST_F(FiberTest, UsbHardwareSetsUpReaderOrUsbLine) {
    const struct {
        const char* name;
        std::uint8_t type;
        // A std::string with an explicit length of 5, because a zero byte would end a plain C
        // string after "AB". The literals are split so that the digits 23 are not read as part of
        // the \x01 or \0 escape.
        std::string serial;
        MxType reader;
        // For a V21 the third byte of the serial number decides: values 0 and 1 give 9600, while
        // the characters 'A' and '1' give 115200. The character '1' is 0x31, not the byte 1.
        std::uint32_t baud;
    } readers[] = {
        {"V21, third byte 1", hw::kMxV21,
         std::string("AB\x01"
                     "23",
                     5),
         MxType::V21, 9600},
        {"V21, third byte 0", hw::kMxV21,
         std::string("AB\0"
                     "23",
                     5),
         MxType::V21, 9600},
        {"V21, third character A", hw::kMxV21, "ABA23", MxType::V21, 115200},
        {"V21, third character 1", hw::kMxV21, "AB123", MxType::V21, 115200},
        {"K21", hw::kMxK21, "K2100001", MxType::K21, 9600},
        {"Z21 is read as a K21", hw::kMxZ21, "Z2100001", MxType::K21, 9600},
        {"R21", hw::kMxR21, "R2100001", MxType::R21, 9600},
        {"W21", hw::kMxW21, "W2100001", MxType::W21, 9600},
        {"QR21", hw::kMxQR21, "QR210001", MxType::QR21, 9600},
        {"V41: nothing prepared", hw::kMxV41, "V4100001", MxType::MxUnknown, 0},
    };
    for (const auto& c : readers) {
        SCOPED_TRACE(c.name);
        TEngine& e = MakeEngine();
        e.ReaderWiegand26 = true;
        e.ReaderProtectedRead = true;
        e.Fiber1.SetConfig(c.serial, c.type);
        TKorvanMXV21USB& r = e.UsbReader(1);
        EXPECT_EQ(e.Fiber1.COM(), 0);
        EXPECT_EQ(e.Fiber1.Serial(), c.serial);
        EXPECT_EQ(r.ReaderType(), c.reader);
        EXPECT_EQ(r.BaudRate(), c.baud);
        // A V41 leaves the USB reader unprepared, so only the channel is expected to hold its
        // serial number.
        if (c.reader != MxType::MxUnknown) {
            EXPECT_EQ(r.Serial(), c.serial);
        }
        EXPECT_EQ(r.Wiegand26(), c.type == hw::kMxR21 || c.type == hw::kMxQR21);
        EXPECT_EQ(r.ProtectedRead(), c.type == hw::kMxV21);
    }
    for (std::uint8_t type : {hw::kGw01, hw::kGwv01}) {
        SCOPED_TRACE(int(type));
        TEngine& e = MakeEngine();
        // Starting from a COM line with LNK set shows that the change to USB clears that flag.
        e.Fiber2.SetConfig(2, hw::kLnk);
        e.Fiber2.SetConfig("FT0002", type);
        EXPECT_EQ(e.Line(2).GetIsGW02(), type == hw::kGw01);
        EXPECT_EQ(e.Line(2).GetIsGWVK01(), type == hw::kGwv01);
        EXPECT_EQ(e.Line(2).Serial(), "FT0002");
        EXPECT_FALSE(e.Line(2).LNK());
    }
}

class FiberPortTest : public FiberTest {
  protected:
    void SetUp() override {
        FiberTest::SetUp();
        // A fatal failure here makes gtest skip the test body, so no test runs without the fake
        // driver bound. The devices carry the serial numbers that the tests configure.
        ASSERT_TRUE(BindFtd2xx(test::FakeFtdi::LibraryPath()));
        driver_.AddDevice("W2100001", "USB reader");
        driver_.AddDevice("V4100001", "USB reader");
    }
    test::FakeFtdi driver_;
};

TEST_F(FiberPortTest, PortEnabledSwitchesTheComponentOfTheType) {
    {
        TEngine& e = MakeEngine();
        e.Fiber1.SetConfig(0, hw::kGwK01);  // neither a port nor a serial number
        // With COM 0 and no serial number there is nothing to open, so a request to enable leaves
        // the port off whatever the type.
        for (std::uint8_t type : {hw::kGwK01, hw::kNone, hw::kMxK21Com}) {
            e.Fiber1.SetPortEnabled(true, type);
            EXPECT_FALSE(e.UseCOM1());
            EXPECT_FALSE(e.SerialReader(1).Enabled());
            EXPECT_FALSE(e.Fiber1.PortEnabled());
        }
    }
    TEngine& e = MakeEngine();
    e.Fiber1.SetConfig(1, hw::kGwK01);
    // The type passed to SetPortEnabled picks the component, not the configured one: the channel
    // stays at kGwK01 while these three types all switch UseCOM1.
    for (std::uint8_t type : {hw::kGwK01Dtr, hw::kLnk, hw::kGw01}) {
        e.Fiber1.SetPortEnabled(true, type);
        EXPECT_TRUE(e.UseCOM1());
        EXPECT_TRUE(e.Fiber1.PortEnabled());
        e.Fiber1.SetPortEnabled(false, type);
        EXPECT_FALSE(e.UseCOM1());
    }
    e.Fiber1.SetConfig(1, hw::kMxK21Com);
    e.Fiber1.SetPortEnabled(true, hw::kMxK21Com);
    EXPECT_TRUE(e.SerialReader(1).Enabled());  // opened COM1
    e.Fiber1.SetPortEnabled(true, 8);
    EXPECT_TRUE(e.Fiber1.PortEnabled());
    // kNone switches the reader off even though the first argument is true.
    e.Fiber1.SetPortEnabled(true, hw::kNone);
    EXPECT_FALSE(e.SerialReader(1).Enabled());
    EXPECT_FALSE(e.Fiber1.PortEnabled());

    e.Fiber2.SetConfig("W2100001", hw::kMxW21);
    e.Fiber2.SetPortEnabled(true, hw::kMxW21);
    EXPECT_TRUE(e.UsbReader(2).Enabled());
    e.Fiber2.SetPortEnabled(false, hw::kMxW21);
    EXPECT_FALSE(e.UsbReader(2).Enabled());
}

TEST_F(FiberPortTest, EngineEnabledReachesWhatTheChannelsUse) {
    TEngine& e = MakeEngine();
    // Channel 1: a USB reader, then a line with a DTR reader on COM1; the serial number
    // stays, so the USB reader follows Enabled as well.
    e.Fiber1.SetConfig("W2100001", hw::kMxW21);
    e.Fiber1.SetConfig(1, hw::kGwK01Dtr);
    e.Fiber1.SetPortEnabled(true, hw::kGwK01Dtr);
    // Channel 2: a serial desktop reader on COM2.
    e.Fiber2.SetConfig(2, hw::kMxK21Com);
    e.SetEnabled(true);
    EXPECT_TRUE(e.Line(1).Enabled());
    EXPECT_TRUE(e.UsbReader(1).Enabled());
    EXPECT_TRUE(e.SerialReader(2).Enabled());
    // Channel 2 is configured for a serial reader and UseCOM2 is not set yet, so its line stays
    // off.
    EXPECT_FALSE(e.Line(2).Enabled());
    EXPECT_FALSE(e.SerialReader(1).Enabled());
    EXPECT_FALSE(e.UsbReader(2).Enabled());

    // Taking a channel's line into use switches its serial reader off.
    e.SetUseCOM2(true);
    EXPECT_FALSE(e.SerialReader(2).Enabled());
    // The engine is already enabled, so the line comes on without another SetEnabled call.
    EXPECT_TRUE(e.Line(2).Enabled());

    e.SetEnabled(false);
    for (int ch : {1, 2}) {
        EXPECT_FALSE(e.Line(ch).Enabled());
        EXPECT_FALSE(e.SerialReader(ch).Enabled());
        EXPECT_FALSE(e.UsbReader(ch).Enabled());
    }
}

TEST_F(FiberTest, ReaderParametersReachBothReaders) {
    TEngine& e = MakeEngine();
    e.ReaderWiegand26 = true;
    e.Fiber2.SetReaderParam(false, true);
    // One call leaves the two readers of the channel with different Wiegand26 values: false on the
    // USB reader, true on the serial one.
    EXPECT_FALSE(e.UsbReader(2).Wiegand26());
    EXPECT_TRUE(e.UsbReader(2).ProtectedRead());
    EXPECT_TRUE(e.SerialReader(2).Wiegand26());
    // Channel 1 was not addressed and keeps its own setting.
    EXPECT_FALSE(e.UsbReader(1).ProtectedRead());
}

TEST_F(FiberTest, DefaultClearsSerialAndReader) {
    TEngine& e = MakeEngine();
    e.Fiber1.SetConfig("V4100001", hw::kMxV41);
    // Moving to COM3 keeps the serial number from the line before, so SetDefault has both a serial
    // number and a serial reader to clear.
    e.Fiber1.SetConfig(3, hw::kMxR21Com);
    e.Fiber1.SetDefault(1);
    EXPECT_EQ(e.Fiber1.COM(), 1);
    EXPECT_EQ(e.Line(1).FiberPort(), 1u);
    EXPECT_EQ(e.Fiber1.Serial(), "");
    EXPECT_FALSE(e.Fiber1.SerialReaderUsed());
}

}  // namespace
}  // namespace korvan::test_engine
