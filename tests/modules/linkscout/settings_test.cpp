/*
 * Checks how stored texts become linkscout settings along two paths: ReadSettings, which a run
 * uses, and ReadConfigureValues, which fills the dialog. Each test works on a store in its own
 * temporary folder, writes raw texts or leaves the store empty, and compares what comes back. The
 * two paths part at zero and negative numbers, which the dialog shows and a run replaces by the
 * default. The last test starts from WriteConfigureValues instead.
 */
#include "modules/linkscout/settings.h"

#include <gtest/gtest.h>

#include "platform/settings_store.h"
#include "support/temp_folder.h"

namespace linkscout {
namespace {

class Settings : public ::testing::Test {
  protected:
    test::TempFolder folder;
    // Built from folder.path(), so folder has to stay declared above it.
    platform::SettingsStore store{platform::SettingsScope::User, folder.path()};
};

TEST_F(Settings, MissingKeyGivesTheDefaults) {
    const auto s = ReadSettings(store);
    EXPECT_EQ(s.Nubmer_of_Cnt, 64);
    EXPECT_EQ(s.Count_of_Test, 100);
    EXPECT_TRUE(s.Cnt_Fails_Screen);
    EXPECT_EQ(s.readTimeoutMs, 50u);
    const auto v = ReadConfigureValues(store);
    EXPECT_EQ(v.countCnt, 64);
    EXPECT_EQ(v.countTest, 100);
    EXPECT_TRUE(v.response);
}

TEST_F(Settings, StoredTextsAsARunAndAsTheDialogReadThem) {
    struct Case {
        const char* stored;
        std::int32_t run;     // GetFromIni
        std::int32_t dialog;  // the spin edit's value before its own clamping
    };
    // "$10" is read as hexadecimal, giving 16, and 2147483648 is one past the 32-bit maximum, so
    // both paths fall back to 64.
    const Case cases[] = {
        {"0", 64, 0},           {"-5", 64, -5},  {"text", 64, 64},
        {"12", 12, 12},         {"$10", 16, 16}, {"2147483647", 2147483647, 2147483647},
        {"2147483648", 64, 64}, {"", 64, 64},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store.writeString(kSettingsKey, kNumberOfCntValue, c.stored));
        ASSERT_TRUE(store.writeString(kSettingsKey, kCountOfTestValue, c.stored));
        const auto s = ReadSettings(store);
        EXPECT_EQ(s.Nubmer_of_Cnt, c.run) << '"' << c.stored << '"';
        // A run value of 64 in the table stands for "default taken", which for this key is 100; a
        // case storing "64" itself would break the mapping.
        EXPECT_EQ(s.Count_of_Test, c.run == 64 ? 100 : c.run) << '"' << c.stored << '"';
        const auto v = ReadConfigureValues(store);
        EXPECT_EQ(v.countCnt, c.dialog) << '"' << c.stored << '"';
    }
}

TEST_F(Settings, ReadTimeoutIsBounded) {
    // Nothing usable gives 50, and larger numbers are cut to 2000.
    for (const auto& [stored, ms] :
         {std::pair{"", 50u}, std::pair{"0", 50u}, std::pair{"text", 50u}, std::pair{"100", 100u},
          std::pair{"2000", 2000u}, std::pair{"2001", 2000u}, std::pair{"2147483647", 2000u}}) {
        ASSERT_TRUE(store.writeString(kSettingsKey, kReadTimeoutValue, stored));
        EXPECT_EQ(ReadSettings(store).readTimeoutMs, ms) << '"' << stored << '"';
    }
}

TEST_F(Settings, FailsScreenIsOffOnlyForTheExactText) {
    for (const auto& [stored, on] : {std::pair{"False", false}, std::pair{"false", true},
                                     std::pair{"True", true}, std::pair{"", true}}) {
        ASSERT_TRUE(store.writeString(kSettingsKey, kFailsScreenValue, stored));
        EXPECT_EQ(ReadSettings(store).Cnt_Fails_Screen, on) << stored;
        EXPECT_EQ(ReadConfigureValues(store).response, on) << stored;
    }
}

TEST_F(Settings, WrittenValuesReadBack) {
    WriteConfigureValues(store, {0, 8, false});
    EXPECT_EQ(ReadLinkScout(store, kNumberOfCntValue, "x"), "0");
    EXPECT_EQ(ReadLinkScout(store, kCountOfTestValue, "x"), "8");
    EXPECT_EQ(ReadLinkScout(store, kFailsScreenValue, "x"), "False");
    EXPECT_EQ(ReadLinkScout(store, "Missing", "dflt"), "dflt");
    const auto s = ReadSettings(store);
    // The stored "0" survives as text, yet a run takes the default.
    EXPECT_EQ(s.Nubmer_of_Cnt, 64);
    EXPECT_EQ(s.Count_of_Test, 8);
    EXPECT_FALSE(s.Cnt_Fails_Screen);
}

}  // namespace
}  // namespace linkscout
