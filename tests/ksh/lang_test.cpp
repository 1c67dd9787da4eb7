/*
 * Checks what host and modules share: the texts passed between them in fixed buffers, the choice
 * and storage of the language, and the guard around a module's exports. A text travels as one
 * length byte followed by its UTF-8 bytes; the writing and the reading side each apply the
 * capacity and each drop a character that does not fit whole. The language tests go from the
 * stored name to the dictionary's selection, and from a written setting back to the name read.
 */
#include "ksh/lang.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "ksh/plugin_api.h"
#include "support/temp_folder.h"

namespace {

std::string Utf8Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ModuleString, WritesLengthPrefixedTextCutAtCapacityAndCharacterBoundary) {
    struct Case {
        std::string text;
        std::int32_t maxLen;
        std::string expected;
    };
    // The é takes two bytes, so 255 bytes hold 127 of them and the last byte stays unused. In "a€"
    // the capacity of 3 would leave two of the three bytes of €, so the whole character goes. A
    // capacity of zero or less gives an empty text.
    const Case cases[] = {
        {"Controller information", 255, "Controller information"},
        {"Controller information", 10, "Controller"},
        {std::string(300, 'a'), 255, std::string(255, 'a')},
        {std::string(300, 'a'), 100000, std::string(255, 'a')},  // never past the buffer
        {Utf8Repeat("é", 150), 255, Utf8Repeat("é", 127)},       // 254 bytes, whole characters
        {"a€", 3, "a"},
        {"x", 0, ""},
        {"x", -7, ""},
    };
    for (const auto& c : cases) {
        std::array<unsigned char, KSH_NAME_BUFFER_SIZE> buffer;
        // The fill shows which bytes were written: the one behind the text must still be 0xEE, so
        // not even a terminating zero is added.
        buffer.fill(0xEE);
        ksh::WriteModuleString(buffer.data(), c.maxLen, c.text);
        EXPECT_EQ(buffer[0], c.expected.size()) << c.text.substr(0, 20) << " / " << c.maxLen;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data() + 1), buffer[0]),
                  c.expected);
        // 255 is the most the length byte can express, so a text that long is left out of the
        // check for a byte behind it.
        if (c.expected.size() < 255) {
            EXPECT_EQ(buffer[1 + c.expected.size()], 0xEE);  // nothing more
        }
    }
    ksh::WriteModuleString(nullptr, 255, "ignored");  // no crash
}

TEST(ModuleString, HostReadsAtMostCapacityAndDropsACutCharacter) {
    std::array<unsigned char, KSH_NAME_BUFFER_SIZE> buffer{};
    // The length byte claims 200 bytes; the reader takes the smaller of that and its capacity, 10
    // in the first check and 200 in the second.
    buffer[0] = 200;
    for (int i = 1; i <= 200; ++i) buffer[static_cast<std::size_t>(i)] = 'n';
    EXPECT_EQ(ksh::ReadModuleString(buffer.data(), 10), std::string(10, 'n'));
    EXPECT_EQ(ksh::ReadModuleString(buffer.data(), 255), std::string(200, 'n'));

    const std::string cut = "ab\xE2\x82";  // "ab" and two of the three bytes of "€"
    buffer[0] = static_cast<unsigned char>(cut.size());
    std::copy(cut.begin(), cut.end(), buffer.begin() + 1);
    EXPECT_EQ(ksh::ReadModuleString(buffer.data(), 255), "ab");
    const std::string whole = "ab\xE2\x82\xAC";
    buffer[0] = static_cast<unsigned char>(whole.size());
    std::copy(whole.begin(), whole.end(), buffer.begin() + 1);
    EXPECT_EQ(ksh::ReadModuleString(buffer.data(), 255), whole);
    EXPECT_EQ(ksh::ReadModuleString(nullptr, 255), "");
}

platform::Dictionary ThreeLanguages() {
    return *platform::Dictionary::Parse(
        "KVDICT\t1\n"
        "language\t0\tEnglish\tEnglish\tUTF-8\n"
        "language\t1\tGerman\tDeutsch\tUTF-8\n"
        "language\t2\tGreek\tEllinika\tISO-8859-7\n");
}

