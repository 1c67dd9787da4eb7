#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace platform {
namespace {

TEST(IniFile, KeysAndSectionsIgnoreCaseValuesStayRaw) {
    const auto ini = IniFile::Parse(
        "; kvwin.cfg\r\n[TDataGateBase]\r\nFullDBInstanceName = SERVER\\SQLEXPRESS \r\n"
        "[Common]\nLanguage=2\nHex=$1F\nBad=12x\nFlag=yes\nLanguage=3\n");
    EXPECT_EQ(ini.readString("tdatagatebase", "fulldbinstancename", ""), "SERVER\\SQLEXPRESS");
    EXPECT_EQ(ini.readInteger("COMMON", "language", 1), 2);  // the first of duplicates wins
    EXPECT_EQ(ini.readInteger("Common", "Hex", 0), 31);
    EXPECT_EQ(ini.readInteger("Common", "Bad", 7), 7);
    EXPECT_EQ(ini.readInteger("Common", "Missing", 1), 1);
    EXPECT_TRUE(ini.readBool("Common", "Flag", false));
    EXPECT_FALSE(ini.value("Nowhere", "Language").has_value());
}

TEST(IniFile, WritesKeepOrderAndSaveRoundTrips) {
    test::TempFolder folder;
    IniFile ini;
    ini.writeString("B", "x", "1");
    ini.writeString("A", "y", "C:\\path\\file");
    ini.writeInteger("b", "X", 5);
    EXPECT_EQ(ini.text(), "[B]\nx=5\n\n[A]\ny=C:\\path\\file\n");
    ASSERT_TRUE(ini.save(folder.path() / "sub" / "t.ini"));
    EXPECT_EQ(IniFile::Load(folder.path() / "sub" / "t.ini").text(), ini.text());
    EXPECT_TRUE(ini.deleteKey("A", "Y"));
    EXPECT_TRUE(ini.eraseSection("b"));
    EXPECT_EQ(ini.sections(), std::vector<std::string>{"A"});
    EXPECT_TRUE(IniFile::Load(folder.path() / "absent.ini").sections().empty());
}

}  // namespace
}  // namespace platform
