/*
 * Pins down the XML text of report templates and user records, and the helpers for dates, line
 * lists and numeric attribute names beneath it. The fixture sends the error log to a temporary
 * folder, so a test can see whether a text was refused with an error or quietly accepted. Most
 * reading tests first fill an object with values the text does not contain, which separates what
 * was read, what was reset and what was left alone. Writing is checked against exact text, and
 * reading also by a round trip.
 */
#include "korvan/components/report_template.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvan/components/xml_text.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

using platform::EncodeDateTime;
using platform::LocalDateTime;

// A missing file gives an empty string, so an empty ErrorLog also covers a log that was not
// created.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class XmlForms : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetDataFolder(folder.path()); }
    // The data folder is a process-wide setting and must not go on pointing into a folder that is
    // about to be removed.
    void TearDown() override { platform::SetDataFolder({}); }
    std::string ErrorLog() const { return ReadFile(folder.path() / "error.log"); }

    test::TempFolder folder;
};

// Chosen to be awkward: markup characters in the name, doors out of order with mixed case and two
// alphabets, milliseconds in one date only, and gaps between the set parameters.
TReportTemplate SampleTemplate() {
    TReportTemplate t;
    t.Name = "Night <shift> & \"guards\"";
    t.Description = "Двери корпуса";
    t.IntervalType = 2;
    t.StartDate = EncodeDateTime({2024, 3, 5, 14, 30, 0, 0});
    t.EndDate = EncodeDateTime({2024, 3, 6, 8, 0, 15, 250});
    t.RuleID = 7;
    t.SetDoors({"Gate 2", "entrance", "Дверь 1"});
    t.Params.set(0);
    t.Params.set(3);
    return t;
}

// In values &, < and the double quote are escaped and > is not. Milliseconds appear only where
// there are some. The doors come out sorted without regard to case, with their line breaks as
// character references, because an XML parser may turn raw breaks into spaces. Only set parameters
// are written, with their number as the attribute name.
TEST_F(XmlForms, TemplateTextHasTheStoredLayout) {
    EXPECT_EQ(SampleTemplate().GetXML(),
              "<TEMPLATE Name=\"Night &lt;shift> &amp; &quot;guards&quot;\" "
              "Description=\"Двери корпуса\">"
              "<INFO IntervalType=\"2\" StartDate=\"2024-03-05T14:30:00\" "
              "EndDate=\"2024-03-06T08:00:15.250\" RuleID=\"7\" "
              "Doors=\"entrance&#13;&#10;Gate 2&#13;&#10;Дверь 1\">"
              "<PARAMS 0=\"True\" 3=\"True\"/></INFO></TEMPLATE>");
}

TEST_F(XmlForms, TemplateRoundTripsEverythingItReads) {
    const auto original = SampleTemplate();
    TReportTemplate copy;
    copy.SetXML(original.GetXML());
    EXPECT_EQ(copy.IntervalType, 2);
    EXPECT_DOUBLE_EQ(copy.StartDate, original.StartDate);
    EXPECT_DOUBLE_EQ(copy.EndDate, original.EndDate);
    EXPECT_EQ(copy.RuleID, 7);
    EXPECT_EQ(copy.Doors(), original.Doors());
    EXPECT_EQ(copy.Params, original.Params);
    EXPECT_EQ(copy.Name, "");  // names are not read back
    EXPECT_EQ(ErrorLog(), "");
}

