// The request utilities and the converter reply dispatcher against the converter simulator
// on a pseudo-terminal.

#include <gtest/gtest.h>

#include <functional>

#include "converter_line.h"
#include "korvan/lines/converter_protocol.h"
#include "lines/direct_line_sim.h"
#include "modules/linkscout/converter_config.h"
#include "modules/linkscout/reply_dispatch.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/shared_state.h"
#include "recording_views.h"

namespace linkscout {
namespace {

using test::Bytes;
using test::ConverterSim;

// Takes ints so that computed bytes such as 0x80 | l need no narrowing, and keeps control bytes
// apart from hex digits that follow: in a literal, "\x80" followed by "0000" would be read as one
// long escape.
Bytes B(std::initializer_list<int> bytes) {
    Bytes s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// The converter's own poll: line byte and address byte both 0x80, then the code 0xFD. Each poll
// hands out one queued report, which is why the tests below count polls.
const Bytes kPoll = B({0x80, 0x80, 0xFD});

class ConverterFixture : public ::testing::Test {
  protected:
    explicit ConverterFixture(int lines = 8) : line(lines) {}
    // The long read time-out and exchange room are in the port list before the port is created, so
    // a slow test machine does not turn an answer into a lost one and change the request counts.
    void SetUp() override {
        PortTiming patient;
        patient.serial.readTotalConstant = 2000;
        patient.exchangeRoomMs = 1000;  // the pace of a loaded machine
        state.gPortList.setTiming(patient);
        com = state.gPortList.CreatePort(line.path(), false);
        state.Views = &views;
    }

    // A report the converter hands out at the next poll, and that poll.
    void Report(const Bytes& payload) {
        // The order matters: the poll can only bring what is already queued. The reply has been
        // dispatched when SendLNKCommand returns, so callers check state and views right after.
        line.sim.QueueReport(payload);
        SendLNKCommand(state, kPoll, com);
    }
    std::vector<Bytes> Requests() { return line.sim.Requests(); }

    // Declared before state and so destroyed after it: the pseudo-terminal outlives the port list
    // that has it open.
    test::ConverterLine line;
    TLinkScoutState state;
    test::RecordingViews views;
    std::int32_t com = -1;
};

// Stands for the four flags of the state that decide whether a reply may reach a window. All are
// off by default, so a row names just the ones it turns on.
struct Switches {
    bool checkLNK = false, checkAnswer = false, viewLNK = false, viewContr = false;
};

// One row of the table: the payload the converter reports, the switches in force, and the exact
// view calls expected in order. Empty calls mean that the reply must have no window effect.
struct DispatchCase {
    const char* name;
    Bytes report;
    Switches on;
    std::vector<std::string> calls;
};

// Address 5 of line 3; data after the code as the converter relays it.
Bytes Relayed(std::uint8_t code, const std::string& data, int identity = 0x80) {
    return B({0x83, 0x85, 0x80, identity, code}) + data;
}

// Runs one report per row through a poll and compares the recorded view calls. Most codes appear
// with their switch on and off, or with data that is too short, out of range or not made of
// digits, where nothing may be shown.
TEST_F(ConverterFixture, EachCodeInEachSwitchState) {
    const Switches none;
    const Switches lnk{.checkLNK = true};
    const Switches answer{.checkAnswer = true};
    const Switches viewLNK{.viewLNK = true};
    const Switches viewContr{.viewContr = true};
    const Switches answerAndContr{.checkAnswer = true, .viewContr = true};
    // Four bytes between the code and the digits of a relayed reply, so the digits start at the
    // tenth byte. Without them the digits would be read from the wrong place.
    const std::string filler = "\x80\x80\x80\x80";
    const std::vector<DispatchCase> cases = {
        // Row 64 + (3 - 1) x 32 + (5 - 1) = 132.
        {"lost, presence poll", ConverterSim::Code(3, 5, 0xD2), lnk, {"NoResponse 132"}},
        {"lost, switch off", ConverterSim::Code(3, 5, 0xD2), none, {}},
        {"lost, line 9 of 8", ConverterSim::Code(9, 5, 0xD2), lnk, {}},
        {"lost, address 33 of 32", ConverterSim::Code(3, 33, 0xD2), lnk, {}},
        {"lines, view", ConverterSim::Code(0, 0, 0xD4) + "0005", viewLNK, {"Lines 1..8:10100000"}},
        {"lines, saved", ConverterSim::Code(0, 0, 0xD4) + "0005", none, {}},
        {"single mask, view",
         ConverterSim::Code(2, 0, 0xD5) + "\x81" + "00000003",
         viewLNK,
         {"Addresses 1..32:11000000000000000000000000000000"}},
        {"group mask 2, view",
         ConverterSim::Code(2, 0, 0xDE) + "\x82" + "80000000",
         viewLNK,
         {"Addresses 33..64:00000000000000000000000000000001"}},
        {"group mask 4, view",
         ConverterSim::Code(2, 0, 0xDE) + "\x88" + "FFFFFFFF",
         viewLNK,
         {"Addresses 97..120:111111111111111111111111"}},
        {"group mask, unknown group",
         ConverterSim::Code(2, 0, 0xDE) + "\x83" + "FFFFFFFF",
         viewLNK,
         {}},
        {"versions", ConverterSim::Code(0, 0, 0xD6) + "02020001", none, {"Version 202.1"}},
        {"versions, no digits", ConverterSim::Code(0, 0, 0xD6) + "02x20001", none, {}},
        {"configuration part 1, view",
         Relayed(0xDA, filler + "0000ABCD"),
         viewContr,
         {"ContrConfig 0000ABCD part 1"}},
        {"configuration part 3, view",
         Relayed(0xDC, filler + "12345678"),
         viewContr,
         {"ContrConfig 12345678 part 3"}},
        {"configuration part 2, switch off", Relayed(0xDB, filler + "12345678"), none, {}},
        {"configuration part, short", Relayed(0xDA, filler + "1234"), viewContr, {}},
        {"identification, rev. 1",
         Relayed(0x97, "\x80\x80"),
         answer,
         {"Model 132 KT 650 rev. 1 type 65 contrVer 0"}},
        {"identification, rev. 2",
         Relayed(0x98, "\x80\x80", 0x81),
         answer,
         {"Model 132 KT 650 rev. 2 type 66 contrVer 0"}},
        {"status answer",
         Relayed(0xA0, "\x80\x80"),
         answer,
         {"Model 132 KT 120/480 type 64 contrVer 0"}},
        {"identification, switch off", Relayed(0x97, "\x80\x80"), none, {}},
        {"identification, configuration view", Relayed(0x97, "\x80\x80"), answerAndContr, {}},
        {"identification, too short", Relayed(0x97, "\x80"), answer, {}},
        {"version of a KT 120",
         Relayed(0xCC, filler + "010507"),
         none,
         {"Model 132 KT 120 type 1 ver 5 contrVer 5"}},
        {"version of a KT 870",
         Relayed(0xCC, filler + "030C00"),
         none,
         {"Model 132 KT 870 type 3 ver 12 contrVer 12"}},
        {"version of a VG 0412",
         Relayed(0xCC, filler + "200310"),
         none,
         {"Model 132 VG 0412 type 32 ver 3 contrVer 3 ext 16"}},
        {"version of an unknown model", Relayed(0xCC, filler + "990101"), none, {"Model 132"}},
        {"version, no digits", Relayed(0xCC, filler + "01G507"), none, {}},
        {"alarm areas", Relayed(0xF0, filler + "0000FF01"), none, {"Areas 0000FF01"}},
        {"alarm zones", Relayed(0xF1, filler + "ABCDEF" + "\x81\x82"), none, {"Zones ABCDEF12"}},
        {"alarm relays", Relayed(0xF2, filler + "000001" + "\x8F\x8F"), none, {"Relays 000001FF"}},
        {"alarm relays, short", Relayed(0xF2, filler + "000001" + "\x8F"), none, {}},
        {"done", ConverterSim::Code(0, 0, 0xD8), none, {}},
    };
    for (const auto& c : cases) {
        // The rows share one state, so all four switches are written each time; otherwise one
        // row's switch would stay on for the next.
        state.CheckLNKFlag = c.on.checkLNK;
        state.CheckAnswer = c.on.checkAnswer;
        state.ViewLNKConf = c.on.viewLNK;
        state.ViewContrConf = c.on.viewContr;
        state.CPNum = 8;
        state.NumberCNTonLNK = 32;
        state.LNKRowBase = 64;
        views.calls.clear();
        Report(c.report);
        EXPECT_EQ(views.calls, c.calls) << c.name;
    }
}

// With the view switch off, the same answers that would be shown go into LNKConfig instead. Masks
// are indexed by line number, not from zero.
TEST_F(ConverterFixture, ConfigurationAnswersAreSavedWhileNoViewShowsThem) {
    Report(ConverterSim::Code(0, 0, 0xD4) + "8005");
    EXPECT_EQ(state.LNKConfig.Config, 0x8005);
    // The single-mask code 0xD5 fills the first mask and marks the converter as one of the old
    // form; the grouped code 0xDE further down takes that mark back.
    Report(ConverterSim::Code(4, 0, 0xD5) + "\x81" + "0000FFFF");
    EXPECT_EQ(state.LNKConfig.KPConfig1[4], 0x0000FFFFu);
    EXPECT_TRUE(state.LNKConfig.OldLNK);
    // The group byte has one bit per group: 0x81, 0x82, 0x84 and 0x88 are groups 1 to 4, so 0x84
    // goes to KPConfig3.
    Report(ConverterSim::Code(4, 0, 0xDE) + "\x84" + "00C0FFEE");
    EXPECT_EQ(state.LNKConfig.KPConfig3[4], 0x00C0FFEEu);
    EXPECT_FALSE(state.LNKConfig.OldLNK);
    Report(ConverterSim::Code(17, 0, 0xDE) + "\x81" + "FFFFFFFF");  // no line 17
    EXPECT_FALSE(state.LNKConfig.KPConfig1[16]);
    EXPECT_TRUE(views.calls.empty());
}

// A reply whose first number is zero changes neither stored version: after 00000007, VerCP stays 1
// and does not become 7. The view is still told "0.7", so display and stored state differ on
// purpose here.
TEST_F(ConverterFixture, VersionsOfZeroKeepTheKnownOnes) {
    Report(ConverterSim::Code(0, 0, 0xD6) + "02020001");
    EXPECT_EQ(state.VerKP, 202);
    EXPECT_EQ(state.VerCP, 1);
    Report(ConverterSim::Code(0, 0, 0xD6) + "00000007");
    EXPECT_EQ(state.VerKP, 202);
    EXPECT_EQ(state.VerCP, 1);
    EXPECT_EQ(views.calls, (std::vector<std::string>{"Version 202.1", "Version 0.7"}));
}

TEST_F(ConverterFixture, StatusByteOfEveryValidReplyAndNothingFromABadOne) {
    // Sixteen lines show in the status byte as 0x82. Going back to 8 lines below would give
    // another status, so finding 0x82 again proves that nothing was taken from the garbled answer.
    line.sim.SetLines(16);
    SendLNKCommand(state, kPoll, com);
    EXPECT_EQ(state.LNKStatus, 0x82);
    line.sim.QueueRawAnswer(Bytes{"*garbage#"});
    line.sim.SetLines(8);
    state.Views = nullptr;  // and no window at all
    SendLNKCommand(state, kPoll, com);
    EXPECT_EQ(state.LNKStatus, 0x82);
}

// The low bit of the status byte means busy. A command to a line waits for it to clear by polling,
// while the converter's own commands, with line byte 0x80, are not held back.
TEST_F(ConverterFixture, BusyWaitPollsUntilTheConverterIsFree) {
    for (int i = 0; i < 3; ++i) line.sim.QueueReport(ConverterSim::Code(0, 0, 0xD8));
    SendLNKCommand(state, kPoll, com);  // the first report; two are left, the converter is busy
    ASSERT_EQ(state.LNKStatus & 1, 1);
    const Bytes start = B({0x80, 0x80, 0xF1});
    SendLNKCommand(state, start, com);  // its own commands go at once
    const Bytes status = B({0x81, 0x85, 0xA0});
    SendLNKCommand(state, status, com);
    EXPECT_EQ(Requests(), (std::vector<Bytes>{kPoll, start, kPoll, kPoll, status}));
    EXPECT_EQ(line.sim.SentWhileBusy(), 0u);
}

// A converter that never gets free must not hold up a command for good. With a limit of 5 the
// requests are the first poll, five waiting polls and then the status request, sent although the
// converter is still busy: 7 in all, 6 of them polls.
TEST_F(ConverterFixture, BusyWaitEndsAtItsBound) {
    state.BusyPollLimit = 5;
    line.sim.SetStuck(true);
    SendLNKCommand(state, kPoll, com);
    const Bytes status = B({0x81, 0x85, 0xA0});
    SendLNKCommand(state, status, com);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), kPoll), 6);
    EXPECT_EQ(requests.back(), status);
}

