/*
 * Checks a settings store that keeps keys as sections and values as name=value lines in a text
 * file below a given folder. Every test builds its stores on a temporary folder of its own, so no
 * state passes from one test to the next. Some checks go through the store's own read calls, while
 * others write or read the file's raw bytes to pin down what a save may alter. The last test puts
 * several stores on one file at once.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace platform {
namespace {

TEST(SettingsStore, ScopesAreSeparateFiles) {
    test::TempFolder folder;
    SettingsStore user(SettingsScope::User, folder.path());
    SettingsStore system(SettingsScope::System, folder.path());
    EXPECT_EQ(user.readString("Software\\Korvan\\KSH", "LastLanguage", "None"), "None");
    ASSERT_TRUE(user.writeString("Software\\Korvan\\KSH", "LastLanguage", "Deutsch"));
    // This key is written with forward slashes and read back below with backslashes, so both
    // separators must lead to the same section.
    ASSERT_TRUE(user.writeInteger("Software/Korvan/KSH/LinkScout", "Count_of_Test", 10));
    // Key and value names match whatever their case, while the stored text keeps its own.
    EXPECT_EQ(user.readString("software\\korvan\\ksh", "lastlanguage", "None"), "Deutsch");
    EXPECT_EQ(user.readInteger("Software\\Korvan\\KSH\\LinkScout", "Count_of_Test", 0), 10);
    // Only direct children are listed: LinkScout lies one level further down, below KSH, and must
    // not appear.
    EXPECT_EQ(user.subKeys("Software\\Korvan"), std::vector<std::string>{"KSH"});
    EXPECT_FALSE(system.keyExists("Software\\Korvan\\KSH"));
    EXPECT_TRUE(user.deleteValue("Software\\Korvan\\KSH", "LastLanguage"));
    EXPECT_FALSE(user.valueExists("Software\\Korvan\\KSH", "LastLanguage"));
}

// A dictionary's language name holding a line break once wrote a second section and key.
TEST(SettingsStore, AWriteThatWouldNotReadBackLeavesTheFileAsItWas) {
    test::TempFolder folder;
    SettingsStore user(SettingsScope::User, folder.path());
    ASSERT_TRUE(user.writeString("Software\\Korvan\\KSH", "LastLanguage", "English"));
    // Stored raw, this one value would take up three lines: a LastLanguage line, a section header
    // and a second LastLanguage line.
    const std::string forged = "Deutsch\n[Software\\Korvan\\KSH]\nLastLanguage=English";
    EXPECT_FALSE(user.writeString("Software\\Korvan\\KSH", "LastLanguage", forged));
    // The refused write must not leave an empty section behind either; the subKeys check below
    // would then list Other beside KSH.
    EXPECT_FALSE(user.writeString("Software\\Korvan\\Other", "Name", " padded"));
    // A line A=B=1 could be read as name A with value B=1, so a name holding an equals sign is
    // refused.
    EXPECT_FALSE(user.writeInteger("Software\\Korvan\\KSH", "A=B", 1));
    EXPECT_EQ(user.readString("Software\\Korvan\\KSH", "LastLanguage"), "English");
    EXPECT_EQ(user.subKeys("Software\\Korvan"), std::vector<std::string>{"KSH"});
    EXPECT_EQ(user.valueNames("Software\\Korvan\\KSH"), std::vector<std::string>{"LastLanguage"});
}

// user.ini edited by hand keeps its comments and stray lines when a program stores a value.
TEST(SettingsStore, AWriteKeepsTheLinesOfAHandEditedFile) {
    test::TempFolder folder;
    SettingsStore user(SettingsScope::User, folder.path());
    const std::string edited =
        "# my settings\n[Software\\Korvan\\KSH]\n; was Russian\nLastLanguage=German\n"
        "leftover text\n";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // store opens the file.
    std::ofstream(user.file(), std::ios::binary) << edited;
    ASSERT_TRUE(user.writeString("Software\\Korvan\\KSH", "LastLanguage", "English"));
    std::ifstream in(user.file(), std::ios::binary);
    const std::string after{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(after,
              "# my settings\n[Software\\Korvan\\KSH]\n; was Russian\nLastLanguage=English\n"
              "leftover text\n");
    EXPECT_EQ(user.valueNames("Software\\Korvan\\KSH"), std::vector<std::string>{"LastLanguage"});
}

// A file written on another system keeps its line ends; a write that changes nothing does not
// write the file again.
TEST(SettingsStore, AWriteChangesTheFileOnlyWhereAValueChanged) {
    test::TempFolder folder;
    SettingsStore user(SettingsScope::User, folder.path());
    // Opens the file anew on each call, since a save puts a new file in place of the old one.
    const auto contents = [&] {
        std::ifstream in(user.file(), std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    // The last line has no line end on purpose: the write must neither add one nor turn CRLF into
    // LF.
    std::ofstream(user.file(), std::ios::binary)
        << "[Software\\Korvan\\KSH]\r\nLastLanguage=German\r\nWidth=350";
    ASSERT_TRUE(user.writeString("Software\\Korvan\\KSH", "LastLanguage", "English"));
    EXPECT_EQ(contents(), "[Software\\Korvan\\KSH]\r\nLastLanguage=English\r\nWidth=350");

    // A save replaces the file by a new one (a new inode); a skipped save keeps it.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(user.file().c_str(), &st) == 0 ? st.st_ino : ino_t{};
    };
    const auto before = inode();
    EXPECT_TRUE(user.writeString("Software\\Korvan\\KSH", "LastLanguage", "English"));
    // Deleting a value that does not exist counts as success and must not cause a save.
    EXPECT_TRUE(user.deleteValue("Software\\Korvan\\KSH", "Missing"));
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(contents(), "[Software\\Korvan\\KSH]\r\nLastLanguage=English\r\nWidth=350");
}

TEST(SettingsStore, ConcurrentWritersLoseNoValue) {
    test::TempFolder folder;
    {
        // The threads join when this vector goes out of scope, so all writes are done before the
        // values are counted.
        std::vector<std::jthread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&folder, t] {
                // Each thread has its own store, so the writers share only the file and not an
                // object in memory.
                SettingsStore s(SettingsScope::User, folder.path());
                for (int i = 0; i < 20; ++i)
                    s.writeInteger("K", "v" + std::to_string(t) + "_" + std::to_string(i), i);
            });
    }
    // Four threads write 20 distinct names each, v0_0 to v3_19, so one overwritten update would
    // bring the count below 80.
    EXPECT_EQ(SettingsStore(SettingsScope::User, folder.path()).valueNames("K").size(), 80u);
}

}  // namespace
}  // namespace platform
