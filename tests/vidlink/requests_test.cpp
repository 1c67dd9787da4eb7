// The request protocol: header, routing, reply checks and the request exports.

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "vidlink/protocol.h"
#include "vidlink_fixture.h"

namespace vidlink::test {
namespace {

using S = TSocketState;

// Writes the high nibble first, so byte 0xFE becomes "fe" and the text reads in the order the
// bytes go over the wire.
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: where char is signed, a byte of 0x80 or more would give
    // a negative index into digits.
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

class Requests : public ::testing::Test {
  protected:
    // Derived fixtures choose the timings here because the client is built, and its connection
    // opened, before a test body starts.
    explicit Requests(ClientTimings timings = TestTimings()) : c{clock, timings} {}

    // The order of these members matters. The client takes the clock, and slot is filled by
    // opening a connection between c and sim, so both must exist first. Destruction runs the other
    // way, so the client goes before the simulator and the clock. The clock is manual, which lets
    // tests compare the time in a request exactly.
    platform::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + 10h};
    VrxServerSim sim;
    VrxClient c;
    int slot = OpenActive(c, sim);

    // Returns a copy, so a request kept by a test does not change when later ones arrive. At least
    // one request must have been recorded.
    const SimRequest Last() { return sim.requests().back(); }
};

// Some replies never come whole: their receives time out.
class ReplyChecks : public Requests {
  protected:
    ReplyChecks() : Requests(ShortTimeouts()) {}
};

// Encodes with the client's codec and parses with the simulator's own, so an offset that is wrong
// in one of them shows up as a mismatch.
TEST(Header, BothCodecsAgreeOnEveryOffset) {
    // The fields get values that differ from one another, so two swapped fields cannot cancel out.
    // The fractions .5 and .25 are exact in binary, which is why the doubles can be compared with
    // EXPECT_EQ.
    VrxHeader h;
    h.TotalSize = 91;
    h.Command = 0x710;
    h.CameraNumber = -7;
    h.Time = 45418.5;
    for (int i = 0; i < 7; ++i) h.Param[i] = 100 + i;
    h.RecordCount = 30;
    h.FirstTime = 1.25;
    h.LastTime = kFarTime;
    std::memcpy(h.Operator.data(), "ABCDEFGH", 8);

    const auto bytes = EncodeHeader(h);
    ASSERT_EQ(bytes.size(), kHeaderSize);
    const SimHeader s = ParseSimHeader(bytes);
    EXPECT_EQ(s.magic, 0x171196);
    EXPECT_EQ(s.totalSize, 91);
    EXPECT_EQ(s.command, 0x710);
    EXPECT_EQ(s.camera, -7);
    EXPECT_EQ(s.time, 45418.5);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(s.param[i], 100 + i);
    EXPECT_EQ(s.recordCount, 30);
    EXPECT_EQ(s.firstTime, 1.25);
    EXPECT_EQ(s.lastTime, 99999.0);
    EXPECT_EQ(std::string(s.op.begin(), s.op.end()), "ABCDEFGH");

    EXPECT_EQ(DecodeHeader(bytes), h);
    // Decoding takes exactly one header: a byte too few or a byte too many is refused. The longer
    // input still starts with a valid header, so there the length alone must be what refuses it.
    EXPECT_FALSE(DecodeHeader(bytes.substr(1)));
    EXPECT_FALSE(DecodeHeader(bytes + "x"));
}

TEST_F(Requests, RequestsAreByteExact) {
    // The result is the first parameter of the reply. Flag1 is false and comes back as 0, so 0
    // here is the answer and not an error, which would be -1.
    ASSERT_EQ(c.SetExternalEvent(5, false, true, 1, 25), 0);
    // Integers travel little-endian: magic 0x171196 goes out as 96 11 17 00, and the value 25 as
    // 19 00 00 00. The time stays zero although the clock is set.
    EXPECT_EQ(Hex(Last().raw),
              "96111700"          // magic
              "50000000"          // total size 80
              "04000000"          // command
              "05000000"          // camera
              "0000000000000000"  // time
              "00000000"          // Param1 = Flag1
              "01000000"          // Param2 = Flag2
              "01000000"          // Param3 = duration
              "19000000"          // Param4 = value
              "00000000"
              "00000000"
              "00000000"
              "00000000"          // record count
              "0000000000000000"  // first time
              "0000000000000000"  // last time
              "0000000000000000"  // operator
    );

    // The operator is eight raw bytes with no terminator, filling the last field of the header.
    // The flag and the number go into the first two parameters.
    ASSERT_EQ(c.OperatorAns(reinterpret_cast<const std::uint8_t*>("OPERATOR"), true, 7), 1);
    EXPECT_EQ(Hex(Last().raw),
              "96111700"
              "50000000"
              "06000000"
              "00000000"
              "0000000000000000"
              "01000000"
              "07000000"
              "00000000"
              "00000000"
              "00000000"
              "00000000"
              "00000000"
              "00000000"
              "0000000000000000"
              "0000000000000000"
              "4f50455241544f52");

    const std::int32_t values[] = {1, -2};
    ASSERT_EQ(c.AvtoDetect("abc", 3, values, 2, 5), 1);
    const auto r = Last();
    // 80 bytes of header, 3 of text and 2 * 4 of values make 91.
    EXPECT_EQ(r.header.totalSize, 91);
    EXPECT_EQ(r.header.command, 0x710);
    EXPECT_EQ(r.header.camera, 5);
    EXPECT_EQ(r.header.time, platform::ToTDateTime(clock.wallNow()));
    EXPECT_EQ(r.header.param[0], 3);
    EXPECT_EQ(r.header.param[1], 2);
    // The text goes without a terminator and the values follow it unaligned; -2 is sent in two's
    // complement as fe ff ff ff.
    EXPECT_EQ(Hex(r.body),
              "616263"
              "01000000"
              "feffffff");

    // Without text or values both counts are 0 and nothing follows the header.
    ASSERT_EQ(c.AvtoDetect(nullptr, 3, nullptr, 2, 5), 1);
    EXPECT_EQ(Last().header.totalSize, 80);
    EXPECT_EQ(Last().header.param[0], 0);
    EXPECT_EQ(Last().header.param[1], 0);
    // A negative text length is refused, unlike a null text, which is sent as empty.
    EXPECT_EQ(c.AvtoDetect("abc", -1, nullptr, 0, 5), -1);
}

TEST_F(Requests, DataKeepsTheServerRecordAndCutsALongerOne) {
    const std::string record = SimServerData(0, 15, 16, 0xAB);
    // The first parameter announces the length of what follows the header, and the second becomes
    // the result of Data. The second block makes the reply 48 bytes longer than the record the
    // caller can take.
    sim.setHandler(cmd::kData, [&](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = 200;
        r.header.param[1] = 42;
        r.blocks = {record, std::string(48, '\xCD')};
        return r;
    });
    // Four spare bytes after the record act as a guard: if the longer reply were copied whole, the
    // 0x77 behind the record would be overwritten.
    std::uint8_t data[server_data::kSize + 4];
    std::memset(data, 0x77, sizeof data);
    EXPECT_EQ(c.Data(data, reinterpret_cast<const std::uint8_t*>("        "), slot), 42);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), server_data::kSize), record);
    EXPECT_EQ(data[server_data::kSize], 0x77);
    const auto request = Last();
    EXPECT_EQ(request.header.time, platform::ToTDateTime(clock.wallNow()));
    EXPECT_EQ(std::string(request.header.op.begin(), request.header.op.end()), "        ");

    EXPECT_EQ(c.Data(data, nullptr, slot), 42);  // the 48 extra bytes did not linger

    // Any reply header clears the caller's camera count; only an echo brings the record.
    std::memset(data, 0x77, sizeof data);
    // The fault spoils a single reply, so the next call succeeds again.
    sim.injectFault(SimFault::WrongCommand);
    EXPECT_EQ(c.Data(data, nullptr, slot), -1);
    EXPECT_EQ(data[server_data::kCameraCount], 0);
    EXPECT_EQ(data[0], 0x77);
    EXPECT_EQ(c.Data(data, nullptr, slot), 42);
    // The four Data calls shared one connection, so neither the overlong reply nor the wrong
    // command made the client reconnect.
    EXPECT_EQ(sim.acceptedConnections(), 1u);
}

