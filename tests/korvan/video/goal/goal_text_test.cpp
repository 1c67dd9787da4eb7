// The moniker fix-ups and the text conversion of the GOAL adapter, as tables.
#include "korvan/video/goal/goal_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

// An empty expected text stands for a moniker without the "~ItemMoniker" marker, which gives no
// address at all.
struct ActiveXCase {
    const char* moniker;
    const char* host;
    int port;
    const char* expected;
};

TEST(GoalText, FixupMonikerForActiveX) {
    const ActiveXCase cases[] = {
        {"x&amp;y~ItemMoniker!z", "10.0.0.5", 80, "x&yhost{http://10.0.0.5:80}~ItemMoniker!z"},
        {"x&amp;y", "10.0.0.5", 80, ""},
        {"", "h", 1, ""},
        {"~ItemMoniker", "cam-host", 3106, "host{http://cam-host:3106}~ItemMoniker"},
        // Every reference, in its order: "&amp;lt;" becomes "&lt;" and then "<".
        {"&lt;&gt;&apos;&quot;&amp;lt;~ItemMoniker", "h", 2, "<>'\"<host{http://h:2}~ItemMoniker"},
        // Only the first "~ItemMoniker" takes the host.
        {"a~ItemMoniker!b~ItemMoniker!c", "h", 3, "ahost{http://h:3}~ItemMoniker!b~ItemMoniker!c"},
        {"a~itemmoniker", "h", 3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FixupMonikerForActiveX(c.moniker, c.host, c.port), c.expected) << c.moniker;
}

// Works byte by byte: control characters below 0x20 and bytes of a UTF-8 sequence become "%" and
// two capital hex digits, while 0x7F stays. The explicit lengths keep a zero byte in the input,
// where a plain literal would end.
TEST(GoalText, FixupMonikerForUrl) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain-Moniker_1.x!~(){}", "plain-Moniker_1.x!~(){}"},
        {" #%*+/<>", "%20%23%25%2A%2B%2F%3C%3E"},
        {std::string("a\x01\x1f\x7f", 4), "a%01%1F\x7f"},
        {std::string("\0", 1), "%00"},
        {"\xD0\x96", "%D0%96"},
        {"&?=:", "&?=:"},
        {"", ""},
    };
    for (const auto& [moniker, expected] : cases) EXPECT_EQ(FixupMonikerForUrl(moniker), expected);
}

// Each byte gives the last decimal digit of its value: "a" is 97 and "b" is 98, hence "78". Bytes
// 0xFF and 0x80 are 255 and 128, hence "58"; read as signed they would be negative.
TEST(GoalText, MonikerToFileName) {
    const std::pair<std::string, std::string> cases[] = {
        {"ab", "78.ini"},
        {"", ".ini"},
        {"~ItemMoniker!", "6361971057143.ini"},
        {"\xff\x80", "58.ini"},  // bytes, not signed characters
        {std::string("\0", 1), "0.ini"},
    };
    for (const auto& [moniker, expected] : cases) EXPECT_EQ(MonikerToFileName(moniker), expected);
}

class GoalTextLog : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetDataFolder(folder.path()); }
    // The data folder is a setting of the whole process, so it is cleared before the temporary
    // folder goes away and later tests cannot inherit it.
    void TearDown() override { platform::SetDataFolder({}); }
    std::string Log() const {
        // If no log was written the stream does not open and the result is empty, which is what a
        // test for "nothing logged" compares with.
        std::ifstream in(folder.path() / "error.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    test::TempFolder folder;
};

// Valid UTF-8 comes back unchanged despite the function's name. The literals are split before "b"
// because a hex escape would otherwise take that letter as another digit.
TEST_F(GoalTextLog, Utf8ToAnsiKeepsUtf8AndMendsBrokenBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"Камера 1", "Камера 1"},
        {"plain", "plain"},
        {"\xF0\x9F\x8E\xA5 cam", "\xF0\x9F\x8E\xA5 cam"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                             // not UTF-8: U+FFFD
        {"cut \xD0", "cut \xEF\xBF\xBD"},  // a sequence cut short
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Utf8ToAnsi(text), expected) << text;
    EXPECT_EQ(Log(), "");
}

// Empty text comes back empty but is still logged as an error, with code 0 and no message.
TEST_F(GoalTextLog, Utf8ToAnsiLogsEmptyText) {
    EXPECT_EQ(Utf8ToAnsi(""), "");
    EXPECT_NE(Log().find("Error #0: Utf8ToAnsi error occured. Message: ; Code=0\n"),
              std::string::npos)
        << Log();
}

}  // namespace
}  // namespace korvan
