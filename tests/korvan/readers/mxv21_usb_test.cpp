/*
 * Runs the USB reader class against a simulated FTDI driver, with a model of the device behind
 * each serial number. A test sets up a model, makes a reader and enables it; the reader's worker
 * then sends requests through the bound driver library, and the model's answers come back as card
 * transactions or error reports. Because the worker runs beside the test, progress is judged by
 * waiting on counters, recorded requests and events, not by fixed sleeps. The driver binding and
 * the data folder are shared by the whole process, so each test sets them up first and undoes them
 * last.
 */
#include "korvan/readers/mxv21_usb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ftdi/fake_ftdi.h"
#include "ftdi/usb_reader_model.h"
#include "korvan/lines/ftd2xx.h"
#include "korvan/log/package_log.h"
#include "korvan/readers/reader_events.h"
#include "korvan/readers/reader_protocol.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Card;
using test::UsbReaderModel;
using test::WaitUntil;

// Serial numbers as the readers carry them: two identifier bytes, then the rest.
const std::string kV21Serial =
    "\xE3\x7C"
    "V21\x01\x12\x34";
const std::string kK21Serial =
    "\xE3\x7E"
    "K21\x02\x12\x34";

// The binary form of the key that the key-file and host-key tests supply as hex digits. The length
// is given so that the constant stays right even if a key byte becomes zero.
const Bytes kKey("\xA1\xB2\xC3\xD4\xE5\xF6", 6);

// Every read waits out its time-out (it asks for more than an answer holds). The models answer
// before the product reads, so a short one loses nothing and keeps the cycles short.
constexpr std::uint32_t kReadTimeout = 10;

std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class UsbReaderTest : public ::testing::Test {
  protected:
    // The fake library has to be bound before a reader is enabled, since opening goes through it.
    // The data folder is where the test later finds error.log.
    void SetUp() override {
        platform::SetDataFolder(folder_.path());
        ASSERT_TRUE(BindFtd2xx(test::FakeFtdi::LibraryPath()));
    }
    // The order matters: readers go first because their workers may still raise events and talk to
    // the models through the driver. Only then can the events, the models and the binding be
    // dropped.
    void TearDown() override {
        readers_.clear();
        events_.clear();
        models_.clear();
        UnbindFtd2xx();
        platform::SetDataFolder({});
    }

    // The vector holds pointers, so the returned reference stays valid when further models are
    // added and the vector reallocates.
    UsbReaderModel& AddReader(const std::string& serial, UsbReaderModel::Kind kind) {
        models_.push_back(std::make_unique<UsbReaderModel>(driver_, serial, kind));
        return *models_.back();
    }

    // V21 is the one type modelled by a different kind of device; the other types share the
    // card-reader model.
    UsbReaderModel& AddReader(const std::string& serial, MxType type) {
        return AddReader(serial, type == MxType::V21 ? UsbReaderModel::Kind::V21
                                                     : UsbReaderModel::Kind::CardReader);
    }

    // Puts the card with code on the reader (nullopt: takes it away). A V21 gets the code as
    // the card's serial number (little-endian), the others answer 0x32 with it at data bytes
    // 2..5 (big-endian), so that both deliver the same text.
    static void Present(UsbReaderModel& model, MxType type, std::optional<std::uint32_t> code) {
        // Removing a card must use the same setter that presents one, because the two kinds of
        // model hold their card in different places.
        if (!code) {
            if (type == MxType::V21)
                model.SetCard(std::nullopt);
            else
                model.SetCardAnswer(std::nullopt);
            return;
        }
        Bytes big;
        // Takes the highest byte first: 0x11223344 becomes 11 22 33 44. A V21 then gets 44 33 22
        // 11, the others 00 00 11 22 33 44 00 00.
        for (int shift = 24; shift >= 0; shift -= 8) big += static_cast<char>(*code >> shift);
        if (type == MxType::V21)
            model.SetCard(Bytes(big.rbegin(), big.rend()));
        else
            model.SetCardAnswer(Bytes(2, '\0') + big + Bytes(2, '\0'));
    }

    // Returns a reader that is set up but still disabled, so a test can change settings before the
    // first open. Events are attached here, ahead of enabling, so that the first report cannot be
    // missed. The write time-out is left at its default, which the test of opening relies on.
    TKorvanMXV21USB& MakeReader(const std::string& serial, MxType type,
                                test::ReaderEvents& events) {
        auto reader = std::make_unique<TKorvanMXV21USB>();
        reader->SetName("KorvanMXV21USB1");
        reader->SetSerial(serial);
        reader->SetReaderType(type);
        reader->SetBaudRate(9600);
        reader->SetKeyFile(KeyFile());
        // Shorter pauses between exchanges and shorter reads.
        reader->SetCardRequestDelay(5ms);
        reader->SetSerialRequestDelay(5ms);
        reader->SetUsbReadTimeout(kReadTimeout);
        events.Attach(*reader);
        readers_.push_back(std::move(reader));
        return *readers_.back();
    }

    // Events outlive the readers that raise them.
    test::ReaderEvents& NewEvents() {
        // Each reader gets its own recorder, which keeps counts separate when several readers run
        // in one test.
        events_.push_back(std::make_unique<test::ReaderEvents>());
        return *events_.back();
    }

    std::filesystem::path KeyFile() const { return folder_.path() / "readers.ini"; }
    // The temporary stream closes at the end of its statement, so the file is complete before its
    // mode is restricted to the owner. Writing again replaces the earlier key.
    void WriteKeyFile(const std::string& digits) {
        std::ofstream(KeyFile()) << "[Software\\Korvan\\Readers]\nSectorKey=" << digits << "\n";
        ::chmod(KeyFile().c_str(), 0600);
    }

    test::TempFolder folder_;
    test::FakeFtdi driver_;
    std::vector<std::unique_ptr<UsbReaderModel>> models_;
    std::vector<std::unique_ptr<test::ReaderEvents>> events_;
    // Members are destroyed in reverse order of declaration, so being last makes the readers go
    // before the events, models and driver they use, even without TearDown.
    std::vector<std::unique_ptr<TKorvanMXV21USB>> readers_;  // go first
};