// The ranges overlap at cameras 8 to 15. Camera 10 belongs to both servers and goes to slot 1;
// camera 20 belongs to b alone.
TEST(Routing, ByCameraTheLowerSlotWinsAndStrangersAreRefused) {
    VrxServerSim a, b;
    a.setCameraRange(0, 15);
    b.setCameraRange(8, 31);
    VrxClient c(platform::DefaultClock(), TestTimings());
    ASSERT_EQ(OpenActive(c, a), 1);
    ASSERT_EQ(OpenActive(c, b), 2);

    EXPECT_EQ(c.SetFastDigitCam(10), 1);
    EXPECT_EQ(a.requestCount(cmd::kSetFastDigitCam), 1u);
    EXPECT_EQ(c.SetFastDigitCam(20), 1);
    EXPECT_EQ(b.requestCount(cmd::kSetFastDigitCam), 1u);
    // 40 lies outside both ranges, and the others also lie outside the camera table, which runs
    // from 0 to 1023.
    for (std::int32_t camera : {40, -1, 1024, 0x7FFFFFFF}) {
        EXPECT_EQ(c.SetFastDigitCam(camera), -1) << camera;
        EXPECT_EQ(c.SetExternalEvent(camera, false, true, 1, 25), -1) << camera;
    }
    EXPECT_EQ(a.requestCount() + b.requestCount(), 4u);  // two Data, two cameras
    EXPECT_EQ(c.SetExternalEvent_X(3, 1), -1);           // slot not in use: nothing sent
    EXPECT_EQ(c.GetCamsStatus(0, nullptr), -1);
    // The count has not moved since the check above, so the two refused slot calls sent nothing
    // either.
    EXPECT_EQ(a.requestCount() + b.requestCount(), 4u);
}

