// Screen templates and frames without a display: layout, templates.xml, templates.ini, the
// frames' mouse and drag events, messages to the host and the full-view toggle.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "korvan/video/layout.h"
#include "korvan/video/template.h"
#include "korvan/video/video_system.h"
#include "korvan/video/video_wire.h"
#include "platform/ini_file.h"
#include "stub_host.h"
#include "video_fixture.h"

namespace {

using namespace korvan;
using test::PanelOf;

// The area is 7 units wide and 6 high, the unit being the smaller of W/7 and H/6, with halves
// rounded to the even neighbour. For 700 x 480 the unit is 80, so the area is 560 x 480, centred
// by (700 - 560) / 2 = 70. Just the direction with space to spare is centred: 70 x 21 gives unit 4
// and a height of 24, more than the control has, with top 0.
TEST(TemplateLayout, AreaAndPanelsFollowTheSevenBySixGrid) {
    struct Case {
        const char* name;
        int w, h;
        TkvsRect area;
    };
    const Case cases[] = {
        {"height limits", 700, 480, {70, 0, 560, 480}},
        {"width limits", 700, 700, {0, 50, 700, 600}},
        {"equal units", 700, 600, {0, 0, 700, 600}},
        {"H/6 = 2.5 rounds to 2", 70, 15, {28, 0, 14, 12}},
        {"H/6 = 3.5 rounds to 4", 70, 21, {21, 0, 28, 24}},
        {"centring 70.5 rounds to 70", 701, 480, {70, 0, 560, 480}},
        {"centring 71.5 rounds to 72", 703, 480, {72, 0, 560, 480}},
        {"empty control", 0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TemplateLayoutArea(c.w, c.h), c.area);
    }

    // One pixel is left free on each side: half of 560 is 280, less 2 gives 278, and the left edge
    // 70 becomes 71.
    EXPECT_EQ(FramePanelBounds({70, 0, 560, 480}, 0, 0, 50, 50), (TkvsRect{71, 1, 278, 238}));
    // 70 x 5 % = 3.5 and 70 x 15 % = 10.5: exact halves go to the even neighbour.
    EXPECT_EQ(FramePanelBounds({0, 0, 70, 60}, 5, 0, 15, 100), (TkvsRect{5, 1, 8, 58}));
}

// Common ground for the tests below: three Vrx cameras, a 700 x 480 host and a recorder for posted
// messages. The template files have to be in the folder before Open, which is when the first list
// is read.
class Templates : public test::VideoFixture {
  protected:
    void SetUp() override {
        VideoFixture::SetUp();
        // Set before Open, because a subsystem copies its script when it is created; a later
        // change would not reach it.
        adapters.Vrx.Servers = {{"vrx1", {{12, "door"}, {13, "hall"}, {14, "yard"}}}};
    }

    // Opens the video system and gives it a recording monitor.
    void Open() {
        vs = NewVideoSystem({false, true, false, false});
        vs->SetMonitorHandle(std::make_unique<test::ForwardingTarget>(monitor));
    }
    // The id must exist, as the lookup result is dereferenced unchecked. Do not keep the reference
    // across a Refresh of the video system, which replaces the cameras.
    TkvsCamera& Camera(int id) { return *vs->GetCameras().GetCameraBy(id); }
    TkvsTemplate& Template(const char* name) { return *vs->Templates()->GetTemplateBy(name); }
    std::vector<std::uint32_t> MonitorMessages() {
        std::vector<std::uint32_t> numbers;
        for (const auto& m : monitor->Take()) numbers.push_back(m.message);
        return numbers;
    }

    std::shared_ptr<test::RecordingTarget> monitor = std::make_shared<test::RecordingTarget>();
    test::StubHostControl host{700, 480};
    // Declared last and so destroyed first, while the host and the recorder it uses still exist.
    std::unique_ptr<TkvsVideoSystemW> vs;
};

const char* const kTwoTemplates = R"(<?xml version="1.0"?>
<templates>
  <template name="Pair"><frame l="0" t="0" w="50" h="100"/><frame l="50" t="0" w="50" h="100"/></template>
  <!-- a comment between templates -->
  <template name="Empty"></template>
</templates>)";

