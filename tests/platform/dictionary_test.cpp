/*
 * Parses a small dictionary text and checks that lookups follow the chosen language or fall back
 * to the English key, and that other input is refused.
 */
#include "platform/dictionary.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Tabs part the fields, so a tab or line break inside a text is escaped.
constexpr const char* kDictionary =
    "KVDICT\t1\n"
    "# a comment\n"
    "language\t0\tEnglish\tEnglish\tUTF-8\n"
    "language\t1\tDeutsch\tDeutsch (Deutschland)\tUTF-8\n"
    "language\t2\tOld\tOld codepage\tWindows-1251\n"
    "entry\tError\tFehler\tOshibka\n"
    "entry\tLine\\tbreak\tZeile\\nUmbruch\n"
    "entry\tOnly English\t\n";

TEST(Dictionary, TranslatesByEnglishTextWithFallback) {
    auto dict = Dictionary::Parse(kDictionary);
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->languageCount(), 3);
    EXPECT_EQ(dict->findLanguage("Deutsch"), 1);
    EXPECT_EQ(dict->findLanguage("deutsch"), -1);
    EXPECT_TRUE(dict->codePageSupported(1));
    EXPECT_FALSE(dict->codePageSupported(2));
    EXPECT_EQ(dict->translate("Error"), "Error");
    dict->setLanguage(1);
    EXPECT_EQ(dict->translate("Error"), "Fehler");
    EXPECT_EQ(dict->translate("Line\tbreak"), "Zeile\nUmbruch");
    // Its German field is empty, so the key itself comes back.
    EXPECT_EQ(dict->translate("Only English"), "Only English");
    EXPECT_EQ(dict->translate("Unknown"), "Unknown");
    // The value findLanguage gives for an unknown name is accepted and brings back English.
    dict->setLanguage(-1);
    EXPECT_EQ(dict->translate("Error"), "Error");
}

TEST(Dictionary, RejectsWhatIsNoDictionary) {
    // Refused for want of the KVDICT line that opens the text above.
    EXPECT_FALSE(Dictionary::Parse("language\t0\tEnglish\tEnglish\tUTF-8\n"));
    EXPECT_FALSE(Dictionary::Parse(""));
    EXPECT_FALSE(Dictionary::Open("/nonexistent/KVWin.mld"));
}

}  // namespace
}  // namespace platform
