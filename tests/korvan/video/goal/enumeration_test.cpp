// Reading enumeration documents: the simulator's shape, documents that stray from it, and
// documents that are not XML or try to pull in entities.
#include "korvan/video/goal/enumeration.h"

#include <gtest/gtest.h>

#include "goal/goal_server_sim.h"
#include "korvan/video/goal/goal_protocol.h"

namespace korvan::goal {
namespace {

using ::goal::test::ArchiveDocument;
using ::goal::test::EnumerationDocument;
using ::goal::test::SimSource;

constexpr const char* kOtherClass = "{00000000-0000-0000-0000-000000000001}";

// A device of that class with one live source, its texts written into the document as given.
std::string SignalDevice(const std::string& clsid, const std::string& moniker,
                         const std::string& description) {
    return "<device><clsid>" + clsid +
           "</clsid><children><child><grandchildren><grandchild><moniker>" + moniker +
           "</moniker><description>" + description +
           "</description><videosignal>true</videosignal></grandchild></grandchildren>"
           "</child></children></device>";
}

TEST(GoalEnumeration, ReadsEverySourceWithItsClassInOrder) {
    const auto doc = EnumerationDocument({
        {kCameraSourceClass, "cam&amp;1~ItemMoniker!a", "Gate \"North\""},
        {kArchiveSourceClass, "archive~ItemMoniker!x", "Archive"},
        {kOtherClass, "audio~ItemMoniker!y", "Microphone"},
        {kCameraSourceClass, "cam2~ItemMoniker!b", "Двор"},
    });
    const auto sources = ReadVideoSources(doc);
    ASSERT_EQ(sources.size(), 4u);
    EXPECT_EQ(sources[0].sourceClass, SourceClass::Camera);
    EXPECT_EQ(sources[0].moniker, "cam&amp;1~ItemMoniker!a");
    EXPECT_EQ(sources[0].description, "Gate \"North\"");
    EXPECT_EQ(sources[1].sourceClass, SourceClass::Archive);
    EXPECT_EQ(sources[2].sourceClass, SourceClass::Other);
    EXPECT_EQ(sources[3].description, "Двор");
    EXPECT_EQ(ReadVideoSources("<enumeration/>").size(), 0u);
}

TEST(GoalEnumeration, SkipsSignalsOutOfShape) {
    // Level by level: videosignal, grandchild, grandchildren, child, children, device.
    const std::string good =
        "<grandchildren><grandchild><moniker>m</moniker>"
        "<description>d</description><videosignal>true</videosignal>"
        "</grandchild></grandchildren>";
    const struct {
        const char* what;
        std::string doc;
        std::size_t found;
    } cases[] = {
        {"in shape",
         "<e><device><clsid>c</clsid><children><child>" + good + "</child></children></device></e>",
         1},
        {"signal false",
         "<e><device><clsid>c</clsid><children><child><grandchildren><grandchild><moniker>m"
         "</moniker><videosignal>false</videosignal></grandchild></grandchildren></child>"
         "</children></device></e>",
         0},
        {"signal not under grandchild",
         "<e><device><clsid>c</clsid><children><child><grandchildren><other><moniker>m</moniker>"
         "<videosignal>true</videosignal></other></grandchildren></child></children></device></e>",
         0},
        {"no class five levels up",
         "<e><device><children><child>" + good + "</child></children></device></e>", 0},
        {"class one level too low",
         "<e><device><children><clsid>c</clsid><child>" + good + "</child></children></device></e>",
         0},
        {"too shallow for a class", good, 0},
        // One source however many live signals its element holds: the sender's repetition must
        // not multiply its moniker.
        {"three signals of one source",
         "<e><device><clsid>c</clsid><children><child><grandchildren><grandchild><moniker>m"
         "</moniker><videosignal>true</videosignal><videosignal>true</videosignal>"
         "<videosignal>true</videosignal></grandchild></grandchildren></child></children>"
         "</device></e>",
         1},
        {"signals of one source around a nested source",
         "<e><device><clsid>c</clsid><children><child><grandchildren><grandchild><moniker>m"
         "</moniker><videosignal>true</videosignal><x>" +
             SignalDevice("c", "n", "d") +
             "</x><videosignal>true</videosignal></grandchild></grandchildren></child></children>"
             "</device></e>",
         2},
        {"two sources of one device",
         "<e><device><clsid>c</clsid><children><child>" + good + good +
             "</child></children></device></e>",
         2},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadVideoSources(c.doc).size(), c.found) << c.what;
    const auto missing = ReadVideoSources(
        "<e><device><clsid>c</clsid><children><child><grandchildren><grandchild>"
        "<videosignal>true</videosignal></grandchild></grandchildren></child></children>"
        "</device></e>");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].moniker, "");
    EXPECT_EQ(missing[0].description, "");
}