// Each case starts from the two good templates and refreshes with one changed file. A failed load
// returns the number that the log line carries and leaves the earlier list whole; a good load
// replaces it.
TEST_F(Templates, TemplatesXmlIsReadOrItsFailureIsLoggedAndTheListKept) {
    struct Case {
        const char* name;
        const char* xml;  // nullptr: no file
        int want;
        std::vector<std::string> wantNames;  // after the call, starting from the two templates
        std::string wantLog;
    };
    const std::string file = (folder.path() / "templates.xml").string();
    // DefaultTemplate is in the list without being in the file, ahead of the templates read from
    // it.
    const std::vector<std::string> pair = {"DefaultTemplate", "Pair", "Empty"};
    const Case cases[] = {
        {"valid", kTwoTemplates, 0, pair, ""},
        {"missing", nullptr, 245, pair,
         "Error #245: Error open xml file with name \"" + file + "\" because file not found\n"},
        {"not XML", "<templates><template", 246, pair,
         "Error #246: Error load xml file with name \"" + file + "\"\n"},
        {"a frame attribute that is no number",
         R"(<t><x n="A"><f a="1" b="2" c="x" d="4"/></x></t>)", 246, pair,
         "Error #246: Error load xml file with name \"" + file + "\"\n"},
        {"three attributes", R"(<t><x n="A"><f a="1" b="2" c="3"/></x></t>)", 246, pair,
         "Error #246: Error load xml file with name \"" + file + "\"\n"},
        {"a template without name", R"(<t><x/></t>)", 246, pair,
         "Error #246: Error load xml file with name \"" + file + "\"\n"},
        {"a template named by nothing", R"(<t><x n=""><f a="0" b="0" c="1" d="1"/></x></t>)", 246,
         pair, "Error #246: Error load xml file with name \"" + file + "\"\n"},
        {"a name cut by a reference to character 0",
         R"(<t><x n="Lobby&#0;x"><f a="0" b="0" c="1" d="1"/></x></t>)", 246, pair,
         "Error #246: Error load xml file with name \"" + file + "\"\n"},
        {"a size cut by a reference to character 0",
         R"(<t><x n="A"><f a="0" b="0" c="5&#x0;0" d="1"/></x></t>)", 246, pair,
         "Error #246: Error load xml file with name \"" + file + "\"\n"},
        {"a size past the whole area",
         R"(<t><x n="A"><f a="0" b="0" c="1073741824" d="100"/></x></t>)", 246, pair,
         "Error #246: Error load xml file with name \"" + file + "\"\n"},
        {"a size of 101 percent", R"(<t><x n="A"><f a="0" b="0" c="101" d="100"/></x></t>)", 246,
         pair, "Error #246: Error load xml file with name \"" + file + "\"\n"},
        {"a negative place", R"(<t><x n="A"><f a="-1" b="0" c="50" d="100"/></x></t>)", 246, pair,
         "Error #246: Error load xml file with name \"" + file + "\"\n"},
        {"references decode",
         R"(<t><x n="Hall &amp; yard&#33;"><f a="0" b="&#48;" c="100" d="100"/></x></t>)",
         0,
         {"DefaultTemplate", "Hall & yard!"},
         ""},
        {"names not examined, blanks and signs allowed",
         R"(<a><b q="Solo"><c x=" 0" y="+0" z="100" v="100"/></b></a>)",
         0,
         {"DefaultTemplate", "Solo"},
         ""},
    };
    WriteFile("templates.xml", kTwoTemplates);
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("templates.xml", kTwoTemplates);
        // A good case before this one has replaced the list, so the two templates are loaded
        // again; clearing the log then leaves the tested refresh as the sole source of entries.
        ASSERT_EQ(vs->Templates()->Refresh(), 0);
        ClearLog();
        if (c.xml)
            WriteFile("templates.xml", c.xml);
        else
            std::filesystem::remove(folder.path() / "templates.xml");
        EXPECT_EQ(vs->Templates()->Refresh(), c.want);
        std::vector<std::string> names;
        for (const auto& t : *vs->Templates()) names.push_back(t->Name);
        EXPECT_EQ(names, c.wantNames);
        EXPECT_EQ(LogEntries(), c.wantLog);
    }
    // Relies on the last case of the table having left Solo loaded, so a case added after it can
    // break this. The width comes from the attribute called z: its place in the element counts,
    // not its name.
    const TkvsTemplate& solo = Template("Solo");
    ASSERT_EQ(solo.Frames.Count(), 1);
    EXPECT_EQ(solo.Frames.GetItem(0)->Width, 100);
}