// Line byte 0xFF is not sent as such: it is unfolded into sixteen commands with line bytes 0x81 to
// 0x90, even though this converter has 8 lines.
TEST_F(ConverterFixture, BroadcastGoesToEveryLineWithItsOwnWait) {
    SendLNKCommand(state, B({0xFF, 0x85, 0xC0}), com);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 16u);
    for (int l = 1; l <= 16; ++l)
        EXPECT_EQ(requests[static_cast<std::size_t>(l - 1)], B({0x80 | l, 0x85, 0xC0}));

    // A busy converter is polled free before each line's command.
    line.sim.QueueReport(ConverterSim::Code(0, 0, 0xD8));
    line.sim.QueueReport(ConverterSim::Code(0, 0, 0xD8));
    SendLNKCommand(state, kPoll, com);
    const auto before = Requests().size();
    SendLNKCommand(state, B({0xFF, 0x85, 0xC1}), com);
    const auto after = Requests();
    EXPECT_EQ(after[before], kPoll);
    EXPECT_EQ(after[before + 1], B({0x81, 0x85, 0xC1}));
    EXPECT_EQ(after.size(), before + 17);
}

// Covers a controller that answers, one that is missing, an answer from the wrong line, and a
// converter that is busy at first.
TEST_F(ConverterFixture, StatusOfAControllerBehindTheConverter) {
    ConverterSim::Controller kt;
    kt.model = 2;
    // The first two bytes lose their top bit and form the high and low byte of the result: 0x85
    // and 0x9F give 0x051F.
    kt.status = {0x85, 0x9F, 0x80};
    line.sim.AddController(1, 5, kt);
    state.ThStModel = 2;
    std::int32_t status = -1;
    SendLNKStatus(state, 1, 5, com, status);
    EXPECT_EQ(status, 0x051F);
    SendLNKStatus(state, 1, 6, com, status);  // nobody there: controller lost
    EXPECT_EQ(status, 0);

    // A value that no answer here produces, so that an untouched result can be told from one set
    // to 0, which is what a lost controller gives.
    status = 77;
    line.sim.QueueRawAnswer(
        test::LinePeer::Answer(ConverterSim::Code(2, 5, 0xA0) + "\x85\x9F\x80\x80"));
    SendLNKStatus(state, 1, 5, com, status);
    EXPECT_EQ(status, 77) << "a reply for another line";

    // Busy: polled free first, without dispatching the polls' reports.
    line.sim.QueueReport(ConverterSim::Code(3, 5, 0xD2));
    // The poll takes the first of the two reports and the second keeps the converter busy.
    // CheckLNKFlag and the limits are then set so that this second report would call the view if
    // it were dispatched; an empty call list proves it was not.
    line.sim.QueueReport(ConverterSim::Code(3, 5, 0xD2));
    SendLNKCommand(state, kPoll, com);
    state.CheckLNKFlag = true;
    state.CPNum = 8;
    state.NumberCNTonLNK = 32;
    views.calls.clear();
    const auto before = Requests().size();
    SendLNKStatus(state, 1, 5, com, status);
    EXPECT_EQ(status, 0x051F);
    // One poll to get the converter free, then the status request itself.
    EXPECT_EQ(Requests().size(), before + 2);
    EXPECT_TRUE(views.calls.empty());
}