// A missing or unreadable date forces IntervalType to 1, even where the text says 3. An unreadable
// start date also keeps the valid end date from being read. With good dates a missing IntervalType
// gives 1 and a non-numeric one gives 0. RuleID="x" becomes 0, while a missing RuleID keeps the
// old 9.
TEST_F(XmlForms, TemplateReadingRules) {
    const double kOldStart = 100.5;
    const double kOldEnd = 200.25;
    const double kMarch5 = EncodeDateTime({2024, 3, 5, 0, 0, 0, 0});
    const double kMarch6 = EncodeDateTime({2024, 3, 6, 0, 0, 0, 0});
    struct Case {
        const char* name;
        const char* text;
        int intervalType;
        int ruleId;
        double start;
        double end;
        std::vector<std::string> doors;
        std::string params;  // bitset text, member 7 first
    };
    // Doors and parameters are replaced in full, so they end up empty where the text has none. A
    // parameter counts as set by its presence: 7="False" sets bit 7, and the name x is passed
    // over.
    const Case cases[] = {
        {"root INFO, no TEMPLATE",
         R"(<INFO IntervalType="3" StartDate="2024-03-05" EndDate="2024-03-06" RuleID="4" Doors="b&#13;&#10;A"><PARAMS 1="True"/></INFO>)",
         3,
         4,
         kMarch5,
         kMarch6,
         {"A", "b"},
         "00000010"},
        {"start date not a date",
         R"(<TEMPLATE><INFO IntervalType="3" StartDate="soon" EndDate="2024-03-06"/></TEMPLATE>)",
         1,
         9,
         kOldStart,
         kOldEnd,
         {},
         "00000000"},
        {"end date not a date: the start date stays read",
         R"(<TEMPLATE><INFO IntervalType="3" StartDate="2024-03-05" EndDate="31.02.2024"/></TEMPLATE>)",
         1,
         9,
         kMarch5,
         kOldEnd,
         {},
         "00000000"},
        {"missing dates",
         R"(<TEMPLATE><INFO IntervalType="3" RuleID="x"/></TEMPLATE>)",
         1,
         0,
         kOldStart,
         kOldEnd,
         {},
         "00000000"},
        {"interval type missing or not a number",
         R"(<TEMPLATE><INFO IntervalType="two" StartDate="2024-03-05" EndDate="2024-03-06"/></TEMPLATE>)",
         0,
         9,
         kMarch5,
         kMarch6,
         {},
         "00000000"},
        {"dates of an older workstation, doors with raw line breaks, any PARAMS value",
         "<TEMPLATE><INFO StartDate=\"05.03.2024\" EndDate=\"3/6/2024 12:00:00 AM\" "
         "Doors=\"z\r\ny\r\n\"><PARAMS 7=\"False\" 0=\"True\" x=\"True\"/></INFO></TEMPLATE>",
         1,
         9,
         kMarch5,
         kMarch6,
         {"y", "z"},
         "10000001"},
    };
    for (const auto& c : cases) {
        TReportTemplate t;
        // These values differ from the ones in the texts, so a field that was skipped can be told
        // from one that was read.
        t.IntervalType = 5;
        t.RuleID = 9;
        t.StartDate = kOldStart;
        t.EndDate = kOldEnd;
        t.SetDoors({"old"});
        t.Params.set(5);
        t.SetXML(c.text);
        EXPECT_EQ(t.IntervalType, c.intervalType) << c.name;
        EXPECT_EQ(t.RuleID, c.ruleId) << c.name;
        EXPECT_DOUBLE_EQ(t.StartDate, c.start) << c.name;
        EXPECT_DOUBLE_EQ(t.EndDate, c.end) << c.name;
        EXPECT_EQ(t.Doors(), c.doors) << c.name;
        EXPECT_EQ(t.Params.to_string(), c.params) << c.name;
    }
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(XmlForms, UnreadableTemplateChangesNothingAndIsLogged) {
    for (const char* text : {"", "<TEMPLATE><INFO", "<TEMPLATE><OTHER/></TEMPLATE>"}) {
        auto t = SampleTemplate();
        // The written text serves as a snapshot of the whole object, including the name, which
        // SetXML does not read.
        const auto before = t.GetXML();
        t.SetXML(text);
        EXPECT_EQ(t.GetXML(), before) << text;
    }
    const auto log = ErrorLog();
    EXPECT_NE(log.find("Error #4001: TReportTemplate.SetXML error"), std::string::npos) << log;
    // Two texts do not parse; a text without INFO is simply not a template.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// A reference to character 0 would cut its value short ("Gate A&#0;Gate B" would lose every
// door after the first): the whole text is refused with its error and nothing changes.
TEST_F(XmlForms, AReferenceToCharacterZeroRefusesTheWholeText) {
    const struct {
        const char* name;
        std::string text;
    } templates[] = {
        {"in the doors", "<INFO RuleID=\"9\" Doors=\"Gate A&#0;Gate B&#10;Gate C\"/>"},
        {"hexadecimal", "<INFO RuleID=\"9\" Doors=\"Gate A&#x0;\"/>"},
        {"with zeros", "<INFO RuleID=\"9\" Doors=\"Gate A&#x0000;\"/>"},
        {"in another attribute", "<TEMPLATE Name=\"a&#00;\"><INFO RuleID=\"9\"/></TEMPLATE>"},
        {"in a parameter", "<INFO RuleID=\"9\"><PARAMS 1=\"&#0;\"/></INFO>"},
    };
    // The texts carry RuleID 9 and the sample has 7, so a partial read would show in the
    // comparison.
    for (const auto& c : templates) {
        auto t = SampleTemplate();
        const auto before = t.GetXML();
        t.SetXML(c.text);
        EXPECT_EQ(t.GetXML(), before) << c.name;
    }
    // The second text has the reference in an element that is not a user record, and it is refused
    // all the same.
    const struct {
        const char* name;
        std::string text;
    } users[] = {
        {"first name", "<USERINFO ID=\"9\" FIRSTNAME=\"Ann&#0;a\"/>"},
        {"elsewhere", "<R><X a=\"&#x0;\"/><USERINFO ID=\"9\" FIRSTNAME=\"B\"/></R>"},
    };
    for (const auto& c : users) {
        TUserInfo user;
        user.ID = 1;
        user.FirstName = "Anna";
        user.SetAsXML(c.text);
        EXPECT_EQ(user.ID, 1) << c.name;
        EXPECT_EQ(user.FirstName, "Anna") << c.name;
    }
    const auto log = ErrorLog();
    // One log line for each refused text: 5 + 2 = 7.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'),
              static_cast<std::ptrdiff_t>(std::size(templates) + std::size(users)));
    EXPECT_NE(log.find("TUserInfo.SetAsXML error"), std::string::npos);

    // References that only look alike are read as ever.
    TReportTemplate t;
    // &amp;#0; is an escaped ampersand followed by plain text and stays "&#0;" in the door name.
    // The second line decodes from &#48;, &#x41; and &lt; to "0A<", which sorts first.
    t.SetXML("<INFO Doors=\"Gate &amp;#0;&#10;&#48;&#x41;&lt;\"/>");
    EXPECT_EQ(t.Doors(), (std::vector<std::string>{"0A<", "Gate &#0;"}));
}

// Door lists that end in an empty line, or are one, come back as they went.
TEST_F(XmlForms, DoorListsWithEmptyLinesRoundTrip) {
    using L = std::vector<std::string>;
    // The list with one empty door and the list with none must stay different, although both look
    // empty when joined without care.
    for (const L& doors : {L{""}, L{"", ""}, L{"", "Gate"}, L{}, L{"Gate"}}) {
        TReportTemplate t;
        t.SetDoors(doors);
        TReportTemplate copy;
        // Shows that an empty door list in the text really clears the old one.
        copy.SetDoors({"stale"});
        copy.SetXML(t.GetXML());
        // Compared with Doors() and not with the input, because the stored list is kept sorted.
        EXPECT_EQ(copy.Doors(), t.Doors()) << t.GetXML();
    }
}

TEST_F(XmlForms, DoorInListIgnoresLetterCase) {
    TReportTemplate t;
    t.SetXML("<INFO Doors=\"Zeta&#10;alpha&#10;Дверь 2&#10;Beta&#10;ёлка\"/>");
    // AddDoor puts the door in its sorted place, between "Beta" and "Zeta", and not at the end.
    t.AddDoor("gamma");
    EXPECT_EQ(t.Doors(),
              (std::vector<std::string>{"alpha", "Beta", "gamma", "Zeta", "Дверь 2", "ёлка"}));
    // Ignoring case has to work for Cyrillic as well, including the letter ё, which sorts after
    // "Дверь 2" here.
    for (const char* door : {"ALPHA", "beta", "Gamma", "zeta", "дверь 2", "ДВЕРЬ 2", "ЁЛКА"}) {
        EXPECT_TRUE(t.DoorInList(door)) << door;
    }
    // Only whole names match, so the beginnings "alph" and "Дверь" are not found. The others would
    // fall before, between or after the Latin names.
    for (const char* door : {"", "alph", "Дверь", "delta", "zz"}) {
        EXPECT_FALSE(t.DoorInList(door)) << door;
    }
}

TEST(XmlText, DateTexts) {
    struct Case {
        const char* text;
        LocalDateTime expected;
    };
    // The separator decides the order: with dots the day comes first, with slashes the month, so
    // 05.03.2024 and 3/5/2024 are both 5 March. A fraction of .5 means 500 ms, 12:10 AM is ten
    // past midnight, and spaces around the text are ignored.
    const Case good[] = {
        {"2024-03-05T14:30:00", {2024, 3, 5, 14, 30, 0, 0}},
        {"2024-03-05 14:30", {2024, 3, 5, 14, 30, 0, 0}},
        {" 2024-02-29T23:59:59.5 ", {2024, 2, 29, 23, 59, 59, 500}},
        {"1899-12-30T00:00:00", {1899, 12, 30, 0, 0, 0, 0}},
        {"05.03.2024 14:30:00", {2024, 3, 5, 14, 30, 0, 0}},
        {"5.3.2024 9:05", {2024, 3, 5, 9, 5, 0, 0}},
        {"05.03.2024", {2024, 3, 5, 0, 0, 0, 0}},
        {"3/5/2024 2:30:00 PM", {2024, 3, 5, 14, 30, 0, 0}},
        {"3/5/2024 12:10:00 AM", {2024, 3, 5, 0, 10, 0, 0}},
        {"12/31/2023", {2023, 12, 31, 0, 0, 0, 0}},
    };
    for (const auto& c : good) {
        const auto value = xml_text::ParseDateTime(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_DOUBLE_EQ(*value, EncodeDateTime(c.expected)) << c.text;
    }
    // Refused are days and months that do not exist, hour 24, a two-digit year, a zone letter, and
    // an hour of 13 together with PM.
    for (const char* bad :
         {"", "soon", "2024-13-01", "2023-02-29", "31.02.2024", "2024-03-05T24:00", "13/1/2024",
          "05.03.24", "2024-03-05T14:30:00Z", "3/5/2024 13:00 PM"}) {
        EXPECT_FALSE(xml_text::ParseDateTime(bad)) << bad;
    }
    // The 10 milliseconds show that formatting keeps the padding of a short fraction: it must come
    // back as .010 and not as .10.
    const double value = EncodeDateTime({2031, 11, 2, 7, 8, 9, 10});
    EXPECT_DOUBLE_EQ(*xml_text::ParseDateTime(xml_text::FormatDateTime(value)), value);
}

TEST(XmlText, NumericAttributeNamesAreProtectedOnlyInsideTags) {
    // An XML name cannot begin with a digit, so such attributes get a prefix before parsing. A
    // digit after a space inside a quoted value, in a comment or in the text between tags must
    // stay as it is. A line break before the name counts as a separator just like a space.
    EXPECT_EQ(xml_text::ProtectNumericAttributeNames(
                  "<a x=\" 1\" 2='y'><!-- <b 3=\"\"> --> 4=\"t\"<c\n5=\"z\"/></a>"),
              "<a x=\" 1\" _kvnum_2='y'><!-- <b 3=\"\"> --> 4=\"t\"<c\n_kvnum_5=\"z\"/></a>");
}

TEST(XmlText, LinesSplitLikeTheHostsStringLists) {
    using L = std::vector<std::string>;
    EXPECT_EQ(xml_text::SplitLines(""), L{});
    // A break ends a line and does not start another, so the last one adds no empty entry. CR LF,
    // LF and CR each count as one break.
    EXPECT_EQ(xml_text::SplitLines("a\r\nb\r\n"), (L{"a", "b"}));
    EXPECT_EQ(xml_text::SplitLines("a\n\nb\rc"), (L{"a", "", "b", "c"}));
    EXPECT_EQ(xml_text::JoinLines({"a", "", "b"}), "a\r\n\r\nb");
    // An empty last line needs a break of its own: "a\r\n" would split into "a" alone. For the
    // same reason a single empty line is written as one break, which keeps it apart from an empty
    // list.
    EXPECT_EQ(xml_text::JoinLines({"a", ""}), "a\r\n\r\n");
    EXPECT_EQ(xml_text::JoinLines({""}), "\r\n");
    for (const L& lines : {L{}, L{""}, L{"", ""}, L{"a", ""}, L{"a", "", "b"}})
        EXPECT_EQ(xml_text::SplitLines(xml_text::JoinLines(lines)), lines);
}

TEST_F(XmlForms, UserInfoRoundTrip) {
    TUserInfo user;
    user.ID = 42;
    user.FirstName = "Иван";
    // The apostrophe and > stay unescaped in the output, since the values stand in double quotes.
    user.SecondName = "O'Neil & <Sons>";
    user.ThirdName = "";
    user.SchID = -3;
    EXPECT_EQ(user.GetAsXML(),
              "<USERINFO ID=\"42\" FIRSTNAME=\"Иван\" SECONDNAME=\"O'Neil &amp; &lt;Sons>\" "
              "THIRDNAME=\"\" SCHID=\"-3\"/>");
    TUserInfo copy;
    // The empty THIRDNAME is written as an attribute, so reading it must overwrite this value.
    copy.ThirdName = "stale";
    copy.SetAsXML(user.GetAsXML());
    EXPECT_EQ(copy.ID, 42);
    EXPECT_EQ(copy.FirstName, user.FirstName);
    EXPECT_EQ(copy.SecondName, user.SecondName);
    EXPECT_EQ(copy.ThirdName, "");
    EXPECT_EQ(copy.SchID, -3);
}

TEST_F(XmlForms, UserInfoReadsWhatIsPresent) {
    TUserInfo user;
    user.ID = 1;
    user.FirstName = "Anna";
    user.SchID = 5;
    // An empty text leaves the record as it was.
    user.SetAsXML("");
    EXPECT_EQ(user.ID, 1);

    // Found anywhere below the root; only the attributes present are read.
    user.SetAsXML(
        "<ROOT><X><USERINFO SECONDNAME=\"Berg\" SCHID=\"n/a\"/></X><USERINFO ID=\"9\"/></ROOT>");
    // Only the first USERINFO is used. It has no ID, and the 9 in the second one is not taken in
    // its place.
    EXPECT_EQ(user.ID, 1);
    EXPECT_EQ(user.FirstName, "Anna");
    EXPECT_EQ(user.SecondName, "Berg");
    // An attribute that is present but not a number gives 0, whereas a missing one would have kept
    // the 5.
    EXPECT_EQ(user.SchID, 0);

    // A text that breaks off is logged and changes nothing, so the name read before it stays.
    user.SetAsXML("<USERINFO ID=");
    EXPECT_EQ(user.SecondName, "Berg");
    EXPECT_NE(ErrorLog().find("Error #4001: TUserInfo.SetAsXML error"), std::string::npos);
}

}  // namespace
}  // namespace korvan