// The frames all sit in T299, the last template; the other 299 have none. The count is 301 because
// DefaultTemplate is included.
TEST_F(Templates, ThreeHundredTemplatesOfThreeHundredFramesLoad) {
    std::string xml = "<t>";
    for (int t = 0; t < 300; ++t) {
        xml += "<x n=\"T" + std::to_string(t) + "\">";
        if (t == 299)
            for (int f = 0; f < 300; ++f) xml += R"(<f a="0" b="0" c="1" d="1"/>)";
        xml += "</x>";
    }
    WriteFile("templates.xml", xml + "</t>");
    Open();
    ASSERT_EQ(vs->Templates()->Count(), 301);
    EXPECT_EQ(Template("T299").Frames.Count(), 300);
}

// The name holds a ']', which would end a section header early, so it is stored as %5D. The full
// view also shows a camera and is hidden, yet the file must end up with the one section.
TEST_F(Templates, HidingWritesTheCamerasOfTheFramesExceptForTheDefaultTemplate) {
    WriteFile(
        "templates.xml",
        R"(<t><x n="Pair]; x"><f a="0" b="0" c="50" d="100"/><f a="50" b="0" c="50" d="100"/></x></t>)");
    Open();
    TkvsTemplate& pair = Template("Pair]; x");
    pair.SetHostControl(&host);
    vs->SetCurrentTemplate(&pair);
    Camera(12).ShowVideo(*pair.Frames.GetItem(0));
    TkvsTemplate& fullView = *vs->DefaultTemplate();
    fullView.SetHostControl(&host);
    vs->SetCurrentTemplate(&fullView);
    Camera(13).ShowVideo(*fullView.Frames.GetItem(0));
    vs->SetCurrentTemplate(nullptr);

    const auto ini = platform::IniFile::Load(folder.path() / "templates.ini");
    EXPECT_EQ(ini.sections(), std::vector<std::string>{"Pair%5D; x"});
    EXPECT_EQ(ini.readInteger("Pair%5D; x", "Frame0", 0), 12);
    // The fallback is 0, so -1 proves that the empty frame was written and is not merely absent.
    EXPECT_EQ(ini.readInteger("Pair%5D; x", "Frame1", 0), -1);
    EXPECT_EQ(TemplateIniSection(" lead\nand trail "), "%20lead%0Aand trail%20");
    // Every name an INI section can hold is its own section, as templates.ini always had it.
    EXPECT_EQ(TemplateIniSection("Plain 2x2"), "Plain 2x2");
    EXPECT_EQ(TemplateIniSection("50% [lobby"), "50% [lobby");
}