// The commands CheckLNKVersion sends, as the converter must see them.
std::vector<Bytes> VersionSequence(int lines, bool old, std::uint32_t m1, std::uint32_t m2,
                                   std::uint32_t m3, std::uint32_t m4, std::uint16_t config) {
    using korvan::lnk::HexDigits;
    // Builds the list from fixed blocks: 17 requests up front, 14 per line, 17 to clear the masks,
    // 4 to write them back (1 in the old form) and 7 at the end. That is 45 + 14 per line, or 42 +
    // 14 per line in the old form.
    std::vector<Bytes> out;
    const auto polls = [&](int n) { out.insert(out.end(), static_cast<std::size_t>(n), kPoll); };
    out.push_back(B({0x80, 0x80, 0xF1}));
    polls(10);
    out.push_back(B({0x80, 0x80, 0xF8}));
    polls(5);
    for (int l = 1; l <= lines; ++l) {
        out.push_back(B({0x80 | l, 0x80, 0xF4}));
        polls(1);
        out.push_back(B({0x80 | l, 0x80, 0xF9}));
        polls(10);
        out.push_back(B({0x80 | l, 0x80, 0xF5}));
    }
    out.push_back(B({0x82, 0x80, 0xF4}));
    out.push_back(B({0x82, 0x81, 0xFB}) + "00000000");
    for (int g : {0x81, 0x82, 0x84, 0x88}) out.push_back(B({0x82, 0x81, 0xFE, g}) + "00000000");
    out.push_back(B({0x82, 0x80, 0xFC}));
    polls(10);
    // m2, m3 and m4 count just for the grouped form; the old form has a single mask to write back.
    if (old) {
        out.push_back(B({0x82, 0x81, 0xFB}) + HexDigits(m1, 8));
    } else {
        out.push_back(B({0x82, 0x81, 0xFE, 0x81}) + HexDigits(m1, 8));
        out.push_back(B({0x82, 0x81, 0xFE, 0x82}) + HexDigits(m2, 8));
        out.push_back(B({0x82, 0x81, 0xFE, 0x84}) + HexDigits(m3, 8));
        out.push_back(B({0x82, 0x81, 0xFE, 0x88}) + HexDigits(m4, 8));
    }
    out.push_back(B({0x80, 0x80, 0xFA}) + HexDigits(config, 4));
    polls(5);
    out.push_back(B({0x80, 0x80, 0xF2}));
    return out;
}

