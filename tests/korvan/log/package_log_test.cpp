/*
 * Checks the error log, the debug line and the packing of eight flags into a byte. The log tests
 * point the data folder at a temporary folder, write through LogError and read error.log back line
 * by line. The data folder and the debug sink outlive a single call, so the tests reset them when
 * done.
 */
#include "korvan/log/package_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "support/temp_folder.h"

namespace korvan {
namespace {

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class PackageLog : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetDataFolder(folder.path()); }
    // This runs before the folder member is destroyed, so the data folder setting does not outlast
    // the directory it names.
    void TearDown() override { platform::SetDataFolder({}); }
    test::TempFolder folder;
};

TEST_F(PackageLog, FirstCallCreatesLaterCallsAppend) {
    LogError(0, "After FVideoSystem.Lock");
    LogError(-823, "second");
    const auto lines = ReadLines(folder.path() / "error.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - Error #0: After FVideoSystem\.Lock)")))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" - Error #-823: second"));
}

TEST_F(PackageLog, ConcurrentLinesArriveWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    {
        // The jthreads join when this block ends, so the file is read only after all 1600 lines
        // are written.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    LogError(t, "line " + std::to_string(i) + std::string(100, 'x'));
            });
    }
    const auto lines = ReadLines(folder.path() / "error.log");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // The hundred x's make each line long enough for mixed writes to show, and the full match
    // rejects any line that was split or joined. One digit is enough for the thread numbers 0 to
    // 7.
    const std::regex whole(R"(.* - Error #\d: line \d+x{100})");
    for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

// A log that cannot be written loses its own line and nothing else: no folder or file is made
// in its place, and the next line goes to a log that can be written again.
TEST_F(PackageLog, UnwritableLogLosesOnlyItsOwnLines) {
    platform::SetDataFolder(folder.path() / "missing" / "deeper");
    LogError(1, "lost");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
    const auto blocked = folder.path() / "blocked";
    std::filesystem::create_directories(blocked / "error.log");  // a folder in the file's place
    platform::SetDataFolder(blocked);
    LogError(2, "lost too");
    // The folder in the log's place must be neither replaced nor written into.
    EXPECT_TRUE(std::filesystem::is_empty(blocked / "error.log"));

    platform::SetDataFolder(folder.path());
    LogError(3, "kept");
    const auto lines = ReadLines(folder.path() / "error.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" - Error #3: kept")) << lines[0];
}

TEST(DebugOutput, LineHasMillisecondsAndGoesToTheSink) {
    std::vector<std::string> got;
    SetDebugSink([&](std::string_view line) { got.emplace_back(line); });
    DebugString(12, "trace");
    // The sink refers to the local vector, so it is removed before that vector goes away.
    SetDebugSink(nullptr);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        got[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} - Error #12: trace)")))
        << got[0];
}

TEST(PackBool, BitSevenIsTheFirstFlag) {
    EXPECT_EQ(PackBoolToChar(true, false, false, false, false, false, false, true), 0x81);
    EXPECT_EQ(PackBoolToChar(false, false, false, false, false, false, false, false), 0);
    // The second flag is bit 6 (0x40) and the sixth is bit 2 (0x04), which together give 0x44.
    EXPECT_EQ(PackBoolToChar(false, true, false, false, false, true, false, false), 0x44);
}

}  // namespace
}  // namespace korvan