// A templates.ini that cannot be saved (here a folder holds its name) loses the cameras of the
// frames, and the log says so with the reason.
TEST_F(Templates, ARefusedTemplatesIniIsLoggedWithItsReason) {
    WriteFile("templates.xml", kTwoTemplates);
    std::filesystem::create_directory(folder.path() / "templates.ini");
    Open();
    TkvsTemplate& pair = Template("Pair");
    pair.SetHostControl(&host);
    vs->SetCurrentTemplate(&pair);
    Camera(12).ShowVideo(*pair.Frames.GetItem(0));
    ClearLog();
    vs->SetCurrentTemplate(nullptr);
    const std::string lead = "Error #248: Error write ini file with name \"" +
                             (folder.path() / "templates.ini").string() + "\": ";
    const std::string log = LogEntries();
    EXPECT_EQ(log.rfind(lead, 0), 0u) << log;
    // The line break takes one character, so a size beyond lead plus 1 means at least one
    // character of reason.
    EXPECT_GT(log.size(), lead.size() + 1) << "no reason given";
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// '%' is also the escape of a section name: two names that would read alike each keep a
// section of their own, and a '%' that cannot read as an escape stays as it always was.
TEST_F(Templates, NamesThatWouldReadAlikeKeepSectionsOfTheirOwn) {
    // The second name is how the first would look with its special character escaped, the case of
    // the hex digits aside: 'A]' would turn into A%5D, and another template may really be called
    // that. The last pair goes one level deeper, as escaping the '%' of B%5D gives B%255D.
    const std::pair<const char*, const char*> pairs[] = {
        {"A]", "A%5D"}, {"%", "%25"}, {" x", "%20x"}, {"T\n", "T%0a"}, {"B%5D", "B%255D"}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(std::string(first) + " / " + second);
        EXPECT_NE(TemplateIniSection(first), TemplateIniSection(second));
    }
    // In these no '%' has two hex digits after it: a blank, the end of the name, a letter past f
    // or a single digit follows instead.
    for (const char* kept : {"50% [lobby", "100%", "%zz", "A%5", "x%g1"}) {
        EXPECT_EQ(TemplateIniSection(kept), kept);
    }

    // Through templates.ini: each template of a pair gets its own camera back.
    std::string xml = "<t>";
    for (const auto& [first, second] : {pairs[0], pairs[1]}) {
        for (const char* name : {first, second})
            xml += std::string("<x n=\"") + name + R"("><f a="0" b="0" c="50" d="100"/></x>)";
    }
    WriteFile("templates.xml", xml + "</t>");
    // Round 0 shows and saves the cameras; round 1 opens a fresh system that can learn them from
    // templates.ini alone.
    for (int round = 0; round < 2; ++round) {
        Open();
        for (const auto& [first, second] : {pairs[0], pairs[1]}) {
            SCOPED_TRACE(std::string(first) + " / " + second);
            // Within a pair the first name gets 12 and the second 13. With a shared section the
            // later save would overwrite the earlier, and round 1 would find 13 for both.
            int id = 12;
            for (const char* name : {first, second}) {
                TkvsTemplate& t = Template(name);
                t.SetHostControl(&host);
                vs->SetCurrentTemplate(&t);
                TkvsFrame& frame = *t.Frames.GetItem(0);
                if (round == 0) Camera(id).ShowVideo(frame);
                ASSERT_NE(frame.Camera(), nullptr);
                EXPECT_EQ(frame.Camera()->ID, id);
                // Hiding saves the section, and it also frees the camera: ShowVideo on a stub
                // camera still shown would do nothing.
                vs->SetCurrentTemplate(nullptr);
                ++id;
            }
        }
        // Without the reset the next Open would build its system while the old one still lived, as
        // the assignment destroys that afterwards.
        vs.reset();
    }
}