// Sets line 1's masks and the active lines (line 2 only, so that starting the converter
// reports no masked address as lost) through the converter's own commands, then runs
// CheckLNKVersion; the requests it sent.
std::vector<Bytes> ConfigureAndCheck(TLinkScoutState& state, test::ConverterSim& sim,
                                     std::int32_t com) {
    // Each group gets a different mask, so a swapped or repeated group in the write-back would
    // show up in the comparison.
    SendLNKCommand(state, B({0x81, 0x81, 0xFE, 0x81}) + "0000000F", com);
    SendLNKCommand(state, B({0x81, 0x81, 0xFE, 0x82}) + "000000F0", com);
    SendLNKCommand(state, B({0x81, 0x81, 0xFE, 0x84}) + "00000F00", com);
    SendLNKCommand(state, B({0x81, 0x81, 0xFE, 0x88}) + "0000F000", com);
    SendLNKCommand(state, B({0x80, 0x80, 0xFA}) + "0002", com);
    // Counted after the set-up commands, so that they and their waiting polls are cut off the
    // front and just CheckLNKVersion's own requests are compared.
    const auto before = static_cast<std::ptrdiff_t>(sim.RequestCount());
    CheckLNKVersion(state, com);
    auto requests = sim.Requests();
    requests.erase(requests.begin(), requests.begin() + before);
    return requests;
}

