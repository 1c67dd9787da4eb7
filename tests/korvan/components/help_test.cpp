/*
 * Checks which page a help topic leads to and what the user is told when no page can be opened.
 * The fixture builds a small help folder on disk and points HelpSettings at it and at two fakes,
 * which record pages and messages instead of showing them. The tests call ShowContextHelp or
 * ShowContent and then compare the two records. The translation test goes through the settings
 * shared by SetHelpSettings, so it has to put them back.
 */
#include "korvan/components/help.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/temp_folder.h"

namespace korvan {
namespace {

// Records the page before returning works, so a start that fails still leaves its attempt in
// opened.
struct FakeLauncher : HelpLauncher {
    bool Open(const std::filesystem::path& page) override {
        opened.push_back(page);
        return works;
    }
    std::vector<std::filesystem::path> opened;
    bool works = true;
};

struct Shown {
    WindowHandle owner;
    std::string text;
    std::string caption;
    MessageIcon icon;
};

struct FakeMessages : UserMessages {
    void ShowMessage(WindowHandle owner, const std::string& text, const std::string& caption,
                     MessageIcon icon) override {
        shown.push_back({owner, text, caption, icon});
    }
    std::vector<Shown> shown;
};

class Help : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.path() / "doors");
        for (const char* page : {"index.html", "alarms.html", "doors/door.htm"}) {
            std::ofstream(folder.path() / page) << "<html></html>";
        }
        settings.folder = folder.path();
        settings.launcher = &launcher;
        settings.messages = &messages;
    }

    test::TempFolder folder;
    FakeLauncher launcher;
    FakeMessages messages;
    HelpSettings settings;
    // Only its address matters: it serves as the window handle that a message must carry as its
    // owner.
    int window = 0;
};

// A topic without an extension gets .html, so "alarms" opens alarms.html, while "doors/door.htm"
// keeps its extension and subfolder. ShowContent takes index.html.
TEST_F(Help, TopicsOpenInTheViewer) {
    EXPECT_TRUE(ShowContextHelp(settings, &window, "alarms"));
    EXPECT_TRUE(ShowContextHelp(settings, &window, "doors/door.htm"));
    EXPECT_TRUE(ShowContent(settings, &window));
    EXPECT_EQ(launcher.opened, (std::vector<std::filesystem::path>{folder.path() / "alarms.html",
                                                                   folder.path() / "doors/door.htm",
                                                                   folder.path() / "index.html"}));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(Help, MissingOrEscapingTopicsAreNotFound) {
    const std::string outside = (folder.path() / "index.html").string();
    // The last two topics lead to files that exist, so they are refused for their form: a ".."
    // part even where the path ends inside the folder, and an absolute path even to a page of the
    // folder itself.
    for (const std::string topic :
         {"cards", "", "../help/index.html", "doors/../alarms.html", outside.c_str()}) {
        messages.shown.clear();
        EXPECT_FALSE(ShowContextHelp(settings, &window, topic)) << topic;
        ASSERT_EQ(messages.shown.size(), 1u) << topic;
        EXPECT_EQ(messages.shown[0].owner, &window);
        EXPECT_EQ(messages.shown[0].text, "Topic not found.");
        EXPECT_EQ(messages.shown[0].caption, "Error");
        EXPECT_EQ(messages.shown[0].icon, MessageIcon::Warning);
    }
    EXPECT_TRUE(launcher.opened.empty());
}

TEST_F(Help, AViewerThatCannotStartCountsAsNotFound) {
    launcher.works = false;
    EXPECT_FALSE(ShowContent(settings, nullptr));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Help file not found.");
}

TEST_F(Help, MessagesAreTranslated) {
    auto dictionary = platform::Dictionary::Parse(
        "KVDICT\t1\n"
        "language\t0\tEnglish\tEnglish\tUTF-8\n"
        "language\t1\tRussian\tРусский\tUTF-8\n"
        "entry\tTopic not found.\tРаздел не найден.\n"
        "entry\tError\tОшибка\n");
    ASSERT_TRUE(dictionary);
    dictionary->setLanguage(1);
    settings.translate = TranslateWith(*dictionary);
    SetHelpSettings(settings);
    EXPECT_FALSE(ShowContextHelp(&window, "cards"));
    // The shared settings hold pointers to members of this fixture. They are reset before the
    // ASSERT below, which could leave the test early.
    SetHelpSettings({});
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Раздел не найден.");
    EXPECT_EQ(messages.shown[0].caption, "Ошибка");
}

}  // namespace
}  // namespace korvan