// Compares the port settings that reach the driver with the expected ones, then checks which types
// send a mode request on opening and what it contains.
TEST_F(UsbReaderTest, OpenSetsThePortAndTheReadingMode) {
    {
        const TKorvanMXV21USB plain;
        EXPECT_EQ(plain.UsbReadTimeout(), 60u);
        EXPECT_EQ(plain.UsbWriteTimeout(), 60u);
    }
    const struct {
        MxType type;
        UsbReaderModel::Kind kind;
        // The explicit lengths in the table are needed: "\x00\x03" without one would be cut off at
        // its leading zero byte and look like the empty entry that stands for no request.
        Bytes openRequest;  // empty: none
    } cases[] = {
        {MxType::V21, UsbReaderModel::Kind::V21, Bytes("\x05\x01", 2)},
        {MxType::K21, UsbReaderModel::Kind::CardReader, Bytes("\x00\x03", 2)},
        {MxType::R21, UsbReaderModel::Kind::CardReader, Bytes("\x00\x03", 2)},
        {MxType::QR21, UsbReaderModel::Kind::CardReader, Bytes("\x00\x03", 2)},
        {MxType::W21, UsbReaderModel::Kind::CardReader, ""},
        {MxType::V41, UsbReaderModel::Kind::CardReader, ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const std::string serial =
            "\xE3\x7E"
            "OPEN" +
            std::to_string(i++);
        // A serial number of its own for each case keeps the driver state and recorded requests of
        // earlier cases out of the checks.
        auto& model = AddReader(serial, c.kind);
        auto& events = NewEvents();
        auto& reader = MakeReader(serial, c.type, events);
        reader.SetEnabled(true);
        ASSERT_TRUE(reader.Enabled());
        const auto state = driver_.State(serial);
        EXPECT_EQ(state.baud, 9600u);
        EXPECT_EQ(state.wordLength, 8);
        EXPECT_EQ(state.stopBits, 0);
        EXPECT_EQ(state.parity, 0);
        EXPECT_EQ(state.flow, 0);
        EXPECT_EQ(state.readTimeout, kReadTimeout);
        EXPECT_EQ(state.writeTimeout, 60u);
        // Bits 1 and 2 select the receive and transmit buffers in the FTDI interface, so 3 means
        // both were purged.
        EXPECT_EQ(state.lastPurgeMask, 3u);
        if (c.openRequest.empty()) {
            EXPECT_EQ(model.CountOf(mxusb::kCmdMode), 0u);
        } else {
            ASSERT_TRUE(model.WaitForCommand(mxusb::kCmdMode, 1));
            // Comparing the front of the list shows that the mode request comes before any card
            // request.
            EXPECT_EQ(model.Requests().front(),
                      UsbReaderModel::Packet(0, mxusb::kCmdMode, c.openRequest));
        }
        reader.SetEnabled(false);
        // Disabling must give the handle back, or the next open of the same device would find it
        // taken.
        EXPECT_EQ(driver_.State(serial).openByUs, 0);
    }
}

// A reader that cannot be opened when it is switched on is reported lost once and tried again
// by its worker; it is taken into service, and its return reported, once it can be opened.
TEST_F(UsbReaderTest, AReaderThatCannotBeOpenedIsReportedLostAndTriedAgain) {
    // Absent; held by another program; present but silent; without the driver.
    const std::string held =
        "\xE3\x7E"
        "HELD";
    AddReader(held, UsbReaderModel::Kind::CardReader);
    driver_.SetForeignOpen(held, true);
    const std::string quiet =
        "\xE3\x7E"
        "QUIET";
    // This device can be opened but answers nothing, so opening fails at the mode request and not
    // in the driver.
    AddReader(quiet, UsbReaderModel::Kind::CardReader).SetSilent(true);
    struct Case {
        const char* name;
        std::string serial;
        test::ReaderEvents* events = nullptr;
        TKorvanMXV21USB* reader = nullptr;
    };
    // The literal is split because a hex escape takes in every hex digit that follows; joined up,
    // the A and B of "ABSENT" would become part of \x7E.
    std::vector<Case> cases{{"absent", "\xE3\x7E"
                                       "ABSENT"},
                            {"held", held},
                            {"silent", quiet}};
    for (auto& c : cases) {
        c.events = &NewEvents();
        c.reader = &MakeReader(c.serial, MxType::K21, *c.events);
        // Failure to open is reported through the error event, not by an exception. The reader
        // counts as enabled because its worker goes on trying, while the port stays closed.
        EXPECT_NO_THROW(c.reader->SetEnabled(true)) << c.name;
        EXPECT_TRUE(c.reader->Enabled()) << c.name;
        EXPECT_FALSE(c.reader->IsPortOpen()) << c.name;
    }
    // The driver did open the silent device, so the failed attempt has to close it again.
    EXPECT_EQ(driver_.State(quiet).openByUs, 0);
    for (auto& c : cases) {
        // Three more cycles give a repeated report the chance to appear before the errors are
        // counted.
        const auto cycles = c.reader->Counters().cycles.load();
        ASSERT_TRUE(WaitUntil([&] { return c.reader->Counters().cycles.load() >= cycles + 3; }));
        const auto errors = c.events->Errors();
        ASSERT_EQ(errors.size(), 1u) << c.name;  // once, however often it is tried
        EXPECT_EQ(errors[0].kind, TCtrlError::ceMaxTimeouts) << c.name;
    }

    // The other program lets go: the reader is opened and its return reported.
    driver_.SetForeignOpen(held, false);
    // The first error was the loss, so the return is the second, at index 1.
    ASSERT_TRUE(cases[1].events->WaitForErrors(2));
    EXPECT_EQ(cases[1].events->Errors()[1].kind, TCtrlError::ceConnectRegenerated);
    EXPECT_TRUE(cases[1].reader->IsPortOpen());
    // Stops the workers before the driver library is unbound beneath them.
    for (auto& c : cases) c.reader->SetEnabled(false);

    // Without the driver a reader cannot be opened either.
    UnbindFtd2xx();
    // TearDown unbinds once more after this test, so unbinding must also be accepted when nothing
    // is bound.
    auto& events = NewEvents();
    auto& noDriver = MakeReader(kK21Serial, MxType::K21, events);
    noDriver.SetEnabled(true);
    EXPECT_FALSE(noDriver.IsPortOpen());
    ASSERT_TRUE(events.WaitForErrors(1));
    EXPECT_EQ(events.Errors()[0].kind, TCtrlError::ceMaxTimeouts);
    noDriver.SetEnabled(false);
}

TEST_F(UsbReaderTest, EveryReaderTypeDeliversItsCode) {
    const auto b = test::ByteList;
    // Where the code sits in the eight answer bytes depends on the type: bytes 2 to 5 for K21 and
    // QR21, bytes 3 to 6 for W21 and R21. With Wiegand the number is also shifted right: for R21
    // by four bits, 00123456 to 00012345, and for a QR21 card by three, 0x123456 / 8 = 0x2468A.
    const struct {
        const char* name;
        MxType type;
        bool wiegand;
        Bytes answer;  // to 0x32; for V21 the card's serial
        const char* code;
    } cases[] = {
        {"V21 serial, little-endian", MxType::V21, false, b({0x78, 0x56, 0x34, 0x12}), "12345678"},
        {"K21", MxType::K21, false, b({0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0}), "12345678"},
        {"W21", MxType::W21, false, b({0, 0, 0x99, 0x12, 0x34, 0x56, 0x78, 0}), "12345678"},
        {"R21", MxType::R21, false, b({0, 0, 0, 0x00, 0x12, 0x34, 0x56, 0}), "00123456"},
        {"R21 Wiegand-26", MxType::R21, true, b({0, 1, 0, 0x00, 0x12, 0x34, 0x56, 0}), "00012345"},
        {"QR21 code", MxType::QR21, false, b({0, 0, 0xAB, 0xCD, 0xEF, 0x01, 0, 0}), "ABCDEF01"},
        {"QR21 Wiegand card", MxType::QR21, true, b({1, 0, 0, 0x00, 0x12, 0x34, 0x56, 0}),
         "0002468A"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serial =
            "\xE3\x7E"
            "TYPE" +
            std::to_string(i++);
        auto& model = AddReader(serial, c.type);
        if (c.type == MxType::V21)
            model.SetCard(c.answer);
        else
            model.SetCardAnswer(c.answer);
        auto& events = NewEvents();
        auto& reader = MakeReader(serial, c.type, events);
        reader.SetWiegand26(c.wiegand);
        reader.SetEnabled(true);
        ASSERT_TRUE(events.WaitForTransactions(1));
        EXPECT_EQ(events.Transactions().front(), Card(c.code));
        reader.SetEnabled(false);
        // Shows that the requests were well formed as well, which a correct code alone would not
        // prove.
        EXPECT_EQ(model.BadRequests(), 0u);
    }
}

// A code is delivered when it first appears, and again only after the reader has seen no card or a
// different one in between.
TEST_F(UsbReaderTest, ACardOnTheReaderIsDeliveredOnceUntilItIsTakenAway) {
    for (MxType type : {MxType::K21, MxType::V21}) {
        SCOPED_TRACE(static_cast<int>(type));
        const std::string serial = type == MxType::V21 ? kV21Serial : kK21Serial;
        // The two kinds poll with different commands, so the test must count the one that its type
        // really sends.
        const std::uint8_t request = type == MxType::V21 ? mxusb::kCmdSerial : mxusb::kCmdCard;
        auto& model = AddReader(serial, type);
        // Lets the reader ask a few more times.
        const auto askMore = [&](std::size_t n) {
            // The target is counted from now on, so the requests waited for come after the latest
            // change of card. With one worker, a further request also means that the answer before
            // it has been dealt with.
            ASSERT_TRUE(model.WaitForCommand(request, model.CountOf(request) + n));
        };
        // Presented before enabling, so the very first poll already finds a card.
        Present(model, type, 0x11223344);
        auto& events = NewEvents();
        auto& reader = MakeReader(serial, type, events);
        reader.SetEnabled(true);
        ASSERT_TRUE(events.WaitForTransactions(1));
        askMore(3);
        Present(model, type, std::nullopt);
        askMore(2);
        // The same code after an empty reader counts as a new card, hence the second 11223344 in
        // the expected list.
        Present(model, type, 0x11223344);
        ASSERT_TRUE(events.WaitForTransactions(2));
        // The card is exchanged without an empty poll in between; a different code is enough for a
        // delivery.
        Present(model, type, 0x55667788);
        ASSERT_TRUE(events.WaitForTransactions(3));
        // Further polls with the last card still there would bring out a duplicate before the list
        // is compared.
        askMore(2);
        EXPECT_EQ(events.Transactions(),
                  (std::vector<ByteString>{Card("11223344"), Card("11223344"), Card("55667788")}));
        EXPECT_TRUE(events.Errors().empty());
        reader.SetEnabled(false);
    }
}

// Goes through no key, a wrong key, the right key and a card that cannot be used, switching the
// reader off between the steps so that each key file is in place before the next enabling.
TEST_F(UsbReaderTest, ProtectedReadNeedsTheConfiguredKey) {
    std::vector<std::string> debugLines;
    std::mutex debugMutex;
    // The sink can be called from the reader's worker, so the lines are collected under a mutex.
    // It refers to locals of this test and has to be removed before they go out of scope.
    SetDebugSink([&](std::string_view line) {
        std::lock_guard lock(debugMutex);
        debugLines.emplace_back(line);
    });
    auto& model = AddReader(kV21Serial, UsbReaderModel::Kind::V21);
    model.SetCard(Bytes("\x01\x02\x03\x04", 4));
    // The sector data is little-endian like the serial number: EF BE AD DE is delivered as
    // DEADBEEF.
    model.SetSector(kKey, Bytes("\xEF\xBE\xAD\xDE", 4));
    auto& events = NewEvents();
    auto& reader = MakeReader(kV21Serial, MxType::V21, events);
    reader.SetIsDebugMode(true);
    reader.SetProtectedRead(true);

    // No key installed: the sector is never tried with a made-up key.
    reader.SetEnabled(true);
    // Three serial requests show that the card was seen repeatedly, so the missing authentication
    // is not just a matter of timing.
    ASSERT_TRUE(model.WaitForCommand(mxusb::kCmdSerial, 3));
    EXPECT_EQ(model.CountOf(mxusb::kCmdAuthenticate), 0u);
    reader.SetEnabled(false);

    // A wrong key is refused by the card and delivers nothing.
    WriteKeyFile("A1B2C3D4E5F7");
    reader.SetEnabled(true);
    // Waiting for two refusals shows that the attempt is repeated and still delivers nothing.
    ASSERT_TRUE(WaitUntil([&] { return model.RefusedKeys() >= 2; }));
    EXPECT_TRUE(events.Transactions().empty());
    reader.SetEnabled(false);

    // The right key opens it: the code is the protected one, not the serial number.
    WriteKeyFile("a1b2c3d4e5f6");
    // The digits are in lower case this time, so the key file must be read without regard to case.
    reader.SetEnabled(true);
    ASSERT_TRUE(events.WaitForTransactions(1));
    EXPECT_EQ(events.Transactions(), std::vector<ByteString>{Card("DEADBEEF")});
    reader.SetEnabled(false);

    // A card with a seven-byte serial cannot open the sector: nothing is delivered.
    model.SetCard(Bytes("\x01\x02\x03\x04\x05\x06\x07", 7));
    // The steps before this one did authenticate; without clearing, the zero count below would
    // fail on their requests.
    model.ClearRequests();
    reader.SetEnabled(true);
    ASSERT_TRUE(model.WaitForCommand(mxusb::kCmdSerial, 3));
    EXPECT_EQ(model.CountOf(mxusb::kCmdAuthenticate), 0u);
    reader.SetEnabled(false);
    // The single transaction is the one from the right key, so the seven-byte card added none.
    EXPECT_EQ(events.Transactions().size(), 1u);

    // The key itself appears nowhere: not in the log, not in the debug output.
    SetDebugSink({});
    const std::string log = ReadText(folder_.path() / "error.log");
    EXPECT_NE(log.find("Protected reads deliver no cards"), std::string::npos);
    std::lock_guard lock(debugMutex);
    // Without this check the search below would pass trivially if no debug output had been
    // produced.
    EXPECT_FALSE(debugLines.empty());
    for (const auto& text : std::vector<std::string>{log}) {
        // The first entry is the eleven digits that the wrong and the right key share, so it finds
        // either of them. The others cover the lower-case spelling of the file, a spaced hex dump
        // and the raw bytes.
        for (const char* secret :
             {"A1B2C3D4E5F", "a1b2c3d4e5f6", "A1 B2 C3 D4 E5", "\xA1\xB2\xC3"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        }
    }
    for (const auto& line : debugLines)
        for (const char* secret : {"A1B2C3D4E5F", "a1b2c3d4e5f6", "A1 B2 C3 D4 E5", "\xA1\xB2\xC3"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// No key file is written here, so the key can come from nowhere but the setter.
TEST_F(UsbReaderTest, AKeySetByTheHostIsUsedAsItStands) {
    auto& model = AddReader(kV21Serial, UsbReaderModel::Kind::V21);
    model.SetCard(Bytes("\x01\x02\x03\x04", 4));
    model.SetSector(kKey, Bytes("\x01\x00\x00\x00", 4));
    auto& events = NewEvents();
    auto& reader = MakeReader(kV21Serial, MxType::V21, events);
    reader.SetProtectedRead(true);
    EXPECT_FALSE(reader.HasSectorKey());
    // Set before enabling, so the first protected read already has it. The sector bytes 01 00 00
    // 00 then read as 00000001.
    reader.SetSectorKey(TSectorKey::FromHex("A1B2C3D4E5F6"));
    EXPECT_TRUE(reader.HasSectorKey());
    reader.SetEnabled(true);
    ASSERT_TRUE(events.WaitForTransactions(1));
    EXPECT_EQ(events.Transactions().front(), Card("00000001"));
}

TEST_F(UsbReaderTest, UnplugAndReplugAreReportedOnceEachAndTheReaderReopened) {
    for (MxType type : {MxType::K21, MxType::V21}) {
        SCOPED_TRACE(static_cast<int>(type));
        const std::string serial = type == MxType::V21 ? kV21Serial : kK21Serial;
        auto& model = AddReader(serial, type);
        Present(model, type, 0x11223344);
        auto& events = NewEvents();
        auto& reader = MakeReader(serial, type, events);
        // The pause is set before enabling and is long enough to measure in the check of the
        // back-off below.
        reader.Pacing().retryBackoffMs = 100;
        reader.SetEnabled(true);
        ASSERT_TRUE(events.WaitForTransactions(1));

        driver_.Unplug(serial);
        ASSERT_TRUE(events.WaitForErrors(1));
        // While it is gone the reader is tried again, with a back-off between tries.
        ASSERT_TRUE(WaitUntil([&] { return reader.Counters().reopens.load() >= 1; }));
        const auto t0 = std::chrono::steady_clock::now();
        // The counter counts attempts, not successes: it goes on rising while the device is
        // unplugged.
        const auto reopens = reader.Counters().reopens.load();
        ASSERT_TRUE(WaitUntil([&] { return reader.Counters().reopens.load() >= reopens + 3; }));
        // The first of the three attempts may follow the sample at once, so just two full pauses
        // of 100 ms are certain.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
        EXPECT_EQ(events.Errors().size(), 1u);

        // A different code is put on before replugging, so that its delivery can be told from the
        // one made before the loss.
        Present(model, type, 0x55667788);
        driver_.Replug(serial);
        ASSERT_TRUE(events.WaitForErrors(2));
        ASSERT_TRUE(events.WaitForTransactions(2));
        // More cycles after the return would reveal a second loss or return report before the
        // errors are counted.
        const auto cycles = reader.Counters().cycles.load();
        ASSERT_TRUE(WaitUntil([&] { return reader.Counters().cycles.load() >= cycles + 3; }));
        const auto errors = events.Errors();
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0].kind, TCtrlError::ceMaxTimeouts);
        EXPECT_EQ(errors[1].kind, TCtrlError::ceConnectRegenerated);
        // The report carries this fixed name and not the component name given in MakeReader.
        EXPECT_EQ(errors[0].ctrl.Name, "Desktop Reader");
        EXPECT_EQ(events.Transactions().back(), Card("55667788"));
        EXPECT_GE(driver_.State(serial).opens, 2u);
        reader.SetEnabled(false);
    }
}

TEST_F(UsbReaderTest, GarbledAnswersCountAsNoCardAndReportNothing) {
    for (MxType type : {MxType::K21, MxType::V21}) {
        SCOPED_TRACE(static_cast<int>(type));
        const std::string serial = type == MxType::V21 ? kV21Serial : kK21Serial;
        auto& model = AddReader(serial, type);
        auto& events = NewEvents();
        auto& reader = MakeReader(serial, type, events);
        // Opening needs a valid answer to the mode request, so the corruption has to start after
        // this.
        reader.SetEnabled(true);  // opens while the answers are still good
        model.SetCorrupt(true);
        Present(model, type, 0x01020304);  // only garbled answers tell of it
        // Three cycles let the worker meet garbled answers while a card is present; a delivery or
        // error from them would show up in the final checks.
        const auto cycles = reader.Counters().cycles.load();
        ASSERT_TRUE(WaitUntil([&] { return reader.Counters().cycles.load() >= cycles + 3; }));
        // A V21 is closed after a garbled answer and opened again, without a report.
        if (type == MxType::V21) {
            // The recovery shows in the counter alone, since the error list must stay empty to the
            // end.
            EXPECT_GE(reader.Counters().reopens.load(), 1u);
        }
        model.SetCorrupt(false);
        ASSERT_TRUE(events.WaitForTransactions(1));
        // Garbled answers must not make the card count as already seen, or this first clean
        // reading would be held back.
        EXPECT_EQ(events.Transactions().size(), 1u);
        EXPECT_TRUE(events.Errors().empty());
        reader.SetEnabled(false);
    }
}

TEST_F(UsbReaderTest, TypesThatReadNothingKeepAMinimumCyclePeriod) {
    for (MxType type : {MxType::V41, MxType::Z21, MxType::MxUnknown}) {
        SCOPED_TRACE(static_cast<int>(type));
        const std::string serial =
            "\xE3\xB0"
            "IDLE" +
            std::to_string(static_cast<int>(type));
        auto& model = AddReader(serial, UsbReaderModel::Kind::CardReader);
        auto& events = NewEvents();
        auto& reader = MakeReader(serial, type, events);
        // These types have no exchange with the device to slow them down, so the configured period
        // is what keeps the worker from spinning.
        reader.Pacing().minCyclePeriodMs = 40;
        reader.SetEnabled(true);
        ASSERT_TRUE(WaitUntil([&] { return reader.Counters().cycles.load() >= 1; }));
        const auto t0 = std::chrono::steady_clock::now();
        const auto cycles = reader.Counters().cycles.load();
        ASSERT_TRUE(WaitUntil([&] { return reader.Counters().cycles.load() >= cycles + 5; }));
        // Sampling may fall just before a cycle starts, so five further cycles guarantee four
        // whole periods, 4 * 40 = 160 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 4 * 40ms);
        reader.SetEnabled(false);
        // Neither a mode request nor a card request may reach the device, although the reader was
        // enabled and cycling.
        EXPECT_TRUE(model.Requests().empty());
    }
}

TEST_F(UsbReaderTest, ChangingASettingOfAnEnabledReaderReopensIt) {
    auto& model = AddReader(kK21Serial, UsbReaderModel::Kind::CardReader);
    // One answer that reads differently by type: bytes 2 to 5 are 00 00 12 34, while bytes 3 to 6
    // are 00 12 34 56, which becomes 00012345 after the four-bit Wiegand shift.
    model.SetCardAnswer(Bytes("\x01\x01\0\x00\x12\x34\x56\0", 8));
    auto& events = NewEvents();
    auto& reader = MakeReader(kK21Serial, MxType::K21, events);
    reader.SetEnabled(true);
    ASSERT_TRUE(events.WaitForTransactions(1));
    EXPECT_EQ(events.Transactions().back(), Card("00001234"));  // as K21: bytes 2..5
    reader.SetWiegand26(true);                                  // no meaning for a K21
    reader.SetReaderType(MxType::R21);
    EXPECT_TRUE(reader.Enabled());
    // Enabling opened the port once and each of the two setters closed and opened it again, making
    // three opens and two closes. The Wiegand switch does so even though it means nothing to a
    // K21.
    EXPECT_EQ(driver_.State(kK21Serial).opens, 3u);
    EXPECT_EQ(driver_.State(kK21Serial).closes, 2u);
    ASSERT_TRUE(events.WaitForTransactions(2));
    EXPECT_EQ(events.Transactions().back(), Card("00012345"));  // as R21, Wiegand-26, flag 1

    // A disabled reader only stores the value.
    reader.SetEnabled(false);
    reader.SetReaderType(MxType::W21);
    EXPECT_FALSE(reader.Enabled());
    EXPECT_EQ(reader.ReaderType(), MxType::W21);
    // Still three opens: storing a type on a disabled reader must not touch the port.
    EXPECT_EQ(driver_.State(kK21Serial).opens, 3u);
}

}  // namespace
}  // namespace korvan