// Builds a watchdog reply with one record per camera, counting up from first, each filled with its
// own byte. AlarmRecords(3, 2, 0x10) gives camera 3 forty bytes of 0x10 and camera 4 forty of
// 0x11. The values are captured by copy because the handler outlives this call.
SimHandler AlarmRecords(std::int32_t first, std::int32_t count, std::uint8_t fill) {
    return [=](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.camera = first;
        r.header.recordCount = count;
        std::string block;
        for (std::int32_t i = 0; i < count; ++i) {
            block += std::string(alarm_data::kSize, static_cast<char>(fill + i));
        }
        r.blocks.push_back(block);
        return r;
    };
}

TEST(Watchdog, ASilentServerCountsAsAFailureAndItsTrafficIsNotReported) {
    VrxServerSim a, b;
    VrxClient c(platform::DefaultClock(), ShortTimeouts());
    OpenActive(c, a);
    OpenActive(c, b);
    std::int32_t traffic = -1;
    // Reading the traffic also resets it. Without this call the bytes exchanged while opening
    // would be added to the figure checked below.
    ASSERT_EQ(c.WD(&traffic), 0);  // both answer; their traffic so far is taken

    a.setHandler(cmd::kWatchdog, AlarmRecords(3, 2, 0x10));
    b.injectFault(SimFault::NoReply);
    EXPECT_EQ(c.WD(&traffic), -1);
    // Server a accounts for all of it: an 80-byte request, an 80-byte reply header and two 40-byte
    // records, 240 in total. The request sent to the silent b is left out.
    EXPECT_EQ(traffic, 80 + 80 + 2 * 40);

    std::uint8_t alarm[alarm_data::kSize];
    EXPECT_EQ(c.GetAlarmInfo(3, alarm), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(alarm), sizeof alarm), std::string(40, '\x10'));
    EXPECT_EQ(c.GetDMCamStatus(4), 0x11);
    // A camera within the table but without a record reads as 0; -1 is kept for numbers outside
    // the table.
    EXPECT_EQ(c.GetDMCamStatus(5), 0);
    EXPECT_EQ(c.GetAlarmInfo(1024, alarm), -1);
    EXPECT_EQ(c.GetAlarmInfo(-1, alarm), -1);
    EXPECT_EQ(c.GetDMCamStatus(1024), -1);
}

TEST_F(Requests, AlarmRecordsBeyondTheTableAreDropped) {
    // 1000 + 30 runs past the table's 1024 entries. The batch is dropped as a whole, so even
    // camera 1000, which would have fitted, stays zero.
    sim.setHandler(cmd::kWatchdog, AlarmRecords(1000, 30, 0x20));
    std::int32_t traffic = 0;
    EXPECT_EQ(c.WD(&traffic), 0);  // the exchange is done, the records are not stored
    std::uint8_t alarm[alarm_data::kSize];
    ASSERT_EQ(c.GetAlarmInfo(1000, alarm), 1);
    EXPECT_EQ(alarm[0], 0);

    sim.setHandler(cmd::kWatchdog, AlarmRecords(1000, 24, 0x20));  // fits exactly
    EXPECT_EQ(c.WD(&traffic), 0);
    ASSERT_EQ(c.GetAlarmInfo(1023, alarm), 1);
    // Camera 1023 is the 24th record, index 23, so its last byte is 0x20 + 23 = 0x37.
    EXPECT_EQ(alarm[39], 0x20 + 23);
}