// templates.ini as it was written before names were escaped: every name as it stands. Each
// template finds its camera there until it writes a section of its own, which then holds.
TEST_F(Templates, AnOlderTemplatesIniKeepsItsCameras) {
    struct Case {
        const char* name;
        int stored;  // in the file as found
        int shown;   // shown before the template is hidden
    };
    // Stored and shown differ in every case, so the two rounds cannot be confused: 'Zone 5%De'
    // must give 12 from the old file and, after 13 was shown and saved, 13.
    const Case cases[] = {{"Zone 5%De", 12, 13},
                          {"Lobby%20", 13, 14},
                          {"Cam%41", 14, 12},
                          {"A]", 12, 14},
                          {"Plain", 13, 12}};
    std::string xml = "<t>";
    for (const auto& c : cases)
        xml += std::string("<x n=\"") + c.name + R"("><f a="0" b="0" c="50" d="100"/></x>)";
    WriteFile("templates.xml", xml + "</t>");
    // "A]" has a section of the escaped form already.
    WriteFile("templates.ini",
              "[Zone 5%De]\nFrame0=12\n[Lobby%20]\nFrame0=13\n[Cam%41]\nFrame0=14\n"
              "[A%5D]\nFrame0=12\n[Plain]\nFrame0=13\n");
    for (int round = 0; round < 2; ++round) {
        Open();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            TkvsTemplate& t = Template(c.name);
            t.SetHostControl(&host);
            EXPECT_FALSE(t.TemplateNeedOverlay());
            vs->SetCurrentTemplate(&t);
            TkvsFrame& frame = *t.Frames.GetItem(0);
            ASSERT_NE(frame.Camera(), nullptr);
            EXPECT_EQ(frame.Camera()->ID, round == 0 ? c.stored : c.shown);
            if (round == 0) Camera(c.shown).ShowVideo(frame);
            vs->SetCurrentTemplate(nullptr);
        }
        vs.reset();
    }
}

// "Lobby " writes its cameras to [Lobby%20]: a template named "Lobby%20" without a section of its
// own does not take them for the ones an older file kept under its name.
TEST_F(Templates, AnotherTemplatesSectionIsNotReadAsAnOlderOne) {
    // In the test before, Lobby%20 may read [Lobby%20] because no template is called 'Lobby '.
    // Here one is, so the section belongs to it: it gets 13 and the other an empty frame.
    WriteFile("templates.xml", R"(<t><x n="Lobby "><f a="0" b="0" c="50" d="100"/></x>)"
                               R"(<x n="Lobby%20"><f a="0" b="0" c="50" d="100"/></x></t>)");
    WriteFile("templates.ini", "[Lobby%20]\nFrame0=13\n");
    Open();
    for (const char* name : {"Lobby ", "Lobby%20"}) {
        SCOPED_TRACE(name);
        TkvsTemplate& t = Template(name);
        t.SetHostControl(&host);
        vs->SetCurrentTemplate(&t);
        const TkvsCamera* camera = t.Frames.GetItem(0)->Camera();
        EXPECT_EQ(camera != nullptr ? camera->ID : -1, std::string(name) == "Lobby " ? 13 : -1);
        vs->SetCurrentTemplate(nullptr);
    }
}

TEST_F(Templates, ShowingPlacesPanelsActivatesFrameZeroAndRestoresCameras) {
    WriteFile("templates.xml", kTwoTemplates);
    // The -1 stands for an empty frame. [Empty] names a camera for a template without frames, so
    // there is nothing to put it in.
    WriteFile("templates.ini", "[Pair]\nFrame0=-1\nFrame1=13\n[Empty]\nFrame0=12\n");
    Open();
    TkvsTemplate& pair = Template("Pair");
    pair.SetHostControl(&host);
    vs->SetCurrentTemplate(&pair);
    ASSERT_TRUE(pair.Shown());
    // Pair's frames take half of the 560 wide area each: 280 - 2 = 278, starting at 70 + 1 = 71
    // and 70 + 280 + 1 = 351.
    EXPECT_EQ(PanelOf(*pair.Frames.GetItem(0)).Bounds(), (TkvsRect{71, 1, 278, 478}));
    EXPECT_EQ(PanelOf(*pair.Frames.GetItem(1)).Bounds(), (TkvsRect{351, 1, 278, 478}));
    EXPECT_TRUE(pair.Frames.GetItem(0)->Active());
    EXPECT_EQ(pair.Frames.GetItem(0)->Camera(), nullptr);
    EXPECT_EQ(pair.Frames.GetItem(1)->Camera(), &Camera(13));
    EXPECT_EQ(vs->Templates()->GetActiveTemplate(), &pair);

    // A template without frames shows an empty area.
    TkvsTemplate& empty = Template("Empty");
    empty.SetHostControl(&host);
    vs->SetCurrentTemplate(&empty);
    EXPECT_TRUE(empty.Shown());
    EXPECT_FALSE(pair.Shown());
    EXPECT_EQ(vs->PreviousTemplate(), &pair);
    // Hiding Pair has taken down its camera and its panels, so PanelOf must not be used on its
    // frames now.
    EXPECT_FALSE(Camera(13).Showing);
    EXPECT_EQ(pair.Frames.GetItem(1)->Panel(), nullptr);
}