TEST(GoalEnumeration, ArchiveMonikerIsTheLastArchiveEntry) {
    EXPECT_EQ(ReadArchiveMoniker(ArchiveDocument(kArchiveSourceClass, "arch~ItemMoniker!1")),
              "arch~ItemMoniker!1");
    EXPECT_EQ(ReadArchiveMoniker(ArchiveDocument(kCameraSourceClass, "cam")), std::nullopt);
    const std::string two = std::string("<e><d><clsid>") + kArchiveSourceClass +
                            "</clsid><children><c><moniker>first</moniker></c>"
                            "<c><moniker>second</moniker></c></children></d><d><clsid>" +
                            kOtherClass +
                            "</clsid><children><c><moniker>other</moniker></c></children></d></e>";
    EXPECT_EQ(ReadArchiveMoniker(two), "second");
    // The camera documents hold "children" too; their entries are of the camera class.
    EXPECT_EQ(ReadArchiveMoniker(EnumerationDocument({{kCameraSourceClass, "m", "d"}})),
              std::nullopt);
}

// A reference to character 0 would cut a moniker or name short: that entry is left out, the
// others are read, and ordinary references still decode.
TEST(GoalEnumeration, AnEntryReferringToCharacterZeroIsRefused) {
    const std::string camera = kCameraSourceClass;
    const struct {
        const char* what;
        std::string entry;
    } cases[] = {
        {"moniker", SignalDevice(camera, "cam&#0;~ItemMoniker!a", "Gate")},
        {"hexadecimal", SignalDevice(camera, "cam&#x0;~ItemMoniker!a", "Gate")},
        {"description", SignalDevice(camera, "cam~ItemMoniker!a", "Ga&#00;te")},
        {"class", SignalDevice("{0B3EF77D&#0;}", "cam~ItemMoniker!a", "Gate")},
    };
    for (const auto& c : cases) {
        const auto sources = ReadVideoSources(
            "<e>" + c.entry + SignalDevice(camera, "b&#65;~ItemMoniker!b", "Yard &amp; &#x41;") +
            "</e>");
        ASSERT_EQ(sources.size(), 1u) << c.what;
        EXPECT_EQ(sources[0].moniker, "bA~ItemMoniker!b") << c.what;
        EXPECT_EQ(sources[0].description, "Yard & A") << c.what;
    }

    const std::string archive = std::string("<e><d><clsid>") + kArchiveSourceClass +
                                "</clsid><children><c><moniker>first</moniker></c>"
                                "<c><moniker>sec&#0;ond</moniker></c></children></d></e>";
    EXPECT_EQ(ReadArchiveMoniker(archive), "first");
}

// Each device's class is read once: devices nested in another's source keep their own class,
// and the sources after them still take their device's.
TEST(GoalEnumeration, EachSourceTakesItsOwnDevicesClass) {
    // A description holding a whole device: nothing a server sends, but nothing forbids it.
    const auto device = SignalDevice;
    const std::string inner = device(kOtherClass, "inner", "");
    const std::string middle = device(kArchiveSourceClass, "middle", inner);
    const auto sources =
        ReadVideoSources("<e>" + device(kCameraSourceClass, "outer", middle) + inner + "</e>");
    ASSERT_EQ(sources.size(), 4u);
    const std::pair<const char*, SourceClass> want[] = {{"inner", SourceClass::Other},
                                                        {"middle", SourceClass::Archive},
                                                        {"outer", SourceClass::Camera},
                                                        {"inner", SourceClass::Other}};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(sources[i].moniker, want[i].first) << i;
        EXPECT_EQ(sources[i].sourceClass, want[i].second) << i;
    }
}