TEST_F(Requests, ABlockIsCutToTheCallersCapacityAndTheStreamStaysInStep) {
    std::string block(100, '\0');
    // Each byte equals its index, so a block copied from the wrong position cannot pass.
    for (int i = 0; i < 100; ++i) block[i] = static_cast<char>(i);
    sim.setHandler(cmd::kGetActivePoint, [&](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = 100;
        r.blocks.push_back(block);
        return r;
    });
    char buffer[200];
    std::memset(buffer, 0x55, sizeof buffer);
    // The cut still counts as success. The 60 bytes that do not fit must be read and thrown away,
    // or the next call would take them for a reply header.
    EXPECT_EQ(c.GetActivePoint(3, buffer, 40), 1);
    EXPECT_EQ(std::string(buffer, 40), block.substr(0, 40));
    EXPECT_EQ(buffer[40], 0x55);
    EXPECT_EQ(c.GetActivePoint(3, buffer, 200), 1);
    EXPECT_EQ(std::string(buffer, 100), block);
    EXPECT_EQ(sim.acceptedConnections(), 1u);
}

// Each case: what the server does to one reply, what the request gives, and what becomes of
// the slot. Afterwards the slot must serve the next request.
TEST_F(ReplyChecks, RepliesAreCheckedBeforeTheyAreUsed) {
    // The 9 can come only from this handler's reply, so a result of 9 proves that the client read
    // the right header from its first byte.
    const SimHandler nine = [](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = 9;
        return r;
    };
    sim.setHandler(cmd::kSetExternalEvent, nine);
    char buffer[64];
    std::uint8_t status[kCamStatusDataSize];
    // InStep means the same connection goes on, Reconnects that the client drops it and opens a
    // new one by itself, and OutOfStep that the test has to close and reopen it.
    enum class After { InStep, Reconnects, OutOfStep };
    struct Case {
        const char* name;
        std::int32_t command;
        SimHandler handler;  // null: the fault alone
        SimFault fault;
        std::function<std::int32_t()> call;
        std::int32_t result;
        After after;
    };
    // The announced length is separate from the block, so a case can promise 1 << 30 bytes and
    // send none. The fault travels inside the reply here, whereas the fault field of a case is
    // injected into the simulator.
    auto reply = [](std::int32_t length, std::string block, SimFault fault = SimFault::None) {
        return [=](const SimRequest& q) {
            SimReply r = Echo(q);
            r.header.param[0] = length;
            if (!block.empty()) r.blocks.push_back(block);
            r.fault = fault;
            return r;
        };
    };
    // An unwanted reply is skipped by its total size. A negative size does not tell how much to
    // skip, so the client has to start a new connection.
    auto negativeSize = [](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.totalSize = -5;
        r.keepTotalSize = true;
        return r;
    };
    // These calls capture by reference, so camsStatus uses the current slot even after a case has
    // reopened the connection.
    auto event = [&] { return c.SetExternalEvent(3, false, true, 1, 25); };
    auto fast = [&] { return c.SetFastDigitCam(3); };
    auto camsStatus = [&] { return c.GetCamsStatus(slot, status); };
    auto activePoint = [&] { return c.GetActivePoint(3, buffer, sizeof buffer); };
    // The same wrong command gives different results because the calls differ in what they need:
    // an event needs a true echo, while the fast camera call needs just a header. An oversized
    // status is refused but still read off, which keeps the stream in step; a length of 1 << 30 is
    // not waited for.
    const Case cases[] = {
        {"echo", cmd::kSetExternalEvent, nullptr, SimFault::None, event, 9, After::InStep},
        {"another command: an echo is wanted", cmd::kSetExternalEvent, nullptr,
         SimFault::WrongCommand, event, -1, After::InStep},
        {"another command with blocks is dropped whole", cmd::kGetActivePoint,
         reply(30, std::string(30, 'q')), SimFault::WrongCommand, activePoint, -1, After::InStep},
        {"another command: any header will do", cmd::kSetFastDigitCam, nullptr,
         SimFault::WrongCommand, fast, 1, After::InStep},
        {"another command: done without data", cmd::kGetCamsStatus, nullptr, SimFault::WrongCommand,
         camsStatus, 1, After::InStep},
        {"no reply", cmd::kSetFastDigitCam, nullptr, SimFault::NoReply, fast, -1, After::InStep},
        {"not a header", cmd::kSetFastDigitCam, nullptr, SimFault::WrongMagic, fast, -1,
         After::Reconnects},
        {"a length beyond reason", cmd::kGetActivePoint, reply(1 << 30, ""), SimFault::None,
         activePoint, -1, After::Reconnects},
        {"another command of negative size", cmd::kSetExternalEvent, negativeSize,
         SimFault::WrongCommand, event, -1, After::Reconnects},
        {"a status too large for the record", cmd::kGetCamsStatus,
         reply(2000, std::string(2000, 'x')), SimFault::None, camsStatus, -1, After::InStep},
        {"a status that fits", cmd::kGetCamsStatus, reply(1024, std::string(1024, 'y')),
         SimFault::None, camsStatus, 1, After::InStep},
        {"half a header", cmd::kSetFastDigitCam, nullptr, SimFault::ShortBlock, fast, -1,
         After::OutOfStep},
        {"a block promised but not sent", cmd::kGetActivePoint,
         reply(10, std::string(10, 'z'), SimFault::ShortBlock), SimFault::None, activePoint, -1,
         After::OutOfStep},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Taken before the call, so that a new connection made during the case can be told from
        // the earlier ones.
        const auto accepted = sim.acceptedConnections();
        if (k.handler) sim.setHandler(k.command, k.handler);
        if (k.fault != SimFault::None) sim.injectFault(k.fault);
        EXPECT_EQ(k.call(), k.result);
        // A handler stays installed until it is replaced, so it is undone here. The event command
        // must get nine back rather than a plain echo, because the check at the end of each case
        // expects 9.
        if (k.handler) {
            sim.setHandler(
                k.command, k.command == cmd::kSetExternalEvent ? nine : [](const SimRequest& q) {
                    return Echo(q);
                });
        }
        switch (k.after) {
            case After::InStep:
                EXPECT_EQ(sim.acceptedConnections(), accepted);
                EXPECT_EQ(StateOf(c, slot), S::ssActive);
                break;
            case After::Reconnects:
                // The reconnect happens in the background, so the test waits for it. Waiting for
                // the accept first keeps the state check from passing on the old connection.
                EXPECT_TRUE(sim.waitForAccepted(accepted + 1));
                EXPECT_TRUE(WaitState(c, slot, S::ssActive));
                break;
            case After::OutOfStep:
                // Part of a reply is still on its way; only a new connection helps.
                c.CloseAll();
                // CloseAll gives up the old slot, so the number is taken afresh for the calls that
                // follow.
                slot = OpenActive(c, sim);
                break;
        }
        EXPECT_EQ(event(), 9);
    }
}