TEST_F(Templates, FramesAnswerClicksMenusDoubleClicksAndDrags) {
    WriteFile("templates.xml", kTwoTemplates);
    Open();
    TkvsTemplate& pair = Template("Pair");
    pair.SetHostControl(&host);
    vs->SetCurrentTemplate(&pair);
    TkvsFrame& left = *pair.Frames.GetItem(0);
    TkvsFrame& right = *pair.Frames.GetItem(1);
    test::StubMenu menu;
    right.SetPopupMenu(&menu);
    monitor->Take();

    right.Click();
    EXPECT_FALSE(left.Active());
    EXPECT_TRUE(right.Active());
    EXPECT_TRUE(PanelOf(right).Active);
    EXPECT_EQ(MonitorMessages(), (std::vector<std::uint32_t>{0x602, 0x602}));

    // A left press alone does not activate a frame, that waits for Click; a right press activates
    // it at once and opens the menu if there is one.
    left.MouseDown(TkvsMouseButton::Left, 5, 5);
    EXPECT_TRUE(right.Active());
    right.MouseDown(TkvsMouseButton::Right, 300, 200);
    EXPECT_EQ(menu.At, (std::vector<std::pair<int, int>>{{300, 200}}));
    left.MouseDown(TkvsMouseButton::Right, 1, 2);  // no menu: only the activation
    EXPECT_TRUE(left.Active());
    EXPECT_FALSE(right.Active());
    monitor->Take();

    // A monitor index is reported once; the next double-click toggles the full view.
    pair.MonitorIndex = 2;
    left.DblClick();
    const auto posted = monitor->Take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, video_msg::kMonitorCamera);
    EXPECT_EQ(posted[0].wParam, 2u);
    EXPECT_EQ(pair.MonitorIndex, -1);
    Camera(12).ShowVideo(left);
    left.DblClick();
    monitor->Take();
    vs->ProcessMessages();
    EXPECT_EQ(vs->CurrentTemplate(), vs->DefaultTemplate());

    // Drags: a camera shown elsewhere and an unknown one are refused.
    vs->SetCurrentTemplate(&pair);
    TkvsCamera& shown = Camera(13);
    shown.ShowVideo(left);
    ClearLog();
    EXPECT_FALSE(right.DragOver(shown.Handle()));
    EXPECT_TRUE(right.DragOver(Camera(14).Handle()));
    EXPECT_FALSE(right.DragOver(kNoCamera));
    EXPECT_EQ(LogEntries(), "Error #247: Error drag camera to panel\n");
    right.DragDrop(Camera(14).Handle());
    EXPECT_EQ(right.Camera(), &Camera(14));
    EXPECT_TRUE(Camera(14).Showing);
}

TEST_F(Templates, TheFullViewRoundTripComesBackFromTemplatesIni) {
    WriteFile("templates.xml", kTwoTemplates);
    Open();
    TkvsTemplate& pair = Template("Pair");
    pair.SetHostControl(&host);
    vs->SetCurrentTemplate(&pair);
    Camera(12).ShowVideo(*pair.Frames.GetItem(0));
    Camera(13).ShowVideo(*pair.Frames.GetItem(1));
    pair.Frames.GetItem(1)->Click();

    pair.Frames.GetItem(1)->DblClick();
    EXPECT_EQ(vs->CurrentTemplate(), &pair) << "posted, not sent";
    vs->ProcessMessages();
    TkvsTemplate& fullView = *vs->DefaultTemplate();
    ASSERT_EQ(vs->CurrentTemplate(), &fullView);
    // The test gives the full view no control: the toggle passes on Pair's, along with the camera
    // of the double-clicked frame.
    EXPECT_EQ(fullView.HostControl(), &host);
    EXPECT_EQ(fullView.Frames.GetItem(0)->Camera(), &Camera(13));
    EXPECT_FALSE(Camera(12).Showing);
    EXPECT_EQ(vs->PreviousTemplate(), &pair);

    fullView.Frames.GetItem(0)->DblClick();
    vs->ProcessMessages();
    ASSERT_EQ(vs->CurrentTemplate(), &pair);
    // Hiding Pair dropped both cameras, so they come back through the section saved at that
    // moment.
    EXPECT_EQ(pair.Frames.GetItem(0)->Camera(), &Camera(12));
    EXPECT_EQ(pair.Frames.GetItem(1)->Camera(), &Camera(13));
}