TEST_F(ConverterFixture, CheckLNKVersionReadsAndRestoresTheConfiguration) {
    line.SetVersions(202, 1);
    const auto requests = ConfigureAndCheck(state, line.sim, com);
    EXPECT_EQ(requests.size(), 45u + 14u * 8u);
    EXPECT_EQ(requests, VersionSequence(8, false, 0xF, 0xF0, 0xF00, 0xF000, 0x0002));
    EXPECT_EQ(state.CPNum, 8);
    EXPECT_EQ(state.VerKP, 202);
    EXPECT_EQ(views.calls, (std::vector<std::string>{"Version 202.1"}));
    EXPECT_EQ(line.sim.ActiveLines(), 0x0002);
    EXPECT_EQ(line.sim.Bank(2, 1), 0xF0u) << "restored through line byte $82";
}

class SixteenLineConverter : public ConverterFixture {
  protected:
    SixteenLineConverter() : ConverterFixture(16) {}
};

// The converter answers with one mask per line, so of the four groups set up just the first, 0xF,
// comes back and is restored. It also checks that the line count of 16 is taken from the
// converter.
TEST_F(SixteenLineConverter, CheckLNKVersionWithMasksOfTheOldForm) {
    line.SetVersions(150, 3);
    line.SetOldMasks(true);
    const auto requests = ConfigureAndCheck(state, line.sim, com);
    EXPECT_EQ(requests.size(), 42u + 14u * 16u);
    EXPECT_EQ(requests, VersionSequence(16, true, 0xF, 0, 0, 0, 0x0002));
    EXPECT_EQ(state.CPNum, 16);
    EXPECT_TRUE(state.LNKConfig.OldLNK);
}

