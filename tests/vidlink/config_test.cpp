// Configuration, schedules, event log, PTZ, actions and audio: every request export as a row
// of one table against the simulator.

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "vidlink/vrx_archive_sim.h"
#include "vidlink_fixture.h"

namespace vidlink::test {
namespace {

// The request as the server must receive it, built with the simulator's own header codec.
std::string Golden(std::int32_t command, std::int32_t camera, std::vector<std::int32_t> params,
                   const std::string& body = {}, double time = 0) {
    // Parameters go in from index 0, so the first value is the protocol's parameter 1; ones not
    // listed keep the header's default. There is no bound check, so a row must not list more
    // values than the header has.
    SimHeader h;
    h.command = command;
    h.camera = camera;
    h.time = time;
    for (std::size_t i = 0; i < params.size(); ++i) h.param[i] = params[i];
    // The total counts header plus the body actually sent, not the lengths announced in the
    // parameters. The ExtPultSwitchCam row relies on this: it announces 16 in parameter 1 while
    // the expected size is that of the bare header.
    h.totalSize = static_cast<std::int32_t>(kSimHeaderSize + body.size());
    return BuildSimHeader(h) + body;
}

// A reply with the given parameters (1-based), blocks announced in their parameters, a time.
SimHandler Answer(std::map<int, std::int32_t> params,
                  std::vector<std::pair<int, std::string>> blocks = {}, double time = 0) {
    // Everything is captured by copy because the simulator keeps the handler and runs it long
    // after the arguments of Answer are gone.
    return [=](const SimRequest& q) {
        SimReply r = BlockReply(q, blocks);
        // Explicit parameters are written after the block lengths, so they win on the same index.
        // With {1, 600} and a block at 1, parameter 1 carries 600 and not the byte length of the
        // block.
        for (const auto& [i, v] : params) r.header.param[static_cast<std::size_t>(i - 1)] = v;
        r.header.time = time;
        return r;
    };
}

// A repeating alphabet, so that a block cut at the wrong place or copied from the wrong offset
// differs from the expected text. Counting(30) is a to z followed by abcd.
std::string Counting(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Starts at the highest byte and shifts in an unsigned value, so the sign bit is never shifted as
// a signed number. The bytes 00 01 01 00 give 0x00010100; the cast at the end restores negative
// values.
std::int32_t Le32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int32_t>(v);
}

// One client with one active connection to one simulator. Members are built in this order and
// destroyed in reverse, so the client goes away before the simulator and the clock it was given.
class Config : public ::testing::Test {
  protected:
    // A fixed time lets the test compute the exact time stamp that AudioData must put in its
    // request header; with a running clock the byte comparison could not hold.
    platform::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + 10h};
    VrxServerSim sim;
    VrxClient c{clock, TestTimings()};
    // Must stay the last member: its initializer already uses both the client and the simulator.
    int slot = OpenActive(c, sim);
};

// Each row installs a reply, makes one client call, compares the raw request bytes, the result and
// the outputs, and then proves with a second exchange that the connection can still be used. A new
// export needs only a new row, but some rows use values left by the row before, so the order
// matters.
TEST_F(Config, EveryExportAsOneRow) {
    const std::string kNothing;  // golden of a request that must not be sent
    // Longer than the capacity of 10 used with GetRunConfig, which keeps one byte for the
    // terminator: nine letters and a NUL are stored. ReadConfig and the other block reads use the
    // full capacity and add no NUL.
    const std::string block30 = Counting(30);
    const std::string block20 = Counting(20);
    // Exactly 16 characters, because VrxCamTele takes no length for its parameter block and the
    // request must announce 16 and carry 16 bytes.
    const std::string params16 = "0123456789abcdef";
    // Taken from the fixture's clock, the same one the client reads.
    const double now = platform::ToTDateTime(clock.wallNow());

    // Outputs, reset before every row.
    std::string out;
    char text[3][16];
    std::int32_t caps[3];
    // The loop does not reset these numbers or caps. A row that depends on a starting value sets
    // it inside its own call.
    std::int32_t len = 0, value = 0, a = 0, b = 0, index = 0;
    TDateTime time = 0, found = 0;
    // Sized for the full table, since GetHandleActionEnabled is given no capacity and may store up
    // to kActionRecordMax records.
    std::vector<std::uint8_t> actions(kActionRecordMax * kActionRecordSize);
    // Asks for the pointer at each call, because assigning to the string in the loop may move its
    // storage.
    auto buf = [&] { return out.data(); };
    // Reads up to the first NUL. The filler put in before each row has none, so this may be used
    // only on a text the call has terminated.
    auto text0 = [&](int i) { return std::string(text[i]); };
    // 64 bytes is the whole output buffer and the capacity most reads pass. A U right after the
    // expected data shows that nothing was written past it, not even a terminator.
    const auto untouched = std::string(64, 'U');

    struct Row {
        const char* name;
        // The command whose handler is replaced for this row and set back to an echo afterwards.
        std::int32_t command;
        SimHandler reply;  // null: a plain echo
        SimFault fault;
        // Captures by reference and runs only when the loop reaches the row, after the outputs are
        // reset, so input values can be set here first.
        std::function<std::int32_t()> call;
        std::string request;  // empty: nothing may reach the server
        std::int32_t result;
        // Runs after the result and the request have been compared, and looks only at what the
        // call left in the outputs.
        std::function<void()> check;
    };
    const auto none = [] {};
    const auto W = SimFault::WrongCommand;
    const auto ok = SimFault::None;
    const Row rows[] = {
        // Writes: 1 on any reply header.
        {"WriteShedule", cmd::kWriteShedule, nullptr, ok,
         [&] {
             // The six lengths travel in parameters 1 to 6 and the parts follow without
             // separators, so the parameters are the only way to split the body: 2, 0, 3, 2, 0, 1
             // divides the eight bytes abcdeT1x. A null pointer is accepted when its length is 0.
             return c.WriteShedule(slot, "ab", 2, nullptr, 0, "cde", 3, "T1", 2, "", 0, "x", 1);
         },
         Golden(0x012, 0, {2, 0, 3, 2, 0, 1}, "abcdeT1x"), 1, none},
        {"WriteShedule answered by another command", cmd::kWriteShedule, nullptr, W,
         [&] {
             return c.WriteShedule(slot, "ab", 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                   nullptr, 0);
         },
         Golden(0x012, 0, {2}, "ab"), 1, none},
        {"WriteConfig", cmd::kWriteConfig, nullptr, ok,
         [&] { return c.WriteConfig(slot, "cfg", 3, "DATA1", 5); },
         Golden(0x021, 0, {3, 5}, "cfgDATA1"), 1, none},
        {"WriteConfig with a length but no data", cmd::kWriteConfig, nullptr, ok,
         [&] { return c.WriteConfig(slot, "cfg", 3, nullptr, 5); }, kNothing, -1, none},
        {"WriteConfig with a negative length", cmd::kWriteConfig, nullptr, ok,
         [&] { return c.WriteConfig(slot, "cfg", -1, "d", 1); }, kNothing, -1, none},
        {"DeleteConfig", cmd::kDeleteConfig, nullptr, ok,
         [&] { return c.DeleteConfig(slot, "cfg", 3); }, Golden(0x023, 0, {3}, "cfg"), 1, none},
        {"WriteCamProgram", cmd::kWriteCamProgram, nullptr, ok,
         [&] { return c.WriteCamProgram(slot, "pr", 2, "xyz", 3); },
         Golden(0x027, 0, {2, 3}, "prxyz"), 1, none},
        {"WriteCamCruiseCurrent: cruise 0 goes as 1", cmd::kWriteCamCruiseCurrent, nullptr, ok,
         [&] { return c.WriteCamCruiseCurrent(5, 0); }, Golden(0x029, 5, {1}), 1, none},
        {"WriteCamCruiseCurrent: the largest cruise wraps", cmd::kWriteCamCruiseCurrent, nullptr,
         ok, [&] { return c.WriteCamCruiseCurrent(5, INT32_MAX); }, Golden(0x029, 5, {INT32_MIN}),
         1, none},
        {"WriteCamCruiseCurrent: nobody serves the camera", cmd::kWriteCamCruiseCurrent, nullptr,
         ok, [&] { return c.WriteCamCruiseCurrent(16, 0); }, kNothing, -1, none},
        {"WriteCamParamToCurrentConfig", cmd::kWriteCamParamToCurrentConfig, nullptr, ok,
         [&] { return c.WriteCamParamToCurrentConfig(slot, 7, "pp", 2); },
         Golden(0x02F, 7, {2}, "pp"), 1, none},
        {"SetOperator", cmd::kSetOperator, nullptr, ok, [&] { return c.SetOperator(6, 11, 12); },
         Golden(0x432, 6, {0, 11, 12}), 1, none},
        {"Action", cmd::kAction, nullptr, ok, [&] { return c.Action(slot, 9); },
         Golden(0x434, 0, {9}), 1, none},
        {"Action on slot 0", cmd::kAction, nullptr, ok, [&] { return c.Action(0, 9); }, kNothing,
         -1, none},
        {"Action on a slot not in use", cmd::kAction, nullptr, ok, [&] { return c.Action(2, 9); },
         kNothing, -1, none},
        {"AudioOpenChanStart", cmd::kAudioOpenChanStart, nullptr, ok,
         [&] { return c.AudioOpenChanStart(3, slot); }, Golden(0x510, 0, {3}), 1, none},
        {"AudioOpenChanStop", cmd::kAudioOpenChanStop, nullptr, ok,
         [&] { return c.AudioOpenChanStop(3, slot); }, Golden(0x511, 0, {3}), 1, none},
        {"AudioArchOpen", cmd::kAudioArchOpen, nullptr, ok, [&] { return c.AudioArchOpen(slot); },
         Golden(0x520, 0, {}), 1, none},
        {"AudioArchClose", cmd::kAudioArchClose, nullptr, ok,
         [&] { return c.AudioArchClose(slot); }, Golden(0x52F, 0, {}), 1, none},

        // Writes whose result is a reply field.
        {"SetPointOfInterest", cmd::kSetPointOfInterest, Answer({{1, 77}}), ok,
         [&] { return c.SetPointOfInterest(4, 21, 22); }, Golden(0x431, 4, {0, 21, 22}), 77, none},
        {"VrxCamTele", cmd::kVrxCamTele, Answer({{2, 55}}), ok,
         [&] {
             // The block length goes in parameter 1 and the value 3 in parameter 2, while the
             // result is parameter 2 of the reply. Without a block the call fails before anything
             // is sent.
             return c.VrxCamTele(slot, 8, 3,
                                 reinterpret_cast<const std::uint8_t*>(params16.data()));
         },
         Golden(0x411, 8, {16, 3}, params16), 55, none},
        {"VrxCamTele without parameters", cmd::kVrxCamTele, nullptr, ok,
         [&] { return c.VrxCamTele(slot, 8, 3, nullptr); }, kNothing, -1, none},
        {"ExtPultSwitchCam: 16 announced, nothing follows", cmd::kExtPultSwitchCam,
         Answer({{2, 44}}), ok, [&] { return c.ExtPultSwitchCam(slot, 9); }, Golden(0x421, 9, {16}),
         44, none},

        // Queries answered in the header.
        {"BeginCamSet", cmd::kBeginCamSet, Answer({{1, 1}}), ok,
         [&] { return c.BeginCamSet(slot); }, Golden(0x010, 0, {}), 1, none},
        {"BeginCamSet refused", cmd::kBeginCamSet, Answer({{1, 0}}), ok,
         [&] { return c.BeginCamSet(slot); }, Golden(0x010, 0, {}), -1, none},
        {"EndCamSet", cmd::kEndCamSet, Answer({{1, 2}}), ok, [&] { return c.EndCamSet(slot); },
         Golden(0x01F, 0, {}), 1, none},
        {"ProtocolItemCount", cmd::kProtocolItemCount, Answer({{1, 123}}), ok,
         [&] { return c.ProtocolItemCount(slot); }, Golden(0x030, 0, {}), 123, none},
        {"ProtocolItemCount answered by another command", cmd::kProtocolItemCount,
         Answer({{1, 123}}), W, [&] { return c.ProtocolItemCount(slot); }, Golden(0x030, 0, {}), -1,
         none},
        {"ProtocolGetStartItem", cmd::kProtocolGetStartItem, Answer({{1, 17}}), ok,
         [&] { return c.ProtocolGetStartItem(slot); }, Golden(0x031, 0, {}), 17, none},
        {"ProtocolReadIndex", cmd::kProtocolReadIndex, Answer({{1, 43}, {2, 99}}), ok,
         [&] {
             // The index is sent as parameter 1. The reply's parameter 1 becomes the result and
             // its parameter 2 the value; the caller's index itself stays 42, which the next row
             // needs.
             index = 42;
             return c.ProtocolReadIndex(slot, &index, &value);
         },
         Golden(0x033, 0, {42}), 43, [&] { EXPECT_EQ(value, 99); }},
        {"ProtocolReadIndex answered by another command", cmd::kProtocolReadIndex,
         Answer({{1, 43}, {2, 99}}), W,
         [&] {
             // A value other than 0, so the check proves that a failed call clears it. The index
             // is deliberately not set: the expected request carries the 42 from the previous row.
             value = 5;
             return c.ProtocolReadIndex(slot, &index, &value);
         },
         Golden(0x033, 0, {42}), -1, [&] { EXPECT_EQ(value, 0); }},
        {"AudioData", cmd::kAudioData, Answer({{1, 5}, {2, 6}}), ok,
         [&] { return c.AudioData(&a, &b, slot); }, Golden(0x501, 0, {}, "", now), 1,
         [&] { EXPECT_EQ(std::make_pair(a, b), std::make_pair(5, 6)); }},
        {"AudioData answered by another command", cmd::kAudioData, Answer({{1, 5}, {2, 6}}), W,
         [&] {
             // Nonzero start values, so that the zeros expected afterwards must come from the
             // failed call.
             a = b = 9;
             return c.AudioData(&a, &b, slot);
         },
         Golden(0x501, 0, {}, "", now), -1,
         [&] { EXPECT_EQ(std::make_pair(a, b), std::make_pair(0, 0)); }},

        // Reads of a data block.
        {"ProtocolRead cut to capacity", cmd::kProtocolRead, Answer({{2, 3}}, {{1, block20}}), ok,
         [&] {
             // The result 3 is the reply's parameter 2 and says nothing about the cut. Of the 20
             // bytes sent, the first 10 are stored and the remaining 54 bytes of the buffer stay
             // as they were.
             index = 7;
             return c.ProtocolRead(slot, &index, buf(), 10);
         },
         Golden(0x034, 0, {7}), 3,
         [&] { EXPECT_EQ(out, block20.substr(0, 10) + untouched.substr(10)); }},
        {"GetRunConfig cut to capacity - 1", cmd::kGetRunConfig, Answer({}, {{1, block30}}), ok,
         [&] { return c.GetRunConfig(slot, buf(), 10); }, Golden(0x022, 0, {}), 1,
         [&] { EXPECT_EQ(out.substr(0, 11), block30.substr(0, 9) + std::string("\0U", 2)); }},
        {"GetRunConfig with capacity 0", cmd::kGetRunConfig, Answer({}, {{1, block30}}), ok,
         [&] { return c.GetRunConfig(slot, buf(), 0); }, Golden(0x022, 0, {}), 1,
         [&] { EXPECT_EQ(out, untouched); }},
        {"GetRunConfig without a block", cmd::kGetRunConfig, nullptr, ok,
         [&] { return c.GetRunConfig(slot, buf(), 10); }, Golden(0x022, 0, {}), 1,
         [&] { EXPECT_EQ(out[0], '\0'); }},
        {"GetRunConfig answered by another command", cmd::kGetRunConfig, Answer({}, {{1, block30}}),
         W, [&] { return c.GetRunConfig(slot, buf(), 10); }, Golden(0x022, 0, {}), -1,
         [&] { EXPECT_EQ(out[0], '\0'); }},
        {"ReadConfig", cmd::kReadConfig, Answer({}, {{1, block20}}), ok,
         [&] { return c.ReadConfig(slot, "cfg", 3, buf(), 64); }, Golden(0x020, 0, {3}, "cfg"), 1,
         [&] { EXPECT_EQ(out.substr(0, 21), block20 + "U"); }},
        {"ReadConfig cut to capacity", cmd::kReadConfig, Answer({}, {{1, block20}}), ok,
         [&] { return c.ReadConfig(slot, "cfg", 3, buf(), 5); }, Golden(0x020, 0, {3}, "cfg"), 1,
         [&] { EXPECT_EQ(out.substr(0, 6), block20.substr(0, 5) + "U"); }},
        {"ReadCamProgram cut to capacity", cmd::kReadCamProgram, Answer({}, {{1, block20}}), ok,
         [&] {
             // The length is capacity on entry and stored bytes on return. With 5 going in and a
             // block of 20, five bytes are copied and 5 comes back, so the caller gets no sign of
             // the cut.
             len = 5;
             return c.ReadCamProgram(slot, "pr", 2, buf(), &len);
         },
         Golden(0x026, 0, {2}, "pr"), 1,
         [&] {
             EXPECT_EQ(len, 5);
             EXPECT_EQ(out.substr(0, 6), block20.substr(0, 5) + "U");
         }},
        {"ReadCamProgram answered by another command", cmd::kReadCamProgram,
         Answer({}, {{1, block20}}), W,
         [&] {
             // The failed call must bring this capacity down to 0, or the caller would take 64
             // stale bytes for data.
             len = 64;
             return c.ReadCamProgram(slot, "pr", 2, buf(), &len);
         },
         Golden(0x026, 0, {2}, "pr"), -1, [&] { EXPECT_EQ(len, 0); }},
        {"ReadCamCruise", cmd::kReadCamCruise, Answer({}, {{1, "CRUISE01"}}), ok,
         [&] {
             // Room to spare this time: the length must shrink from 64 to the 8 bytes that
             // arrived.
             len = 64;
             return c.ReadCamCruise(4, buf(), &len);
         },
         Golden(0x028, 4, {}), 1,
         [&] {
             EXPECT_EQ(len, 8);
             EXPECT_EQ(out.substr(0, 9), "CRUISE01U");
         }},
        {"ReadCamCurrentParam cut to capacity", cmd::kReadCamCurrentParam,
         Answer({}, {{1, block20}}), ok, [&] { return c.ReadCamCurrentParam(slot, 6, buf(), 4); },
         Golden(0x02E, 6, {4}), 1,
         [&] { EXPECT_EQ(out.substr(0, 5), block20.substr(0, 4) + "U"); }},
        {"ReadCamName", cmd::kReadCamName, Answer({}, {{1, "Gate 1"}}), ok,
         [&] { return c.ReadCamName(slot, 6, buf(), 64, &len); }, Golden(0x02D, 6, {}), 1,
         [&] {
             // Here the length is output only, as the capacity is an argument of its own. The name
             // has no terminator, so the caller must use the length.
             EXPECT_EQ(len, 6);
             EXPECT_EQ(out.substr(0, 7), "Gate 1U");
         }},
        {"ReadCamName longer than the buffer is refused", cmd::kReadCamName,
         Answer({}, {{1, std::string(100, 'n')}}), ok,
         [&] {
             // A name of 100 bytes does not fit in 64 and is refused instead of cut. The start
             // value 7 shows that the length is cleared, and the exchange after the row shows that
             // the unread name does not disturb the connection.
             len = 7;
             return c.ReadCamName(slot, 6, buf(), 64, &len);
         },
         Golden(0x02D, 6, {}), -1,
         [&] {
             EXPECT_EQ(len, 0);
             EXPECT_EQ(out, untouched);
         }},
        {"ReadShedule: absent blocks, cut blocks and texts", cmd::kReadShedule,
         Answer({}, {{1, ""}, {2, "BBBB"}, {3, "CCCCCC"}, {4, "first"}, {5, "second"}, {6, ""}}),
         ok,
         [&] {
             // Three separate areas at offsets 0, 16 and 32, each with its own capacity. The third
             // has room for only 4 of the 6 bytes sent.
             caps[0] = caps[1] = 16;
             caps[2] = 4;
             return c.ReadShedule(slot, buf(), &caps[0], buf() + 16, &caps[1], buf() + 32, &caps[2],
                                  text[0], 16, text[1], 4, text[2], 16);
         },
         Golden(0x011, 0, {}), 1,
         [&] {
             // Each capacity is replaced by the number of bytes stored, 0 for a block that was
             // absent.
             EXPECT_EQ((std::vector<int>{caps[0], caps[1], caps[2]}), (std::vector<int>{0, 4, 4}));
             // The absent first block leaves its area alone, and the bytes behind the two stored
             // blocks stay untouched as well.
             EXPECT_EQ(out.substr(0, 40), std::string(16, 'U') + "BBBB" + std::string(12, 'U') +
                                              "CCCC" + std::string(4, 'U'));
             EXPECT_EQ(text0(0), "first");
             // Texts, unlike the blocks, are always terminated within their capacity: 4 leaves
             // room for three letters and the NUL.
             EXPECT_EQ(text0(1), "sec");
             // An absent text becomes an empty string; the filler must not survive, because the
             // caller reads up to a NUL.
             EXPECT_EQ(text0(2), "");
         }},
        {"ReadShedule answered by another command", cmd::kReadShedule,
         Answer({}, {{1, "AAAA"}, {4, "first"}}), W,
         [&] {
             caps[0] = caps[1] = caps[2] = 16;
             // Old content in the first text shows that a failed call empties it, just as it sets
             // the three lengths to 0.
             std::strcpy(text[0], "stale");
             return c.ReadShedule(slot, buf(), &caps[0], buf(), &caps[1], buf(), &caps[2], text[0],
                                  16, text[1], 16, text[2], 16);
         },
         Golden(0x011, 0, {}), -1,
         [&] {
             EXPECT_EQ((std::vector<int>{caps[0], caps[1], caps[2]}), (std::vector<int>{0, 0, 0}));
             EXPECT_EQ(text0(0), "");
         }},
        {"AudioOpenChanGetData", cmd::kAudioOpenChanGetData, Answer({}, {{1, block20}}, 45000.5),
         ok,
         [&] {
             // The time is both input and output: 45000.25 goes out in the request header and the
             // reply's 45000.5 replaces it. Both fractions are exact in binary, so comparing for
             // equality is sound.
             time = 45000.25;
             return c.AudioOpenChanGetData(slot, &time, buf(), 64, &len);
         },
         Golden(0x512, 0, {}, "", 45000.25), 1,
         [&] {
             EXPECT_EQ(len, 20);
             EXPECT_EQ(time, 45000.5);
             EXPECT_EQ(out.substr(0, 21), block20 + "U");
         }},
        {"AudioOpenChanGetData longer than the buffer is refused", cmd::kAudioOpenChanGetData,
         Answer({}, {{1, std::string(100, 'x')}}, 45000.5), ok,
         [&] {
             time = 45000.25;
             return c.AudioOpenChanGetData(slot, &time, buf(), 64, &len);
         },
         Golden(0x512, 0, {}, "", 45000.25), -1,
         [&] {
             EXPECT_EQ(len, 0);
             // A refused block does not advance the time, although the reply header carried a
             // later one, so the caller still holds the time it asked for.
             EXPECT_EQ(time, 45000.25);
             EXPECT_EQ(out, untouched);
         }},
        {"AudioArchFindData", cmd::kAudioArchFindData, Answer({{1, 1}}, {}, 45001.5), ok,
         [&] { return c.AudioArchFindData(slot, 45001.0, &found); },
         Golden(0x521, 0, {}, "", 45001.0), 1, [&] { EXPECT_EQ(found, 45001.5); }},
        {"AudioArchFindData finding nothing", cmd::kAudioArchFindData, Answer({}, {}, 45001.5), ok,
         [&] {
             // Nothing found is still result 1, with the reply's parameter 1 at 0. Only the
             // unchanged output tells it from a hit, so a caller has to preset it; a failed
             // exchange sets it to 0 instead.
             found = 7;
             return c.AudioArchFindData(slot, 45001.0, &found);
         },
         Golden(0x521, 0, {}, "", 45001.0), 1, [&] { EXPECT_EQ(found, 7.0); }},
        {"AudioArchFindData answered by another command", cmd::kAudioArchFindData,
         Answer({{1, 1}}, {}, 45001.5), W,
         [&] {
             found = 7;
             return c.AudioArchFindData(slot, 45001.0, &found);
         },
         Golden(0x521, 0, {}, "", 45001.0), -1, [&] { EXPECT_EQ(found, 0.0); }},
        {"AudioArchReadNext", cmd::kAudioArchReadNext,
         Answer({{3, 66}}, {{1, "12345678"}}, 45002.5), ok,
         [&] {
             // The 4 is sent as parameter 2 and the result is parameter 3 of the reply. Length and
             // time come from the block and from the reply header.
             time = 45002.0;
             return c.AudioArchReadNext(slot, 4, &time, buf(), 64, &len);
         },
         Golden(0x522, 0, {0, 4}, "", 45002.0), 66,
         [&] {
             EXPECT_EQ(len, 8);
             EXPECT_EQ(time, 45002.5);
             EXPECT_EQ(out.substr(0, 9), "12345678U");
         }},
        {"GetHandleActionEnabled", cmd::kGetHandleActionEnabled,
         Answer({{1, 3}}, {{1, SimActionRecords(3, 0x100)}}), ok,
         [&] { return c.GetHandleActionEnabled(actions.data()); }, Golden(0x433, 0, {}), 1,
         [&] {
             // The number at offset 4 of each record gets the slot times 65536 added, which tells
             // servers apart: 0x100 from slot 1 becomes 0x10100.
             EXPECT_EQ(Le32(actions.data() + 4), 0x100 + 0x10000);
             EXPECT_EQ(Le32(actions.data() + 2 * kActionRecordSize + 4), 0x102 + 0x10000);
             // Byte 263 lies far into the third record, so this shows that more than its leading
             // fields was copied.
             EXPECT_EQ(actions[2 * kActionRecordSize + 263], 2);
             EXPECT_EQ(actions[3 * kActionRecordSize], 0xEE);  // nothing beyond the three
         }},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        out = untouched;
        std::memset(text, 'T', sizeof text);
        std::fill(actions.begin(), actions.end(), 0xEE);
        // A row without a reply relies on the echo that the end of the previous pass put back.
        if (row.reply) sim.setHandler(row.command, row.reply);
        if (row.fault != SimFault::None) sim.injectFault(row.fault);
        // Counted only now, because the closing exchange of the previous row also reached the
        // simulator.
        const auto before = sim.requestCount();
        EXPECT_EQ(row.call(), row.result);
        if (row.request.empty()) {
            EXPECT_EQ(sim.requestCount(), before);
            // A row that sends nothing would leave an injected fault waiting, and it would then
            // hit the closing exchange below.
            sim.injectFault(SimFault::None, 0);
        } else {
            // Stops the whole test when the count is off, since the last recorded request would
            // then belong to another call.
            ASSERT_EQ(sim.requestCount(), before + 1);
            EXPECT_EQ(sim.requests().back().raw, row.request);
        }
        row.check();
        // Several rows share a command, such as GetRunConfig with and without a block, so no reply
        // may carry over to the next row.
        sim.setHandler(row.command, [](const SimRequest& q) { return Echo(q); });
        // The slot is still in step: the next exchange on it succeeds, on the same connection.
        EXPECT_EQ(c.SetExternalEvent_X(slot, 1), 1);
        EXPECT_EQ(sim.acceptedConnections(), 1u);
    }
}

// The records of all servers in slot order until 1024 are stored; the rest of the server that
// filled the table is drained, and no further server is asked.
TEST(ActionRecords, TwoServersOf600Give1024) {
    VrxServerSim a, b, unasked;
    VrxClient c(platform::DefaultClock(), TestTimings());
    // The slot numbers are asserted because the expected record numbers below contain them, and
    // the Data call addresses the second server as slot 2.
    ASSERT_EQ(OpenActive(c, a), 1);
    ASSERT_EQ(OpenActive(c, b), 2);
    ASSERT_EQ(OpenActive(c, unasked), 3);
    // Param1 counts records, not bytes.
    a.setHandler(cmd::kGetHandleActionEnabled, Answer({{1, 600}}, {{1, SimActionRecords(600, 0)}}));
    // Near the top of the range: adding the slot wraps instead of overflowing.
    b.setHandler(cmd::kGetHandleActionEnabled,
                 Answer({{1, 600}}, {{1, SimActionRecords(600, INT32_MAX - 100, 7)}}));
    // The first server fills records 0 to 599 and the second 600 to 1023, which takes 424 of its
    // 600 records.
    std::vector<std::uint8_t> actions(kActionRecordMax * kActionRecordSize, 0);
    ASSERT_EQ(c.GetHandleActionEnabled(actions.data()), 1);
    EXPECT_EQ(unasked.requestCount(cmd::kGetHandleActionEnabled), 0u);

    const auto record = [&](std::size_t i) { return actions.data() + i * kActionRecordSize; };
    EXPECT_EQ(Le32(record(0) + 4), 0 + (1 << 16));
    EXPECT_EQ(Le32(record(599) + 4), 599 + (1 << 16));
    EXPECT_EQ(record(599)[0], 599 % 256);
    // Adds in 64 bits and then keeps the low 32, giving the wrapped value without signed overflow.
    // For the second server's first record, 2147483547 + 131072 = 2147614619 becomes -2147352677.
    const auto wrapped = [](std::int64_t v) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    };
    EXPECT_EQ(Le32(record(600) + 4), wrapped(std::int64_t{INT32_MAX} - 100 + 2 * 65536));
    // Record 1023 is number 423 of the second server, since its records start at 600.
    EXPECT_EQ(Le32(record(1023) + 4), wrapped(std::int64_t{INT32_MAX} - 100 + 423 + 2 * 65536));
    // The second server's pattern starts at 7, so the byte is 430 % 256 = 174. Data from the first
    // server would not match.
    EXPECT_EQ(record(1023)[0], (423 + 7) % 256);

    // The 176 records left over were read and dropped: b answers the next request in step.
    std::uint8_t data[server_data::kSize];
    EXPECT_EQ(c.Data(data, nullptr, 2), 1);
    EXPECT_EQ(b.acceptedConnections(), 1u);

    // Without any record stored the result is 0.
    a.setHandler(cmd::kGetHandleActionEnabled, [](const SimRequest& q) { return Echo(q); });
    b.setHandler(cmd::kGetHandleActionEnabled, [](const SimRequest& q) { return Echo(q); });
    EXPECT_EQ(c.GetHandleActionEnabled(actions.data()), 0);
    // With the table still empty after two servers, the third is asked as well; this is its first
    // such request.
    EXPECT_EQ(unasked.requestCount(cmd::kGetHandleActionEnabled), 1u);
}

}  // namespace
}  // namespace vidlink::test