TEST_F(Templates, MessagesNameCamerasByHandleAndNeedAReceiver) {
    WriteFile("templates.xml", kTwoTemplates);
    Open();
    TkvsCamera& door = Camera(12);
    // Two starts and two stops give one message each way, because just the first start and the
    // last stop change the state.
    door.StartRecord();
    door.StartRecord();
    door.StopRecord();
    door.StopRecord();
    const auto posted = monitor->Take();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, video_msg::kRecordState);
    EXPECT_EQ(posted[0].wParam, 1u);
    EXPECT_EQ(static_cast<TkvsCameraHandle>(posted[0].lParam), door.Handle());
    EXPECT_EQ(posted[1].wParam, 0u);
    EXPECT_EQ(vs->GetCameras().GetCameraByHandle(static_cast<TkvsCameraHandle>(posted[1].lParam)),
              &door);

    // Destroys the cameras, so door must not be used from here on. The old handle finds nothing,
    // though a new camera 12 exists, so a late message cannot hit the wrong camera.
    vs->Refresh();
    EXPECT_EQ(vs->GetCameras().GetCameraByHandle(static_cast<TkvsCameraHandle>(posted[1].lParam)),
              nullptr);

    // Destroys the forwarder; the recorder lives on through the shared pointer and shows that
    // nothing arrived.
    vs->SetMonitorHandle(nullptr);
    TkvsTemplate& pair = Template("Pair");
    pair.SetHostControl(&host);
    vs->SetCurrentTemplate(&pair);  // activates frame 0: nothing to post to
    pair.Frames.GetItem(1)->Click();
    EXPECT_TRUE(monitor->Take().empty());
}