TEST_F(Requests, EventRequestsCarryTheirFields) {
    // Addressed by slot rather than by camera, so no camera range is involved in choosing the
    // server.
    ASSERT_EQ(c.SetExternalEvent_X(slot, 77), 1);
    EXPECT_EQ(Last().header.command, cmd::kSetExternalEventX);
    EXPECT_EQ(Last().header.param[0], 1);
    EXPECT_EQ(Last().header.param[1], 77);

    ASSERT_EQ(c.SetDMCamStatus(6, true), 1);
    EXPECT_EQ(Last().header.command, cmd::kSetDMCamStatus);
    EXPECT_EQ(Last().header.camera, 6);
    EXPECT_EQ(Last().header.param[0], 1);
    // Both states are sent, since a parameter stuck at 1 would pass the first half alone.
    ASSERT_EQ(c.SetDMCamStatus(6, false), 1);
    EXPECT_EQ(Last().header.param[0], 0);
}

TEST(AllServers, OperatorAnswerNeedsOneReplyHeader) {
    VrxServerSim a, b;
    VrxClient c(platform::DefaultClock(), ShortTimeouts());
    const auto* op = reinterpret_cast<const std::uint8_t*>("        ");
    // With nobody to ask the result is 0, not the -1 that other requests give when no server can
    // take them.
    EXPECT_EQ(c.OperatorAns(op, false, 1), 0);  // no server at all
    OpenActive(c, a);
    OpenActive(c, b);
    // The first server stays silent, and the request must still reach b. One answer is enough for
    // a result of 1.
    a.injectFault(SimFault::NoReply);
    EXPECT_EQ(c.OperatorAns(op, false, 1), 1);
    EXPECT_EQ(b.requestCount(cmd::kOperatorAns), 1u);
    // Both connections are opened anew, so the timeout just provoked on a cannot affect the second
    // half.
    c.CloseAll();
    OpenActive(c, a);
    OpenActive(c, b);
    a.injectFault(SimFault::NoReply);
    b.injectFault(SimFault::NoReply);
    EXPECT_EQ(c.OperatorAns(op, false, 1), 0);
}

}  // namespace
}  // namespace vidlink::test
