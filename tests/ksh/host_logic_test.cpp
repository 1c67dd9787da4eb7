/*
 * Checks the decisions behind the host's menus, language choice, stored settings and About texts
 * as plain data, without opening a window. The language tests start from one small dictionary and
 * follow the order of a real start: the stored name selects a language, the menu is built from the
 * dictionary, and the check mark is worked out from both. Settings go to a temporary folder, so a
 * run neither reads nor changes the user's own.
 */
#include "ksh/host_logic.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace {

// Greek is the language whose codeset is refused, which the tests below rely on. Further lines
// come in through extra; the result of Parse is dereferenced unchecked, so they must be well
// formed.
platform::Dictionary Languages(std::string_view extra = {}) {
    std::string text =
        "KVDICT\t1\n"
        "language\t0\tEnglish\tEnglish\tUTF-8\n"
        "language\t1\tGerman\tDeutsch\tUTF-8\n"
        "language\t2\tGreek\tEllinika\tISO-8859-7\n";
    text += extra;
    return *platform::Dictionary::Parse(text);
}

TEST(ModuleMenus, NoModulesGivesOnlyExitAndHidesConfigure) {
    const auto menus = ksh::BuildModuleMenus({}, "E&xit", [](const ksh::TModule&) { return true; });
    ASSERT_EQ(menus.modules.size(), 2u);
    EXPECT_TRUE(menus.modules[0].separator);
    EXPECT_EQ(menus.modules[1].caption, "E&xit");
    // A module's tag is its index from 0 up, so -1 cannot be mistaken for one.
    EXPECT_EQ(menus.modules[1].tag, -1);
    EXPECT_TRUE(menus.configure.empty());
    EXPECT_FALSE(menus.configureVisible);
}

TEST(ModuleMenus, ItemsCarryListIndexAndConfigureFollowsTheExport) {
    ksh::TModule first{"first.so", {}, nullptr, {}};
    ksh::TModule second{"second.so", {}, nullptr, {}};
    // The entries point to first and second, which must therefore outlive them.
    const std::vector<ksh::ModuleEntry> entries = {{&first, "First", "", {}, {}},
                                                   {&second, "Second", "", {}, {}}};
    const auto menus = ksh::BuildModuleMenus(
        entries, "Beenden", [](const ksh::TModule& m) { return m.FileName == "second.so"; });
    // Two modules, the separator and the exit item make four.
    ASSERT_EQ(menus.modules.size(), 4u);
    EXPECT_EQ(menus.modules[0].caption, "First");
    EXPECT_EQ(menus.modules[1].tag, 1);
    EXPECT_EQ(menus.modules[3].caption, "Beenden");
    // A module without the export keeps a disabled item instead of being left out, so positions
    // here match those in the list.
    ASSERT_EQ(menus.configure.size(), 2u);
    EXPECT_FALSE(menus.configure[0].enabled);
    EXPECT_TRUE(menus.configure[1].enabled);
    EXPECT_EQ(menus.configure[1].caption, "Second");
    EXPECT_TRUE(menus.configureVisible);
}

TEST(LanguageMenu, OneItemPerLanguageEnglishIncludedDisabledWhenItCannotBeShown) {
    // No dictionary, or only one language, leaves nothing to choose, and the menu stays empty.
    EXPECT_TRUE(ksh::BuildLanguageMenu(nullptr).empty());
    const auto single =
        *platform::Dictionary::Parse("KVDICT\t1\nlanguage\t0\tEnglish\tEnglish\tUTF-8\n");
    EXPECT_TRUE(ksh::BuildLanguageMenu(&single).empty());

    const auto dictionary = Languages();
    const auto items = ksh::BuildLanguageMenu(&dictionary);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].caption, "English");  // the way back from a translation
    EXPECT_EQ(items[0].tag, 0);
    EXPECT_TRUE(items[0].enabled);
    EXPECT_EQ(items[1].caption, "Deutsch");
    EXPECT_EQ(items[1].tag, 1);
    EXPECT_TRUE(items[1].enabled);
    EXPECT_EQ(items[2].caption, "Ellinika");
    EXPECT_FALSE(items[2].enabled);
}