// The first journal line after the switch tells the two ways of hiding apart: 'hide door overlay'
// passed true, 'hide door' passed false. The overlay is kept if the next template on the same
// control has an Ewclid camera stored, as B has with 40, or if the next template is on another
// control.
TEST_F(Templates, TheOverlayIsHiddenOnlyForATemplateOfTheSameControlThatNeedsNone) {
    // An Ewclid camera without a database row has ID -1, the mark of an empty frame.
    adapters.Ewclid.Servers = {{"ew1", {{40, "overlaid"}, {-1, "no row"}}}};
    WriteFile("templates.xml", R"(<t><x n="A"><f a="0" b="0" c="100" d="100"/></x>
        <x n="B"><f a="0" b="0" c="100" d="100"/></x>
        <x n="C"><f a="0" b="0" c="100" d="100"/></x></t>)");
    // C stores -1, which is also the ID of the 'no row' camera; it must count as an empty frame
    // and not match that camera.
    const char* const stored = "[B]\nFrame0=40\n[C]\nFrame0=-1\n";
    WriteFile("templates.ini", stored);
    vs = NewVideoSystem({true, true, true, false});
    test::StubHostControl other{300, 200};
    struct Case {
        const char* name;
        const char* to;
        test::StubHostControl* toHost;
        std::string wantHide;
    };
    const Case cases[] = {
        {"same control, no Ewclid camera stored", "DefaultTemplate", &host, "hide door overlay"},
        {"same control, an Ewclid camera stored", "B", &host, "hide door"},
        {"same control, an empty frame stored", "C", &host, "hide door overlay"},
        {"another control", "DefaultTemplate", &other, "hide door"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TkvsTemplate& from = Template("A");
        from.SetHostControl(&host);
        vs->SetCurrentTemplate(&from);
        Camera(12).ShowVideo(*from.Frames.GetItem(0));
        // Cleared after showing, so the first entry is the hide caused by the switch.
        adapters.Journal.clear();
        TkvsTemplate& to = Template(c.to);
        to.SetHostControl(c.toHost);
        vs->SetCurrentTemplate(&to);
        ASSERT_FALSE(adapters.Journal.empty());
        EXPECT_EQ(adapters.Journal.front(), c.wantHide);
        // Hidden before the file is put back, since hiding writes to templates.ini; the next case
        // must find the stored cameras alone.
        vs->SetCurrentTemplate(nullptr);
        std::filesystem::remove(folder.path() / "templates.ini");
        WriteFile("templates.ini", stored);
    }
}

TEST_F(Templates, RefreshHidesEveryShownTemplateAndForgetsThem) {
    WriteFile("templates.xml", kTwoTemplates);
    Open();
    test::StubHostControl second{300, 200};
    TkvsTemplate& pair = Template("Pair");
    pair.SetHostControl(&host);
    vs->SetCurrentTemplate(&pair);
    Camera(12).ShowVideo(*pair.Frames.GetItem(0));
    // Shown on another control without being current.
    TkvsTemplate& fullView = *vs->DefaultTemplate();
    fullView.SetHostControl(&second);
    // Show without SetCurrentTemplate leaves two templates shown at once, and Refresh has to hide
    // both.
    fullView.Show();
    Camera(13).ShowVideo(*fullView.Frames.GetItem(0));

    vs->Refresh();
    EXPECT_EQ(vs->CurrentTemplate(), nullptr);
    EXPECT_EQ(vs->PreviousTemplate(), nullptr);
    EXPECT_EQ(vs->Templates()->GetActiveTemplate(), nullptr);
    const auto ini = platform::IniFile::Load(folder.path() / "templates.ini");
    // Finding 12 proves Pair was hidden, and so saved, while its camera was still in the frame.
    EXPECT_EQ(ini.readInteger("Pair", "Frame0", 0), 12);
    // A second refresh with no template shown; three cameras, not six, show that a refresh
    // replaces the list.
    vs->Refresh();
    EXPECT_EQ(vs->GetCameraCount(), 3);
}

// Two programs writing their templates' cameras at once keep each other's: templates.ini is
// read, changed and saved under its lock.
TEST_F(Templates, TwoProcessesSavingAtOnceKeepEveryTemplate) {
    constexpr int kTemplatesEach = 300;
    const std::string programs[] = {"A", "B"};
    std::string xml = "<templates>";
    for (const auto& program : programs)
        for (int i = 0; i < kTemplatesEach; ++i)
            xml += "<template name=\"" + program + std::to_string(i) +
                   "\"><frame l=\"0\" t=\"0\" w=\"100\" h=\"100\"/></template>";
    WriteFile("templates.xml", xml + "</templates>");

    std::vector<pid_t> children;
    for (const auto& program : programs) {
        // Forked before this test opens a video system, so each child opens one of its own and the
        // parent holds none.
        const pid_t child = ::fork();
        if (child == 0) {
            // The child leaves through _exit, which skips destructors and the rest of the test
            // run; returning would let it carry on with the remaining tests as a second copy.
            Open();
            for (int i = 0; i < kTemplatesEach; ++i)
                Template((program + std::to_string(i)).c_str()).WriteIniFile();
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto ini = platform::IniFile::Load(folder.path() / "templates.ini");
    // Counts the templates whose empty frame was saved as -1. A save based on a stale read would
    // drop sections of the other process and leave fewer than 600.
    int kept = 0;
    for (const auto& program : programs)
        for (int i = 0; i < kTemplatesEach; ++i)
            kept += ini.value(program + std::to_string(i), "Frame0") == "-1";
    EXPECT_EQ(kept, 2 * kTemplatesEach);
}

}  // namespace
