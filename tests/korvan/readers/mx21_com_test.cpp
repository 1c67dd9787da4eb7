#include "korvan/readers/mx21_com.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "korvan/lines/serial_port.h"
#include "korvan/readers/reader_events.h"
#include "korvan/readers/reader_protocol.h"
#include "lines/pty_pair.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;
using test::Card;
using test::PtyPair;
using test::WaitUntil;

// A frame as the reader sends it: body and the upper-case XOR of its digit pairs.
std::string Frame(const std::string& body) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i + 1 < body.size(); i += 2)
        x ^= static_cast<std::uint8_t>(std::stoul(body.substr(i, 2), nullptr, 16));
    char check[3];
    std::snprintf(check, sizeof check, "%02X", x);
    return body + check;
}

class SerialReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDataFolder(folder_.path());
        settings_ = std::make_shared<platform::SettingsStore>(platform::SettingsScope::System,
                                                              folder_.path());
        ASSERT_TRUE(settings_->writeString(kSerialPortsKey, "COM4", pty_.slavePath()));
        reader_ = std::make_unique<TKorvanMX21Com>();
        reader_->SetSettings(settings_);
        reader_->SetFiberPort(4);
        events_.Attach(*reader_);
    }
    void TearDown() override {
        reader_.reset();
        platform::SetDataFolder({});
    }

    // Writes to the reader's side of the line.
    void Write(const std::string& bytes) {
        ASSERT_EQ(::write(pty_.master(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Sends one burst and waits until the reader has taken it as a frame (or dropped it).
    void SendFrame(const std::string& bytes) {
        const auto before = reader_->Counters().frames.load();
        Write(bytes);
        ASSERT_TRUE(WaitUntil([&] { return reader_->Counters().frames.load() > before; }));
    }

    test::TempFolder folder_;
    std::shared_ptr<platform::SettingsStore> settings_;
    PtyPair pty_;
    test::ReaderEvents events_;
    std::unique_ptr<TKorvanMX21Com> reader_;
};

TEST_F(SerialReaderTest, OpensReadOnlyAndExclusively) {
    const auto s = reader_->ComPortSettings();
    EXPECT_TRUE(s.readOnly);
    EXPECT_TRUE(s.discardNulls);
    EXPECT_EQ(s.baudRate, 9600u);
    EXPECT_EQ(s.dataBits, 8);
    EXPECT_EQ(s.parity, Parity::None);
    EXPECT_EQ(s.stopBits, StopBits::One);
    EXPECT_EQ(s.rts, std::optional<bool>(true));
    EXPECT_EQ(s.dtr, std::optional<bool>(false));
    EXPECT_TRUE(s.purgeOnOpen);
    EXPECT_EQ(s.timeouts.readTotalConstant, 100u);
    EXPECT_EQ(s.timeouts.readTotalMultiplier, 2u);
    EXPECT_EQ(s.inQueue, 1024u);

    reader_->SetEnabled(true);
    EXPECT_TRUE(reader_->Enabled());
    // RTS and DTR were set; a pseudo-terminal has no modem lines and refuses both.
    auto* port = dynamic_cast<SerialPort*>(reader_->Port());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->ModemLineFailures(), 2u);
    SerialPort other(pty_.slavePath());
    EXPECT_THROW(other.Open(PortSettings{}), EComPortException);
    reader_->SetEnabled(false);
    EXPECT_FALSE(reader_->IsPortOpen());
    EXPECT_NO_THROW(other.Open(PortSettings{}));
    other.Close();

    // A port that cannot be opened raises the fixed text and leaves the reader disabled.
    reader_->SetFiberPort(9);
    ASSERT_TRUE(settings_->writeString(kSerialPortsKey, "COM9", "/dev/korvan-no-such-port"));
    try {
        reader_->SetEnabled(true);
        FAIL() << "enabled without a port";
    } catch (const EComPortException& e) {
        EXPECT_STREQ(e.what(), "Error opening comm port");
    }
    EXPECT_FALSE(reader_->Enabled());
}

TEST_F(SerialReaderTest, K21CardsAreDeliveredAndInvalidFramesDropped) {
    reader_->SetEnabled(true);
    std::string withNull = Frame("1F000012ab");
    withNull.insert(6, 1, '\0');  // null bytes are discarded on the way in
    SendFrame(Frame("1F000012ab"));
    SendFrame("1F000012AB00");       // wrong check
    SendFrame(Frame("1F00000000"));  // no card
    SendFrame(withNull);             // the same card again
    SendFrame(Frame("1F0000AB"));    // too short
    SendFrame(Frame("1FFEDCBA98"));
    ASSERT_TRUE(events_.WaitForTransactions(3));
    EXPECT_EQ(events_.Transactions(),
              (std::vector<ByteString>{Card("000012AB"), Card("000012AB"), Card("FEDCBA98")}));
    EXPECT_EQ(reader_->Counters().cards.load(), 3u);
    EXPECT_EQ(reader_->Counters().dropped.load(), 2u);
    EXPECT_TRUE(events_.Errors().empty());  // the reader reports no errors
}

TEST_F(SerialReaderTest, R21FramesAndTheWiegandSwitch) {
    reader_->SetModel(TMX21Model::MXR21);
    reader_->SetEnabled(true);
    SendFrame(Frame("0A1B1A2B3C4D"));
    SendFrame(Frame("0A1B1A2B3C4D").substr(0, 13));  // 13 characters: dropped
    SendFrame(Frame("1F000012ab"));                  // a K21 frame: dropped
    ASSERT_TRUE(events_.WaitForTransactions(1));

    // Changing the form on an enabled reader reopens it and goes on.
    reader_->SetWiegand26(true);
    EXPECT_TRUE(reader_->Enabled());
    EXPECT_TRUE(reader_->Wiegand26());
    SendFrame(Frame("0A1B01A2B3C0"));
    ASSERT_TRUE(events_.WaitForTransactions(2));
    EXPECT_EQ(events_.Transactions(),
              (std::vector<ByteString>{Card("1A2B3C4D"), Card("001A2B3C")}));
    EXPECT_EQ(reader_->Counters().dropped.load(), 2u);

    // A disabled reader only stores the value.
    reader_->SetEnabled(false);
    reader_->SetModel(TMX21Model::MXK21);
    EXPECT_FALSE(reader_->Enabled());
    EXPECT_EQ(reader_->Model(), TMX21Model::MXK21);
}

TEST_F(SerialReaderTest, AFrameSplitAcrossReadsIsStillDelivered) {
    // A wide gap, so that the test's second write comes within it even on a loaded machine.
    reader_->SetIdleGap(1s);
    reader_->SetEnabled(true);
    const std::string frame = Frame("1F000012AB");
    Write(frame.substr(0, 5));
    ASSERT_TRUE(WaitUntil([&] { return reader_->Counters().bytes.load() >= 5; }));
    Write(frame.substr(5));
    ASSERT_TRUE(events_.WaitForTransactions(1));
    EXPECT_EQ(events_.Transactions(), std::vector<ByteString>{Card("000012AB")});
    EXPECT_EQ(reader_->Counters().dropped.load(), 0u);
}

TEST_F(SerialReaderTest, NoiseIsDroppedWithoutLosingTheNextFrame) {
    reader_->SetEnabled(true);
    Write(std::string(200, '5'));
    ASSERT_TRUE(WaitUntil([&] { return reader_->Counters().bytes.load() >= 200; }));
    // Two cycle starts later the noise has been followed by a quiet window.
    const auto cycles = reader_->Counters().cycles.load();
    ASSERT_TRUE(WaitUntil([&] { return reader_->Counters().cycles.load() >= cycles + 2; }));
    SendFrame(Frame("1F000012AB"));
    ASSERT_TRUE(events_.WaitForTransactions(1));
    EXPECT_EQ(events_.Transactions(), std::vector<ByteString>{Card("000012AB")});
    EXPECT_EQ(reader_->Counters().dropped.load(), 1u);
}

TEST_F(SerialReaderTest, AReadThatFailsAtOnceBacksOff) {
    reader_->Pacing().retryBackoffMs = 100;
    reader_->SetEnabled(true);
    pty_.closeMaster();  // the adapter is gone: every read fails at once
    ASSERT_TRUE(WaitUntil([&] { return reader_->Counters().readFailures.load() >= 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    const auto failures = reader_->Counters().readFailures.load();
    ASSERT_TRUE(WaitUntil([&] { return reader_->Counters().readFailures.load() >= failures + 3; }));
    // Three more failures take at least two full back-offs; a spinning worker takes microseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
    const auto t1 = std::chrono::steady_clock::now();
    reader_->SetEnabled(false);  // the pause is cut short, not waited out
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s);
    EXPECT_TRUE(events_.Errors().empty());
}

TEST_F(SerialReaderTest, LineSwitchesDoNothingOnAReader) {
    reader_->SetIncludeDTR(true);
    EXPECT_TRUE(reader_->Send("\x80\x80\xDE"));
    reader_->SetCheckStatus(true);
    reader_->SetLNK(true);
    reader_->SetForcedSend(true);
    EXPECT_FALSE(reader_->IncludeDTR());
    EXPECT_FALSE(reader_->CheckStatus());
    EXPECT_FALSE(reader_->LNK());
    EXPECT_FALSE(reader_->ForcedSend());
}

}  // namespace
}  // namespace korvan