TEST(LanguageMenu, ShowTimeSelectionAndCheckMark) {
    struct Case {
        const char* lastLanguage;
        std::string_view extra;  // more languages
        int selected;
        int checked;
        int inEffect;
    };
    // Greek and None both end with nothing selected and the mark on item 0, but by different ways:
    // the refused codeset sets the dictionary to -1, while an unknown name leaves it at 0. In the
    // last case a second language is displayed as ENGLISH, and the mark must still go to item 0.
    const Case cases[] = {
        {"German", {}, 1, 1, 1},
        // Nothing selected: the item that shows the language in effect gets the mark.
        {"Greek", {}, -1, 0, -1},  // the codeset is missing: none selected, English in effect
        {"None", {}, -1, 0, 0},
        {"English", {}, -1, 0, 0},  // chosen from the menu; language 0 is never selected
        {"None", "language\t3\tEnglish (UK)\tENGLISH\tUTF-8\n", -1, 0, 0},
    };
    for (const auto& c : cases) {
        // The choice changes the dictionary, so each case needs a fresh one.
        auto dictionary = Languages(c.extra);
        const int selected = ksh::ChooseShowLanguage(dictionary, c.lastLanguage);
        EXPECT_EQ(selected, c.selected) << c.lastLanguage;
        EXPECT_EQ(dictionary.language(), c.inEffect) << c.lastLanguage;
        const auto items = ksh::BuildLanguageMenu(&dictionary);
        EXPECT_EQ(ksh::LanguageCheckTag(dictionary, items, selected), c.checked) << c.lastLanguage;
    }
}

TEST(HostConfig, SaveStoresTheLanguageInEffectAndNothingWithoutDictionary) {
    test::TempFolder folder;
    platform::SettingsStore store(platform::SettingsScope::User, folder.path());
    EXPECT_EQ(ksh::ReadCFG(store), "None");
    EXPECT_FALSE(ksh::SaveCFG(store, nullptr));
    EXPECT_EQ(ksh::ReadCFG(store), "None");

    auto dictionary = Languages();
    dictionary.setLanguage(1);
    EXPECT_TRUE(ksh::SaveCFG(store, &dictionary));
    EXPECT_EQ(ksh::ReadCFG(store), "German");
    // With -1 no translation is selected and English is in effect, so that is the name stored.
    dictionary.setLanguage(-1);
    EXPECT_TRUE(ksh::SaveCFG(store, &dictionary));
    EXPECT_EQ(ksh::ReadCFG(store), "English");
}

TEST(AboutFacts, PlatformVersionAndLine) {
    struct Case {
        const char* release;
        int major, minor;
        const char* build;
    };
    // The first two numbers are taken off at the dots and the rest is kept as it stands:
    // 6.18.44-fc-v2771 gives 6, 18 and 44-fc-v2771. Parts that are absent become 0 or empty.
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, "0-18-amd64"},
        {"6.18.44-fc-v2771", 6, 18, "44-fc-v2771"},
        {"5", 5, 0, ""},
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        const auto v = ksh::ParsePlatformVersion("Linux", c.release);
        EXPECT_EQ(v.major, c.major) << c.release;
        EXPECT_EQ(v.minor, c.minor) << c.release;
        EXPECT_EQ(v.build, c.build) << c.release;
    }
    EXPECT_EQ(ksh::PlatformLine(ksh::ParsePlatformVersion("Linux", "6.1.0-18"), "Build"),
              "Linux 6.1 (Build 0-18)");
    EXPECT_EQ(ksh::CurrentPlatformVersion().name, "Linux");
}

TEST(AboutFacts, AvailableMemoryAddsAvailableAndFreeSwap) {
    // The amounts are in kB and the result in bytes: (1000 + 24) * 1024 = 1024 * 1024. MemFree is
    // not added when MemAvailable is present; it counts only in its absence, as in the next check,
    // where 2 kB give 2048.
    EXPECT_EQ(ksh::ParseAvailableMemory("MemTotal: 9 kB\nMemFree:  1 kB\nMemAvailable:   1000 kB\n"
                                        "SwapFree:  24 kB\n"),
              1024u * 1024u);
    EXPECT_EQ(ksh::ParseAvailableMemory("MemFree: 2 kB\n"), 2048u);
    EXPECT_EQ(ksh::ParseAvailableMemory("garbage\nSwapFree: x kB\n"), 0u);
    EXPECT_GT(ksh::AvailableMemory(), 0u);
}

}  // namespace