// The converter configuration view asks for the lines; their answer shows the view, whose
// button asks, from inside the dispatcher, for the addresses of one line.
class ConverterViewReads : public test::RecordingViews {
  public:
    std::function<void()> onLines;
    // Records the call before running the hook, so "Lines" stands ahead of the "Addresses" calls
    // that the nested read causes.
    void ViewLNKConfig(const std::vector<ConfigRow>& lines) override {
        RecordingViews::ViewLNKConfig(lines);
        if (onLines) onLines();
    }
};

// Checks that a read started from inside a view call finishes completely, and that the outer read
// then carries on where it was.
TEST_F(ConverterFixture, ConverterViewReadsTheLinesAndThenALinesAddresses) {
    line.SetVersions(202, 1);
    for (int address : {1, 2, 120}) line.sim.AddController(3, address);    // no "lost" reports
    SendLNKCommand(state, B({0x80, 0x80, 0xFA}) + "0005", com);            // lines 1 and 3
    SendLNKCommand(state, B({0x83, 0x81, 0xFE, 0x81}) + "00000003", com);  // addresses 1, 2
    SendLNKCommand(state, B({0x83, 0x81, 0xFE, 0x88}) + "00800000", com);  // and 120
    ConverterViewReads view;
    state.Views = &view;
    bool switchedOnInside = false;
    // Runs within the dispatch of the lines answer. It notes that the view switch is on at that
    // moment, since the last checks see it off again.
    view.onLines = [&] {
        switchedOnInside = state.ViewLNKConf;
        ReadLNKAddresses(state, com, 3);
    };
    const auto before = static_cast<std::ptrdiff_t>(line.sim.RequestCount());

    ReadLNKLines(state, com);

    const Bytes start = B({0x80, 0x80, 0xF1});
    const Bytes stop = B({0x80, 0x80, 0xF2});
    // The outer read gets its lines answer at the second poll. The whole nested read, from start
    // to stop, then comes in between, and the outer read goes on with its remaining
    // kLinesReadPolls - 2 polls and sends its own stop.
    std::vector<Bytes> expected = {start, B({0x80, 0x80, 0xF8}), kPoll, kPoll};
    expected.push_back(start);
    expected.push_back(B({0x83, 0x80, 0xF9}));
    expected.insert(expected.end(), kAddressesReadPolls, kPoll);
    expected.push_back(stop);
    expected.insert(expected.end(), kLinesReadPolls - 2, kPoll);
    expected.push_back(stop);
    auto requests = Requests();
    requests.erase(requests.begin(), requests.begin() + before);
    EXPECT_EQ(requests, expected);

    // 00800000 in group 4 is bit 23, so address 97 + 23 = 120: 23 zeros and a final 1.
    EXPECT_EQ(view.calls, (std::vector<std::string>{
                              "Version 202.1",
                              "Lines 1..8:10100000",
                              "Addresses 1..32:11" + std::string(30, '0'),
                              "Addresses 33..64:" + std::string(32, '0'),
                              "Addresses 65..96:" + std::string(32, '0'),
                              "Addresses 97..120:" + std::string(23, '0') + "1",
                          }));
    EXPECT_TRUE(switchedOnInside);
    EXPECT_FALSE(state.ViewLNKConf);
    EXPECT_FALSE(line.sim.Started());
    EXPECT_EQ(line.sim.ActiveLines(), 0x0005) << "reading changes nothing";
    EXPECT_FALSE(state.LNKConfig.Config) << "answers shown are not saved";
}

}  // namespace
}  // namespace linkscout