// A CDATA section is literal: what looks like a reference in it is kept as written, and one to
// character 0 refuses nothing. Parsed text beside it is still decoded.
TEST(GoalEnumeration, CdataTextIsTakenAsWritten) {
    const std::string camera = kCameraSourceClass;
    const struct {
        const char* what;
        std::string entry;
        const char* moniker;
        const char* description;
    } cases[] = {
        {"entity in CDATA", SignalDevice(camera, "<![CDATA[cam&amp;1]]>", "d"), "cam&amp;1", "d"},
        {"character zero in CDATA", SignalDevice(camera, "m", "<![CDATA[Gate&#0;]]>"), "m",
         "Gate&#0;"},
        {"markup in CDATA", SignalDevice(camera, "<![CDATA[<a>&lt;]]>", "d"), "<a>&lt;", "d"},
        {"class in CDATA", SignalDevice("<![CDATA[" + camera + "]]>", "m", "d"), "m", "d"},
        {"parsed beside", SignalDevice(camera, "cam&amp;1", "Gate &#x41;"), "cam&1", "Gate A"},
    };
    for (const auto& c : cases) {
        const auto sources = ReadVideoSources("<e>" + c.entry + "</e>");
        ASSERT_EQ(sources.size(), 1u) << c.what;
        EXPECT_EQ(sources[0].sourceClass, SourceClass::Camera) << c.what;
        EXPECT_EQ(sources[0].moniker, c.moniker) << c.what;
        EXPECT_EQ(sources[0].description, c.description) << c.what;
    }
    // A class that only looks like the camera class once decoded is another class in CDATA.
    const auto encoded = ReadVideoSources(
        "<e>" + SignalDevice("<![CDATA[&#123;" + camera.substr(1) + "]]>", "m", "d") + "</e>");
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_EQ(encoded[0].sourceClass, SourceClass::Other);

    const std::string archive = std::string("<e><d><clsid>") + kArchiveSourceClass +
                                "</clsid><children><c><moniker>first</moniker></c>"
                                "<c><moniker><![CDATA[arch&#0;&amp;]]></moniker></c>"
                                "</children></d></e>";
    EXPECT_EQ(ReadArchiveMoniker(archive), "arch&#0;&amp;");
}

TEST(GoalEnumeration, DocumentsThatAreNotXmlAreRefused) {
    const char* bad[] = {
        "",
        "<html><body>GOAL</body>",
        "<e><device></e>",
        "not xml at all",
        "<?xml version=\"1.0\"?>",
    };
    for (const char* doc : bad) {
        EXPECT_THROW(ReadVideoSources(doc), EnumerationError) << doc;
        EXPECT_THROW(ReadArchiveMoniker(doc), EnumerationError) << doc;
    }
}

// A character 0 would end the document early and leave the rest unread, so that an answer cut
// after it reads as whole.
TEST(GoalEnumeration, AnAnswerHoldingCharacterZeroIsRefused) {
    const std::string source = SignalDevice(kCameraSourceClass, "cam", "Hall");
    const std::string archive = "<e><d><clsid>" + std::string(kArchiveSourceClass) +
                                "</clsid><children><c><moniker>arch</moniker></c></children></d>";
    ASSERT_EQ(ReadVideoSources("<e>" + source + "</e>").size(), 1u);
    ASSERT_EQ(ReadArchiveMoniker(archive + "</e>"), "arch");
    const std::string nul(1, '\0');
    for (const std::string& tail : {nul + "<not closed>", nul, "</e>" + nul + "<not closed>"}) {
        EXPECT_THROW(ReadVideoSources("<e>" + source + "</e" + tail), EnumerationError);
        EXPECT_THROW(ReadVideoSources("<e>" + source + tail), EnumerationError);
        EXPECT_THROW(ReadArchiveMoniker(archive + "</e" + tail), EnumerationError);
    }
    EXPECT_THROW(ReadVideoSources("<e>" + source + nul + "</e>"), EnumerationError);
}

TEST(GoalEnumeration, EntitiesAreNeverExpanded) {
    // A declared entity, an external one and a nested expansion: none of them reach the text.
    const std::string doc =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE e [\n"
        "  <!ENTITY a \"aaaaaaaaaa\">\n"
        "  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
        "  <!ENTITY x SYSTEM \"file:///etc/passwd\">\n"
        "]>\n"
        "<e><device><clsid>c</clsid><children><child><grandchildren><grandchild>"
        "<moniker>&x;</moniker><description>&b;</description><videosignal>true</videosignal>"
        "</grandchild></grandchildren></child></children></device></e>";
    const auto sources = ReadVideoSources(doc);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].moniker.find("root"), std::string::npos);
    EXPECT_EQ(sources[0].description.find("aaaa"), std::string::npos);
}

}  // namespace
}  // namespace korvan::goal