TEST(ChooseLanguage, FollowsTheStoredNameWithTheCodesetCheck) {
    struct Case {
        const char* lastLanguage;
        int before;
        int whenRejected;
        int after;
    };
    // The columns are the stored name, the selection before, the one to use when the codeset is
    // refused, and the one expected. An unknown name changes nothing: the last case keeps 2, which
    // is Greek, because setLanguage takes it without the codeset check that ChooseLanguage makes.
    const Case cases[] = {
        {"German", -1, -1, 1},   {"Greek", 1, -1, -1},  // codeset rejected: none
        {"Greek", -1, 1, 1},                            // a module that falls back to language 1
        {"English", -1, -1, -1},                        // language 0 is never chosen
        {"None", 0, -1, 0},                             // no match leaves the selection
        {"german", 0, -1, 0},                           // exact comparison
        {"", 2, -1, 2},
    };
    for (const auto& c : cases) {
        auto dictionary = ThreeLanguages();
        dictionary.setLanguage(c.before);
        ksh::ChooseLanguage(dictionary, c.lastLanguage, c.whenRejected);
        EXPECT_EQ(dictionary.language(), c.after) << c.lastLanguage;
    }
}

TEST(StoredLanguage, NoneWithoutKeyEmptyWithoutValueElseTheName) {
    test::TempFolder folder;
    platform::SettingsStore store(platform::SettingsScope::User, folder.path());
    EXPECT_EQ(ksh::ReadLanguage(store), "None");
    // Writing an unrelated value creates the key, which separates "no key" (None) from "key
    // without this value" (empty).
    ASSERT_TRUE(store.writeString(ksh::kSettingsKey, "Other", "1"));
    EXPECT_EQ(ksh::ReadLanguage(store), "");
    ASSERT_TRUE(ksh::WriteLanguage(store, "German"));
    EXPECT_EQ(ksh::ReadLanguage(store), "German");
    // The names are spelled out here so that a changed constant, which would lose the users'
    // stored choice, fails the test.
    EXPECT_EQ(store.readString("Software\\Korvan\\KSH", "LastLanguage", ""), "German");
}

// A dictionary's language name that would write a section and a key of its own is refused
// whole; the stored language stays.
TEST(StoredLanguage, ANameThatWouldNotReadBackIsRefused) {
    test::TempFolder folder;
    platform::SettingsStore store(platform::SettingsScope::User, folder.path());
    ASSERT_TRUE(ksh::WriteLanguage(store, "English"));
    // The line break would end the value, and the rest would be read as a section and an entry.
    EXPECT_FALSE(
        ksh::WriteLanguage(store, "Deutsch\n[Software\\Korvan\\KSH]\nLastLanguage=English"));
    EXPECT_FALSE(ksh::WriteLanguage(store, "Deutsch "));
    EXPECT_EQ(ksh::ReadLanguage(store), "English");
    // A refused name must not leave a second value behind either.
    EXPECT_EQ(store.valueNames(ksh::kSettingsKey), std::vector<std::string>{"LastLanguage"});
}

// What an export's body throws ends at the export; the host sees it return normally.
TEST(GuardExport, ABodyThatThrowsReturnsFalseAndNothingEscapes) {
    int ran = 0;
    EXPECT_TRUE(ksh::GuardExport([&] { ++ran; }));
    EXPECT_FALSE(ksh::GuardExport([&] {
        ++ran;
        throw std::runtime_error("export failed");
    }));
    // An int is no std::exception, so this body shows that the guard catches whatever is thrown.
    EXPECT_FALSE(ksh::GuardExport([&] {
        ++ran;
        throw 42;
    }));
    // Three runs show that each body was entered and that false came from the throw, not from a
    // skipped call.
    EXPECT_EQ(ran, 3);
}

TEST(StoredLanguage, UnwritableStoreIsReportedAndReadsNone) {
    // Folders cannot be created under /proc, not even by root, so the write fails whoever runs the
    // test.
    platform::SettingsStore store(platform::SettingsScope::User, "/proc/no-such-folder");
    EXPECT_FALSE(ksh::WriteLanguage(store, "German"));
    EXPECT_EQ(ksh::ReadLanguage(store), "None");
}

}  // namespace