namespace linkscout {
namespace {

// The same status decoding without a converter: the request goes straight to the controller at
// address 3, with no line byte and no polls.
TEST(PlainPortRequests, StatusOfAControllerOnALineInterface) {
    test::PtyPair pty;
    test::DirectLineSim direct;
    test::DirectLineSim::Controller kt;
    kt.status = {0x85, 0x9F, 0x80};
    direct.AddController(3, kt);
    test::LinePeer peer(pty.master(), direct.Responder());
    TLinkScoutState state;
    PortTiming patient;
    patient.serial.readTotalConstant = 2000;
    state.gPortList.setTiming(patient);
    const auto com = state.gPortList.CreatePort(pty.slavePath(), false);

    std::int32_t stat = -1;
    EXPECT_TRUE(SendReceiveStatus(state, com, 3, 1, stat));
    EXPECT_EQ(stat, 0x051F);
    std::string answer;
    // SendReceive works on whole frames: the payload is wrapped by the caller, and the answer
    // comes back still in its frame, from '*' to '#'.
    EXPECT_TRUE(SendReceive(state, korvan::WrapSendString(B({0x80, 0x95})), answer, com));
    EXPECT_EQ(answer.front(), '*');
    EXPECT_EQ(answer.back(), '#');
    EXPECT_TRUE(CloseCOM(state, com));

    // An identifier that names no port.
    EXPECT_FALSE(SendReceiveStatus(state, com + 1, 3, 1, stat));
    EXPECT_FALSE(SendToController(state, "x", -1));
    EXPECT_FALSE(GetFromController(state, answer, 7));
}

}  // namespace
}  // namespace linkscout
